// @vitest-environment happy-dom
import { describe, expect, test } from "vitest";
import { isDarkBackground, parseColor, relativeLuminance } from "./dark_detection";
import { installViewportRules, viewportHeightVariable } from "./page_viewport";

describe("dark detection", () => {
  test.each([
    ["#000", true],
    ["#171B20", true],
    ["#F7F4EF", false],
    ["rgb(255, 255, 255)", false],
    ["rgba(20, 20, 20, 1)", true],
    ["#777777", true],
    ["#cccccc", false],
  ])("%s is dark: %s", (color, dark) => {
    expect(isDarkBackground(color, "")).toBe(dark);
  });

  test("an unresolved property falls back to the theme's colour; an unreadable one is light", () => {
    expect(isDarkBackground("", "#101010")).toBe(true);
    expect(isDarkBackground("var(--x)", "#fafafa")).toBe(false);
    expect(isDarkBackground("", "")).toBe(false);
    expect(parseColor("#abcd")).toBeUndefined();
    expect(relativeLuminance([255, 255, 255])).toBeCloseTo(1);
  });
});

describe("the viewport rules", () => {
  test("hold the viewport height, lock the document's scrolling and restore what was there", () => {
    document.body.style.overflow = "scroll";
    const remove = installViewportRules(window);
    const root = document.documentElement;
    expect(root.style.getPropertyValue(viewportHeightVariable)).toBe(`${window.visualViewport?.height ?? window.innerHeight}px`);
    expect([root.style.overflow, document.body.style.overflow, document.body.style.height, root.style.overscrollBehavior]).toEqual(["hidden", "hidden", "100%", "none"]);
    remove();
    expect(root.style.getPropertyValue(viewportHeightVariable)).toBe("");
    expect([root.style.overflow, document.body.style.overflow, document.body.style.height]).toEqual(["", "scroll", ""]);
  });
});
