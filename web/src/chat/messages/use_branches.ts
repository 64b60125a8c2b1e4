// The branch selections of the open chat: loaded when its root changes, saved on every switch.
import { useCallback, useEffect, useState } from "react";
import { log } from "../../logging/log";
import { chatStore, type BranchSelections } from "../store";
import { streamingMessageId } from "./message_tree";

export function useBranchSelections(rootSessionUuid: string | undefined) {
  const [selections, setSelections] = useState<BranchSelections>({});
  const [loadedFor, setLoadedFor] = useState<string>();
  useEffect(() => {
    let live = true;
    setSelections({});
    if (!rootSessionUuid) {
      setLoadedFor(undefined);
      return;
    }
    chatStore.loadBranchSelections(rootSessionUuid).then(
      (loaded) => live && setSelections((current) => ({ ...loaded, ...current })),
      (e: unknown) => log.error("Failed to load branch selections", e),
    ).finally(() => live && setLoadedFor(rootSessionUuid));
    return () => {
      live = false;
    };
  }, [rootSessionUuid]);
  const selectBranch = useCallback(
    (selectionKey: string, target: string, save = true) => {
      setSelections((current) => ({ ...current, [selectionKey]: target }));
      if (save && rootSessionUuid && target !== streamingMessageId) {
        chatStore.saveBranchSelection(rootSessionUuid, selectionKey, target).catch((e: unknown) => log.error("Failed to save branch selection", e));
      }
    },
    [rootSessionUuid],
  );
  return { selections, selectBranch, loaded: loadedFor === rootSessionUuid };
}
