// Which of the sources' dialogs shows: the introduction, the packs dialog (and where it was opened
// from, which its back button returns to) and a pack's details. The notes dialog opened from the
// introduction returns here through `returnToIntroduction`.
import type { Pack } from "./packs";

export type OpenedFrom = "introduction" | "settings";

export interface SourceDialogsSnapshot {
  introduction: boolean;
  packs?: OpenedFrom;
  details?: Pack;
}

export class SourceDialogs {
  #snapshot: SourceDialogsSnapshot = { introduction: false };
  #listeners = new Set<() => void>();
  #wasReady = false;

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): SourceDialogsSnapshot => this.#snapshot;

  #set(change: Partial<SourceDialogsSnapshot>): void {
    this.#snapshot = { ...this.#snapshot, ...change };
    for (const listener of [...this.#listeners]) listener();
  }

  anyOpen(): boolean {
    const s = this.#snapshot;
    return s.introduction || s.packs !== undefined || s.details !== undefined;
  }

  // The gate's status as it changes: becoming ready with the settings menu closed shows the
  // introduction once per installation (`claim` answers whether it may show).
  gateChanged(ready: boolean, settingsMenuOpen: boolean, claim: () => boolean): void {
    const becameReady = ready && !this.#wasReady;
    this.#wasReady = ready;
    if (becameReady && !settingsMenuOpen && claim()) this.#set({ introduction: true });
  }

  openPacks(from: OpenedFrom): void {
    this.#set({ packs: from, introduction: false });
  }

  // Back (or dismissed): to the introduction when opened from there, else to the settings menu.
  backFromPacks(reopenSettings: () => void): void {
    const from = this.#snapshot.packs;
    this.#set({ packs: undefined, details: undefined, introduction: from === "introduction" });
    if (from === "settings") reopenSettings();
  }

  returnToIntroduction(): void {
    this.#set({ introduction: true });
  }

  closeIntroduction(): void {
    this.#set({ introduction: false });
  }

  openDetails(pack: Pack): void {
    this.#set({ details: pack });
  }

  closeDetails(): void {
    this.#set({ details: undefined });
  }
}

export const sourceDialogs = new SourceDialogs();
