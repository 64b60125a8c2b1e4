// The dialogs area: native pickers. Cancelling answers null.
import { invokePlugin } from "../commands";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export async function pickFolder(): Promise<string | null> {
  const answer = await invokePlugin("dialog", "open", {
    options: { directory: true, multiple: false, recursive: false },
  });
  return typeof answer === "string" ? answer : null;
}

export async function pickFiles(filters: FileFilter[]): Promise<string[] | null> {
  const answer = await invokePlugin("dialog", "open", { options: { directory: false, multiple: true, filters } });
  if (answer === null || answer === undefined) return null;
  if (typeof answer === "string") return [answer];
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : null;
}

export async function pickSavePath(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  const answer = await invokePlugin("dialog", "save", { options: { defaultPath, filters } });
  return typeof answer === "string" ? answer : null;
}
