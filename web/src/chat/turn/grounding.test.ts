import { describe, expect, test } from "vitest";
import { newNamedError } from "../../logging/named_error";
import type { ModelHost } from "../model/engine";
import type { ModelManager } from "../model/model_manager";
import { contextByteAllowance, findingSourcesStatus, quitTurn, readRetrievalAnswer, resolveFollowup, retrieveGrounding, withPassages } from "./grounding";
import { decideSend, type SendState } from "./send_gate";

function deps(answer: (command: string, args: Record<string, unknown>) => unknown, current = () => true) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const statuses: (string | undefined)[] = [];
  const host: ModelHost = {
    call: async (command, args) => {
      calls.push({ command, args });
      return answer(command, args);
    },
    listen: async () => () => undefined,
  };
  // The manager lends the model with the retrieval epoch 7.
  const manager = { withKnowledgeRetrieval: (task: (epoch: unknown) => Promise<unknown>) => task(7) } as unknown as ModelManager;
  return { calls, statuses, d: { host, manager, isCurrent: current, setStatus: (s: string | undefined) => statuses.push(s) } };
}

const sources = { packIds: ["simplewiki"], noteCollectionIds: ["n1"] };

describe("retrieval", () => {
  test("sends the question with the enabled sources and the epoch, showing Finding sources meanwhile", async () => {
    const { calls, statuses, d } = deps(() => ({ text: "passages", sources: [{ type: "avnoPack" }], candidates: { c: 1 } }));
    const answer = await retrieveGrounding(d, { query: "What is the capital?", sources, maxContextUtf8Bytes: 6000 });
    expect(answer).toEqual({ text: "passages", sources: [{ type: "avnoPack" }], candidates: { c: 1 } });
    expect(calls[0]).toEqual({
      command: "knowledge_retrieve",
      args: { input: { query: "What is the capital?", enabledStableIds: ["simplewiki"], enabledNoteCollectionIds: ["n1"], maxContextUtf8Bytes: 6000, retrievalEpoch: 7 } },
    });
    expect(statuses).toEqual([findingSourcesStatus, undefined]);
  });

  test.each([
    ["cancelled", quitTurn],
    ["stale", quitTurn],
    ["llm", undefined],
  ])("a failure named %s", async (name, expected) => {
    const { d } = deps(() => {
      throw newNamedError(name, "x");
    });
    expect(await retrieveGrounding(d, { query: "q", sources, maxContextUtf8Bytes: 10 })).toBe(expected);
  });

  test("a missing embedding model fails the turn; any failure after the turn ended quits", async () => {
    const missing = deps(() => {
      throw { name: "embedding_missing", message: "Embedding model path is missing" };
    });
    await expect(retrieveGrounding(missing.d, { query: "q", sources, maxContextUtf8Bytes: 10 })).rejects.toMatchObject({ name: "embedding_missing" });
    const ended = deps(
      () => {
        throw newNamedError("llm", "x");
      },
      () => false,
    );
    expect(await retrieveGrounding(ended.d, { query: "q", sources, maxContextUtf8Bytes: 10 })).toBe(quitTurn);
  });

  test.each([[null], ["text"]])("%j found nothing", (value) => {
    expect(readRetrievalAnswer(value)).toBeUndefined();
  });

  test.each([
    ["blank passages keep their candidates", { text: "  ", sources: [], candidates: { searched: [1] } }, { text: "  ", sources: [], candidates: { searched: [1] } }],
    ["no candidates", { text: "p", sources: [{ s: 1 }] }, { text: "p", sources: [{ s: 1 }], candidates: null }],
    ["no text", { candidates: { searched: [] } }, { text: "", sources: [], candidates: { searched: [] } }],
  ])("an answer with %s", (_, value, expected) => {
    expect(readRetrievalAnswer(value)).toEqual(expected);
  });
});

describe("follow-up resolution", () => {
  test("sends the path, the question, the candidates and a new token; answers the resolution token", async () => {
    const { calls, d } = deps(() => "resolved-token");
    const token = await resolveFollowup(d, { sessionUuid: "s", path: ["a", "b"], question: "and its population?", sources, candidates: { c: 1 } });
    expect(token).toBe("resolved-token");
    const input = calls[0]!.args.input as Record<string, unknown>;
    expect(input).toMatchObject({ sessionUuid: "s", path: ["a", "b"], question: "and its population?", enabledStableIds: ["simplewiki"], enabledNoteCollectionIds: ["n1"], cancellationEpoch: 7, candidates: { c: 1 } });
    expect(input.token).toMatch(/^[0-9a-f-]{36}$/);
  });

  test("without candidates sends null; other failures go on without a token", async () => {
    const { calls, d } = deps(() => {
      throw newNamedError("conversation", "x");
    });
    expect(await resolveFollowup(d, { sessionUuid: "s", path: [], question: "q", sources, candidates: undefined })).toBeUndefined();
    expect((calls[0]!.args.input as Record<string, unknown>).candidates).toBeNull();
  });
});

describe("passages in the prompt", () => {
  const list = [
    { role: "system", content: "x".repeat(40) },
    { role: "user", content: "y".repeat(40) },
  ];
  test("the allowance: fixed when the back end prepares, else four bytes per token left, less two", () => {
    expect(contextByteAllowance(true, 10, list)).toBe(6000);
    expect(contextByteAllowance(false, 100, list)).toBe((100 - 20) * 4 - 2);
    expect(contextByteAllowance(false, 10, list)).toBe(0);
  });

  test("passages join the system prompt only while the list fits", () => {
    expect(withPassages(list, "p".repeat(40), 40)).toEqual([{ role: "system", content: `${"x".repeat(40)}\n\n${"p".repeat(40)}` }, list[1]]);
    expect(withPassages(list, "p".repeat(400), 40)).toBeUndefined();
    expect(withPassages(list, " \n", 400)).toBeUndefined();
  });
});

describe("send", () => {
  const ready: SendState = { attaching: false, preparing: false, hasKey: true, hasContent: true, gateReady: true, sourcesReady: true, starting: false, stopping: false, messagesKnown: true, downloading: false, generating: false };
  test.each<[string, Partial<SendState>, ReturnType<typeof decideSend>]>([
    ["ready", {}, "go"],
    ["images still attaching", { attaching: true }, "ignore"],
    ["a send running", { preparing: true }, "ignore"],
    ["no key", { hasKey: false }, { title: "Chat unavailable", message: "Encryption is still initializing. Please try again in a moment." }],
    ["nothing to send", { hasContent: false }, "ignore"],
    ["sources loading", { sourcesReady: false }, "ignore"],
    ["a turn starting", { starting: true }, "ignore"],
    ["a stop cleaning up", { stopping: true }, "ignore"],
    ["the open chat's messages not known yet", { messagesKnown: false }, "ignore"],
    ["a model download", { downloading: true, generating: true }, { title: "Model download in progress", message: "Please wait for the model to finish downloading." }],
    ["a reply generating", { generating: true }, { title: "Already generating", message: "Please wait for the current response to finish." }],
  ])("%s", (_, change, expected) => {
    expect(decideSend({ ...ready, ...change })).toEqual(expected);
  });
});
