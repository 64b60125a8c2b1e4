import { describe, expect, test } from "vitest";
import { computeContextBudget } from "../model/context_budget";
import { contextLengthError } from "../model/model_settings";
import { deleteLabel } from "./frame_actions";
import { unlockTapper } from "./SettingsMenu";

describe("the frame's rules", () => {
  test("five taps each within 1800 ms of the last unlock; a slow tap starts over", () => {
    let now = 0;
    const tap = unlockTapper(() => now);
    const taps = (gaps: number[]) => gaps.map((g) => ((now += g), tap()));
    expect(taps([0, 1800, 1800, 1800])).toEqual([false, false, false, false]);
    expect(taps([1801])).toEqual([false]);
    expect(taps([100, 100, 100, 100])).toEqual([false, false, false, true]);
  });

  test.each([
    ["Trip", '"Trip"'],
    ["  new CHAT ", "this chat"],
    ["", "this chat"],
    [undefined, "this chat"],
  ])("deleting %j asks about %s", (title, label) => {
    expect(deleteLabel(title)).toBe(label);
  });

  test.each([
    ["", undefined],
    ["12000", undefined],
    ["12k", "Enter a number"],
    ["257", "Context length must be a whole number greater than 257."],
    ["258", "The 258-token context cannot fit the conversation and response. Increase context length."],
  ])("context length %j", (value, error) => {
    expect(contextLengthError(value, computeContextBudget)).toBe(error);
  });
});
