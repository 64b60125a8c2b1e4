import { describe, expect, test } from "vitest";
import { readUpdate } from "./updater";
import { readDragEvent } from "./webview";

describe("update answers", () => {
  test("null is no update; an update carries its resource id and version", () => {
    expect(readUpdate(null)).toBeNull();
    expect(readUpdate({ rid: 4, currentVersion: "0.1.23", version: "0.1.24", date: null, body: "notes", rawJson: {} })).toMatchObject({
      rid: 4,
      version: "0.1.24",
      body: "notes",
      date: null,
    });
  });

  test.each([[5], ["x"], [{ version: "1" }], [{ rid: 1 }]])("%j is refused", (answer) => {
    expect(() => readUpdate(answer)).toThrow(/update check answered/);
  });
});

test.each([
  ["enter", { paths: ["/a", 3], position: { x: 1, y: 2 } }, { type: "enter", paths: ["/a"], position: { x: 1, y: 2 } }],
  ["over", { position: { x: 5 } }, { type: "over", position: { x: 5, y: 0 } }],
  ["drop", null, { type: "drop", paths: [], position: { x: 0, y: 0 } }],
  ["leave", { paths: ["/a"] }, { type: "leave" }],
] as const)("a %s drag event reads as its typed form", (type, payload, expected) => {
  expect(readDragEvent(type, payload)).toEqual(expected);
});
