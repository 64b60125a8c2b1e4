// Ties the notes controller and the indexing pause to the chat page while it lives: the model
// gate, the turn's busy state, the activity hub, the settings flow (which includes the notes
// dialog) and the message dialog.
import type { PageServices } from "../frame/page_services";
import type { TurnState } from "../turn/turn_types";
import { notesDialog } from "./notes_dialog_state";
import { bindNotesPage, indexingPause, notesController } from "./notes_feature";

// Busy for indexing: a send (from Send until its turn started), a reply or a title runs; the
// page counts dictations itself.
export const turnBusy = (turn: TurnState) => turn.isPreparingMessage || turn.isGenerating || turn.isTitling;
const chatBusy = (page: PageServices) => turnBusy(page.turn.get());

export function startNotes(page: PageServices, restoreChatModel: () => Promise<void>): () => void {
  // Notes folders exist only for the window's page.
  if (!page.inShell) return () => undefined;
  const stops: (() => void)[] = [];
  stops.push(
    bindNotesPage({
      modelReady: () => page.state.get().gateStatus === "ready",
      isChatBusy: () => chatBusy(page),
      confirmRemoval: (label, action) =>
        page.showMiniDialog({
          title: "Remove notes folder?",
          message: `Remove “${label}” from Your Notes? Source files will not be changed.`,
          continue: { text: "Remove", color: "critical", action },
          buttonDirection: "row",
        }),
      restoreChatModel,
    }),
  );
  stops.push(
    page.activity.subscribe((event) => {
      if (event.kind === "activity") indexingPause.reportActivity();
      else indexingPause.setVoiceOperations(event.running);
    }),
  );
  let busy = chatBusy(page);
  stops.push(
    page.turn.subscribe(() => {
      const now = chatBusy(page);
      if (now === busy) return;
      busy = now;
      indexingPause.busyChanged();
    }),
  );
  let gate = page.state.get().gateStatus;
  stops.push(
    page.state.subscribe(() => {
      const now = page.state.get().gateStatus;
      if (now === gate) return;
      gate = now;
      notesController.inputsChanged();
    }),
  );
  // Reported at once, so that going from the settings menu to this dialog never closes the flow.
  stops.push(notesDialog.subscribe(() => page.settingsFlow.setOpen("notes", notesDialog.get().open)));
  stops.push(page.settingsFlow.subscribe((open) => (open ? indexingPause.settingsFlowOpened() : indexingPause.settingsFlowClosed())));
  notesController.start();
  stops.push(() => notesController.stop());
  return () => {
    for (const stop of stops.reverse()) stop();
  };
}
