// The page's saved log: the lines in local storage under "logs", so that the user can save them
// to a file later. At most 1001 entries are ever stored.

export interface SavedEntry {
  logLine: string;
  timestamp: number;
}

const logsKey = "logs";
const trimAbove = 1000;
const keepAfterTrim = 250;

function storage(): Storage | undefined {
  return typeof localStorage === "undefined" ? undefined : localStorage;
}

// The stored list, oldest first. A value of the wrong shape, and a value that is not JSON at all,
// start a new list: otherwise one corrupt value would stop every later save.
function readEntries(store: Storage): unknown[] {
  const text = store.getItem(logsKey);
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    console.error("Unexpected log entries obtained from local storage", text, e);
    return [];
  }
  if (typeof parsed === "object" && parsed !== null && Array.isArray((parsed as { logs?: unknown }).logs)) {
    return (parsed as { logs: unknown[] }).logs;
  }
  console.error("Unexpected log entries obtained from local storage", parsed);
  return [];
}

export function saveLogLine(logLine: string, now: () => number = Date.now): void {
  const store = storage();
  if (!store) return;
  try {
    let entries = readEntries(store);
    if (entries.length > trimAbove) entries = entries.slice(-keepAfterTrim);
    entries.push({ logLine, timestamp: now() } satisfies SavedEntry);
    store.setItem(logsKey, JSON.stringify({ logs: entries }));
  } catch (e) {
    console.error("Failed to persist log", e);
    if (e instanceof Error && e.name === "QuotaExceededError") {
      try {
        store.removeItem(logsKey);
      } catch {
        // Nothing more can be done about a storage that refuses even that.
      }
    }
  }
}

function entryText(entry: unknown): string {
  if (typeof entry === "object" && entry !== null) {
    const { timestamp, logLine } = entry as { timestamp?: unknown; logLine?: unknown };
    if (typeof timestamp === "number" && typeof logLine === "string") {
      return `[${new Date(timestamp).toISOString()}] ${logLine}`;
    }
  }
  return typeof entry === "object" && entry !== null ? JSON.stringify(entry) : String(entry);
}

export function savedLogsText(): string {
  const store = storage();
  if (!store) return "";
  return readEntries(store).map(entryText).join("\n");
}
