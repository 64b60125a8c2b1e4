import { beforeEach, describe, expect, test, vi } from "vitest";
import { MemoryStorage, quotaError } from "../testing/memory_storage";
import { saveLogLine, savedLogsText } from "./saved_log";

let store: MemoryStorage;

beforeEach(() => {
  store = new MemoryStorage();
  vi.stubGlobal("localStorage", store);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

function entries(): { logLine: string; timestamp: number }[] {
  return (JSON.parse(store.getItem("logs") ?? "{}") as { logs: { logLine: string; timestamp: number }[] }).logs;
}

function storeEntries(count: number): void {
  const logs = Array.from({ length: count }, (_, i) => ({ logLine: `line ${i}`, timestamp: i }));
  store.setItem("logs", JSON.stringify({ logs }));
}

describe("saving lines", () => {
  test("1000 stored entries become 1001, and the next save keeps the last 250 plus the new one", () => {
    storeEntries(1000);
    saveLogLine("a", () => 5);
    expect(entries()).toHaveLength(1001);
    saveLogLine("b", () => 6);
    const after = entries();
    expect(after).toHaveLength(251);
    expect(after[0]?.logLine).toBe("line 751");
    expect(after.at(-1)).toEqual({ logLine: "b", timestamp: 6 });
  });

  test.each([
    ["not JSON", "{broken"],
    ["a wrong shape", JSON.stringify({ logs: "nope" })],
    ["a bare array", JSON.stringify([1, 2])],
  ])("a stored value that is %s starts a new list", (_, value) => {
    store.setItem("logs", value);
    saveLogLine("fresh", () => 1);
    expect(entries()).toEqual([{ logLine: "fresh", timestamp: 1 }]);
  });

  test("a full store removes the saved log so the next save starts over", () => {
    storeEntries(3);
    store.failWrites = quotaError();
    saveLogLine("lost");
    expect(store.getItem("logs")).toBeNull();
    store.failWrites = undefined;
    saveLogLine("next", () => 2);
    expect(entries()).toEqual([{ logLine: "next", timestamp: 2 }]);
  });

  test("any other failure leaves the stored value as it was", () => {
    storeEntries(2);
    const before = store.getItem("logs");
    store.failWrites = new Error("disk trouble");
    saveLogLine("lost");
    expect(store.getItem("logs")).toBe(before);
    expect(console.error).toHaveBeenCalledWith("Failed to persist log", store.failWrites);
  });
});

describe("savedLogsText", () => {
  test("an empty store gives the empty text", () => {
    expect(savedLogsText()).toBe("");
  });

  test("entries become timestamped lines; malformed ones their plain form", () => {
    store.setItem(
      "logs",
      JSON.stringify({ logs: [{ logLine: "[info] hi", timestamp: 0 }, { logLine: 3 }, "text", 7] }),
    );
    expect(savedLogsText()).toBe('[1970-01-01T00:00:00.000Z] [info] hi\n{"logLine":3}\ntext\n7');
  });

  test("a saved value that is not JSON reads as no lines instead of failing", () => {
    store.setItem("logs", "][");
    expect(savedLogsText()).toBe("");
  });
});
