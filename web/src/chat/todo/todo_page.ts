// The to-do feature's state for the page's life: whether the panel is open, and the to-do turns
// of the chat shown, bound to the chat page once it starts.
import type { PageServices } from "../frame/page_services";
import { createStore } from "../frame/store";
import { todoCommands } from "./todo_commands";
import { TodoTurns } from "./todo_turns";

let page: PageServices | undefined;

export const todoPanelOpen = createStore(false);

export const todoTurns = new TodoTurns({
  commands: todoCommands,
  // Before the page is bound nothing may run.
  turnBusy: () => page?.turnBusy() ?? true,
  showFailure: (title, message) => page?.showMiniDialog({ title, message, continue: {}, cancel: false }),
});

// Follows the page's chat until the returned function ends it.
export function bindTodoPage(p: PageServices): () => void {
  page = p;
  const follow = () => todoTurns.showSession(p.openChat.get().sessionUuid);
  follow();
  const stop = p.openChat.state.subscribe(follow);
  return () => {
    stop();
    todoTurns.dispose();
    todoPanelOpen.set(false);
    if (page === p) page = undefined;
  };
}
