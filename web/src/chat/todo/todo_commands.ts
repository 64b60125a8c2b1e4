// The to-do and tool-turn commands, with their answers checked.
import { invoke } from "../../shell/commands";
import { readTodo, readTodoList, readToolTurnStatus, readToolTurnStatuses, type Todo, type ToolTurnStatus } from "./todo_views";

export interface TodoCommands {
  list(): Promise<Todo[]>;
  create(title: string, dueAtMs: number | null): Promise<Todo>;
  update(id: string, version: number, title: string, dueAtMs: number | null): Promise<Todo>;
  setCompleted(id: string, version: number, completed: boolean): Promise<Todo>;
  remove(id: string, version: number): Promise<void>;
  turnStatuses(sessionId: string): Promise<Record<string, ToolTurnStatus>>;
  confirmTurn(replyId: string): Promise<ToolTurnStatus>;
  undoTurn(replyId: string): Promise<ToolTurnStatus>;
}

export const todoCommands: TodoCommands = {
  list: async () => readTodoList(await invoke("todo_list", {})),
  create: async (title, dueAtMs) => readTodo(await invoke("todo_create", { title, dueAtMs })),
  update: async (id, version, title, dueAtMs) => readTodo(await invoke("todo_update", { id, version, title, dueAtMs })),
  setCompleted: async (id, version, completed) => readTodo(await invoke("todo_set_completed", { id, version, completed })),
  remove: async (id, version) => {
    await invoke("todo_delete", { id, version });
  },
  turnStatuses: async (sessionId) => readToolTurnStatuses(await invoke("tool_turn_statuses", { sessionId })),
  confirmTurn: async (replyId) => readToolTurnStatus(await invoke("tool_turn_confirm", { replyId })),
  undoTurn: async (replyId) => readToolTurnStatus(await invoke("tool_turn_undo", { replyId })),
};
