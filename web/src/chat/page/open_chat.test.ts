// The open chat as a state machine: switches by click, Back and Forward, list refresh, New Chat
// and deletion, with the chat store's answers held until a test gives them, on a fake clock. The
// turn, the send and the address are the real ones; the model and the store are small fakes.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ModelHost } from "../model/engine";
import type { ModelManager as Manager } from "../model/model_manager";
import type { MessageView } from "../store";

interface Held<T> {
  args: unknown[];
  resolve(value: T): void;
  reject(error: unknown): void;
}

const db = vi.hoisted(() => {
  const calls = new Map<string, Held<unknown>[]>();
  // Commands whose answers wait for the test; the others answer at once with `auto`.
  const holding = new Set<string>();
  let made = 0;
  const message = (sessionUuid: string, sender: string, text: string, parent?: string) => ({
    messageUuid: `${sessionUuid}-${sender}-${++made}`,
    sessionUuid,
    parentMessageUuid: parent,
    sender,
    text,
    createdAt: made,
    attachments: [],
    sources: [],
  });
  const call = <T,>(name: string, args: unknown[], auto: () => T): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const list = calls.get(name) ?? [];
      list.push({ args, resolve: resolve as (v: unknown) => void, reject });
      calls.set(name, list);
      if (!holding.has(name)) resolve(auto());
    });
  return { calls, holding, message, call, saved: [] as unknown[][], preparedFor: new Map<string, string>(), key: "key" as string | undefined };
});

vi.mock("../store", () => ({
  chatStore: {
    currentChatKey: () => db.key,
    listMessages: (id: string) => db.call("listMessages", [id], () => []),
    listSessions: async () => [],
    loadBranchSelections: (id: string) => db.call("loadBranchSelections", [id], () => ({})),
    saveBranchSelection: async (...args: unknown[]) => void db.saved.push(args),
    createSession: () => db.call("createSession", [], () => "made"),
    renameSession: async () => undefined,
    insertMessage: (sessionUuid: string, sender: string, text: string, parent?: string) =>
      db.call("insertMessage", [sessionUuid, sender, text, parent], () => db.message(sessionUuid, sender, text, parent)),
    deleteSession: (id: string) => db.call("deleteSession", [id], () => undefined),
    finishReply: (token: string, text: string) =>
      db.call("finishReply", [token, text], () => ({ message: db.message(db.preparedFor.get(token)!, "assistant", text, "parent"), toolTurn: null })),
    loadAttachment: (id: string, key: string, sessionUuid: string) => db.call("loadAttachment", [id, key, sessionUuid], () => new TextEncoder().encode(`bytes of ${id}`)),
    storeAttachment: (id: string) => db.call("storeAttachment", [id], () => undefined),
    attachments: { remove: async () => undefined },
  },
  normalizeTitle: (t: string) => t,
}));

// The private temporary folder the images are copied to for the model.
const files = vi.hoisted(() => new Map<string, Uint8Array>());
vi.mock("../store/host", () => ({
  programHost: {
    files: {
      tempFolder: async () => "/run/private",
      join: async (...parts: string[]) => parts.join("/"),
      mkdir: async () => undefined,
      write: async (path: string, bytes: Uint8Array) => void files.set(path, bytes),
      remove: async (path: string) => void files.delete(path),
    },
  },
}));

const { createStore } = await import("../frame/store");
const { createComposerApi } = await import("../composer/composer_api");
const { initialPageState } = await import("../frame/page_services");
type PageState = import("../frame/page_services").PageState;
const { resolveMessagePath, shownMessages } = await import("../messages/message_tree");
const { TurnController, outroMs } = await import("../turn/turn_controller");
const { sendMessage } = await import("./send_message");
const { createPageOpenChat } = await import("./page_open_chat");
const { sessionActions } = await import("./use_session_selection");
const { initNavigation } = await import("../../frame/navigation");

const { streamingMessageId } = await import("../messages/message_tree");
const { retryReply } = await import("./send_message");
type SendInputs = import("./send_message").SendInputs;
const { switchBranch } = await import("./branch_switch");
const { ModelManager } = await import("../model/model_manager");
const { fakeModelHost } = await import("../../testing/fake_model_host");

type Call = Held<unknown>;
const callsOf = (name: string): Call[] => db.calls.get(name) ?? [];
const last = (name: string): Call => callsOf(name).at(-1)!;
const stored = (sessionUuid: string, n: number): MessageView[] => {
  const list: MessageView[] = [];
  for (let i = 0; i < n; i++) list.push(db.message(sessionUuid, i % 2 ? "assistant" : "self", `${sessionUuid} ${i}`, list.at(-1)?.messageUuid) as MessageView);
  return list;
};

// The address: a history of entries with Back and Forward, as the browser keeps it.
function fakeAddress() {
  const entries = ["/chat"];
  let at = 0;
  const location = { href: "http://127.0.0.1/chat", pathname: "/chat", search: "" };
  const show = () => Object.assign(location, { search: new URL(entries[at]!, location.href).search, href: new URL(entries[at]!, location.href).href });
  const history = {
    pushState: (_: unknown, __: string, url: string) => {
      entries.splice(at + 1, entries.length, url);
      at = entries.length - 1;
      show();
    },
    replaceState: (_: unknown, __: string, url: string) => {
      entries[at] = url;
      show();
    },
  };
  vi.stubGlobal("location", location);
  vi.stubGlobal("history", history);
  vi.stubGlobal("window", { addEventListener: () => undefined });
  initNavigation(() => Promise.resolve());
  return {
    get search() {
      return location.search;
    },
    entries,
    go(step: number) {
      at += step;
      show();
    },
  };
}

