import { expect, test } from "vitest";
import { hasLongUnbrokenRun } from "./long_line";

test("only a run of more than 16384 visible characters without a blank counts as a long line", () => {
  expect(hasLongUnbrokenRun("x".repeat(16384))).toBe(false);
  expect(hasLongUnbrokenRun(`a b ${"x".repeat(16385)}`)).toBe(true);
  expect(hasLongUnbrokenRun("x ".repeat(20000))).toBe(false);
  expect(hasLongUnbrokenRun(`${"x".repeat(10000)}\t${"x".repeat(10000)}`)).toBe(false);
  expect(hasLongUnbrokenRun("é".repeat(20000))).toBe(false);
});
