// @vitest-environment happy-dom
// The message list of a chat being opened: it says it is loading rather than looking empty, and
// it shows the newest message once the chat's messages arrive.
import { afterEach, beforeEach, expect, test } from "vitest";
import { useTestRoot } from "../../testing/react_root";
import type { MessageActions } from "./MessageBubble";
import { MessageList } from "./MessageList";
import type { ShownMessage } from "./message_tree";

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
