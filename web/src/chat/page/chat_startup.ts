// The chat page's start-up: the chat key, then the store opened with it, then the sessions.
// Runs again (cheaply) whenever the window gains focus or the page becomes visible.
import { useCallback, useEffect, useRef, useState } from "react";
import { useBaseContext } from "../../frame/base_context";
import { log } from "../../logging/log";
import { chatStore, type SessionView } from "../store";

export interface ChatStartup {
  key: string | undefined;
  loading: boolean;
  persistenceReady: boolean;
  sessions: SessionView[];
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

const newestFirst = (sessions: SessionView[]) => [...sessions].sort((a, b) => b.updatedAt - a.updatedAt);

export function useChatStartup(): ChatStartup {
  const { showMiniDialog, onGenericError } = useBaseContext();
  const [key, setKey] = useState<string>();
  const [loading, setLoading] = useState(true);
  const [persistenceReady, setPersistenceReady] = useState(false);
  const [sessions, setSessions] = useState<SessionView[]>([]);
  const refreshing = useRef<Promise<SessionView[]> | undefined>(undefined);

  const initKey = useCallback(async () => {
    try {
      setKey(await initialiseKey());
    } catch (e) {
      log.error("Failed to initialize local chat key", e);
      showMiniDialog({ title: "Encryption error", message: "We could not initialize encryption. Please refresh the page.", continue: {}, cancel: false });
    } finally {
      setLoading(false);
    }
  }, [showMiniDialog]);

  // One run at a time: a call while one runs answers the running one; a fresh call (after a
  // change the running one may have missed) runs once more after it.
  const refreshSessions = useCallback((fresh = false): Promise<SessionView[]> => {
    if (fresh && refreshing.current) return refreshing.current.catch(() => undefined).then(() => refreshSessions());
    if (!refreshing.current) {
      refreshing.current = chatStore
        .listSessions()
        .then((list) => {
          const sorted = newestFirst(list);
          setSessions(sorted);
          return sorted;
        })
        .finally(() => {
          refreshing.current = undefined;
        });
    }
    return refreshing.current;
  }, []);

  useEffect(() => {
    void initKey();
  }, [initKey]);

  useEffect(() => {
    if (!key) return;
    chatStore.startChatPersistence(key).then(
      () => setPersistenceReady(true),
      (e: unknown) => onGenericError(e),
    );
  }, [key, onGenericError]);

  useEffect(() => {
    if (!key || !persistenceReady) return;
    refreshSessions().catch(() => undefined);
    const again = () => {
      if (document.visibilityState === "hidden") return;
      void initKey().then(() => refreshSessions().catch(() => undefined));
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [key, persistenceReady, initKey, refreshSessions]);

  return { key, loading, persistenceReady, sessions, refreshSessions };
}
