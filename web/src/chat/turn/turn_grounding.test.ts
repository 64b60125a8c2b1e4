// The grounding steps as the turn runs them, and how a reply ends, with the model manager, the
// command host and the chat store replaced by small fakes.
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ModelHost } from "../model/engine";
import type { ModelManager } from "../model/model_manager";
import type { MessageView } from "../store";
import type { TurnState } from "./turn_types";

const store = vi.hoisted(() => ({
  inserted: [] as { sender: string; text: string; sources: unknown[] }[],
  finished: [] as { token: string; text: string }[],
  // Stores of a reply started, and what holds them before they answer.
  storing: 0,
  held: undefined as Promise<void> | undefined,
}));

vi.mock("../store", () => ({
  chatStore: {
    currentChatKey: () => "key",
    insertMessage: async (sessionUuid: string, sender: string, text: string, parent: string, _attachments: unknown[], sources: unknown[]) => {
      store.storing++;
      await store.held;
      store.inserted.push({ sender, text, sources });
      return { messageUuid: `m${store.inserted.length}`, sessionUuid, parentMessageUuid: parent, sender, text, createdAt: 0, attachments: [], sources };
    },
    finishReply: async (token: string, text: string) => {
      store.storing++;
      await store.held;
      store.finished.push({ token, text });
      return { message: { messageUuid: "r", sessionUuid: "s", parentMessageUuid: "u", sender: "assistant", text, createdAt: 0, attachments: [], sources: [] }, toolTurn: null };
    },
    listMessages: async () => [],
    listSessions: async () => [],
  },
}));

const { TurnController } = await import("./turn_controller");
const { findingSourcesStatus } = await import("./grounding");

const message = (id: string, sender: "self" | "assistant", text: string, parent?: string, sources: unknown[] = []): MessageView => ({
  messageUuid: id, sessionUuid: "s", parentMessageUuid: parent, sender, text, createdAt: 0, attachments: [], sources,
});

const found = { text: "PASSAGES about Lumeria", sources: [{ type: "avnoPack", citation: { title: "Zandoria" } }], candidates: { searched: [1] } };

// `hold.generation`, while set, keeps a generation running after its first text.
function setup({ ready = true, packIds = ["simplewiki"], tooLong = false, retrieved = found as unknown, generationError = undefined as Error | undefined } = {}) {
  const hold: { generation?: Promise<void> } = {};
  const order: string[] = [];
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const requests: { messages: { role: string; content: string }[] }[] = [];
  const host: ModelHost = {
    async call(command, args) {
      calls.push({ command, args });
      order.push(command);
      if (command === "llm_retrieval_epoch") return 3;
      if (command === "knowledge_retrieve") return retrieved;
      if (command === "conversation_resolve_followup") return "resolved";
      if (command === "conversation_prepare") return { messages: [{ role: "user", content: "q" }], preparationToken: (args.input as { preparationToken: string }).preparationToken };
      throw new Error(`unexpected ${command}`);
    },
    listen: async () => () => undefined,
  };
  let attempts = 0;
  const manager = {
    withKnowledgeRetrieval: (task: (epoch: unknown) => Promise<unknown>, isCurrent: () => boolean) => (isCurrent() ? task(3) : Promise.reject(new Error("x"))),
    ensureModelReady: async () => void order.push("ensureModelReady"),
    resolveRuntimeSettings: () => ({ contextSize: 12000, maxTokens: 2048, inputBudget: 9696 }),
    cancelGeneration: async () => undefined,
    resetContext: async () => undefined,
    getCurrentMmprojPath: () => "/p/mmproj.gguf",
    async generateChatStream(request: { messages: { role: string; content: string }[] }, onEvent: (e: unknown) => void) {
      requests.push(request);
      attempts++;
      if (generationError) throw generationError;
      if (tooLong && attempts === 1) throw Object.assign(new Error("Prompt too long"), { name: "prompt_too_long" });
      onEvent({ type: "text", job_id: attempts, text: "Lumeria." });
      await hold.generation;
      onEvent({ type: "done", summary: { job_id: attempts } });
      return { job_id: attempts, tools: null };
    },
  } as unknown as ModelManager;
  const statuses: (string | undefined)[] = [];
  const turn = new TurnController({
    manager,
    host,
    dialog: (title, text) => order.push(`dialog ${title}: ${text}`),
    sources: { isReady: () => ready, enabled: () => ({ packIds, noteCollectionIds: [] }) },
  });
  turn.state.subscribe(() => statuses.push(turn.state.get().preparationStatus));
  turn.context = {
    settings: {},
    systemPrompt: "SYSTEM",
    selectionsOf: () => ({}),
    messagesOf: () => [],
    selectBranch: () => undefined,
    onSaved: () => undefined,
    onTitled: () => undefined,
    onModelMissing: () => order.push("missing"),
  };
  return { turn, order, calls, requests, statuses, hold };
}

