// @vitest-environment happy-dom
// The chat page's start-up as a state machine, on a fake clock, with the chat store's answers
// held until a test gives them: the chat list is loading while the key and the store are on
// their way, loaded once they are, and unavailable (not loading for good) when the start cannot
// open the store.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { BaseContext, type BaseContextValue } from "../../frame/base_context";
import { useTestRoot } from "../../testing/react_root";
import { createStore } from "../frame/store";
import { initialPageState, type PageState } from "../frame/page_services";
import type { Store } from "../frame/store";
import type { OpenChat } from "./open_chat";

interface Held<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

const store = vi.hoisted(() => {
  const hold = <T,>(): Held<T> => {
    let resolve: (value: T) => void = () => undefined;
    let reject: (error: unknown) => void = () => undefined;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  };
  return { hold, key: hold<string | undefined>(), opening: hold<void>(), loaded: undefined as string | undefined, listed: 0 };
});

vi.mock("../store", () => ({
  chatStore: {
    loadChatKey: async () => {
      store.loaded = await store.key.promise;
      return store.loaded;
    },
    currentChatKey: () => store.loaded,
    getOrCreateChatKey: async () => store.loaded,
    startChatPersistence: () => store.opening.promise,
    listSessions: async () => {
      store.listed++;
      return [];
    },
  },
}));

const { useChatStartup } = await import("./chat_startup");
const { OpenChat: OpenChatClass } = await import("./open_chat");

const view = useTestRoot();

function Startup({ state, openChat }: { state: Store<PageState>; openChat: OpenChat }) {
  useChatStartup(state, openChat);
  return null;
}

async function start() {
  const shown: string[] = [];
  const base: BaseContextValue = {
    showMiniDialog: (a) => shown.push(`${a.title}: ${a.message}`),
    onGenericError: (e) => shown.push(`generic: ${e instanceof Error ? e.message : String(e)}`),
  };
  const state = createStore<PageState>(initialPageState);
  const openChat = new OpenChatClass({
    listMessages: async () => [],
    loadBranchSelections: async () => ({}),
    saveBranchSelection: async () => undefined,
    readAddress: () => undefined,
    writeAddress: () => undefined,
    leave: () => undefined,
    writing: () => false,
    onError: () => undefined,
  });
  await view.render(
    <BaseContext.Provider value={base}>
      <Startup state={state} openChat={openChat} />
    </BaseContext.Provider>,
  );
  return { state, shown };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  store.key = store.hold();
  store.opening = store.hold();
  store.loaded = undefined;
  store.listed = 0;
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the start-up of the chat store", () => {
  test("loading while the key and the store are on their way, then loaded", async () => {
    const { state } = await start();
    expect(state.get().sessionsState).toBe("loading");
    store.key.resolve("key");
    await settle();
    expect(state.get()).toMatchObject({ chatKey: "key", persistenceReady: false, sessionsState: "loading" });
    store.opening.resolve();
    await settle();
    expect(state.get()).toMatchObject({ persistenceReady: true, sessionsState: "loaded" });
    expect(store.listed).toBe(1);
  });

  test.each([
    ["the key cannot be read (no keyring)", () => store.key.reject(new Error("Couldn't access platform secure storage")), ["Encryption error: We could not initialize encryption. Please refresh the page."]],
    [
      "the store does not open with the key",
      async () => {
        store.key.resolve("key");
        await settle();
        store.opening.reject(new Error("The chat store could not be opened"));
      },
      ["generic: The chat store could not be opened"],
    ],
  ])("unavailable, not loading, when %s", async (_what, fail, dialogs) => {
    const { state, shown } = await start();
    await fail();
    await settle();
    expect(state.get()).toMatchObject({ persistenceReady: false, sessionsState: "unavailable" });
    expect(shown).toEqual(dialogs);
    expect(store.listed).toBe(0);
  });
});
