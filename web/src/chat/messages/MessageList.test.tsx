// @vitest-environment happy-dom
// The message list of a chat being opened: it says it is loading rather than looking empty, and
// it shows the newest message once the chat's messages arrive. A reply being made shows its
// streamed text and keeps its elements when it is saved.
import { act } from "react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { createStore } from "../frame/store";
import { useTestRoot } from "../../testing/react_root";
import type { MessageActions } from "./MessageBubble";
import { MessageList } from "./MessageList";
import { shownMessages, type ShownMessage } from "./message_tree";

const view = useTestRoot();
const none = () => undefined;
const actions: MessageActions = { onOpenAttachment: none, onEditMessage: none, onCopyMessage: none, onRetryMessage: none, onPrevBranch: none, onNextBranch: none, onOpenSources: none };

// Without layout, a list is as high as its text is long.
const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "scrollHeight");
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", { configurable: true, get: function (this: HTMLElement) { return (this.textContent?.length ?? 0) * 10; } });
});
afterEach(() => {
  if (height) Object.defineProperty(HTMLElement.prototype, "scrollHeight", height);
});

const messages = (n: number): ShownMessage[] =>
  Array.from({ length: n }, (_, i) => ({ messageUuid: `m${i}`, sessionUuid: "a", parentMessageUuid: i ? `m${i - 1}` : undefined, sender: "self", text: `message number ${i}`, createdAt: i, attachments: [], sources: [] }));

const show = (list: ShownMessage[], loading: boolean) =>
  view.render(<MessageList messages={list} switchers={new Map()} sessionKey="a" loading={loading} generating={false} previews={{}} actions={actions} stickRequest={0} />);

const scroller = () => view.container.querySelector<HTMLElement>("[data-testid=message-list]")!;

test("a chat whose messages are still read says so, not that it is empty", async () => {
  await show([], true);
  const status = view.container.querySelector("[role=status]");
  expect(status).not.toBeNull();
  expect(status!.textContent).not.toBe("");
  expect(view.container.textContent).not.toContain("Welcome");
  await show([], false);
  expect(view.container.querySelector("[role=status]")).toBeNull();
  expect(view.container.textContent).toContain("Welcome");
});

test("the newest message is in view once the opened chat's messages arrive", async () => {
  await show([], true);
  await show(messages(40), false);
  const list = scroller();
  expect(list.scrollHeight).toBeGreaterThan(1000);
  expect(list.scrollTop).toBe(list.scrollHeight);
});

test("a reply shows its streamed text as it grows and keeps its elements once it is saved", async () => {
  const [question] = messages(1);
  const streamedText = createStore("");
  const list = (shown: ShownMessage[], generating: boolean) => (
    <MessageList messages={shown} switchers={new Map()} sessionKey="a" loading={false} generating={generating} previews={{}} actions={actions} stickRequest={0} streamedText={streamedText} />
  );
  await view.render(list(shownMessages({ path: [question!], generating: true, streaming: { parentMessageUuid: "m0", sessionUuid: "a", startedAt: 1 } }), true));
  const reply = () => view.container.querySelector("article[data-sender=assistant]");
  const streamed = reply();
  for (const text of ["The answer", "The answer is 42"]) {
    await act(async () => streamedText.set(text));
    expect(reply()?.textContent).toContain(text);
  }
  const saved: ShownMessage = { messageUuid: "r", sessionUuid: "a", parentMessageUuid: "m0", sender: "assistant", text: "The answer is 42.", createdAt: 2, attachments: [], sources: [] };
  await view.render(list([question!, saved], false));
  expect(reply()).toBe(streamed);
  expect(reply()?.getAttribute("data-message-id")).toBe("r");
  expect(reply()?.textContent).toContain("The answer is 42.");
});

test("while a reply is made the list follows its streamed text to the bottom", async () => {
  const [question] = messages(1);
  const streamedText = createStore("");
  const shown = shownMessages({ path: [question!], generating: true, streaming: { parentMessageUuid: "m0", sessionUuid: "a", startedAt: 1 } });
  await view.render(<MessageList messages={shown} switchers={new Map()} sessionKey="a" loading={false} generating previews={{}} actions={actions} stickRequest={0} streamedText={streamedText} />);
  const list = scroller();
  const frame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
  await frame();
  for (const n of [1, 40, 400]) {
    const before = list.scrollHeight;
    await act(async () => streamedText.set("word ".repeat(n)));
    expect(list.scrollHeight).toBeGreaterThan(before);
    await frame();
    expect(list.scrollTop).toBe(list.scrollHeight);
  }
});
