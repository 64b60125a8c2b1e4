// What a stored text shows: document blocks taken out of user texts, hidden parts out of
// replies; times, safe link addresses and the names documents open under.

export interface DocumentBlock {
  id: string;
  name: string;
  text: string;
  size: number;
}

const blockPattern = /----- BEGIN DOCUMENT: (.*?) -----\n([\s\S]*?)\n----- END DOCUMENT: \1 -----/g;

export function parseDocumentBlocks(input: string): { text: string; documents: DocumentBlock[] } {
  const normalised = input.replace(/\r\n/g, "\n");
  const documents: DocumentBlock[] = [];
  const rest = normalised.replace(blockPattern, (_, name: string, text: string) => {
    documents.push({ id: crypto.randomUUID(), name: name.trim() || "Document", text, size: new TextEncoder().encode(text).length });
    return "";
  });
  return { text: rest.replace(/\n{3,}/g, "\n\n").trim(), documents };
}

const hiddenTags = ["<think>", "</think>", "<todo_list>", "</todo_list>"] as const;

export function stripHiddenParts(input: string): string {
  const text = input.replace(/\u0000/g, "");
  const open: string[] = [];
  let shown = "";
  let i = 0;
  while (i < text.length) {
    const tag = hiddenTags.find((t) => text.startsWith(t, i));
    if (tag) {
      if (!tag.startsWith("</")) open.push(tag);
      else if (open.length > 0 && open[open.length - 1] === tag.replace("/", "")) open.pop();
      i += tag.length;
      continue;
    }
    if (open.length === 0) shown += text[i];
    i += 1;
  }
  return shown.trim();
}

export function formatTime(microseconds: number): string {
  const date = new Date(microseconds / 1000);
  const hours = date.getHours();
  const minutes = String(date.getMinutes()).padStart(2, "0");
  return `${hours % 12 === 0 ? 12 : hours % 12}:${minutes} ${hours < 12 ? "AM" : "PM"}`;
}

const safeSchemes = new Set(["http:", "https:", "mailto:"]);

// Only addresses that parse and use a safe scheme become links, in their normalised form.
export function safeUrl(address: string | undefined | null): string | undefined {
  if (typeof address !== "string") return undefined;
  try {
    const url = new URL(address);
    return safeSchemes.has(url.protocol) ? url.href : undefined;
  } catch {
    return undefined;
  }
}

// A document opens as a text file named after it; the name is reduced to its last path part
// so that it can never point outside the attachments folder.
export function documentTextName(name: string, id: string): string {
  const base = (name.trim().split(/[\\/]/).pop() ?? "").replace(/^\.+/, "").replace(/[\u0000-\u001f]/g, "");
  const chosen = base || `attachment-${id}`;
  if (/\.txt$/i.test(chosen)) return chosen;
  const dot = chosen.lastIndexOf(".");
  return `${dot > 0 ? chosen.slice(0, dot) : chosen}.txt`;
}

// A streaming reply cut at blank lines outside code fences and display maths, so that the
// blocks before the last one stay the same text from one flush to the next.
export function streamingBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | undefined;
  let maths = false;
  for (const line of text.split("\n")) {
    const trimmed = line.trim();
    const marker = /^(`{3,}|~{3,})/.exec(trimmed)?.[1];
    if (marker && (fence === undefined || (marker[0] === fence[0] && marker.length >= fence.length))) fence = fence === undefined ? marker : undefined;
    else if (fence === undefined && trimmed === "$$") maths = !maths;
    if (trimmed === "" && fence === undefined && !maths && current.length > 0) {
      blocks.push(current.join("\n"));
      current = [];
      continue;
    }
    if (trimmed === "" && current.length === 0) continue;
    current.push(line);
  }
  if (current.length > 0 || blocks.length === 0) blocks.push(current.join("\n"));
  return blocks;
}