function fakeModel() {
  const streams: { request: { messages: { role: string; content: string }[]; imagePaths?: string[] }; onEvent: (e: unknown) => void; done: Held<unknown> }[] = [];
  const cancelled: number[] = [];
  const host: ModelHost = {
    async call(command, args) {
      if (command === "llm_retrieval_epoch") return 1;
      if (command === "conversation_prepare") {
        const input = args.input as { sessionUuid: string; preparationToken: string };
        db.preparedFor.set(input.preparationToken, input.sessionUuid);
        return { messages: [{ role: "user", content: "q" }], preparationToken: input.preparationToken };
      }
      throw new Error(`unexpected ${command}`);
    },
    listen: async () => () => undefined,
  };
  const manager = {
    ensureModelReady: async () => undefined,
    resetContext: async () => undefined,
    resolveRuntimeSettings: () => ({ contextSize: 4096, maxTokens: 256, inputBudget: 3000 }),
    // A test holds the answers of the cancels with "cancelGeneration".
    cancelGeneration: (id: number) => {
      cancelled.push(id);
      return db.call("cancelGeneration", [id], () => undefined);
    },
    checkModelAvailability: async () => ({ downloaded: false }),
    getCurrentMmprojPath: () => "/models/mmproj.gguf",
    generateChatStream: (request: (typeof streams)[number]["request"], onEvent: (e: unknown) => void) =>
      new Promise((resolve, reject) => streams.push({ request, onEvent, done: { args: [], resolve, reject } })),
  } as unknown as Manager;
  return {
    host,
    manager,
    streams,
    cancelled,
    // The model writes `text` and ends.
    reply(text: string) {
      const s = streams.at(-1)!;
      s.onEvent({ type: "text", job_id: 7, text });
      s.onEvent({ type: "done", summary: { job_id: 7 } });
      s.done.resolve({ job_id: 7, tools: null });
    },
    write(text: string) {
      streams.at(-1)!.onEvent({ type: "text", job_id: 7, text });
    },
  };
}

function setup() {
  const address = fakeAddress();
  const model = fakeModel();
  const page = { state: createStore<PageState>({ ...initialPageState, gateStatus: "ready", chatKey: "key", persistenceReady: true }), composer: createComposerApi() };
  const turn = new TurnController({ manager: model.manager, host: model.host, dialog: (title, text) => dialogs.push(`${title}: ${text}`) });
  const dialogs: string[] = [];
  let pendingImagesCleared = 0;
  // Whether each leave emptied the composer for a new chat.
  const emptied: boolean[] = [];
  const openChat = createPageOpenChat(page, turn, (fresh) => {
    pendingImagesCleared++;
    emptied.push(fresh);
  });
  turn.context = {
    settings: {},
    systemPrompt: "S",
    selectionsOf: (id) => openChat.selectionsOf(id),
    messagesOf: (id) => openChat.messagesOf(id),
    selectBranch: (id, key, target, save) => openChat.selectBranch(id, key, target, save),
    onSaved: (message) => openChat.addMessage(message),
    onTitled: () => undefined,
    onModelMissing: () => undefined,
  };
  const shownPath = () => resolveMessagePath(openChat.get().messages, openChat.get().selections).path;
  // What the view shows, as the page puts it together: the path with its placeholders and the
  // streamed reply.
  const shownList = () => {
    const { streaming, isGenerating } = turn.state.get();
    const view = resolveMessagePath(openChat.get().messages, openChat.get().selections, streaming?.parentMessageUuid);
    return shownMessages({ path: view.path, generating: isGenerating, streaming: view.streamingSelected ? streaming : undefined });
  };
  const send = (text: string) =>
    sendMessage(text, {
      page: { ...page, activity: { reportActivity: () => undefined }, onGenericError: (e: unknown) => dialogs.push(String(e)), showMiniDialog: () => undefined } as never,
      turn,
      gateStatus: "ready",
      downloading: false,
      pending: { images: [], attaching: false, removeSent: () => undefined },
      adoptPreviews: () => undefined,
      openChat,
      path: shownPath(),
      refreshSessions: async () => undefined,
      stickToBottom: () => undefined,
    });
  // Opens a chat by a click and answers its messages.
  const openLoaded = async (id: string, messages: MessageView[]) => {
    const held = db.holding.has("listMessages");
    db.holding.add("listMessages");
    openChat.switchTo(id, "select");
    if (!held) db.holding.delete("listMessages");
    last("listMessages").resolve(messages);
    await vi.advanceTimersByTimeAsync(0);
  };
  const texts = () => openChat.get().messages.map((m) => m.text);
  // The drawer's buttons; a dialog they open is kept for the test to answer.
  const asked: { continue: { action?: () => Promise<void> | void } }[] = [];
  const drawer = sessionActions({
    page: { ...page, openChat, showMiniDialog: (attributes: never) => void asked.push(attributes), onGenericError: (e: unknown) => dialogs.push(String(e)) } as never,
    turn,
    refreshSessions: async () => [],
    closeDrawer: () => undefined,
  });
  return { address, model, page, turn, openChat, dialogs, send, openLoaded, texts, shownPath, shownList, drawer, asked, cleared: () => pendingImagesCleared, emptied };
}

