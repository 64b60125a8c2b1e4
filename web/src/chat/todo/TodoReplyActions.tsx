// A saved reply's to-do buttons, when its turn has a status.
import type { ReplyDecorationProps } from "../frame/feature_registry";
import { useStore } from "../frame/store";
import { todoTurns } from "./todo_page";
import { TodoTurnButtons } from "./TodoTurnButtons";
import { useTodoTurnStatus } from "./use_todo_turns";

const generatingOf = (t: { isGenerating: boolean }) => t.isGenerating;

export function TodoReplyActions({ page, message }: ReplyDecorationProps) {
  const status = useTodoTurnStatus(todoTurns, message.messageUuid);
  const generating = useStore(page.turn, generatingOf);
  if (!status) return null;
  return (
    <TodoTurnButtons
      status={status}
      generating={generating}
      onConfirm={() => void todoTurns.confirm(message.messageUuid)}
      onUndo={() => void todoTurns.undo(message.messageUuid)}
    />
  );
}
