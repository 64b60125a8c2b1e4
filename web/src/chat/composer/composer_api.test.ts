// @vitest-environment happy-dom
// A send that failed gives its text back; the caret a dictation leaves in the field. This web view lays nothing out, so only the caret
// and the document are checked here; the scrolling is checked in the dictation browser test.
import { describe, expect, test } from "vitest";
import { createComposerApi } from "./composer_api";

const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));

function setup(text: string) {
  const api = createComposerApi();
  const wrapper = document.createElement("div");
  const field = document.createElement("textarea");
  wrapper.append(field);
  document.body.replaceChildren(wrapper);
  api.bindField(field);
  field.value = text;
  return { api, field, wrapper };
}

describe("the caret after a dictation", () => {
  test.each([
    ["in the middle", "Before hello after", 12],
    ["at the end", "Before hello", 12],
  ])("a preview and then the committed text put it where the dictation says (%s), leaving nothing behind", async (_, text, caret) => {
    const { api, field, wrapper } = setup(text);
    api.showView({ text, caretUtf16: caret });
    await frame();
    expect([field.selectionStart, field.selectionEnd]).toEqual([caret, caret]);
    api.commit(text, caret);
    field.setSelectionRange(0, 0);
    api.showView(undefined);
    await frame();
    expect([field.selectionStart, document.activeElement]).toEqual([caret, field]);
    expect(wrapper.children).toHaveLength(1);
  });
});

describe("a send that did not go through", () => {
  test.each([
    ["the field left as the send found it", "Question", "Question", "Question"],
    ["the emptied field gets the text back", "Question", "", "Question"],
    ["what was typed meanwhile stays, after the text", "Question", "typed meanwhile", "Question\ntyped meanwhile"],
  ])("%s", (_, sent, now, expected) => {
    const api = createComposerApi();
    api.setText(now);
    const revision = api.draft.get().revision;
    api.restoreUnsent(sent);
    expect(api.draft.get().text).toBe(expected);
    expect(api.draft.get().revision).toBe(expected === now ? revision : revision + 1);
  });
});
