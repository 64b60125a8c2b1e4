// The drawer's and the address's ways into the open chat (a click, Back and Forward, New Chat,
// a deletion), all through the open chat's one switch; plus renaming and deleting chats.
import { useEffect } from "react";
import { deleteLabel } from "../frame/frame_actions";
import type { PageServices } from "../frame/page_services";
import { chatStore, normalizeTitle, type SessionView } from "../store";
import type { TurnController } from "../turn/turn_controller";

interface Options {
  page: Pick<PageServices, "state" | "composer" | "openChat" | "showMiniDialog" | "onGenericError">;
  turn: Pick<TurnController, "abandonTurn" | "userTitled" | "renameInOrder">;
  refreshSessions(fresh?: boolean): Promise<SessionView[]>;
  // Closes the drawer on small screens.
  closeDrawer(): void;
}

export function useSessionSelection(options: Options) {
  const { state, openChat } = options.page;

  // Back and Forward: the page follows the address, once a chat list tells which chats exist.
  useEffect(() => {
    const moved = () => {
      const { sessions, sessionsState } = state.get();
      if (sessionsState === "loaded") openChat.followAddress((id) => sessions.some((s) => s.sessionUuid === id));
    };
    window.addEventListener("popstate", moved);
    return () => window.removeEventListener("popstate", moved);
  }, [state, openChat]);

  return sessionActions(options);
}

// What the drawer's buttons do.
export function sessionActions({ page, turn, refreshSessions, closeDrawer }: Options) {
  const { state, composer, openChat } = page;
  return {
    selectSession(id: string) {
      openChat.switchTo(id, "select");
      closeDrawer();
    },
    startNewChat() {
      openChat.switchTo(undefined, "new");
      closeDrawer();
      composer.focus();
    },
    async confirmRename(session: SessionView, text: string) {
      if (!chatStore.currentChatKey() || !text.trim()) return;
      const title = normalizeTitle(text);
      if (title === session.title || !state.get().sessions.some((s) => s.sessionUuid === session.sessionUuid)) return;
      const hadMark = turn.userTitled.has(session.sessionUuid);
      turn.userTitled.add(session.sessionUuid);
      try {
        await turn.renameInOrder(session.sessionUuid, title);
        await refreshSessions(true);
      } catch (e) {
        if (!hadMark) turn.userTitled.delete(session.sessionUuid);
        page.onGenericError(e);
      }
    },
    requestDelete(id: string) {
      const session = state.get().sessions.find((s) => s.sessionUuid === id);
      page.showMiniDialog({
        title: "Delete chat?",
        message: `Delete ${deleteLabel(session?.title)}? This cannot be undone.`,
        continue: {
          text: "Delete",
          color: "critical",
          autoFocus: true,
          action: async () => {
            const wasCurrent = openChat.isCurrent(id);
            // A finished reply of the chat being deleted is not saved into it.
            if (wasCurrent) turn.abandonTurn({ saveFinished: false });
            try {
              await chatStore.deleteSession(id);
              turn.userTitled.delete(id);
              if (wasCurrent && openChat.isCurrent(id)) openChat.switchTo(undefined, "deleted");
              await refreshSessions(true);
            } catch (e) {
              page.onGenericError(e);
            }
          },
        },
        // The deleted chat's entry held the focus.
        focusFallback: () => page.composer.focus(),
      });
    },
  };
}
