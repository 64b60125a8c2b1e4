import { invokePlugin } from "../commands";

export async function relaunch(): Promise<void> {
  await invokePlugin("process", "restart");
}