beforeEach(() => {
  vi.useFakeTimers();
  db.calls.clear();
  db.holding.clear();
  db.saved.length = 0;
  db.key = "key";
  files.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("answers land only in the chat they were asked for", () => {
  test("a long chat's list that arrives after a short chat was opened is dropped", async () => {
    const p = setup();
    db.holding.add("listMessages");
    p.openChat.switchTo("huge", "select");
    await vi.advanceTimersByTimeAsync(60);
    p.openChat.switchTo("small", "select");
    callsOf("listMessages")[1]!.resolve(stored("small", 2));
    await vi.advanceTimersByTimeAsync(140);
    callsOf("listMessages")[0]!.resolve(stored("huge", 6000));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.openChat.get()).toMatchObject({ sessionUuid: "small", messagesState: "ready" });
    expect(p.texts()).toEqual(["small 0", "small 1"]);
    expect(p.address.search).toBe("?session=small");
  });

  test("a failure of a chat no longer open does not mark the open one", async () => {
    const p = setup();
    db.holding.add("listMessages");
    p.openChat.switchTo("a", "select");
    p.openChat.switchTo("b", "select");
    callsOf("listMessages")[0]!.reject(new Error("gone"));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.openChat.get().messagesState).toBe("loading");
    callsOf("listMessages")[1]!.resolve(stored("b", 2));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.openChat.get().messagesState).toBe("ready");
  });

  test("late branch selections stay with their chat; a switch made in a chat is stored for it", async () => {
    const p = setup();
    db.holding.add("loadBranchSelections");
    await p.openLoaded("a", stored("a", 2));
    await p.openLoaded("b", stored("b", 2));
    callsOf("loadBranchSelections")[0]!.resolve({ root: "from-a" });
    callsOf("loadBranchSelections")[1]!.resolve({ other: "from-b" });
    await vi.advanceTimersByTimeAsync(0);
    expect(p.openChat.get().selections).toEqual({ other: "from-b" });
    p.openChat.selectBranch("a", "k", "m-a");
    expect(db.saved).toEqual([["a", "k", "m-a"]]);
    expect(p.openChat.get().selections).toEqual({ other: "from-b" });
  });

  test("a message of another chat never enters the open chat's list", async () => {
    const p = setup();
    await p.openLoaded("b", stored("b", 2));
    p.openChat.addMessage(db.message("a", "assistant", "from a") as MessageView);
    expect(p.texts()).toEqual(["b 0", "b 1"]);
  });
});

describe("a message is stored only under a parent of its own chat", () => {
  test("Send waits while the open chat's messages are being read, then answers the last one", async () => {
    const p = setup();
    db.holding.add("listMessages");
    p.openChat.switchTo("a", "select");
    expect(await p.send("typed at once")).toBe(false);
    expect(callsOf("insertMessage")).toHaveLength(0);
    const messages = stored("a", 4);
    last("listMessages").resolve(messages);
    await vi.advanceTimersByTimeAsync(0);
    expect(await p.send("now")).toBe(true);
    expect(last("insertMessage").args).toEqual(["a", "self", "now", messages[3]!.messageUuid]);
  });

  test("a message still being stored when another chat opens stays out of that chat and asks no reply", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    db.holding.add("insertMessage");
    const sending = p.send("sent in a");
    await vi.advanceTimersByTimeAsync(150);
    await p.openLoaded("b", stored("b", 2));
    last("insertMessage").resolve(db.message("a", "self", "sent in a", "x"));
    expect(await sending).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.texts()).toEqual(["b 0", "b 1"]);
    expect(p.model.streams).toHaveLength(0);
    expect(p.turn.state.get().isGenerating).toBe(false);
    // Its branch choice is stored for its own chat.
    expect(db.saved.map((s) => s[0])).toEqual(["a"]);
  });

  test("a message still being stored while its chat is left and opened again asks no reply and shows once", async () => {
    const p = setup();
    const messages = stored("a", 2);
    await p.openLoaded("a", messages);
    db.holding.add("insertMessage");
    const sending = p.send("sent in a");
    await vi.advanceTimersByTimeAsync(150);
    await p.openLoaded("b", stored("b", 2));
    await p.openLoaded("a", messages);
    last("insertMessage").resolve(db.message("a", "self", "sent in a", messages[1]!.messageUuid));
    expect(await sending).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    // The send belongs to the visit it was made in: the reply is not asked for in a later one.
    expect(p.model.streams).toHaveLength(0);
    expect(p.turn.state.get().isGenerating).toBe(false);
    expect(p.texts()).toEqual(["a 0", "a 1", "sent in a"]);
  });

  test("a chat made for the first message is not opened once the person went elsewhere", async () => {
    const p = setup();
    p.openChat.switchTo(undefined, "new");
    db.holding.add("createSession");
    const sending = p.send("first");
    await p.openLoaded("b", stored("b", 2));
    last("createSession").resolve("made");
    await sending;
    expect(p.openChat.get().sessionUuid).toBe("b");
    expect(p.address.search).toBe("?session=b");
    expect(p.texts()).toEqual(["b 0", "b 1"]);
  });

  test("a stopped reply saved after another chat opened goes into its own chat only; Send is disabled until then", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.write("half a reply");
    db.holding.add("finishReply");
    const stopping = p.turn.handleStopGeneration();
    expect(p.turn.state.get().isStopping).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    await p.openLoaded("b", stored("b", 2));
    last("finishReply").resolve({ message: db.message("a", "assistant", "half a reply", "q"), toolTurn: null });
    await stopping;
    expect(p.turn.state.get().isStopping).toBe(false);
    expect(p.texts()).toEqual(["b 0", "b 1"]);
    expect(last("finishReply").args[1]).toBe("half a reply");
  });
});

// What the page gives a send or a retry, with the message dialogs it shows kept in `p.dialogs`.
const noPictures: Omit<SendInputs["pending"], "previews"> = { images: [], attaching: false, removeSent: () => undefined };
const inputsOf = (p: ReturnType<typeof setup>): SendInputs => ({
  page: {
    ...p.page,
    activity: { reportActivity: () => undefined },
    onGenericError: (e: unknown) => p.dialogs.push(String(e)),
    showMiniDialog: (a: { title: string; message: string }) => p.dialogs.push(`${a.title}: ${a.message}`),
  } as never,
  turn: p.turn,
  gateStatus: "ready",
  downloading: false,
  pending: noPictures as SendInputs["pending"],
  adoptPreviews: () => undefined,
  openChat: p.openChat,
  path: p.shownPath(),
  refreshSessions: async () => undefined,
  stickToBottom: () => undefined,
});

