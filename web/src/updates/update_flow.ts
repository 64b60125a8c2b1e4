// When the application looks for updates, how it offers one, installs it and relaunches.
import { autoUpdateChecksEnabled } from "../config/build_constants";
import type { MiniDialogAttributes } from "../dialogs/mini_dialog_state";
import { log } from "../logging/log";
import { isNamedError } from "../logging/named_error";
import { loadProcessApi, loadUpdaterApi, loadWindowApi } from "../shell/areas";
import { isInShell } from "../shell/in_shell";

export type UpdateCheckResult =
  | { kind: "not-supported" }
  | { kind: "up-to-date" }
  | { kind: "available"; version: string }
  // The build has no update feed: nothing failed, there is just nothing to check.
  | { kind: "not-configured" }
  | { kind: "error" };

export type ShowMiniDialog = (attributes: MiniDialogAttributes) => void;

export const focusAfterUpdateKey = "avno.focusAfterUpdate";
export const updateCheckPeriodMs = 86_400_000;

// The native updater's answer when the build names no feed.
const updatesNotConfiguredName = "updates_not_configured";

let inFlight: Promise<UpdateCheckResult> | undefined;
let lastOffered: string | undefined;
let timer: ReturnType<typeof setInterval> | undefined;

async function runCheck(): Promise<UpdateCheckResult> {
  try {
    const updater = await loadUpdaterApi();
    const update = await updater.check();
    if (!update) {
      log.debug(() => "Avno is already on the latest version");
      return { kind: "up-to-date" };
    }
    try {
      await update.close();
    } catch (e) {
      log.warn("Failed to close Avno update check", e);
    }
    return { kind: "available", version: update.version };
  } catch (e) {
    if (isNamedError(e, updatesNotConfiguredName)) {
      log.debug(() => "Updates are not configured in this build");
      return { kind: "not-configured" };
    }
    log.error("Failed to auto-update Avno", e);
    return { kind: "error" };
  }
}

// Concurrent calls share the check in flight.
export function checkForUpdate(): Promise<UpdateCheckResult> {
  if (!isInShell()) return Promise.resolve({ kind: "not-supported" });
  inFlight ??= runCheck().finally(() => {
    inFlight = undefined;
  });
  return inFlight;
}

// Reads and removes the flag; only "1" counts, and a storage failure counts as not set.
export function takeFocusAfterUpdate(): boolean {
  try {
    const value = localStorage.getItem(focusAfterUpdateKey);
    localStorage.removeItem(focusAfterUpdateKey);
    return value === "1";
  } catch {
    return false;
  }
}

export async function installUpdate(version: string): Promise<void> {
  try {
    const [updater, process] = await Promise.all([loadUpdaterApi(), loadProcessApi()]);
    log.info(`Installing Avno update ${version}`);
    const update = await updater.check();
    if (!update) throw new Error(`Avno update ${version} is no longer available`);
    await update.downloadAndInstall();
    log.info(`Installed Avno update ${version}, relaunching`);
    try {
      localStorage.setItem(focusAfterUpdateKey, "1");
    } catch (e) {
      log.warn("Could not remember Avno update focus", e);
    }
    await process.relaunch();
  } catch (e) {
    takeFocusAfterUpdate();
    log.error(`Failed to install Avno update ${version}`, e);
    throw e;
  }
}

export function offerAttributes(version: string): MiniDialogAttributes {
  return {
    title: "Update available",
    message: `Avno ${version} is available. Would you like to update now?`,
    continue: { text: "Update now", autoFocus: true, action: () => installUpdate(version) },
    cancel: "Later",
    buttonDirection: "row",
  };
}

async function automaticCheck(showMiniDialog: ShowMiniDialog): Promise<void> {
  const result = await checkForUpdate();
  if (result.kind === "available" && result.version !== lastOffered) {
    lastOffered = result.version;
    showMiniDialog(offerAttributes(result.version));
  }
}

export function startUpdateChecks(showMiniDialog: ShowMiniDialog): () => void {
  if (!isInShell() || !autoUpdateChecksEnabled || timer !== undefined) return () => {};
  if (takeFocusAfterUpdate()) {
    loadWindowApi()
      .then((api) => api.setFocus())
      .catch((e: unknown) => log.warn("Failed to focus Avno after update", e));
  }
  void automaticCheck(showMiniDialog);
  const handle = setInterval(() => void automaticCheck(showMiniDialog), updateCheckPeriodMs);
  timer = handle;
  return () => {
    clearInterval(handle);
    if (timer === handle) timer = undefined;
  };
}

export async function checkForUpdatesManually(showMiniDialog: ShowMiniDialog): Promise<void> {
  const result = await checkForUpdate();
  switch (result.kind) {
    case "not-supported":
      return;
    case "up-to-date":
      showMiniDialog({ title: "Avno is up to date", message: "You're already running the latest available version." });
      return;
    case "available":
      lastOffered = result.version;
      showMiniDialog(offerAttributes(result.version));
      return;
    case "not-configured":
      // Nothing to decide here: the one button acknowledges.
      showMiniDialog({ title: "Updates not available", message: "Updates are not available in this build.", continue: {}, cancel: false });
      return;
    case "error":
      showMiniDialog({
        title: "Update check failed",
        message: "We could not check for updates right now. Please try again in a moment.",
      });
  }
}
