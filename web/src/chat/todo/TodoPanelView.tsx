// The panel as the chat page mounts it: open while its store says so; failures shown in the
// page's message dialog under "To Do".
import { useCallback } from "react";
import { log } from "../../logging/log";
import type { FeatureViewProps } from "../frame/feature_registry";
import { useStore } from "../frame/store";
import { describeTodoError } from "./todo_errors";
import { todoPanelOpen } from "./todo_page";
import { TodoPanel } from "./TodoPanel";

export function TodoPanelView({ page }: FeatureViewProps) {
  const open = useStore(todoPanelOpen);
  const onClose = useCallback(() => todoPanelOpen.set(false), []);
  const onError = useCallback(
    (e: unknown) => {
      log.error("To Do action failed", e);
      page.showMiniDialog({ title: "To Do", message: describeTodoError(e), continue: {}, cancel: false });
    },
    [page],
  );
  if (!page.inShell) return null;
  return <TodoPanel open={open} onClose={onClose} onError={onError} />;
}
