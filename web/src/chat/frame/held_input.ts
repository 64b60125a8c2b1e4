// Whether the page holds input that a reload of the page would lose: an open dialog (a task being
// typed in the To Do editor, a chat being renamed, a system prompt being edited) or text in a
// field other than the message field, whose draft is kept across reloads.
const textTypes = new Set(["", "text", "search", "email", "url", "tel", "number", "password", "date", "time", "datetime-local", "month", "week"]);

export function pageHoldsInput(doc: Document = document): boolean {
  if (doc.querySelector('[role="dialog"], [role="alertdialog"]')) return true;
  for (const field of doc.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")) {
    // The message field, and the hidden copies that sizing fields keep of their text, are not input.
    if (field.getAttribute("aria-label") === "Message" || field.readOnly || field.closest('[aria-hidden="true"]')) continue;
    if (field instanceof HTMLInputElement && !textTypes.has(field.type.toLowerCase())) continue;
    if (field.value !== "") return true;
  }
  return false;
}
