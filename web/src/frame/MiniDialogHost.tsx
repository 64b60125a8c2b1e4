import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { MiniDialog, messageDialogMark } from "../dialogs/MiniDialog";
import type { MiniDialogState } from "../dialogs/mini_dialog_state";

const outsideDialog = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && el !== document.body && !el.closest(`[${messageDialogMark}]`);

// The control a dialog was opened from, so that the focus goes back to it when the dialog closes:
// the control that had the focus last outside the dialog. A control that is disabled while its
// action runs (Add photos while the pictures are read) has already lost the focus to the page's
// body when the dialog of that action shows.
function useOpener(state: MiniDialogState): () => HTMLElement | undefined {
  const lastFocused = useRef<HTMLElement | undefined>(undefined);
  const opener = useRef<HTMLElement | undefined>(undefined);
  const shown = useRef(false);
  useEffect(() => {
    const noteFocus = (e: FocusEvent) => {
      if (outsideDialog(e.target as Element | null)) lastFocused.current = e.target as HTMLElement;
    };
    document.addEventListener("focusin", noteFocus);
    return () => document.removeEventListener("focusin", noteFocus);
  }, []);
  // A dialog that replaces an open one goes back where the first one came from.
  useLayoutEffect(() => {
    if (state.open && !shown.current) opener.current = lastFocused.current;
    shown.current = state.open;
  }, [state.open, state.id]);
  return useCallback(() => opener.current, []);
}

// Keyed by the dialog's id, so that each shown dialog starts with a fresh button state.
export function MiniDialogHost({ state, onClose }: { state: MiniDialogState; onClose: (id: number) => void }) {
  const opener = useOpener(state);
  return (
    <MiniDialog
      key={state.id}
      dialogID={state.id}
      open={state.open}
      onClose={() => onClose(state.id)}
      attributes={state.attributes}
      opener={opener}
    />
  );
}
