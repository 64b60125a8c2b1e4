// The to-do turns of the current chat: reply id -> status, kept fresh while a chat is shown, and
// the one confirm or undo that may run at a time. A chat turn waits for a running action before
// it starts (`whenIdle`), and actions are refused while a turn is busy.
import { log } from "../../logging/log";
import { describeModelError } from "../model/model_errors";
import { subscribeRefreshing, type ChangeSubscriber, type Refreshing } from "./subscribe_refreshing";
import type { TodoCommands } from "./todo_commands";
import type { ToolTurnStatus } from "./todo_views";

export interface TodoTurnsSnapshot {
  statuses: Readonly<Record<string, ToolTurnStatus>>;
  // The reply whose confirm or undo is running, if any.
  running: string | undefined;
}

export interface TodoTurnsOptions {
  commands: Pick<TodoCommands, "turnStatuses" | "confirmTurn" | "undoTurn">;
  subscribe?: ChangeSubscriber;
  // Whether a reply is generating, a turn is starting or a stopped reply is being cleaned up.
  turnBusy(): boolean;
  showFailure(title: string, text: string): void;
}

export type TurnAction = "confirm" | "undo";

const failureTitles: Record<TurnAction, string> = { confirm: "Couldn't confirm", undo: "Couldn't undo" };

export class TodoTurns {
  private snapshot: TodoTurnsSnapshot = { statuses: {}, running: undefined };
  private readonly listeners = new Set<() => void>();
  private session: string | undefined;
  private sessionSerial = 0;
  private refreshing: Refreshing | undefined;
  private action: Promise<void> | undefined;

  constructor(private readonly options: TodoTurnsOptions) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): TodoTurnsSnapshot => this.snapshot;

  // Follows the statuses of this chat (none: an empty map).
  showSession(sessionId: string | undefined): void {
    if (sessionId === this.session) return;
    this.refreshing?.dispose();
    this.refreshing = undefined;
    this.session = sessionId;
    const serial = ++this.sessionSerial;
    this.write({ statuses: {} });
    if (sessionId === undefined) return;
    this.refreshing = subscribeRefreshing(
      () => this.options.commands.turnStatuses(sessionId),
      (statuses) => {
        if (serial === this.sessionSerial) this.write({ statuses });
      },
      (e) => log.error("Failed to load To Do turn statuses", e),
      this.options.subscribe,
    );
  }

  // A reply just saved with a tool turn: shown at once, then checked against the back end.
  recordReply(sessionId: string, replyId: string, status: ToolTurnStatus): Promise<void> {
    if (sessionId !== this.session) return Promise.resolve();
    this.write({ statuses: { ...this.snapshot.statuses, [replyId]: status } });
    return this.refresh();
  }

  refresh(): Promise<void> {
    return this.refreshing?.refresh() ?? Promise.resolve();
  }

  // Settles once no confirm or undo is running.
  async whenIdle(): Promise<void> {
    while (this.action) await this.action;
  }

  confirm(replyId: string): Promise<void> {
    return this.run("confirm", replyId);
  }

  undo(replyId: string): Promise<void> {
    return this.run("undo", replyId);
  }

  // A reply may be retried unless its changes still stand.
  allowsRetry = (replyId: string): boolean => this.snapshot.statuses[replyId]?.canRetry !== false;

  dispose(): void {
    this.refreshing?.dispose();
    this.refreshing = undefined;
    this.session = undefined;
    this.sessionSerial++;
  }

  private run(kind: TurnAction, replyId: string): Promise<void> {
    if (this.action || this.options.turnBusy()) return Promise.resolve();
    const serial = this.sessionSerial;
    this.write({ running: replyId });
    const action = (async () => {
      try {
        const commands = this.options.commands;
        const status = await (kind === "confirm" ? commands.confirmTurn(replyId) : commands.undoTurn(replyId));
        if (serial === this.sessionSerial) this.write({ statuses: { ...this.snapshot.statuses, [replyId]: status } });
        await this.refresh();
      } catch (e) {
        log.error(`${failureTitles[kind]}: ${replyId}`, e);
        this.options.showFailure(failureTitles[kind], describeModelError(e));
      } finally {
        this.action = undefined;
        this.write({ running: undefined });
      }
    })();
    this.action = action;
    return action;
  }

  private write(change: Partial<TodoTurnsSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
