// The current session's messages, and the path through them the view shows.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { log } from "../../logging/log";
import { resolveMessagePath, shownMessages, stepBranch, type BranchSwitcher } from "../messages/message_tree";
import { useBranchSelections } from "../messages/use_branches";
import { chatStore, type MessageView } from "../store";

export function useChatMessages(sessionUuid: string | undefined, ready: boolean) {
  const [messages, setMessages] = useState<MessageView[]>([]);
  const [loadedFor, setLoadedFor] = useState<string>();
  const [failedFor, setFailedFor] = useState<string>();
  const running = useRef(new Map<string, Promise<MessageView[]>>());
  const branches = useBranchSelections(sessionUuid);

  // One run per session at a time.
  const refreshMessages = useCallback(
    (id: string | undefined = sessionUuid) => {
      if (!id) return Promise.resolve([]);
      let run = running.current.get(id);
      if (!run) {
        run = chatStore.listMessages(id).finally(() => running.current.delete(id));
        running.current.set(id, run);
      }
      return run.then((list) => {
        if (id === sessionUuid) {
          setMessages(list);
          setLoadedFor(id);
        }
        return list;
      });
    },
    [sessionUuid],
  );

  useEffect(() => {
    setMessages([]);
    setLoadedFor(undefined);
    setFailedFor(undefined);
    if (!ready || !sessionUuid) return;
    refreshMessages(sessionUuid).catch((e: unknown) => {
      log.error("Failed to refresh messages", e);
      // Messages that could not be read are unknown, not none (a late failure of a chat no
      // longer shown does not count).
      setFailedFor(sessionUuid);
    });
  }, [ready, sessionUuid, refreshMessages]);

  const resolved = useMemo(() => resolveMessagePath(messages, branches.selections), [messages, branches.selections]);
  const shown = useMemo(() => shownMessages({ path: resolved.path, generating: false }), [resolved.path]);
  const switchBranch = useCallback(
    (switcher: BranchSwitcher, step: 1 | -1) => {
      const target = stepBranch(switcher, step);
      if (target) branches.selectBranch(switcher.selectionKey, target);
    },
    [branches],
  );
  const failed = sessionUuid !== undefined && failedFor === sessionUuid;
  return { messages, setMessages, loaded: loadedFor === sessionUuid, failed, refreshMessages, resolved, shown, switchBranch, branches };
}
