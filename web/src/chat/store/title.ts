// The one rule for a session's title: white space folded, at most 40 UTF-16 units.
export const defaultSessionTitle = "New chat";
const maxTitleUnits = 40;

export function normalizeTitle(title: unknown, fallback: string = defaultSessionTitle): string {
  if (typeof title !== "string") return fallback;
  const folded = title.replace(/\s+/g, " ").trim();
  if (folded.length === 0) return fallback;
  if (folded.length <= maxTitleUnits) return folded;
  let cut = maxTitleUnits - 1;
  // Never leave half of a surrogate pair before the ellipsis.
  const last = folded.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return `${folded.slice(0, cut)}…`;
}
