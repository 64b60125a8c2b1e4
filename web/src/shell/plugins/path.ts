// The paths area.
import { invokePlugin } from "../commands";

// The roaming application-data folder joined with the application identifier.
export const appDataDirectory = "AppData";

function expectText(value: unknown, what: string): string {
  if (typeof value !== "string") throw new Error(`${what} answered no path`);
  return value;
}

export async function appDataDir(): Promise<string> {
  return expectText(await invokePlugin("path", "resolve_directory", { directory: appDataDirectory }), "resolve_directory");
}

// The private temporary folder (the user's alone, emptied when the program exits and at its next
// start): where a document is decrypted to be opened in another program.
export const tempDirectory = "Temp";

export async function tempDir(): Promise<string> {
  return expectText(await invokePlugin("path", "resolve_directory", { directory: tempDirectory }), "resolve_directory");
}

export async function join(...paths: string[]): Promise<string> {
  return expectText(await invokePlugin("path", "join", { paths }), "join");
}
