import { describe, expect, test } from "vitest";
import type { SessionView } from "../store/views";
import { dateGroupOf, groupSessions } from "./date_groups";

const us = (d: Date) => d.getTime() * 1000;
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h);
const session = (id: string, updated: Date, title = id, preview?: string): SessionView => ({
  sessionUuid: id, rootSessionUuid: id, title, createdAt: 0, updatedAt: us(updated), ...(preview ? { lastMessagePreview: preview } : {}),
});

describe("date groups", () => {
  // 2026-12-14 is a Monday, 2026-12-20 a Sunday.
  test.each([
    ["today", at(2026, 12, 16, 0), at(2026, 12, 16, 23), "TODAY"],
    ["a later time today", at(2026, 12, 16, 23), at(2026, 12, 16, 1), "TODAY"],
    ["yesterday", at(2026, 12, 15, 23), at(2026, 12, 16), "YESTERDAY"],
    ["on a Monday, the Sunday before is yesterday", at(2026, 12, 13), at(2026, 12, 14), "YESTERDAY"],
    ["on a Sunday, the Monday six days earlier is this week", at(2026, 12, 14), at(2026, 12, 20), "THIS WEEK"],
    ["the Monday before this week", at(2026, 12, 7), at(2026, 12, 16), "LAST WEEK"],
    ["the Sunday before last week", at(2026, 12, 6), at(2026, 12, 16), "THIS MONTH"],
    ["last week across a month's start", at(2026, 11, 30), at(2026, 12, 9), "LAST WEEK"],
    ["last month", at(2026, 11, 30), at(2026, 12, 16), "OLDER"],
    ["long ago", at(2026, 10, 2), at(2026, 12, 16), "OLDER"],
    ["last year's December", at(2025, 12, 20), at(2026, 12, 16), "OLDER"],
  ])("%s", (_name, updated, now, group) => {
    expect(dateGroupOf(us(updated), now)).toBe(group);
  });

  test("groups keep their order and the list's order, leave empty groups out and filter by title or preview", () => {
    const now = at(2026, 12, 16);
    const list = [session("a", at(2026, 12, 16), "Plans"), session("b", at(2026, 10, 1), "Trip", "PACKING list"), session("c", at(2026, 12, 16, 9), "Ideas")];
    expect(groupSessions(list, "", now).map((g) => [g.name, g.sessions.map((s) => s.sessionUuid)])).toEqual([
      ["TODAY", ["a", "c"]],
      ["OLDER", ["b"]],
    ]);
    expect(groupSessions(list, "  packing ", now).map((g) => g.sessions.map((s) => s.sessionUuid))).toEqual([["b"]]);
    expect(groupSessions(list, "nothing", now)).toEqual([]);
  });
});
