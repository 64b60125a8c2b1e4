import { describe, expect, test } from "vitest";
import { MemoryStorage } from "../testing/memory_storage";
import { initialMiniDialogState, miniDialogReducer, resolveButtons } from "./mini_dialog_state";
import { seenVersionKey, whatsNewDue } from "./whats_new";

describe("dialog host", () => {
  test("a dialog shown while another is open replaces it, and the first one's close does nothing", () => {
    const first = miniDialogReducer(initialMiniDialogState, { type: "show", attributes: { title: "one" } });
    const second = miniDialogReducer(first, { type: "show", attributes: { title: "two" } });
    expect(second).toMatchObject({ open: true, id: 2, attributes: { title: "two" } });
    expect(miniDialogReducer(second, { type: "close", id: first.id })).toBe(second);
    const closed = miniDialogReducer(second, { type: "close", id: second.id });
    expect(closed).toEqual({ open: false, id: 2, attributes: { title: "two" } });
  });

  // The shared labels keep their language; a caller's own text is plain.
  const ok = { text: "Aceptar", lang: "es-ES", dir: "ltr" as const };
  const cancel = { text: "Cancelar", lang: "es-ES", dir: "ltr" as const };
  const texts = { ok, cancel };
  test.each([
    ["no continue and no cancel: one cancel button", {}, { cancel: { text: cancel } }],
    ["cancel false and no continue: no buttons", { cancel: false as const }, {}],
    ["a cancel text", { cancel: "Later" }, { cancel: { text: "Later" } }],
    [
      "a continue with defaults",
      { continue: {}, cancel: false as const },
      { main: { text: ok, color: "accent", autoFocus: false } },
    ],
    [
      "a continue text with the default cancel",
      { continue: { text: "Delete" } },
      { main: { text: "Delete", color: "accent", autoFocus: false }, cancel: { text: cancel } },
    ],
  ])("%s", (_, attributes, expected) => {
    expect(resolveButtons(attributes, texts)).toEqual(expected);
  });
});

describe("What's new", () => {
  test.each<[string | null, boolean, string | null]>([
    [null, false, "4"],
    ["3", true, "3"],
    ["4", false, "4"],
    ["9", false, "9"],
    ["abc", false, "4"],
    ["0", false, "4"],
    ["-2", false, "4"],
  ])("stored %j: due %s, stored afterwards %j", (stored, due, after) => {
    const store = new MemoryStorage();
    if (stored !== null) store.setItem(seenVersionKey, stored);
    expect(whatsNewDue(store)).toBe(due);
    expect(store.getItem(seenVersionKey)).toBe(after);
  });

  test("a read that throws counts as seen and writes nothing", () => {
    const store = new MemoryStorage();
    store.failReads = new Error("no storage");
    expect(whatsNewDue(store)).toBe(false);
    store.failReads = undefined;
    expect(store.getItem(seenVersionKey)).toBeNull();
  });
});