describe("a start that could not open the chat store", () => {
  test.each([
    ["without a key", undefined],
    ["with a key the store did not open with", "key"],
  ])("%s, a message sent is answered with Chat unavailable and nothing is stored", async (_what, key) => {
    const p = setup();
    db.key = key;
    p.page.state.patch({ chatKey: key, persistenceReady: false, sessionsState: "unavailable" });
    p.page.composer.setText("hello");
    expect(await sendMessage("hello", inputsOf(p))).toBe(false);
    expect(p.dialogs).toEqual(["Chat unavailable: Encryption is still initializing. Please try again in a moment."]);
    expect(callsOf("createSession")).toHaveLength(0);
    expect(callsOf("insertMessage")).toHaveLength(0);
    // The typed text stays for a later try.
    expect(p.page.composer.draft.get().text).toBe("hello");
  });
});

describe("a full disk", () => {
  // The chat store's answer when the disk cannot hold the question.
  const full = { name: "storage_full", message: "database or disk is full: database or disk is full" };

  test.each([
    ["in an open chat", "insertMessage"],
    ["as the first message of a new chat", "createSession"],
  ])("a question that cannot be stored %s says so in words, and is stored once there is room", async (_where, held) => {
    const p = setup();
    if (held === "insertMessage") await p.openLoaded("a", stored("a", 2));
    db.holding.add(held);
    const sending = sendMessage("keep me", inputsOf(p));
    await vi.advanceTimersByTimeAsync(0);
    last(held).reject(full);
    // False: the composer puts the text back in the field.
    expect(await sending).toBe(false);
    expect(p.dialogs).toEqual(["Message not saved: The disk is full, so your message could not be saved. Free up some space, then send it again."]);
    db.holding.delete(held);
    const again = sendMessage("keep me", inputsOf(p));
    expect(await again).toBe(true);
    expect(last("insertMessage").args.slice(1, 3)).toEqual(["self", "keep me"]);
  });

  test("a picture that cannot be stored says the same, and the picture waits for the send once there is room", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    const picture = { id: "pic", name: "holiday.jpg", size: 3, bytes: new Uint8Array([1, 2, 3]), type: "image/jpeg" };
    const sent: string[][] = [];
    const inputs = (): SendInputs => ({ ...inputsOf(p), pending: { images: [picture], attaching: false, removeSent: (ids) => void sent.push(ids) } });
    db.holding.add("storeAttachment");
    const sending = sendMessage("with a picture", inputs());
    await vi.advanceTimersByTimeAsync(0);
    last("storeAttachment").reject(full);
    expect(await sending).toBe(false);
    expect(p.dialogs).toEqual(["Message not saved: The disk is full, so your message could not be saved. Free up some space, then send it again."]);
    expect(callsOf("insertMessage")).toHaveLength(0);
    expect(sent).toEqual([]);
    db.holding.delete("storeAttachment");
    expect(await sendMessage("with a picture", inputs())).toBe(true);
    expect(last("insertMessage").args.slice(1, 3)).toEqual(["self", "with a picture"]);
    expect(sent).toEqual([["pic"]]);
  });
});

describe("page and address agree", () => {
  test("Back, then the same chat clicked again within a second, writes its address again", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await vi.advanceTimersByTimeAsync(100);
    await p.openLoaded("b", stored("b", 2));
    p.address.go(-1);
    p.openChat.followAddress(() => true);
    expect(p.openChat.get().sessionUuid).toBe("a");
    await vi.advanceTimersByTimeAsync(200);
    await p.openLoaded("b", stored("b", 2));
    expect(p.openChat.get().sessionUuid).toBe("b");
    expect(p.address.search).toBe("?session=b");
  });

  test("Back and Forward from a new chat and over several entries: the page follows the address", async () => {
    const p = setup();
    for (const id of ["d", "e", "f", "g"]) await p.openLoaded(id, stored(id, 2));
    p.openChat.switchTo(undefined, "new");
    // New Chat replaces the entry of the chat it left.
    expect(p.address.entries).toEqual(["/chat", "/chat?session=d", "/chat?session=e", "/chat?session=f", "/chat"]);
    p.address.go(-1);
    p.openChat.followAddress(() => true);
    expect(p.openChat.get()).toMatchObject({ sessionUuid: "f", newChatMode: false, messagesState: "loading" });
    p.address.go(1);
    p.openChat.followAddress(() => true);
    expect(p.openChat.get()).toMatchObject({ sessionUuid: undefined, newChatMode: true });
    for (let i = 0; i < 4; i++) {
      p.address.go(-1);
      p.openChat.followAddress(() => true);
    }
    expect(p.address.search).toBe("");
    expect(p.openChat.get()).toMatchObject({ sessionUuid: undefined, newChatMode: true });
  });

  test("a click on the open chat writes its address when the address names another chat", async () => {
    const p = setup();
    await p.openLoaded("b", stored("b", 2));
    await p.openLoaded("a", stored("a", 2));
    // The address moved without the page (another window's deletion left it alone, say).
    history.replaceState(null, "", "/chat?session=b");
    expect(p.address.search).toBe("?session=b");
    p.openChat.switchTo("a", "select");
    expect(p.openChat.get().sessionUuid).toBe("a");
    expect(p.address.search).toBe("?session=a");
  });

  test("New Chat empties the pending images, also when a new chat is open", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    const before = p.cleared();
    p.drawer.startNewChat();
    expect(p.cleared()).toBe(before + 1);
    expect(p.openChat.get()).toMatchObject({ sessionUuid: undefined, newChatMode: true });
    p.drawer.startNewChat();
    expect(p.cleared()).toBe(before + 2);
    expect(p.openChat.get()).toMatchObject({ sessionUuid: undefined, newChatMode: true });
    expect(p.address.search).toBe("");
  });

  test("Back to a chat the list no longer holds keeps the open chat and writes its address there", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.openLoaded("b", stored("b", 2));
    p.address.go(-1);
    p.openChat.followAddress((id) => id !== "a");
    expect(p.openChat.get()).toMatchObject({ sessionUuid: "b", messagesState: "ready" });
    expect(p.address.search).toBe("?session=b");
    expect(p.address.entries).toEqual(["/chat", "/chat?session=b", "/chat?session=b"]);
  });

  test("Back to another chat ends the running reply and the edit, and drops the pending images", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.openLoaded("b", stored("b", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.write("part");
    p.page.state.patch({ editingMessage: p.openChat.get().messages[0] });
    p.page.composer.setText("b 0");
    const before = p.cleared();
    p.address.go(-1);
    p.openChat.followAddress(() => true);
    expect(p.turn.state.get().isGenerating).toBe(false);
    expect(p.model.cancelled).toContain(7);
    expect(p.page.state.get().editingMessage).toBeUndefined();
    expect(p.page.composer.draft.get().text).toBe("");
    expect(p.cleared()).toBe(before + 1);
  });

  test("a switch made by a chat list refresh leaves the open chat like any other", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.write("part");
    p.openChat.switchTo("c", "list");
    expect(p.turn.state.get().isGenerating).toBe(false);
    expect(p.model.cancelled).toContain(7);
  });

  test("a draft survives a switch; an edit's text does not", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    p.page.composer.setText("a draft");
    await p.openLoaded("b", stored("b", 2));
    expect(p.page.composer.draft.get().text).toBe("a draft");
    p.page.state.patch({ editingMessage: p.openChat.get().messages[0] });
    p.page.composer.setText("b 0");
    await p.openLoaded("a", stored("a", 2));
    expect(p.page.composer.draft.get().text).toBe("");
    expect(p.page.state.get().editingMessage).toBeUndefined();
  });

  test("New Chat and the deletion of the open chat empty the composer; deleting another chat leaves the draft", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    p.page.composer.setText("a draft for a");
    p.drawer.requestDelete("b");
    await p.asked.at(-1)!.continue.action!();
    expect(p.page.composer.draft.get().text).toBe("a draft for a");
    p.drawer.requestDelete("a");
    await p.asked.at(-1)!.continue.action!();
    expect(p.openChat.get()).toMatchObject({ sessionUuid: undefined, newChatMode: true });
    expect(p.page.composer.draft.get().text).toBe("");
    await p.openLoaded("c", stored("c", 2));
    p.page.composer.setText("a draft for c");
    p.drawer.startNewChat();
    expect(p.page.composer.draft.get().text).toBe("");
    expect(p.emptied).toEqual([false, true, false, true]);
  });
});

