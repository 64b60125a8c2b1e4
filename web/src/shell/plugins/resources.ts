import { invokePlugin } from "../commands";

// Releases a native object the page was handed by resource id.
export async function closeResource(rid: number): Promise<void> {
  await invokePlugin("resources", "close", { rid });
}
