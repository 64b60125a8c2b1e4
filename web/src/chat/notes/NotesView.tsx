// The "Your Notes" dialog on the chat page: the controller's state and the source switches.
import { useCallback, useSyncExternalStore } from "react";
import type { FeatureViewProps } from "../frame/feature_registry";
import { chatSourceSettings } from "../sources/source_settings";
import { notesDialog } from "./notes_dialog_state";
import { addNotesFolder, notesController } from "./notes_feature";
import { NotesDialog } from "./NotesDialog";

export function NotesView({ page }: FeatureViewProps) {
  const dialog = useSyncExternalStore(notesDialog.subscribe, notesDialog.get);
  const notes = useSyncExternalStore(notesController.subscribe, notesController.getSnapshot);
  useSyncExternalStore(chatSourceSettings.subscribe, chatSourceSettings.getVersion);
  const back = useCallback(() => {
    const { onBack } = notesDialog.get();
    notesDialog.close();
    if (onBack) onBack();
    else page.settingsFlow.openMenu();
  }, [page]);
  const disabled = new Set(chatSourceSettings.disabledNoteIds());
  return (
    <NotesDialog
      open={dialog.open}
      setup={dialog.setup}
      notes={notes}
      isEnabled={(id) => !disabled.has(id)}
      onEnabled={(id, enabled) => chatSourceSettings.setNoteEnabled(id, enabled)}
      onBack={back}
      onRetry={() => notesController.retry()}
      onAddFolder={() => void addNotesFolder()}
      onRemove={(id, label) => notesController.removeCollection(id, label)}
      onIndex={(id) => void notesController.runIndex(id, true)}
    />
  );
}
