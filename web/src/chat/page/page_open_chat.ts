// The chat page's open chat: read from the chat store, named by the address, and left by ending
// the turn, the edit and what the page's views hold for the chat (the pending images); a new
// chat starts with an empty composer.
import { log } from "../../logging/log";
import type { PageServices } from "../frame/page_services";
import { chatStore } from "../store";
import type { TurnController } from "../turn/turn_controller";
import { OpenChat } from "./open_chat";
import { navigateToSession, sessionFromAddress } from "./session_address";

// `onLeave` hears whether the composer was emptied for a new chat.
export function createPageOpenChat(page: Pick<PageServices, "state" | "composer">, turn: Pick<TurnController, "abandonTurn" | "isBusy" | "isPreparingMessage">, onLeave: (emptied: boolean) => void): OpenChat {
  return new OpenChat({
    listMessages: (id) => chatStore.listMessages(id),
    loadBranchSelections: (id) => chatStore.loadBranchSelections(id),
    saveBranchSelection: (id, key, messageUuid) => chatStore.saveBranchSelection(id, key, messageUuid),
    readAddress: () => sessionFromAddress(),
    writeAddress: navigateToSession,
    leave: (cause) => {
      turn.abandonTurn();
      // New Chat, and the new chat a deletion of the open chat leaves, start with an empty
      // composer: the deleted chat's draft must not move into the next chat.
      const emptied = cause === "new" || cause === "deleted";
      // An edit ends as "Cancel edit" ends it: its text must not be sent into the next chat.
      const editing = page.state.get().editingMessage !== undefined;
      if (editing) page.state.patch({ editingMessage: undefined });
      if (editing || emptied) page.composer.setText("");
      onLeave(emptied);
    },
    writing: () => turn.isPreparingMessage() || turn.isBusy(),
    onError: (what, e) => log.error(what, e),
  });
}