const inputOf = (calls: { command: string; args: Record<string, unknown> }[], command: string) => calls.find((c) => c.command === command)?.args.input as Record<string, unknown> | undefined;

beforeEach(() => {
  store.inserted.length = 0;
  store.finished.length = 0;
  store.storing = 0;
  store.held = undefined;
});

function held(): { promise: Promise<void>; release: () => void } {
  let release = () => undefined as void;
  const promise = new Promise<void>((r) => (release = r));
  return { promise, release };
}

describe("a picture turn's failure", () => {
  const named = (name: string, message: string) => Object.assign(new Error(message), { name });
  test.each([
    ["a picture copy the engine cannot find is said in words, the model left as it is", named("not_found", "Image file not found at /tmp/x/a.jpg"), ["dialog Generation failed: The picture could not be read for the model. Try attaching it again."]],
    ["a missing picture reader file asks for the model again", named("not_found", "mmproj file not found at /m/mmproj.gguf"), ["missing"]],
    ["a missing model asks for it", named("model_missing", "The model is not downloaded"), ["missing"]],
  ])("%s", async (_what, error, told) => {
    const { turn, order } = setup({ packIds: [], generationError: error });
    const question = message("u", "self", "What is in it?");
    await turn.runTurn({ promptText: question.text, parent: question, history: [question], sessionUuid: "s", imagePaths: ["/tmp/x/a.jpg"] });
    expect(order.filter((o) => o.startsWith("dialog") || o === "missing")).toEqual(told);
    expect(store.inserted).toHaveLength(0);
  });
});

