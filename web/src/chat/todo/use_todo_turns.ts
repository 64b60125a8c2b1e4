// React's view of the to-do turns store.
import { useSyncExternalStore } from "react";
import type { TodoTurns } from "./todo_turns";
import type { ToolTurnStatus } from "./todo_views";

export function useTodoTurnStatus(turns: TodoTurns, replyId: string): ToolTurnStatus | undefined {
  return useSyncExternalStore(turns.subscribe, () => turns.getSnapshot().statuses[replyId]);
}
