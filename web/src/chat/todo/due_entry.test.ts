import { describe, expect, test } from "vitest";
import { chooseDue, duePreview } from "./due_entry";

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const now = local(2026, 12, 19, 17, 30);

describe("the line under the due field", () => {
  test.each([
    ["the digits as meant", "2026-12-20T09:00", "Due Sun, Dec 20, 9:00 AM", false],
    ["the digits as WebKitGTK's field took them", "2026-12-01T17:00", "Due Tue, Dec 1, 5:00 PM (already passed)", true],
    ["next year", "2027-01-04T08:15", "Due Mon, Jan 4, 2027, 8:15 AM", false],
    ["a minute ago", "2026-12-19T17:29", "Due Sat, Dec 19, 5:29 PM (already passed)", true],
    ["this minute", "2026-12-19T17:30", "Due Sat, Dec 19, 5:30 PM", false],
  ])("%s: %s", (_, value, line, past) => {
    const shown = duePreview(value, now, "en-US");
    expect({ ...shown, line: shown?.line.replace(/\u202f/g, " ") }).toEqual({ line, past });
  });

  test.each(["", "2026-12-20", "2026-02-30T10:00"])("%j shows no line", (value) => {
    expect(duePreview(value, now, "en-US")).toBeUndefined();
  });
});

describe("what a save stores", () => {
  const base = { on: true, kept: undefined, agreedPast: undefined, nowMs: now };
  test.each([
    ["the switch off", { ...base, on: false, fieldValue: "2026-12-01T17:00" }, { kind: "save", dueAtMs: null }],
    ["a time ahead", { ...base, fieldValue: "2026-12-20T09:00" }, { kind: "save", dueAtMs: local(2026, 12, 20, 9) }],
    ["a time passed, not agreed to", { ...base, fieldValue: "2026-12-01T17:00" }, { kind: "askPast" }],
    ["a time passed, agreed to", { ...base, fieldValue: "2026-12-01T17:00", agreedPast: "2026-12-01T17:00" }, { kind: "save", dueAtMs: local(2026, 12, 1, 17) }],
    ["another time passed than the one agreed to", { ...base, fieldValue: "2026-12-02T17:00", agreedPast: "2026-12-01T17:00" }, { kind: "askPast" }],
    ["the task's own time, passed since it was set", { ...base, fieldValue: "2026-12-01T17:00", kept: local(2026, 12, 1, 17, 0) + 15_000 }, { kind: "save", dueAtMs: local(2026, 12, 1, 17, 0) + 15_000 }],
    ["no whole date and time", { ...base, fieldValue: "" }, { kind: "unreadable" }],
  ])("%s", (_, input, expected) => {
    expect(chooseDue(input)).toEqual(expected);
  });
});
