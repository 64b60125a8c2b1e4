// The What's-new notice: shown once after an update that brought new features.

export const whatsNewVersion = 4;
export const seenVersionKey = "avno.whatsNew.seenVersion";

export interface WhatsNewEntry {
  title: string;
  description: string;
}

export const whatsNewEntries: WhatsNewEntry[] = [
  { title: "Your To Do list", description: "Add tasks with due dates, review your list, and mark tasks done in chat." },
  { title: "Live dictation", description: "Speak, watch your words appear, then edit before sending." },
];

// Whether the notice is due. A fresh installation and an unreadable value count as seen.
export function whatsNewDue(store: Pick<Storage, "getItem" | "setItem">): boolean {
  let value: string | null;
  try {
    value = store.getItem(seenVersionKey);
  } catch {
    return false;
  }
  let seen = whatsNewVersion;
  if (value !== null && /^[0-9]+$/.test(value) && Number(value) > 0) {
    seen = Number(value);
  } else {
    markWhatsNewSeen(store);
  }
  return seen < whatsNewVersion;
}

export function markWhatsNewSeen(store: Pick<Storage, "setItem">): void {
  try {
    store.setItem(seenVersionKey, String(whatsNewVersion));
  } catch {
    // A failed write only means the notice may show again.
  }
}
