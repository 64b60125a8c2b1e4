// The words of the model gate, from its state.
import { formatBytes } from "./format_bytes";
import type { DownloadProgress } from "./model_manager";

export type ModelGateStatus = "checking" | "missing" | "preloading" | "downloading" | "ready" | "error";

export function isGateShown(status: ModelGateStatus): boolean {
  return status === "missing" || status === "error" || status === "downloading";
}

export function progressLabel(progress: DownloadProgress | undefined): string | undefined {
  if (!progress || progress.status === "Ready") return undefined;
  if (/loading/i.test(progress.status)) return progress.status;
  if (progress.totalBytes !== undefined && progress.totalBytes > 0 && progress.percent >= 0) {
    return `Downloading... ${formatBytes(progress.bytesDownloaded ?? 0)} / ${formatBytes(progress.totalBytes)}`;
  }
  return progress.status || "Downloading...";
}

export function sizeLabel(estimate: number | undefined): string {
  return estimate !== undefined ? `Approx. ${formatBytes(estimate)}` : "Approx. size varies by model";
}

// In "error", a failed download (`downloadFailed`) shows the size it still has to fetch, as the
// card of a missing model does, also while that is asked (its error says what went wrong and what
// to do); a model that would not load has no size to show.
export function gateStatusLine(status: ModelGateStatus, progress: DownloadProgress | undefined, estimate: number | undefined, downloadFailed = false): string {
  const label = progressLabel(progress);
  if (label) return label;
  if (status === "error" && !downloadFailed) return "We couldn't load the model. Try downloading again.";
  return sizeLabel(estimate);
}

// Whether the files are still arriving: the gate's "downloading" also covers the load after them
// ("Loading model..."; the back end's "Downloading..." is no load).
export function isFetchingFiles(status: ModelGateStatus, progress: DownloadProgress | undefined): boolean {
  return status === "downloading" && !(progress && /\bloading/i.test(progress.status));
}

export function gateButtonLabel(status: ModelGateStatus, progress?: DownloadProgress): string {
  switch (status) {
    case "checking":
      return "Checking...";
    case "downloading":
      return isFetchingFiles(status, progress) ? "Downloading..." : "Loading...";
    case "preloading":
      return "Loading...";
    case "error":
      return "Retry";
    default:
      return "Download";
  }
}

export function gateButtonEnabled(status: ModelGateStatus): boolean {
  return status === "missing" || status === "error";
}