describe("grounding in the turn", () => {
  test("no turn starts before the sources are ready", async () => {
    const { turn, calls } = setup({ ready: false });
    await turn.runTurn({ promptText: "q", parent: message("u", "self", "q"), history: [], sessionUuid: "s" });
    expect(calls).toEqual([]);
  });

  test("a prepared turn searches before the model loads and sends the candidates with the question", async () => {
    const { turn, order, calls, statuses } = setup();
    const question = message("u", "self", "What is the capital of Zandoria?");
    await turn.runTurn({ promptText: question.text, parent: question, history: [question], sessionUuid: "s" });
    expect(order.indexOf("knowledge_retrieve")).toBeLessThan(order.indexOf("ensureModelReady"));
    expect(inputOf(calls, "knowledge_retrieve")).toEqual({ query: question.text, enabledStableIds: ["simplewiki"], enabledNoteCollectionIds: [], maxContextUtf8Bytes: 6000, retrievalEpoch: 3 });
    expect(inputOf(calls, "conversation_prepare")).toMatchObject({ historyQuery: question.text, groundingCandidates: found.candidates, resolutionToken: null });
    expect(order).not.toContain("conversation_resolve_followup");
    expect(statuses).toContain(findingSourcesStatus);
    expect(store.finished).toHaveLength(1);
  });

  test("a history with cited answers resolves the follow-up and prepares with its token", async () => {
    const { turn, calls } = setup();
    const first = message("u1", "self", "What is the capital of Zandoria?");
    const answer = message("a1", "assistant", "Lumeria.", "u1", found.sources);
    const follow = message("u2", "self", "and what about its population?", "a1");
    await turn.runTurn({ promptText: follow.text, parent: follow, history: [first, answer, follow], sessionUuid: "s" });
    expect(inputOf(calls, "conversation_resolve_followup")).toMatchObject({ question: follow.text, candidates: found.candidates, cancellationEpoch: 3, enabledStableIds: ["simplewiki"] });
    expect(inputOf(calls, "conversation_prepare")).toMatchObject({ resolutionToken: "resolved", historyQuery: null, groundingCandidates: null });
  });

  test("an answer without passage text still grounds the prepared turn and the follow-up", async () => {
    const blank = { text: " ", sources: [], candidates: { searched: [2] } };
    const question = message("u", "self", "What is the capital of Zandoria?");
    const fresh = setup({ retrieved: blank });
    await fresh.turn.runTurn({ promptText: question.text, parent: question, history: [question], sessionUuid: "s" });
    expect(inputOf(fresh.calls, "conversation_prepare")).toMatchObject({ historyQuery: question.text, groundingCandidates: blank.candidates });
    const follow = message("u2", "self", "and its population?", "a1");
    const followUp = setup({ retrieved: blank });
    await followUp.turn.runTurn({ promptText: follow.text, parent: follow, history: [question, message("a1", "assistant", "Lumeria.", "u", found.sources), follow], sessionUuid: "s" });
    expect(inputOf(followUp.calls, "conversation_resolve_followup")).toMatchObject({ candidates: blank.candidates });
  });

  test("an image turn with blank passages sends the plain system prompt and saves no sources", async () => {
    const { turn, requests } = setup({ retrieved: { text: "", sources: found.sources, candidates: found.candidates } });
    const question = message("u", "self", "What is this?");
    await turn.runTurn({ promptText: "What is this?", parent: question, history: [], sessionUuid: "s", imagePaths: ["/i.jpg"] });
    expect(requests[0]!.messages[0]!.content).toBe("SYSTEM");
    expect(store.inserted).toEqual([{ sender: "assistant", text: "Lumeria.", sources: [] }]);
  });

  test("without enabled sources nothing is searched", async () => {
    const { turn, order, calls } = setup({ packIds: [] });
    const question = message("u", "self", "What is the capital of Zandoria?");
    await turn.runTurn({ promptText: question.text, parent: question, history: [question], sessionUuid: "s" });
    expect(order).not.toContain("knowledge_retrieve");
    expect(inputOf(calls, "conversation_prepare")).toMatchObject({ groundingCandidates: null });
  });

  test.each([
    [false, 1, found.sources],
    [true, 2, []],
  ])("an image turn puts the passages into the system prompt (too long: %s)", async (tooLong, attempts, saved) => {
    const { turn, requests, calls } = setup({ tooLong });
    const question = message("u", "self", "What is this?");
    // Each generation removes the image copies it read: the second one needs them written again.
    const rewrittenBefore: number[] = [];
    const rewriteImages = async () => void rewrittenBefore.push(requests.length);
    await turn.runTurn({ promptText: "What is this?\n\n[1 image attachment provided]\n<__media__>", parent: question, history: [], sessionUuid: "s", imagePaths: ["/i.jpg"], rewriteImages });
    expect(rewrittenBefore).toEqual(tooLong ? [1] : []);
    const allowance = inputOf(calls, "knowledge_retrieve")!.maxContextUtf8Bytes as number;
    expect(allowance).toBeGreaterThan(0);
    expect(allowance).toBeLessThan(9696 * 4);
    expect(requests).toHaveLength(attempts);
    expect(requests[0]!.messages[0]!.content).toBe("SYSTEM\n\nPASSAGES about Lumeria");
    if (tooLong) expect(requests[1]!.messages[0]!.content).toBe("SYSTEM");
    expect(store.inserted).toEqual([{ sender: "assistant", text: "Lumeria.", sources: saved }]);
  });
});

