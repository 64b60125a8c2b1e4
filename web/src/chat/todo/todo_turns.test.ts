import { beforeEach, describe, expect, test, vi } from "vitest";
import { newNamedError } from "../../logging/named_error";
import { FakeTodoBackend } from "./fake_todo_backend";
import { TodoTurns } from "./todo_turns";

vi.mock("../../logging/log", () => ({ log: { error: vi.fn(), warn: vi.fn(), info: vi.fn(), debug: vi.fn() } }));

const flush = () => new Promise((r) => setTimeout(r, 0));
const offered = { confirm: "offered", undo: "none" as const, canRetry: true };

let backend: FakeTodoBackend;
let busy: boolean;
let failures: [string, string][];
let turns: TodoTurns;

beforeEach(() => {
  backend = new FakeTodoBackend();
  busy = false;
  failures = [];
  turns = new TodoTurns({
    commands: backend,
    subscribe: backend.subscribe,
    turnBusy: () => busy,
    showFailure: (title, text) => failures.push([title, text]),
  });
});

describe("the to-do turns of a chat", () => {
  test("follow the chat shown, and none without one", async () => {
    backend.turns = { r1: offered };
    turns.showSession("s1");
    await flush();
    expect(turns.getSnapshot().statuses).toEqual({ r1: offered });
    expect(backend.calls.at(-1)).toEqual({ command: "tool_turn_statuses", args: { sessionId: "s1" } });
    turns.showSession(undefined);
    expect(turns.getSnapshot().statuses).toEqual({});
    expect(backend.listenerCount()).toBe(0);
  });

  test("an answer for the chat shown before is not applied to the next", async () => {
    backend.turns = { r1: offered };
    backend.holding = true;
    turns.showSession("s1");
    await flush();
    turns.showSession("s2");
    backend.turns = {};
    backend.release();
    await flush();
    backend.release();
    await flush();
    expect(turns.getSnapshot().statuses).toEqual({});
  });

  test("a saved reply's tool turn shows at once and the statuses are fetched again", async () => {
    turns.showSession("s1");
    await flush();
    backend.holding = true;
    const before = backend.calls.length;
    const recorded = turns.recordReply("s1", "r2", offered);
    expect(turns.getSnapshot().statuses.r2).toEqual(offered);
    expect(backend.calls.length).toBe(before + 1);
    backend.release();
    await recorded;
    // A reply saved in a chat no longer shown does not enter this one's map.
    await turns.recordReply("s9", "r9", offered);
    expect(turns.getSnapshot().statuses.r9).toBeUndefined();
  });

  test("confirm and undo replace the reply's status and refresh", async () => {
    backend.turns = { r1: offered };
    turns.showSession("s1");
    await flush();
    await turns.confirm("r1");
    expect(turns.getSnapshot().statuses.r1).toEqual({ confirm: "none", undo: "available", canRetry: false });
    await turns.undo("r1");
    expect(turns.getSnapshot().statuses.r1).toMatchObject({ undo: "undone", canRetry: true });
    expect(backend.calls.map((c) => c.command)).toContain("tool_turn_undo");
    expect(failures).toEqual([]);
  });

  test("one action at a time, none while a turn is busy, and a turn can wait for it", async () => {
    backend.turns = { r1: offered, r2: offered };
    turns.showSession("s1");
    await flush();
    backend.holding = true;
    const first = turns.confirm("r1");
    expect(turns.getSnapshot().running).toBe("r1");
    await turns.confirm("r2");
    let idle = false;
    const waiting = turns.whenIdle().then(() => (idle = true));
    await flush();
    expect(idle).toBe(false);
    backend.release();
    await flush();
    backend.release();
    await Promise.all([first, waiting]);
    expect(idle).toBe(true);
    expect(turns.getSnapshot().running).toBeUndefined();
    busy = true;
    await turns.undo("r1");
    expect(backend.calls.filter((c) => c.command.startsWith("tool_turn_") && c.command !== "tool_turn_statuses").map((c) => c.args.replyId)).toEqual(["r1"]);
  });

  test.each([
    ["confirm", "refused.offer_stale", "Couldn't confirm", "This offer is out of date because your To Dos changed since. Ask again to update them."],
    ["undo", "refused.undo_stale", "Couldn't undo", "These To Dos changed since, so this can't be undone."],
  ] as const)("a refused %s shows its title and text", async (kind, code, title, text) => {
    backend.turns = { r1: offered };
    turns.showSession("s1");
    await flush();
    const refuse = () => Promise.reject(newNamedError(code, "refused"));
    vi.spyOn(backend, kind === "confirm" ? "confirmTurn" : "undoTurn").mockImplementation(refuse);
    await turns[kind]("r1");
    expect(failures).toEqual([[title, text]]);
    expect(turns.getSnapshot().running).toBeUndefined();
  });

  test.each([
    ["no status", {}, true],
    ["changes that may be retried", { r1: offered }, true],
    ["changes that still stand", { r1: { confirm: "none", undo: "available" as const, canRetry: false } }, false],
  ])("retry with %s", async (_, statuses, allowed) => {
    backend.turns = statuses;
    turns.showSession("s1");
    await flush();
    expect(turns.allowsRetry("r1")).toBe(allowed);
  });
});
