import { describe, expect, test } from "vitest";
import { idleTurnState as quiet } from "../turn/turn_controller";
import type { TurnState } from "../turn/turn_types";
import { turnBusy } from "./notes_page_link";

describe("the chat counts as busy for notes indexing", () => {
  test.each<[string, Partial<TurnState>, boolean]>([
    ["quiet", {}, false],
    ["a send storing its message", { isPreparingMessage: true }, true],
    ["a reply generating", { isGenerating: true }, true],
    ["a title generating", { isTitling: true }, true],
    ["a status line alone", { preparationStatus: "Finding sources" }, false],
  ])("%s", (_, change, busy) => {
    expect(turnBusy({ ...quiet, ...change })).toBe(busy);
  });
});