// The page draws what a store change shows in the microtask after it, as React does.
function seenAfterSave(turn: InstanceType<typeof TurnController>) {
  const seen: TurnState[] = [];
  turn.context = { ...turn.context!, onSaved: () => queueMicrotask(() => seen.push(turn.state.get())) };
  return seen;
}

const ask = (id: string) => {
  const question = message(id, "self", "q");
  return { promptText: "q", parent: question, history: [question], sessionUuid: "s" };
};
const withImage = (id: string) => ({ ...ask(id), history: [], imagePaths: ["/i.jpg"] });

describe("the end of a reply", () => {
  test("the saved reply and the end of its turn reach the page in one step", async () => {
    const { turn } = setup();
    const seen = seenAfterSave(turn);
    await turn.runTurn(ask("u"));
    expect(seen).toEqual([expect.objectContaining({ streaming: undefined, isGenerating: false, announcement: "Lumeria." })]);
  });

  test("a stopped reply's streamed text is saved, and the saved reply replaces the streamed one in one step", async () => {
    const { turn, hold } = setup();
    const generation = held();
    hold.generation = generation.promise;
    const seen = seenAfterSave(turn);
    const running = turn.runTurn(ask("u"));
    await vi.waitFor(() => expect(turn.streamedText.get()).toBe("Lumeria."));
    expect(turn.state.get().streaming).toMatchObject({ parentMessageUuid: "u", sessionUuid: "s" });
    await turn.handleStopGeneration();
    generation.release();
    await running;
    expect(store.finished.map((f) => f.text)).toEqual(["Lumeria."]);
    expect(seen).toEqual([expect.objectContaining({ streaming: undefined, isGenerating: false })]);
  });

  test.each([
    ["prepared", ask("u")],
    ["with an image", withImage("u")],
  ])("a Stop while the finished reply (%s) is being stored stores and shows it once", async (_kind, args) => {
    const { turn } = setup();
    const seen = seenAfterSave(turn);
    const storeHold = held();
    store.held = storeHold.promise;
    const running = turn.runTurn(args);
    await vi.waitFor(() => expect(store.storing).toBe(1));
    const stopping = turn.handleStopGeneration();
    storeHold.release();
    await Promise.all([running, stopping]);
    expect(store.storing).toBe(1);
    expect(seen).toEqual([expect.objectContaining({ streaming: undefined, announcement: "Lumeria." })]);
  });

  test("a reply whose store ends after its turn was left goes to its chat and leaves the next turn's stream alone", async () => {
    const { turn, hold } = setup();
    const saved: MessageView[] = [];
    turn.context = { ...turn.context!, onSaved: (m) => void saved.push(m) };
    const storeHold = held();
    store.held = storeHold.promise;
    const first = turn.runTurn(ask("u1"));
    await vi.waitFor(() => expect(store.storing).toBe(1));
    turn.abandonTurn();
    await vi.waitFor(() => expect(turn.isBusy()).toBe(false));
    const generation = held();
    hold.generation = generation.promise;
    const second = turn.runTurn(ask("u2"));
    await vi.waitFor(() => expect(turn.state.get().streaming?.parentMessageUuid).toBe("u2"));
    storeHold.release();
    await first;
    expect(saved).toHaveLength(1);
    expect(turn.state.get()).toMatchObject({ streaming: { parentMessageUuid: "u2" }, isGenerating: true, announcement: "" });
    expect(store.storing).toBe(1);
    generation.release();
    await second;
    expect(saved).toHaveLength(2);
  });

  test("a finished reply of a chat being deleted is not saved", async () => {
    const { turn } = setup();
    const running = turn.runTurn(ask("u"));
    await vi.waitFor(() => expect(turn.state.get().isStreamingOutro).toBe(true));
    turn.abandonTurn({ saveFinished: false });
    await running;
    expect(store.storing).toBe(0);
    expect(turn.state.get()).toMatchObject({ streaming: undefined, isGenerating: false });
  });
});
