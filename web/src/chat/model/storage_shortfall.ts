// A download refused before it began because it cannot fit: the back end names both figures in
// bytes, and the page writes them in its own size format.
import { formatBytes } from "./format_bytes";

const figures = /^not enough storage space: (\d+) bytes needed, (\d+) bytes free$/;

// "It needs 2.4 GB of free disk space, and 1.1 GB is free.", or nothing for any other error.
export function shortfallSentence(error: Error, subject: string): string | undefined {
  if (error.name !== "storage_full") return undefined;
  const found = figures.exec(error.message);
  if (!found) return undefined;
  return `${subject} needs ${formatBytes(Number(found[1]))} of free disk space, and ${formatBytes(Number(found[2]))} is free.`;
}