describe("a finished reply is saved", () => {
  test("opening another chat during the pause after the last token saves the reply in its own chat", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.reply("the whole reply");
    await vi.advanceTimersByTimeAsync(150);
    expect(p.turn.state.get().isStreamingOutro).toBe(true);
    await p.openLoaded("b", stored("b", 2));
    expect(p.turn.state.get().isGenerating).toBe(false);
    await vi.advanceTimersByTimeAsync(outroMs);
    expect(callsOf("finishReply").map((c) => c.args[1])).toEqual(["the whole reply"]);
    expect(p.texts()).toEqual(["b 0", "b 1"]);
  });

  test("deleting the open chat during the pause after the last token saves nothing into it", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.reply("the whole reply");
    await vi.advanceTimersByTimeAsync(150);
    expect(p.turn.state.get().isStreamingOutro).toBe(true);
    p.drawer.requestDelete("a");
    await p.asked.at(-1)!.continue.action!();
    await vi.advanceTimersByTimeAsync(outroMs * 2);
    expect(callsOf("deleteSession").map((c) => c.args)).toEqual([["a"]]);
    expect(callsOf("finishReply")).toHaveLength(0);
    expect(p.turn.state.get().isGenerating).toBe(false);
    expect(p.openChat.get()).toMatchObject({ sessionUuid: undefined, newChatMode: true });
    expect(p.address.search).toBe("");
  });

  test("opening another chat while the reply is still written saves nothing", async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.write("half");
    await p.openLoaded("b", stored("b", 2));
    await vi.advanceTimersByTimeAsync(outroMs * 2);
    expect(callsOf("finishReply")).toHaveLength(0);
  });
});

