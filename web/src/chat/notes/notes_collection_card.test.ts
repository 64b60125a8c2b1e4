import { describe, expect, it } from "vitest";
import type { ShownCollection } from "./notes_collections_controller";
import { cardState, countLine } from "./NotesCollectionCard";

const shown = (over: Partial<ShownCollection>): ShownCollection => ({
  id: "c",
  label: "Journal",
  status: "ready",
  indexedDocumentCount: 3,
  lastUpdatedAtMs: null,
  lastError: null,
  watcherError: null,
  updateDueAtMs: null,
  activity: undefined,
  ...over,
});

describe("a notes card", () => {
  it.each([
    [{ activity: "starting", indexedDocumentCount: 0 }, "Preparing notes…"],
    [{ activity: "starting", indexedDocumentCount: 2 }, "2 notes indexed"],
    [{ indexedDocumentCount: 1 }, "1 note indexed"],
    [{ indexedDocumentCount: 0, status: "pending" }, "0 notes indexed"],
  ] as const)("counts %o as %s", (over, line) => {
    expect(countLine(shown(over))).toBe(line);
  });

  it("adds the time of the last update when it is known", () => {
    expect(countLine(shown({ indexedDocumentCount: 200, lastUpdatedAtMs: Date.UTC(2026, 11, 17, 12) }))).toMatch(/^200 notes indexed · Updated at .+2026.+/);
  });

  it.each([
    { name: "ready", over: {}, want: { indexing: false, starting: false, failed: false, updateNow: false, retry: undefined } },
    { name: "indexing", over: { status: "indexing" }, want: { indexing: true, updateNow: false, retry: undefined } },
    { name: "starting", over: { activity: "starting" }, want: { starting: true, updateNow: false, retry: undefined } },
    { name: "scheduled", over: { activity: "updateScheduled", updateDueAtMs: 5 }, want: { updateNow: true, failed: false, retry: undefined } },
    { name: "requested", over: { activity: "updateRequested" }, want: { updateNow: true, retry: undefined } },
    { name: "failed run", over: { activity: "failed", status: "error", lastError: "disk full" }, want: { failed: true, updateNow: false, retry: "Try again" } },
    { name: "error status", over: { status: "error" }, want: { failed: true, retry: "Try again" } },
    { name: "unavailable", over: { status: "unavailable" }, want: { failed: true, retry: "Try again" } },
    { name: "unavailable with an update queued", over: { status: "unavailable", activity: "updateRequested" }, want: { failed: false, updateNow: true, retry: undefined } },
    { name: "watcher error", over: { watcherError: "Changes cannot be watched" }, want: { failed: false, retry: "Refresh" } },
    { name: "watcher error while indexing", over: { watcherError: "x", status: "updating" }, want: { indexing: true, retry: undefined } },
  ] as const)("offers the right action when $name", ({ over, want }) => {
    expect(cardState(shown(over as Partial<ShownCollection>))).toMatchObject(want);
  });
});
