// The to-do records as the page holds them, read defensively from the command answers.

export interface Todo {
  id: string;
  title: string;
  dueAtMs: number | null;
  completedAtMs: number | null;
  version: number;
}

export type TurnUndo = "none" | "available" | "undone" | "partlyUndone" | "stale";

// `confirm`: "none" (nothing to confirm), "stale" (the offer expired), anything else an offer.
export interface ToolTurnStatus {
  confirm: string;
  undo: TurnUndo;
  canRetry: boolean;
}

type Fields = { [key: string]: unknown };

function fields(value: unknown, what: string): Fields {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error(`The to-do list answered ${what} that is not an object`);
  }
  return value as Fields;
}

function optionalTime(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : null;
}

export function readTodo(value: unknown): Todo {
  const r = fields(value, "a task");
  if (typeof r.id !== "string" || r.id.length === 0) throw new Error("The to-do list answered a task without an id");
  return {
    id: r.id,
    title: typeof r.title === "string" ? r.title : "",
    dueAtMs: optionalTime(r.dueAtMs),
    completedAtMs: optionalTime(r.completedAtMs),
    version: typeof r.version === "number" && Number.isFinite(r.version) ? Math.trunc(r.version) : 0,
  };
}

export function readTodoList(value: unknown): Todo[] {
  if (!Array.isArray(value)) throw new Error("The to-do list answered a list that is not an array");
  return value.map(readTodo);
}

const undoStates: readonly TurnUndo[] = ["none", "available", "undone", "partlyUndone", "stale"];

export function readToolTurnStatus(value: unknown): ToolTurnStatus {
  const r = fields(value, "a turn status");
  return {
    confirm: typeof r.confirm === "string" ? r.confirm : "none",
    undo: undoStates.includes(r.undo as TurnUndo) ? (r.undo as TurnUndo) : "none",
    canRetry: r.canRetry !== false,
  };
}

// A reply's tool turn as `chat_db_finish_reply` answers it: none when the reply had no tool turn.
export function readOptionalToolTurn(value: unknown): ToolTurnStatus | undefined {
  if (value === null || value === undefined) return undefined;
  return readToolTurnStatus(value);
}

export function readToolTurnStatuses(value: unknown): Record<string, ToolTurnStatus> {
  const r = fields(value, "the turn statuses");
  const map: Record<string, ToolTurnStatus> = {};
  for (const [replyId, status] of Object.entries(r)) map[replyId] = readToolTurnStatus(status);
  return map;
}

const undoLabels: Record<Exclude<TurnUndo, "none">, string> = {
  available: "Undo",
  undone: "Undone",
  partlyUndone: "Partly undone",
  stale: "Can't undo",
};

export function undoLabel(undo: TurnUndo): string | undefined {
  return undo === "none" ? undefined : undoLabels[undo];
}
