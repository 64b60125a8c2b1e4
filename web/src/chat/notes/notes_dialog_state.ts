// Whether the "Your Notes" dialog is open, and where its back button leads: the settings menu,
// or whatever opened it in setup mode (the source introduction).
export interface NotesDialogState {
  open: boolean;
  setup: boolean;
  onBack?: () => void;
}

let state: NotesDialogState = { open: false, setup: false };
const listeners = new Set<() => void>();

function set(next: NotesDialogState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

export const notesDialog = {
  get: (): NotesDialogState => state,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  close: (): void => set({ ...state, open: false }),
};

// From the settings menu (`onBack` absent) or in setup mode with its own way back.
export function openNotesDialog(setup?: { onBack: () => void }): void {
  set(setup ? { open: true, setup: true, onBack: setup.onBack } : { open: true, setup: false });
}
