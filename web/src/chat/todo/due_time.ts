// The due time of a task: its line in the list, and the local date-and-time field's value.

const hourMs = 60 * 60 * 1000;

// Weekday, day, month, the year only when it is not this year, and the time of day.
export function formatDueLine(dueAtMs: number, nowMs: number, locale?: string): string {
  const due = new Date(dueAtMs);
  const sameYear = due.getFullYear() === new Date(nowMs).getFullYear();
  return new Intl.DateTimeFormat(locale, {
    weekday: "short",
    day: "numeric",
    month: "short",
    ...(sameYear ? {} : { year: "numeric" }),
    hour: "numeric",
    minute: "2-digit",
  }).format(due);
}

export function isOverdue(task: { dueAtMs: number | null; completedAtMs: number | null }, nowMs: number): boolean {
  return task.completedAtMs === null && task.dueAtMs !== null && task.dueAtMs < nowMs;
}

const two = (n: number) => String(n).padStart(2, "0");

// "YYYY-MM-DDTHH:mm" in local time, as a date-and-time field holds it.
export function toLocalFieldValue(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The field's local time in milliseconds; undefined when the text is no such time.
export function parseLocalFieldValue(text: string): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,3})?)?$/.exec(text);
  if (!m) return undefined;
  const [year, month, day, hour, minute, second] = m.slice(1).map((part) => (part === undefined ? 0 : Number(part))) as [number, number, number, number, number, number];
  if (hour > 23 || minute > 59 || second > 59) return undefined;
  const d = new Date(year, month - 1, day, hour, minute, second);
  // An out-of-range day (a 31st of April) rolls over in Date; such a text is not a date. A time
  // inside a daylight-saving gap does move on, as the clock does.
  if (d.getFullYear() !== year || d.getMonth() !== month - 1 || d.getDate() !== day) return undefined;
  return d.getTime();
}

// The next full hour from now: one hour on, minutes and below set to zero. The minutes are taken
// off in real time, not by setting the clock fields, which on the night the clocks go back would
// land on the first of the two repeated hours, an hour early. The field holds clock time, whose
// repeated hour reads back as the first of the two; the second one is then passed over for the
// next hour, so that what the field holds is still ahead, for as many hours as the clocks went
// back (three in some zones). Clocks that went back half an hour leave minutes on the hour
// found: the next hour is taken then too.
export function nextFullHour(nowMs: number): number {
  const ahead = new Date(nowMs + hourMs);
  let hour = ahead.getTime() - ((ahead.getMinutes() * 60 + ahead.getSeconds()) * 1000 + ahead.getMilliseconds());
  const held = (ms: number) => new Date(ms).getMinutes() === 0 && parseLocalFieldValue(toLocalFieldValue(ms)) === ms;
  for (let tries = 0; tries < 24 && !held(hour); tries++) hour += hourMs;
  return hour;
}
