// The open chat a fresh chat list chooses, the address corrections it asks for, and the
// navigation to a chat.
import { describe, expect, test, vi } from "vitest";
import { initialPageState, type PageState } from "../frame/page_services";
import type { SessionView } from "../store";
import { chooseSession } from "./session_choice";

const session = (sessionUuid: string): SessionView => ({ sessionUuid, title: sessionUuid, createdAt: 0, updatedAt: 0, lastMessagePreview: "" }) as SessionView;
const list = ["c", "b", "a"].map(session);
const state = (members: Partial<PageState>): PageState => ({ ...initialPageState, chatKey: "key", persistenceReady: true, ...members });

describe("the chat a list opens", () => {
  test.each<[string, Partial<PageState>, string | undefined, string, string | null]>([
    // what, state, address, open chat chosen, address written (null: none)
    ["the address's chat when listed, not the newest", {}, "a", "a", null],
    ["the address's chat over the open one", { sessionUuid: "b" }, "a", "a", null],
    ["an unknown address: the newest, corrected", {}, "gone", "c", "c"],
    ["no address: the newest, corrected", {}, undefined, "c", "c"],
    ["an unknown address keeps the open chat", { sessionUuid: "b" }, "gone", "b", "b"],
    ["corrected once per key: no second correction", { addressCorrected: true }, "gone", "c", null],
  ])("%s", (_, members, address, chosen, written) => {
    const choice = chooseSession(state(members), list, address);
    expect(choice.patch.sessionUuid).toBe(chosen);
    expect(choice.patch.newChatMode).toBe(false);
    expect(choice.correctTo?.sessionUuid ?? null).toBe(written);
    expect(choice.patch.addressCorrected).toBe(written === null ? undefined : true);
  });

  test("an empty list opens nothing and corrects the address to none", () => {
    const choice = chooseSession(state({ sessionUuid: "a" }), [], "a");
    expect(choice.patch).toMatchObject({ sessionUuid: undefined, addressCorrected: true });
    expect(choice.correctTo).toEqual({ sessionUuid: undefined });
    expect(chooseSession(state({}), [], undefined).correctTo).toBeUndefined();
  });

  test("a new chat keeps its mode, whatever the address names", () => {
    const choice = chooseSession(state({ newChatMode: true }), list, "a");
    expect(choice.patch.sessionUuid).toBeUndefined();
    expect(choice.patch.newChatMode).toBeUndefined();
    expect(choice.correctTo).toEqual({ sessionUuid: undefined });
  });

  test("a chat made moments ago stays open until a list holds it", () => {
    const made = state({ sessionUuid: "new", pendingSession: "new" });
    expect(chooseSession(made, list, "new")).toEqual({ patch: {} });
    expect(chooseSession(made, [], "new")).toEqual({ patch: {} });
    const held = chooseSession(made, [session("new"), ...list], "new");
    expect(held.patch).toMatchObject({ sessionUuid: "new", pendingSession: undefined });
    expect(held.correctTo).toBeUndefined();
  });
});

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

  test("ignores a request for the same chat within 1000 ms of the previous one", async () => {
    const { routes, go, history, at } = await navigator();
    routes.initRoutes();
    go("a", false);
    // The address moved on by other means (the back button).
    history.replaceState(null, "", "/chat?session=b");
    at(999);
    go("a", false);
    expect(urls(history.pushState)).toEqual(["/chat?session=a"]);
    at(1000);
    go("a", false);
    // Another chat is no repeat.
    at(1001);
    go("b2", false);
    expect(urls(history.pushState)).toEqual(["/chat?session=a", "/chat?session=a", "/chat?session=b2"]);
  });
});
