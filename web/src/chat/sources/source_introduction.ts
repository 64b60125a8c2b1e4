// The first-run introduction to packs and notes: shown once per installation. When local storage
// cannot be used it shows anyway, since nothing could remember that it was seen.
export const introductionSeenKey = "avno.desktop.sources.introductionSeen";

export function claimIntroduction(storage: Pick<Storage, "getItem" | "setItem"> | undefined): boolean {
  try {
    if (!storage) return true;
    if (storage.getItem(introductionSeenKey) === "true") return false;
    storage.setItem(introductionSeenKey, "true");
    return true;
  } catch {
    return true;
  }
}
