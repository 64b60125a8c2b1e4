// The frame's small actions: the deletion label, external addresses and saving the logs.
import { log } from "../../logging/log";
import { savedLogsText } from "../../logging/saved_log";
import { loadDialogApi, loadFsApi, loadOpenerApi } from "../../shell/areas";
import { isInShell } from "../../shell/in_shell";
import { defaultSessionTitle } from "../store/title";

export function deleteLabel(title: string | undefined): string {
  const t = title?.trim() ?? "";
  return t && t.toLowerCase() !== defaultSessionTitle.toLowerCase() ? `"${t}"` : "this chat";
}

export const noBrowserTitle = "Couldn't open the page";
export const noBrowserText = (url: string) => `No program on this computer opens web addresses. Open this address in a web browser: ${url}`;

// Through the shell's opener; else a new window without opener; else this page. In the window
// those two go to the same opener, so when it fails the person is given the address instead.
export async function openExternalUrl(url: string, dialog?: (title: string, message: string) => void, inShell = isInShell()): Promise<void> {
  try {
    await (await loadOpenerApi()).openUrl(url);
  } catch (e) {
    if (inShell && dialog) {
      log.warn("Failed to open an external address", e);
      dialog(noBrowserTitle, noBrowserText(url));
      return;
    }
    const opened = window.open(url, "_blank", "noopener,noreferrer");
    if (!opened) location.href = url;
  }
}

export async function saveLogs(dialog: (title: string, message: string) => void): Promise<void> {
  log.info("Saving logs");
  try {
    const path = await (await loadDialogApi()).pickSavePath(`avno-web-logs-${Date.now()}.txt`, [{ name: "Logs", extensions: ["txt"] }]);
    if (!path) return;
    await (await loadFsApi()).writeFile(path, new TextEncoder().encode(savedLogsText()));
  } catch (e) {
    log.error("Failed to export logs", e);
    dialog("Save logs failed", "We could not save the log file. Please check the console for errors.");
  }
}
