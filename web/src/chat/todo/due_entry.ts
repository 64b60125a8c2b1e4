// What the editor's due field will store: the line shown under the field before the task is
// saved, and the rule that a due time in the past is stored only once the person agreed to it.
// A date-and-time field's parts take typed digits differently from one web view to the next
// (WebKitGTK's keep every digit in the part that has the focus), so typed digits can make another
// date than the one meant; the line shows which one it is.
import { formatDueLine, parseLocalFieldValue } from "./due_time";

export interface DuePreview {
  line: string;
  past: boolean;
}

// The line for the field's value, or none while it holds no whole date and time.
export function duePreview(fieldValue: string, nowMs: number, locale?: string): DuePreview | undefined {
  const dueAtMs = parseLocalFieldValue(fieldValue);
  if (dueAtMs === undefined) return undefined;
  const past = dueAtMs < nowMs;
  return { line: `Due ${formatDueLine(dueAtMs, nowMs, locale)}${past ? " (already passed)" : ""}`, past };
}

export type DueChoice =
  // Save with this due time (none when the switch is off).
  | { kind: "save"; dueAtMs: number | null }
  // The time has passed and the person has not agreed to it: ask first.
  | { kind: "askPast" }
  // The field holds no time: nothing is saved.
  | { kind: "unreadable" };

export interface DueInput {
  on: boolean;
  fieldValue: string;
  // The task's own stored time when the field still shows it; it was agreed to when it was set.
  kept: number | null | undefined;
  // The field value the person already agreed to keep though it has passed.
  agreedPast: string | undefined;
  nowMs: number;
}

export function chooseDue({ on, fieldValue, kept, agreedPast, nowMs }: DueInput): DueChoice {
  if (!on) return { kind: "save", dueAtMs: null };
  if (kept !== undefined) return { kind: "save", dueAtMs: kept };
  const dueAtMs = parseLocalFieldValue(fieldValue);
  if (dueAtMs === undefined) return { kind: "unreadable" };
  if (dueAtMs < nowMs && agreedPast !== fieldValue) return { kind: "askPast" };
  return { kind: "save", dueAtMs };
}
