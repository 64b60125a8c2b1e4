import { MiniDialog } from "../dialogs/MiniDialog";
import type { MiniDialogState } from "../dialogs/mini_dialog_state";

// Keyed by the dialog's id, so that each shown dialog starts with a fresh button state.
export function MiniDialogHost({ state, onClose }: { state: MiniDialogState; onClose: (id: number) => void }) {
  return (
    <MiniDialog
      key={state.id}
      dialogID={state.id}
      open={state.open}
      onClose={() => onClose(state.id)}
      attributes={state.attributes}
    />
  );
}
