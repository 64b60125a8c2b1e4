// The chat list's date groups, by the local calendar date of a chat's last change.
import type { SessionView } from "../store/views";

export const dateGroupNames = ["TODAY", "YESTERDAY", "THIS WEEK", "LAST WEEK", "THIS MONTH", "OLDER"] as const;
export type DateGroupName = (typeof dateGroupNames)[number];

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());

// `updatedAt` is in microseconds.
export function dateGroupOf(updatedAt: number, now: Date): DateGroupName {
  const day = dayStart(new Date(Math.floor(updatedAt / 1000)));
  const today = dayStart(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  // Weeks start on Monday.
  const sinceMonday = (today.getDay() + 6) % 7;
  const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - sinceMonday);
  const lastMonday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() - 7);
  const monthStart = new Date(today.getFullYear(), today.getMonth(), 1);
  if (day >= today) return "TODAY";
  if (day.getTime() === yesterday.getTime()) return "YESTERDAY";
  if (day >= monday) return "THIS WEEK";
  if (day >= lastMonday) return "LAST WEEK";
  if (day >= monthStart) return "THIS MONTH";
  return "OLDER";
}

export function matchesQuery(session: SessionView, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return session.title.toLowerCase().includes(q) || (session.lastMessagePreview ?? "").toLowerCase().includes(q);
}

// Non-empty groups in their fixed order; the list's own order holds inside each.
export function groupSessions(sessions: SessionView[], query: string, now: Date): { name: DateGroupName; sessions: SessionView[] }[] {
  const groups = new Map<DateGroupName, SessionView[]>();
  for (const s of sessions) {
    if (!matchesQuery(s, query)) continue;
    const name = dateGroupOf(s.updatedAt, now);
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name)!.push(s);
  }
  return dateGroupNames.filter((n) => groups.has(n)).map((name) => ({ name, sessions: groups.get(name)! }));
}
