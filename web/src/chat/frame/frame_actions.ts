// The frame's small actions: the deletion label, external addresses and saving the logs.
import { log } from "../../logging/log";
import { savedLogsText } from "../../logging/saved_log";
import { loadDialogApi, loadFsApi, loadOpenerApi } from "../../shell/areas";
import { defaultSessionTitle } from "../store/title";

export function deleteLabel(title: string | undefined): string {
  const t = title?.trim() ?? "";
  return t && t.toLowerCase() !== defaultSessionTitle.toLowerCase() ? `"${t}"` : "this chat";
}

// Through the shell's opener; else a new window without opener; else this page.
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await (await loadOpenerApi()).openUrl(url);
  } catch {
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
