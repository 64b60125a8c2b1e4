// The words the packs dialog shows for a failed download and for a pack's size.
import { shortfallSentence } from "../model/storage_shortfall";

// A failure whose code has no words of its own.
export const packFailedText = "Knowledge pack setup failed. Please try again.";
const unverified = "The knowledge pack couldn't be verified. Please try again.";
const packErrorTexts: Record<string, string> = {
  storage_full: "Not enough storage space to download this knowledge pack.",
  network: "Couldn't download the knowledge pack. Check your connection and try again.",
  http: "The knowledge pack is currently unavailable. Please try again later.",
  validation: unverified,
  size_mismatch: unverified,
  protocol: unverified,
  invalid_pack: unverified,
  invalid_target: unverified,
  io: "Couldn't save the knowledge pack. Please try again.",
};

export function packErrorText(error: unknown): string {
  const { name, message } = (typeof error === "object" && error !== null ? error : {}) as { name?: unknown; message?: unknown };
  if (typeof name !== "string" || !Object.hasOwn(packErrorTexts, name)) return packFailedText;
  // A download refused before it began, because it cannot fit, names both figures.
  const shortfall = typeof message === "string" ? shortfallSentence({ name, message }, "This pack") : undefined;
  return shortfall ? `${packErrorTexts[name]!} ${shortfall} Free up some space and try again.` : packErrorTexts[name]!;
}

// Powers of 1024; whole bytes, one decimal for the larger units (1536 bytes: "1.5 KB").
export function formatPackSize(bytes: number): string {
  const units = ["B", "KB", "MB", "GB"];
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}
