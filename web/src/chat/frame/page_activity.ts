// What the user is doing on the page, for work that should wait for quiet (notes indexing):
// typing, sending and chatting report activity; a dictation counts as a running voice operation.
export type PageActivityEvent = { kind: "activity" } | { kind: "voice"; running: number };

export interface PageActivity {
  reportActivity(): void;
  voiceOperationStarted(): void;
  // Ends one started operation; more ends than starts are ignored.
  voiceOperationEnded(): void;
  runningVoiceOperations(): number;
  subscribe(listener: (event: PageActivityEvent) => void): () => void;
}

export function createPageActivity(): PageActivity {
  let running = 0;
  const listeners = new Set<(event: PageActivityEvent) => void>();
  const emit = (event: PageActivityEvent) => {
    for (const listener of [...listeners]) listener(event);
  };
  return {
    reportActivity: () => emit({ kind: "activity" }),
    voiceOperationStarted() {
      running++;
      emit({ kind: "voice", running });
    },
    voiceOperationEnded() {
      if (running === 0) return;
      running--;
      emit({ kind: "voice", running });
    },
    runningVoiceOperations: () => running,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The one hub of the page.
export const pageActivity = createPageActivity();
