// The page's one notes controller and indexing pause, wired to the program: the notes
// commands and event, the folder picker, the model manager and the chat sources. What only the
// mounted page knows (model readiness, whether a turn runs, the message dialog, the model
// settings) it binds with `bindNotesPage`.
import { invoke } from "../../shell/commands";
import { listen } from "../../shell/events";
import { pickFolder } from "../../shell/plugins/dialog";
import { modelManager } from "../model";
import { linkNotesForSources } from "../sources/notes_link";
import { chatSourceSettings } from "../sources/source_settings";
import { IndexingPause } from "./indexing_pause";
import { openNotesDialog } from "./notes_dialog_state";
import { NotesCollectionsController, type NotesHost } from "./notes_collections_controller";

export interface NotesPageBindings {
  // The model gate is "ready".
  modelReady(): boolean;
  // A send, a reply or a title runs.
  isChatBusy(): boolean;
  confirmRemoval(label: string, action: () => void): void;
  // Puts the chat model back after notes indexing borrowed it during the settings flow.
  restoreChatModel(): Promise<void>;
}

const unbound: NotesPageBindings = {
  modelReady: () => false,
  isChatBusy: () => false,
  confirmRemoval: () => undefined,
  restoreChatModel: async () => undefined,
};

let page: NotesPageBindings = unbound;

const programNotesHost: NotesHost = {
  call: (command, args) => invoke(command, args as never),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  pickFolder,
};

export const indexingPause = new IndexingPause({
  isChatBusy: () => page.isChatBusy(),
  restoreChatModel: () => page.restoreChatModel(),
});

export const notesController = new NotesCollectionsController(programNotesHost, modelManager, {
  isBusy: () => indexingPause.isBusy(),
  isPaused: () => indexingPause.paused,
  modelReady: () => page.modelReady(),
  cancelIndexing: () => modelManager.cancelGeneration(-1),
  confirmRemoval: (label, action) => page.confirmRemoval(label, action),
});

indexingPause.subscribe(() => notesController.inputsChanged());

linkNotesForSources({
  subscribe: notesController.subscribe,
  getSnapshot: notesController.getSnapshot,
  retry: () => notesController.retry(),
  openSetup: (onBack) => openNotesDialog({ onBack }),
});

// The page binds itself while mounted; the answer unbinds it.
export function bindNotesPage(bindings: NotesPageBindings): () => void {
  page = bindings;
  notesController.inputsChanged();
  return () => {
    if (page === bindings) page = unbound;
  };
}

// A new folder is switched on for new messages; one already listed keeps its switch.
export function addNotesFolder(): Promise<void> {
  return notesController.addFolder((collection, isNew) => {
    if (isNew) chatSourceSettings.setNoteEnabled(collection.id, true);
  });
}
