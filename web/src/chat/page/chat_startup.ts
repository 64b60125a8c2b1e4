// The chat page's start-up: the chat key, then the store opened with it, then the sessions and
// the open chat among them.
// Runs again (cheaply) whenever the window gains focus or the page becomes visible, and reads
// the open chat's messages again then.
import { useCallback, useEffect, useRef, useState } from "react";
import type { MiniDialogAttributes } from "../../dialogs/mini_dialog_state";
import { useBaseContext } from "../../frame/base_context";
import { log } from "../../logging/log";
import type { PageState } from "../frame/page_services";
import { useStore, type Store } from "../frame/store";
import { chatStore, type SessionView } from "../store";
import type { OpenChat } from "./open_chat";
import { navigateToSession, sessionFromAddress } from "./session_address";
import { chooseSession } from "./session_choice";

export interface ChatStartup {
  loading: boolean;
  refreshSessions(fresh?: boolean): Promise<SessionView[]>;
}

async function initialiseKey(): Promise<string> {
  await chatStore.loadChatKey();
  const cached = chatStore.currentChatKey();
  if (cached !== undefined) {
    log.info("Using cached local chat key");
    return cached;
  }
  log.info("Generating new local chat key");
  return chatStore.getOrCreateChatKey();
}

// Chat data that could not be read: the chat list, or the open chat's messages.
export const chatUnavailableDialog: MiniDialogAttributes = {
  title: "Chat unavailable",
  message: "We could not load your chat data. Please refresh the page.",
  continue: {},
  cancel: false,
};

const newestFirst = (sessions: SessionView[]) => [...sessions].sort((a, b) => b.updatedAt - a.updatedAt);

// A start that could not open the chat store is unavailable, not still loading.
const markUnavailable = (state: Store<PageState>) => {
  if (state.get().sessionsState === "loading") state.patch({ sessionsState: "unavailable" });
};

const selectKey = (s: PageState) => s.chatKey;
const selectReady = (s: PageState) => s.persistenceReady;

// Writes the key, the persistence state and the sessions into the page's state.
export function useChatStartup(state: Store<PageState>, openChat: OpenChat): ChatStartup {
  const { showMiniDialog, onGenericError } = useBaseContext();
  const key = useStore(state, selectKey);
  const persistenceReady = useStore(state, selectReady);
  const [loading, setLoading] = useState(true);
  const refreshing = useRef<Promise<SessionView[]> | undefined>(undefined);

  const initKey = useCallback(async () => {
    try {
      const chatKey = await initialiseKey();
      // A new key may correct the address once more.
      if (chatKey !== state.get().chatKey) state.patch({ chatKey, addressCorrected: false });
    } catch (e) {
      log.error("Failed to initialize local chat key", e);
      markUnavailable(state);
      showMiniDialog({ title: "Encryption error", message: "We could not initialize encryption. Please refresh the page.", continue: {}, cancel: false });
    } finally {
      setLoading(false);
    }
  }, [showMiniDialog, state]);

  // One run at a time: a call while one runs answers the running one; a fresh call (after a
  // change the running one may have missed) runs once more after it.
  const refreshSessions = useCallback((fresh = false): Promise<SessionView[]> => {
    if (fresh && refreshing.current) return refreshing.current.catch(() => undefined).then(() => refreshSessions());
    if (!refreshing.current) {
      refreshing.current = chatStore
        .listSessions()
        .then(
          (list) => {
            const sorted = newestFirst(list);
            // The open chat is chosen in the same step, before anything renders the new list; a
            // change of it is a switch like any other (the open chat is left first).
            const { sessionUuid, newChatMode, pendingSession } = openChat.get();
            const choice = chooseSession({ sessionUuid, newChatMode, pendingSession, addressCorrected: state.get().addressCorrected }, sorted, sessionFromAddress());
            if ("sessionUuid" in choice.patch) openChat.switchTo(choice.patch.sessionUuid, "list");
            state.patch({ sessions: sorted, sessionsState: "loaded", ...(choice.patch.addressCorrected ? { addressCorrected: true } : {}) });
            if (choice.correctTo) navigateToSession(choice.correctTo.sessionUuid, true);
            return sorted;
          },
          (e: unknown) => {
            // A list that could not be read is unknown, not empty: an earlier list stays, and
            // without one nothing is chosen or created in its place.
            log.error("Failed to refresh sessions", e);
            if (state.get().sessionsState !== "loaded") state.patch({ sessionsState: "failed" });
            showMiniDialog(chatUnavailableDialog);
            throw e;
          },
        )
        .finally(() => {
          refreshing.current = undefined;
        });
    }
    return refreshing.current;
  }, [state, openChat, showMiniDialog]);

  useEffect(() => {
    void initKey();
  }, [initKey]);

  useEffect(() => {
    if (!key) return;
    chatStore.startChatPersistence(key).then(
      () => state.patch({ persistenceReady: true }),
      (e: unknown) => {
        markUnavailable(state);
        onGenericError(e);
      },
    );
  }, [key, onGenericError, state]);

  useEffect(() => {
    if (!key || !persistenceReady) return;
    refreshSessions().catch(() => undefined);
    const again = () => {
      if (document.visibilityState === "hidden") return;
      void initKey().then(() => {
        refreshSessions().catch(() => undefined);
        void openChat.refreshMessages();
      });
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [key, persistenceReady, initKey, refreshSessions, openChat]);

  return { loading, refreshSessions };
}