describe("a branch switched while a reply is made", () => {
  // A question answered twice, then a second question with one answer: the path shows the
  // newer answer (2/2) of the first question.
  const branched = () => {
    const q1 = db.message("a", "self", "first question") as MessageView;
    const a1 = db.message("a", "assistant", "first answer", q1.messageUuid) as MessageView;
    const a2 = db.message("a", "assistant", "second answer", q1.messageUuid) as MessageView;
    const q2 = db.message("a", "self", "second question", a2.messageUuid) as MessageView;
    const b1 = db.message("a", "assistant", "its answer", q2.messageUuid) as MessageView;
    return { q1, a1, a2, q2, b1, all: [q1, a1, a2, q2, b1] };
  };
  // "Previous branch" on the first question's answer, as the view offers it now.
  const previousOnFirstAnswer = (p: ReturnType<typeof setup>, answer: MessageView) => {
    const { messages, selections } = p.openChat.get();
    const switcher = resolveMessagePath(messages, selections, p.turn.state.get().streaming?.parentMessageUuid).switchers.get(answer.messageUuid)!;
    expect(switcher).toMatchObject({ currentIndex: 1, total: 2 });
    switchBranch(p.openChat, p.turn, switcher, -1);
  };

  test("during a Retry: the text shown so far is saved under its question as Stop saves it, and Send waits for that", async () => {
    const p = setup();
    const c = branched();
    await p.openLoaded("a", c.all);
    retryReply(c.b1, inputsOf(p));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.openChat.get().selections[c.q2.messageUuid]).toBe(streamingMessageId);
    p.model.write("a retried answer");
    await vi.advanceTimersByTimeAsync(150);
    db.holding.add("finishReply");
    previousOnFirstAnswer(p, c.a2);
    // The chosen branch shows at once; the reply is being saved meanwhile.
    expect(p.shownPath().map((m) => m.text)).toEqual(["first question", "first answer"]);
    expect(p.turn.state.get()).toMatchObject({ isGenerating: false, isStopping: true });
    expect(p.model.cancelled).toContain(7);
    expect(await p.send("typed meanwhile")).toBe(false);
    expect(callsOf("insertMessage")).toHaveLength(0);
    expect(callsOf("finishReply").map((call) => call.args[1])).toEqual(["a retried answer"]);
    const kept = db.message("a", "assistant", "a retried answer", c.q2.messageUuid) as MessageView;
    last("finishReply").resolve({ message: kept, toolTurn: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(p.turn.state.get()).toMatchObject({ isStopping: false, streaming: undefined });
    // Both answers of the second question are there, the kept one chosen (and stored) for it;
    // the switched branch stays shown.
    const answers = p.openChat.get().messages.filter((m) => m.parentMessageUuid === c.q2.messageUuid);
    expect(answers.map((m) => m.text)).toEqual(["its answer", "a retried answer"]);
    expect(db.saved).toEqual([
      ["a", c.q1.messageUuid, c.a1.messageUuid],
      ["a", c.q2.messageUuid, kept.messageUuid],
    ]);
    expect(p.shownPath().map((m) => m.text)).toEqual(["first question", "first answer"]);
    expect(await p.send("now")).toBe(true);
  });

  test("before any text arrived: nothing is saved and the question keeps its answer", async () => {
    const p = setup();
    const c = branched();
    await p.openLoaded("a", c.all);
    retryReply(c.b1, inputsOf(p));
    await vi.advanceTimersByTimeAsync(0);
    previousOnFirstAnswer(p, c.a2);
    await vi.advanceTimersByTimeAsync(0);
    expect(callsOf("finishReply")).toHaveLength(0);
    expect(p.turn.state.get()).toMatchObject({ isGenerating: false, isStopping: false, streaming: undefined });
    expect(db.saved).toEqual([["a", c.q1.messageUuid, c.a1.messageUuid]]);
    const { messages, selections } = p.openChat.get();
    const back = resolveMessagePath(messages, { ...selections, [c.q1.messageUuid]: c.a2.messageUuid }).path;
    expect(back.map((m) => m.text)).toEqual(["first question", "second answer", "second question", "its answer"]);
  });
});

describe("the open chat read again (the window gaining focus)", () => {
  // Opens "a" with two messages, then holds the next reads of it.
  const openA = async () => {
    db.holding.clear();
    const p = setup();
    const messages = stored("a", 2);
    await p.openLoaded("a", messages);
    db.holding.add("listMessages");
    const elsewhere = db.message("a", "self", "from elsewhere", messages[1]!.messageUuid) as MessageView;
    return { p, messages, newer: [...messages, elsewhere] };
  };

  test("a message added elsewhere appears; the chat stays shown and ready meanwhile", async () => {
    const { p, newer } = await openA();
    const refreshing = p.openChat.refreshMessages();
    await vi.advanceTimersByTimeAsync(200);
    expect(p.openChat.get().messagesState).toBe("ready");
    expect(p.texts()).toEqual(["a 0", "a 1"]);
    last("listMessages").resolve(newer);
    await refreshing;
    expect(p.openChat.get().messagesState).toBe("ready");
    expect(p.texts()).toEqual(["a 0", "a 1", "from elsewhere"]);
    expect(p.shownPath().at(-1)!.text).toBe("from elsewhere");
    expect(callsOf("loadBranchSelections")).toHaveLength(1);
  });

  test("an answer that arrives after another chat was opened is dropped", async () => {
    const { p, newer } = await openA();
    const refreshing = p.openChat.refreshMessages();
    p.openChat.switchTo("b", "select");
    callsOf("listMessages")[1]!.resolve(newer);
    await refreshing;
    expect(p.openChat.get()).toMatchObject({ sessionUuid: "b", messagesState: "loading", messages: [] });
    last("listMessages").resolve(stored("b", 2));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.texts()).toEqual(["b 0", "b 1"]);
  });

  test.each([
    ["still stores its message", false],
    ["stored it and its stopped reply was saved", true],
  ])("an answer that arrives after a send began is dropped: the send %s", async (_, finished) => {
    const { p, messages, newer } = await openA();
    const refreshing = p.openChat.refreshMessages();
    const read = last("listMessages");
    if (!finished) db.holding.add("insertMessage");
    const sending = p.send("new question");
    if (finished) {
      await sending;
      await vi.advanceTimersByTimeAsync(0);
      p.model.write("a short reply");
      const stopping = p.turn.handleStopGeneration();
      await vi.advanceTimersByTimeAsync(0);
      await stopping;
      expect(p.turn.isBusy() || p.turn.isPreparingMessage()).toBe(false);
    }
    read.resolve(newer);
    await refreshing;
    if (!finished) {
      expect(p.texts()).toEqual(["a 0", "a 1"]);
      last("insertMessage").resolve(db.message("a", "self", "new question", messages[1]!.messageUuid));
      await sending;
    }
    const saved = finished ? ["new question", "a short reply"] : ["new question"];
    expect(p.texts()).toEqual(["a 0", "a 1", ...saved]);
  });

  test("no read is asked while a turn runs or a message is being stored", async () => {
    const { p } = await openA();
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.write("part");
    const reads = () => callsOf("listMessages").length;
    const before = reads();
    void p.openChat.refreshMessages();
    expect(reads()).toBe(before);
    const stopping = p.turn.handleStopGeneration();
    await vi.advanceTimersByTimeAsync(0);
    await stopping;
    db.holding.add("insertMessage");
    void p.send("another");
    const whileStoring = reads();
    void p.openChat.refreshMessages();
    expect(reads()).toBe(whileStoring);
  });

  test("one read per chat at a time: a second call answers the running one", async () => {
    const { p, newer } = await openA();
    const first = p.openChat.refreshMessages();
    const second = p.openChat.refreshMessages("a");
    expect(second).toBe(first);
    expect(callsOf("listMessages")).toHaveLength(2);
    last("listMessages").resolve(newer);
    await Promise.all([first, second]);
    expect(p.texts()).toEqual(["a 0", "a 1", "from elsewhere"]);
    void p.openChat.refreshMessages();
    expect(callsOf("listMessages")).toHaveLength(3);
  });

  test("a read that fails is logged once; a chat already shown stays as it was", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { p } = await openA();
    const refreshing = p.openChat.refreshMessages();
    last("listMessages").reject(new Error("store closed"));
    await refreshing;
    expect(p.openChat.get().messagesState).toBe("ready");
    expect(p.texts()).toEqual(["a 0", "a 1"]);
    expect(errors.mock.calls.map((c) => String(c[0]))).toEqual([expect.stringMatching(/^\[error\] Failed to refresh messages: Error: store closed/)]);
    // Asked while a chat is being opened, it is that first read, which fails once.
    p.openChat.switchTo("b", "select");
    const whileOpening = p.openChat.refreshMessages();
    last("listMessages").reject(new Error("still closed"));
    await whileOpening;
    expect(p.openChat.get().messagesState).toBe("failed");
    expect(errors.mock.calls.map((c) => String(c[0]).split("\n")[0])).toEqual([
      "[error] Failed to refresh messages: Error: store closed",
      "[error] Failed to refresh messages: Error: still closed",
    ]);
    errors.mockRestore();
  });
});

