import { expect, test } from "vitest";
import { routeForPath } from "./routes";

test.each([
  ["/", "/"],
  ["/index.html", "/"],
  ["/chat", "/chat"],
  ["/chat.html", "/chat"],
  ["/404", "/404"],
  ["/settings", "/404"],
  ["/Chat", "/404"],
])("the path %s shows the page %s", (path, route) => {
  expect(routeForPath(path)).toBe(route);
});
