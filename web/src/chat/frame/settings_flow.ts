// The settings flow: the settings menu and the dialogs reached from it. Work that must not run
// while the user manages settings (notes indexing) listens to whether any of them is open.
import { createStore, type Store } from "./store";

// The frame's own parts; features name theirs by their own ids ("notes", "packs", ...).
export type SettingsFlowPart = "menu" | "modelSettings" | "systemPrompt" | "comingSoon" | (string & {});

export interface SettingsFlow {
  // Which parts are open now.
  parts: Store<ReadonlySet<string>>;
  setOpen(part: SettingsFlowPart, open: boolean): void;
  isOpen(part?: SettingsFlowPart): boolean;
  openMenu(): void;
  closeMenu(): void;
  // Called with true when the first part opens and with false when the last one closes.
  subscribe(listener: (open: boolean) => void): () => void;
}

export function createSettingsFlow(): SettingsFlow {
  const parts = createStore<ReadonlySet<string>>(new Set());
  const setOpen = (part: string, open: boolean) => {
    const now = parts.get();
    if (now.has(part) === open) return;
    const next = new Set(now);
    if (open) next.add(part);
    else next.delete(part);
    parts.set(next);
  };
  return {
    parts,
    setOpen,
    isOpen: (part) => (part === undefined ? parts.get().size > 0 : parts.get().has(part)),
    openMenu: () => setOpen("menu", true),
    closeMenu: () => setOpen("menu", false),
    subscribe(listener) {
      let open = parts.get().size > 0;
      return parts.subscribe(() => {
        const next = parts.get().size > 0;
        if (next === open) return;
        open = next;
        listener(open);
      });
    },
  };
}
