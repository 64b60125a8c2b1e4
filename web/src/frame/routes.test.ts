import { beforeEach, describe, expect, test, vi } from "vitest";
import { navigate, routeState, subscribeRoutes } from "./navigation";
import { initRoutes, routeForPath } from "./routes";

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

describe("navigation", () => {
  const history = { pushState: vi.fn(), replaceState: vi.fn() };

  beforeEach(() => {
    const location = { href: "http://127.0.0.1/chat", pathname: "/chat", search: "" };
    vi.stubGlobal("location", location);
    vi.stubGlobal("history", history);
    vi.stubGlobal("window", { addEventListener: vi.fn() });
    initRoutes();
  });

  function changingFlags(): boolean[] {
    const seen: boolean[] = [];
    subscribeRoutes(() => seen.push(routeState().changing));
    return seen;
  }

  test("a change of the query alone shows no loading overlay", async () => {
    const seen = changingFlags();
    await navigate("/chat?session=7");
    expect(seen).toEqual([false]);
    expect(routeState()).toEqual({ path: "/chat", search: "?session=7", changing: false });
    expect(history.pushState).toHaveBeenCalledWith(null, "", "/chat?session=7");
  });

  test("a change to another path shows it until the page has loaded", async () => {
    const seen = changingFlags();
    await navigate("/", { replace: true });
    expect(seen).toEqual([true, false]);
    expect(routeState().path).toBe("/");
    expect(history.replaceState).toHaveBeenCalledWith(null, "", "/");
  });
});
