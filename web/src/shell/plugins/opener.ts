// The opener area: addresses and files open in the user's default applications.
import { invokePlugin } from "../commands";

export async function openUrl(url: string): Promise<void> {
  await invokePlugin("opener", "open_url", { url });
}

export async function openPath(path: string): Promise<void> {
  await invokePlugin("opener", "open_path", { path });
}
