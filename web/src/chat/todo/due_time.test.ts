import { describe, expect, test } from "vitest";
import { formatDueLine, isOverdue, nextFullHour, parseLocalFieldValue, toLocalFieldValue } from "./due_time";

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("the due line", () => {
  const now = local(2026, 12, 17, 12, 0);
  test.each([
    ["this year: no year", local(2026, 3, 5, 9, 5), "Thu, Mar 5, 9:05 AM"],
    ["next year: with the year", local(2027, 1, 8, 17, 30), "Fri, Jan 8, 2027, 5:30 PM"],
    ["last year: with the year", local(2025, 12, 31, 0, 0), "Wed, Dec 31, 2025, 12:00 AM"],
  ])("%s", (_, due, expected) => {
    expect(formatDueLine(due, now, "en-US").replace(/\u202f/g, " ")).toBe(expected);
  });

  test.each([
    ["open and past", { dueAtMs: now - 1, completedAtMs: null }, true],
    ["open, due now", { dueAtMs: now, completedAtMs: null }, false],
    ["open and ahead", { dueAtMs: now + 60_000, completedAtMs: null }, false],
    ["done and past", { dueAtMs: now - 1, completedAtMs: now - 5 }, false],
    ["no due time", { dueAtMs: null, completedAtMs: null }, false],
  ])("overdue when %s: %s", (_, task, expected) => {
    expect(isOverdue(task, now)).toBe(expected);
  });
});

describe("the due field", () => {
  test("holds local time as YYYY-MM-DDTHH:mm and reads it back", () => {
    const ms = local(2027, 2, 3, 7, 4);
    expect(toLocalFieldValue(ms)).toBe("2027-02-03T07:04");
    expect(parseLocalFieldValue("2027-02-03T07:04")).toBe(ms);
    expect(parseLocalFieldValue("2027-02-03T07:04:30")).toBe(ms + 30_000);
  });

  test.each(["", "2027-02-03", "2027-02-30T10:00", "2027-13-01T10:00", "2027-02-03T24:00", "tomorrow"])(
    "%j is not a time",
    (text) => {
      expect(parseLocalFieldValue(text)).toBeUndefined();
    },
  );

  test("switching the date on proposes the next full hour", () => {
    expect(nextFullHour(local(2026, 12, 17, 12, 40))).toBe(local(2026, 12, 17, 13, 0));
    expect(nextFullHour(local(2026, 12, 31, 23, 0))).toBe(local(2027, 1, 1, 0, 0));
  });
});
