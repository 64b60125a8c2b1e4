// The file-system area; the window's scope decides which paths are reachable.
import { invokePlugin, invokePluginRaw } from "../commands";
import "./path";

export async function mkdir(path: string): Promise<void> {
  await invokePlugin("fs", "mkdir", { path, options: { recursive: true } });
}

export async function writeFile(path: string, bytes: Uint8Array, options: Record<string, unknown> = {}): Promise<void> {
  await invokePluginRaw("fs", "write_file", bytes, {
    path: encodeURIComponent(path),
    options: JSON.stringify(options),
  });
}

export async function readFile(path: string): Promise<Uint8Array> {
  const answer = await invokePlugin("fs", "read_file", { path });
  if (answer instanceof Uint8Array) return answer;
  // A JSON answer carries the bytes as an array of numbers.
  if (Array.isArray(answer) && answer.every((b) => typeof b === "number")) return Uint8Array.from(answer);
  throw new Error("read_file answered no bytes");
}

export async function exists(path: string): Promise<boolean> {
  return (await invokePlugin("fs", "exists", { path })) === true;
}

export async function remove(path: string): Promise<void> {
  await invokePlugin("fs", "remove", { path });
}