describe("Stop, then Retry", () => {
  // A sent question whose reply has shown some text.
  const streamingReply = async () => {
    const p = setup();
    await p.openLoaded("a", stored("a", 2));
    await p.send("question");
    await vi.advanceTimersByTimeAsync(0);
    p.model.write("half a reply");
    await vi.advanceTimersByTimeAsync(150);
    return p;
  };
  const placeholders = (p: ReturnType<typeof setup>) => p.shownList().filter((m) => m.isSynthetic).map((m) => m.text);

  test("while the stopped reply is saved it shows alone under its question, not as interrupted", async () => {
    const p = await streamingReply();
    db.holding.add("finishReply");
    const stopping = p.turn.handleStopGeneration();
    await vi.advanceTimersByTimeAsync(0);
    expect(p.turn.state.get()).toMatchObject({ isGenerating: false, isStopping: true });
    expect(placeholders(p)).toEqual([]);
    expect(p.shownList().at(-1)).toMatchObject({ messageUuid: streamingMessageId, isStopped: true });
    expect(p.turn.streamedText.get()).toBe("half a reply");
    last("finishReply").resolve({ message: db.message("a", "assistant", "half a reply", p.shownPath().at(-1)!.messageUuid), toolTurn: null });
    await stopping;
    expect(placeholders(p)).toEqual([]);
    expect(p.shownList().at(-1)).toMatchObject({ text: "half a reply", sender: "assistant" });
  });

  // Stop, with the cancel's answer held; the stopped reply is saved under its question.
  const stopWithCancelHeld = async (p: ReturnType<typeof setup>) => {
    const question = p.shownPath().at(-1)!;
    db.holding.add("cancelGeneration");
    db.holding.add("finishReply");
    const stopping = p.turn.handleStopGeneration();
    await vi.advanceTimersByTimeAsync(0);
    db.holding.delete("finishReply");
    last("finishReply").resolve({ message: db.message("a", "assistant", "half a reply", question.messageUuid), toolTurn: null });
    await vi.advanceTimersByTimeAsync(0);
    return { stopping };
  };

  test("a Retry pressed while the cancel's answer is still on its way runs once the stop has ended", async () => {
    const p = await streamingReply();
    const { stopping } = await stopWithCancelHeld(p);
    // The stopped reply is saved and shown, with its Retry, while the cancel is unanswered.
    const kept = p.shownList().at(-1)!;
    expect(kept).toMatchObject({ text: "half a reply", sender: "assistant" });
    expect(kept.isStreaming ?? kept.isSynthetic).toBeUndefined();
    expect(p.turn.state.get().isStopping).toBe(true);
    const retrying = retryReply(kept, inputsOf(p));
    // A second press meanwhile asks for the same retry.
    const again = retryReply(kept, inputsOf(p));
    await vi.advanceTimersByTimeAsync(500);
    expect(p.dialogs).toEqual([]);
    expect(p.model.streams).toHaveLength(1);
    db.holding.delete("cancelGeneration");
    callsOf("cancelGeneration").at(-1)!.resolve(undefined);
    await stopping;
    await vi.advanceTimersByTimeAsync(0);
    expect(p.dialogs).toEqual([]);
    expect(p.model.streams).toHaveLength(2);
    expect(p.turn.state.get()).toMatchObject({ isGenerating: true, isStopping: false });
    db.holding.delete("cancelGeneration");
    p.model.reply("the retried reply");
    await vi.advanceTimersByTimeAsync(outroMs * 2);
    await Promise.all([retrying, again]);
    expect(callsOf("finishReply").map((c) => c.args[1])).toEqual(["half a reply", "the retried reply"]);
  });

  test("a Retry waiting for a stop is dropped when its chat is left meanwhile", async () => {
    const p = await streamingReply();
    const { stopping } = await stopWithCancelHeld(p);
    const retrying = retryReply(p.shownList().at(-1)!, inputsOf(p));
    await p.openLoaded("b", stored("b", 2));
    for (const c of callsOf("cancelGeneration")) c.resolve(undefined);
    await stopping;
    await retrying;
    expect(p.model.streams).toHaveLength(1);
    expect(p.dialogs).toEqual([]);
  });
});

