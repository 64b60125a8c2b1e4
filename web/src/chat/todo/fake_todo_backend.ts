// A to-do back end in memory for tests, shaped like the real commands: versions rise with every
// change, a stale version is refused, and every answer can be held back and released in any
// order, as a slow back end under load would answer.
import { newNamedError } from "../../logging/named_error";
import type { TodoCommands } from "./todo_commands";
import type { Todo, ToolTurnStatus } from "./todo_views";

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

interface Held {
  command: string;
  release(): void;
}

export class FakeTodoBackend implements TodoCommands {
  readonly calls: Call[] = [];
  readonly held: Held[] = [];
  holding = false;
  turns: Record<string, ToolTurnStatus> = {};
  private tasks: Todo[] = [];
  private nextId = 1;
  private changeListeners = new Set<() => void>();

  seed(title: string, dueAtMs: number | null = null): Todo {
    const task: Todo = { id: `t${this.nextId++}`, title, dueAtMs, completedAtMs: null, version: 1 };
    this.tasks.push(task);
    return { ...task };
  }

  // Releases held answers: the given positions of the queue (oldest first), or all.
  release(...positions: number[]): void {
    const chosen = positions.length === 0 ? [...this.held] : positions.map((i) => this.held[i]!);
    for (const h of chosen) this.held.splice(this.held.indexOf(h), 1);
    for (const h of chosen) h.release();
  }

  // The "todo-changed" event, as `subscribeRefreshing` listens to it.
  subscribe = async (onChange: () => void) => {
    this.changeListeners.add(onChange);
    return () => this.changeListeners.delete(onChange);
  };

  listenerCount(): number {
    return this.changeListeners.size;
  }

  emitChanged(): void {
    for (const l of [...this.changeListeners]) l();
  }

  list = () => this.answer("todo_list", {}, () => this.tasks.map((t) => ({ ...t })));

  create = (title: string, dueAtMs: number | null) =>
    this.answer("todo_create", { title, dueAtMs }, () => {
      if (!title.trim()) throw newNamedError("refused.title_missing", "todo title is empty");
      const task: Todo = { id: `t${this.nextId++}`, title, dueAtMs, completedAtMs: null, version: 1 };
      this.tasks.push(task);
      return { ...task };
    });

  update = (id: string, version: number, title: string, dueAtMs: number | null) =>
    this.answer("todo_update", { id, version, title, dueAtMs }, () => this.bump(id, version, (t) => ({ ...t, title, dueAtMs })));

  setCompleted = (id: string, version: number, completed: boolean) =>
    this.answer("todo_set_completed", { id, version, completed }, () =>
      this.bump(id, version, (t) => ({ ...t, completedAtMs: completed ? 1000 : null })),
    );

  remove = (id: string, version: number) =>
    this.answer("todo_delete", { id, version }, () => {
      this.current(id, version);
      this.tasks = this.tasks.filter((t) => t.id !== id);
    });

  turnStatuses = (sessionId: string) => this.answer("tool_turn_statuses", { sessionId }, () => ({ ...this.turns }));

  confirmTurn = (replyId: string) =>
    this.answer("tool_turn_confirm", { replyId }, () => {
      const status = this.turns[replyId];
      if (!status || status.confirm === "none") throw newNamedError("refused.nothing_offered", "nothing offered");
      this.turns[replyId] = { confirm: "none", undo: "available", canRetry: false };
      return this.turns[replyId];
    });

  undoTurn = (replyId: string) =>
    this.answer("tool_turn_undo", { replyId }, () => {
      const status = this.turns[replyId];
      if (!status || status.undo === "none") throw newNamedError("refused.nothing_changed", "nothing changed");
      this.turns[replyId] = { confirm: "none", undo: "undone", canRetry: true };
      return this.turns[replyId];
    });

  private current(id: string, version: number): Todo {
    const task = this.tasks.find((t) => t.id === id);
    if (!task || task.version !== version) throw newNamedError("refused.todo_changed", "todo changed");
    return task;
  }

  private bump(id: string, version: number, edit: (t: Todo) => Todo): Todo {
    const task = this.current(id, version);
    const next = { ...edit(task), version: task.version + 1 };
    this.tasks = this.tasks.map((t) => (t.id === id ? next : t));
    return { ...next };
  }

  // The command's effect happens when it arrives; only its answer is held back.
  private answer<T>(command: string, args: Record<string, unknown>, effect: () => T): Promise<T> {
    this.calls.push({ command, args });
    let outcome: { ok: true; value: T } | { ok: false; error: unknown };
    try {
      outcome = { ok: true, value: effect() };
      if (command !== "todo_list" && command !== "tool_turn_statuses") queueMicrotask(() => this.emitChanged());
    } catch (error) {
      outcome = { ok: false, error };
    }
    return new Promise<T>((resolve, reject) => {
      const settle = () => (outcome.ok ? resolve(outcome.value) : reject(outcome.error));
      if (this.holding) this.held.push({ command, release: settle });
      else queueMicrotask(settle);
    });
  }
}
