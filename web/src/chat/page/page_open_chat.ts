// The chat page's open chat: read from the chat store, named by the address, and left by ending
// the turn, the edit and what the page's views hold for the chat (the pending images).
import { log } from "../../logging/log";
import type { PageServices } from "../frame/page_services";
import { chatStore } from "../store";
import type { TurnController } from "../turn/turn_controller";
import { OpenChat } from "./open_chat";
import { navigateToSession, sessionFromAddress } from "./session_address";

export function createPageOpenChat(page: Pick<PageServices, "state" | "composer">, turn: Pick<TurnController, "abandonTurn" | "isBusy" | "isPreparingMessage">, onLeave: () => void): OpenChat {
  return new OpenChat({
    listMessages: (id) => chatStore.listMessages(id),
    loadBranchSelections: (id) => chatStore.loadBranchSelections(id),
    saveBranchSelection: (id, key, messageUuid) => chatStore.saveBranchSelection(id, key, messageUuid),
    readAddress: () => sessionFromAddress(),
    writeAddress: navigateToSession,
    leave: () => {
      turn.abandonTurn();
      // An edit ends as "Cancel edit" ends it: its text must not be sent into the next chat.
      if (page.state.get().editingMessage) {
        page.state.patch({ editingMessage: undefined });
        page.composer.setText("");
      }
      onLeave();
    },
    writing: () => turn.isPreparingMessage() || turn.isBusy(),
    onError: (what, e) => log.error(what, e),
  });
}
