// Which chat is open once the list chose one (`chooseSession`): changed by the drawer, the
// address, a new chat or a deletion; plus renaming and deleting chats.
import { useEffect, useRef } from "react";
import { deleteLabel } from "../frame/frame_actions";
import type { PageServices } from "../frame/page_services";
import { chatStore, normalizeTitle, type MessageView, type SessionView } from "../store";
import type { TurnController } from "../turn/turn_controller";
import { navigateToSession, sessionFromAddress } from "./session_address";

interface Options {
  page: PageServices;
  turn: TurnController;
  refreshSessions(fresh?: boolean): Promise<SessionView[]>;
  setMessages(messages: MessageView[]): void;
  // Leaving the shown chat: the pending images go.
  onLeave(): void;
  // Closes the drawer on small screens.
  closeDrawer(): void;
}

export function useSessionSelection({ page, turn, refreshSessions, setMessages, onLeave, closeDrawer }: Options) {
  const { state, composer } = page;
  const leave = () => {
    turn.abandonTurn();
    state.patch({ editingMessage: undefined });
    onLeave();
    closeDrawer();
  };
  const leaveRef = useRef(leave);
  leaveRef.current = leave;

  // The address moved (back, forward) to another listed chat: open it.
  useEffect(() => {
    const moved = () => {
      const id = sessionFromAddress();
      const { newChatMode, sessionUuid, sessions } = state.get();
      if (newChatMode || !id || id === sessionUuid || !sessions.some((s) => s.sessionUuid === id)) return;
      leaveRef.current();
      state.patch({ sessionUuid: id });
    };
    window.addEventListener("popstate", moved);
    return () => window.removeEventListener("popstate", moved);
  }, [state]);

  return {
    // The first message of a new chat made it.
    adoptCreated(id: string) {
      state.patch({ newChatMode: false, sessionUuid: id, pendingSession: id });
      navigateToSession(id, true);
    },
    selectSession(id: string) {
      if (id === state.get().sessionUuid && !state.get().newChatMode) return closeDrawer();
      leave();
      state.patch({ newChatMode: false, sessionUuid: id });
      navigateToSession(id, false);
    },
    startNewChat() {
      leave();
      composer.setText("");
      state.patch({ sessionUuid: undefined, newChatMode: true });
      navigateToSession(undefined, true);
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
            const wasCurrent = id === state.get().sessionUuid;
            if (wasCurrent) turn.abandonTurn();
            try {
              await chatStore.deleteSession(id);
              turn.userTitled.delete(id);
              if (wasCurrent) {
                setMessages([]);
                state.patch({ sessionUuid: undefined, newChatMode: true });
                navigateToSession(undefined, true);
              }
              await refreshSessions(true);
            } catch (e) {
              page.onGenericError(e);
            }
          },
        },
        cancel: "Cancel",
        // The deleted chat's entry held the focus.
        focusFallback: () => page.composer.focus(),
      });
    },
  };
}
