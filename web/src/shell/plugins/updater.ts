// The updater area: the native side fetches and verifies releases.
import { invokePlugin } from "../commands";
import { closeResource } from "./resources";

export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
  close(): Promise<void>;
  downloadAndInstall(): Promise<void>;
}

function optionalText(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function readUpdate(answer: unknown): Update | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== "object") throw new Error("The update check answered an unexpected value");
  const a = answer as Record<string, unknown>;
  if (typeof a.rid !== "number" || typeof a.version !== "string") {
    throw new Error("The update check answered an update without a resource id or version");
  }
  const rid = a.rid;
  return {
    rid,
    currentVersion: optionalText(a.currentVersion) ?? "",
    version: a.version,
    date: optionalText(a.date),
    body: optionalText(a.body),
    rawJson: a.rawJson,
    close: () => closeResource(rid),
    // The progress channel is registered with an id the page never reads.
    downloadAndInstall: async () => {
      await invokePlugin("updater", "download_and_install", { onEvent: 0, rid });
    },
  };
}

export async function check(): Promise<Update | null> {
  return readUpdate(await invokePlugin("updater", "check", {}));
}
