// Whether the page holds input that a reload of the page would lose: an open dialog (a task being
// typed in the To Do editor, a chat being renamed, a system prompt being edited) or text in a
// field other than the message field, whose draft is kept across reloads.
const textTypes = new Set(["", "text", "search", "email", "url", "tel", "number", "password", "date", "time", "datetime-local", "month", "week"]);

const isTextField = (field: HTMLInputElement | HTMLTextAreaElement) => !(field instanceof HTMLInputElement) || textTypes.has(field.type.toLowerCase());

export function pageHoldsInput(doc: Document = document): boolean {
  if (doc.querySelector('[role="dialog"], [role="alertdialog"]')) return true;
  for (const field of doc.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")) {
    // The message field, and the hidden copies that sizing fields keep of their text, are not input.
    if (field.getAttribute("aria-label") === "Message" || field.readOnly || field.closest('[aria-hidden="true"]')) continue;
    if (!isTextField(field)) continue;
    if (field.value !== "") return true;
  }
  return false;
}

// The fields the person typed in: input events come from typing, pasting and dictating into a
// field, never from the page filling it (a dialog opened with the chat's name or the stored prompt).
const typedFields = new WeakSet<EventTarget>();

// Notes the fields typed in, for the page's life; the answer stops it.
export function followTyping(doc: Document = document): () => void {
  const note = (e: Event) => {
    if (e.target) typedFields.add(e.target);
  };
  doc.addEventListener("input", note, true);
  return () => doc.removeEventListener("input", note, true);
}

function accessibleName(el: Element, doc: Document): string {
  const ids = el.getAttribute("aria-labelledby")?.split(/\s+/).filter(Boolean) ?? [];
  const named = ids.map((id) => doc.getElementById(id)?.textContent?.trim() ?? "").filter(Boolean);
  return named.length > 0 ? named.join(" ") : (el.getAttribute("aria-label")?.trim() ?? "");
}

// The name of an open dialog whose field holds text the person typed ("" for a dialog without a
// name), or undefined when no dialog does.
export function dialogHoldingTyping(doc: Document = document): string | undefined {
  for (const dialog of doc.querySelectorAll('[role="dialog"], [role="alertdialog"]')) {
    for (const field of dialog.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")) {
      if (typedFields.has(field) && !field.readOnly && isTextField(field) && field.value !== "") return accessibleName(dialog, doc);
    }
  }
  return undefined;
}