describe("Retry of a question with pictures", () => {
  const receipt = { id: "pic-1", kind: "image" as const, name: "receipt.jpg", size: 12 };
  const pictureChat = () => {
    const question = { ...(db.message("a", "self", "What is the total?") as MessageView), attachments: [receipt] };
    const answer = db.message("a", "assistant", "No idea.", question.messageUuid) as MessageView;
    return { question, answer };
  };

  test("asks the question again with its stored pictures, as the first send did", async () => {
    const p = setup();
    const { question, answer } = pictureChat();
    await p.openLoaded("a", [question, answer]);
    const retrying = retryReply(answer, inputsOf(p));
    await vi.advanceTimersByTimeAsync(0);
    expect(callsOf("loadAttachment").map((c) => c.args)).toEqual([["pic-1", "key", "a"]]);
    const copy = "/run/private/avno_llmchat_inference_images/pic-1.jpg";
    expect(p.model.streams).toHaveLength(1);
    const { request } = p.model.streams[0]!;
    expect(request.imagePaths).toEqual([copy]);
    expect(new TextDecoder().decode(files.get(copy))).toBe("bytes of pic-1");
    expect(request.messages.at(-1)).toEqual({ role: "user", content: "What is the total?\n\n[1 image attachment provided]\n<__media__>" });
    // The history before the question, not the question itself.
    expect(request.messages.map((m) => m.role)).toEqual(["system", "user"]);
    p.model.reply("The total is 12.");
    await vi.advanceTimersByTimeAsync(outroMs * 2);
    await retrying;
    expect(callsOf("insertMessage").map((c) => c.args.slice(1, 3))).toEqual([["assistant", "The total is 12."]]);
    // The copy made for the model is gone once the turn ended.
    expect(files.has(copy)).toBe(false);
  });

  test("with a model that reads no pictures, the question's words are asked again without them", async () => {
    const p = setup();
    const { question, answer } = pictureChat();
    await p.openLoaded("a", [question, answer]);
    const retrying = retryReply(answer, { ...inputsOf(p), picturesReadable: async () => false });
    await vi.advanceTimersByTimeAsync(0);
    expect(p.dialogs).toEqual([]);
    expect(callsOf("loadAttachment")).toHaveLength(0);
    expect(p.model.streams).toHaveLength(1);
    expect(p.model.streams[0]!.request.imagePaths ?? []).toEqual([]);
    p.model.reply("Words only.");
    await vi.advanceTimersByTimeAsync(outroMs * 2);
    await retrying;
    expect(callsOf("finishReply").map((c) => c.args[1])).toEqual(["Words only."]);

    // A question of pictures alone has nothing to ask such a model: it says so.
    const lone = { ...(db.message("b", "self", "") as MessageView), attachments: [receipt] };
    const reply = db.message("b", "assistant", "A receipt.", lone.messageUuid) as MessageView;
    await p.openLoaded("b", [lone, reply]);
    await retryReply(reply, { ...inputsOf(p), picturesReadable: async () => false });
    expect(p.dialogs).toEqual(["Retry failed: This question is only pictures, and the chosen model cannot read pictures."]);
    expect(p.model.streams).toHaveLength(1);
  });

  test("pressed before the model is checked, it waits for the model's status, then asks with the pictures", async () => {
    const fake = fakeModelHost();
    let answerStatus: (() => void) | undefined;
    const status = fake.handlers.llm_model_status!;
    fake.handlers.llm_model_status = (a) =>
      new Promise((resolve) => (answerStatus = () => resolve({ ...(status(a) as object), mmprojPath: "/m/small/mmproj.gguf" })));
    const manager = new ModelManager(fake.host);
    const p = setup();
    // A question of pictures alone: without its pictures it has nothing to ask.
    const lone = { ...(db.message("a", "self", "") as MessageView), attachments: [receipt] };
    const reply = db.message("a", "assistant", "A receipt.", lone.messageUuid) as MessageView;
    await p.openLoaded("a", [lone, reply]);
    const retrying = retryReply(reply, { ...inputsOf(p), picturesReadable: () => manager.readsPictures({}) });
    await vi.waitFor(() => expect(answerStatus).toBeDefined());
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.dialogs).toEqual([]);
    expect(p.model.streams).toHaveLength(0);
    // Send and a second Retry wait meanwhile.
    expect(await p.send("typed meanwhile")).toBe(false);
    await retryReply(reply, inputsOf(p));
    expect(p.model.streams).toHaveLength(0);
    answerStatus!();
    await vi.waitFor(() => expect(p.model.streams).toHaveLength(1));
    expect(p.dialogs).toEqual([]);
    expect(p.model.streams[0]!.request.imagePaths).toEqual(["/run/private/avno_llmchat_inference_images/pic-1.jpg"]);
    p.model.reply("The total is 12.");
    await vi.advanceTimersByTimeAsync(outroMs * 2);
    await retrying;
    expect(callsOf("insertMessage").map((c) => c.args.slice(1, 3))).toEqual([["assistant", "The total is 12."]]);
  });

  test("a picture that cannot be read is said so, and nothing is asked", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const p = setup();
    const { question, answer } = pictureChat();
    await p.openLoaded("a", [question, answer]);
    db.holding.add("loadAttachment");
    const retrying = retryReply(answer, inputsOf(p));
    await vi.advanceTimersByTimeAsync(0);
    // Send waits while the pictures are read.
    expect(await p.send("typed meanwhile")).toBe(false);
    last("loadAttachment").reject(new Error("no such file"));
    await retrying;
    expect(p.dialogs).toEqual(["Retry failed: The pictures of this question could not be read, so it was not asked again."]);
    expect(p.model.streams).toHaveLength(0);
    expect(p.turn.isPreparingMessage()).toBe(false);
    errors.mockRestore();
  });
});
