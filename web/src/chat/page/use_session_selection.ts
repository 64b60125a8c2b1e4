// Which chat is open: chosen from the address, the previous choice or the newest; changed by the
// drawer, the address, a new chat or a deletion; plus renaming and deleting chats.
import { useEffect, useRef } from "react";
import { deleteLabel } from "../frame/frame_actions";
import type { PageServices } from "../frame/page_services";
import { useStore } from "../frame/store";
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
  const { persistenceReady, sessions, sessionsState, sessionUuid, newChatMode } = useStore(state);
  // A chat made by this page moments ago may be missing from a list fetched before it.
  const createdSession = useRef<string | undefined>(undefined);

  useEffect(() => {
    if (!persistenceReady || sessionsState !== "loaded") return;
    if (sessions.length === 0) {
      if (sessionUuid !== undefined) state.patch({ sessionUuid: undefined });
      navigateToSession(undefined, true);
      return;
    }
    if (newChatMode) return;
    if (sessionUuid && sessions.some((s) => s.sessionUuid === sessionUuid)) {
      if (createdSession.current === sessionUuid) createdSession.current = undefined;
      return;
    }
    if (sessionUuid && createdSession.current === sessionUuid) return;
    const newest = sessions[0]!.sessionUuid;
    state.patch({ sessionUuid: newest });
    navigateToSession(newest, true);
  }, [persistenceReady, sessions, sessionsState, sessionUuid, newChatMode, state]);

  // The address moved (back, forward) to another listed chat: open it.
  useEffect(() => {
    const moved = () => {
      const id = sessionFromAddress();
      if (newChatMode || !id || id === sessionUuid || !sessions.some((s) => s.sessionUuid === id)) return;
      turn.abandonTurn();
      state.patch({ sessionUuid: id });
    };
    window.addEventListener("popstate", moved);
    return () => window.removeEventListener("popstate", moved);
  }, [newChatMode, sessionUuid, sessions, turn, state]);

  const leave = () => {
    turn.abandonTurn();
    state.patch({ editingMessage: undefined });
    onLeave();
    closeDrawer();
  };

  return {
    // The first message of a new chat made it.
    adoptCreated(id: string) {
      createdSession.current = id;
      state.patch({ newChatMode: false, sessionUuid: id });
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
      });
    },
  };
}
