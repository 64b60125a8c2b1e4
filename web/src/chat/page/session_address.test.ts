// Navigating to a chat: only with the router set up, never to the address already shown, and not
// again for a repeated request.
import { describe, expect, test, vi } from "vitest";

describe("navigating to a chat", () => {
  async function navigator() {
    vi.resetModules();
    const location = { href: "http://127.0.0.1/chat", pathname: "/chat", search: "" };
    const moveTo = (_: unknown, __: string, url: string) => void Object.assign(location, { search: new URL(url, location.href).search });
    const history = { pushState: vi.fn(moveTo), replaceState: vi.fn(moveTo) };
    vi.stubGlobal("location", location);
    vi.stubGlobal("history", history);
    vi.stubGlobal("window", { addEventListener: vi.fn() });
    const routes = await import("../../frame/routes");
    const { createSessionNavigator } = await import("./session_address");
    let now = 0;
    const go = createSessionNavigator(() => now);
    return { routes, go, history, at: (ms: number) => (now = ms) };
  }
  const urls = (mock: { mock: { calls: unknown[][] } }) => mock.mock.calls.map((c) => c[2]);

  test("does nothing before the router is set up, nor when the address names the chat already", async () => {
    const { routes, go, history } = await navigator();
    go("a", false);
    expect(history.pushState).not.toHaveBeenCalled();
    routes.initRoutes();
    go("a", false);
    go("a", false);
    go(undefined, true);
    expect(urls(history.pushState)).toEqual(["/chat?session=a"]);
    expect(urls(history.replaceState)).toEqual(["/chat"]);
  });

  test("a chat asked again after Back moved the address away is written again at once", async () => {
    const { routes, go, history, at } = await navigator();
    routes.initRoutes();
    go("a", false);
    at(500);
    go("a", false);
    // The back button moved the address to the chat before.
    history.replaceState(null, "", "/chat?session=b");
    at(999);
    go("a", false);
    at(1001);
    go("b2", false);
    expect(urls(history.pushState)).toEqual(["/chat?session=a", "/chat?session=a", "/chat?session=b2"]);
  });
});
