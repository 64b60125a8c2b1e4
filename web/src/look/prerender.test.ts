import { expect, test } from "vitest";
import { prerenderedBody } from "./prerender";

test("the pre-rendered body carries a 32-pixel accent spinner and both schemes' colours", () => {
  const body = prerenderedBody("avno");
  expect(body).toContain('class="avno-spinner"');
  expect(body).toContain("width:32px;height:32px;color:var(--mui-palette-accent-main)");
  const light = body.indexOf(":root, .light{");
  const dark = body.indexOf(".dark{");
  expect(light).toBeGreaterThan(0);
  expect(dark).toBeGreaterThan(0);
  expect(body.slice(light, dark)).toContain("--mui-palette-background-default:#F8F5F0");
  expect(body.slice(dark)).toContain("--mui-palette-background-default:#141414");
  // The system's dark preference applies before any script could set the class.
  expect(body).toMatch(/@media \(prefers-color-scheme: dark\)\{:root:not\(\.light\)\{[^}]*--mui-palette-background-default:#141414/);
  expect(body).not.toMatch(/<script/);
});
