// A reply whose turn offers a to-do change, against the real back end and a fixture model that
// answers with a `save_to_do` call: "Confirm" applies it and the panel lists it, "Undo" reverts
// it, a panel open meanwhile in another window follows both at once, the states survive a
// reload, "Confirm" waits while another reply generates, a refusal shows its text, and axe finds
// nothing in a reply with the buttons. A reply with several changes, undone after the user changed
// one of them, is "Partly undone".
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { replyLimitMs } from "./browser.mjs";
import { openChat as openReadyChat, useChatBackend, waitFor } from "./fixture.mjs";

const listed = async (backend) => (await backend.call("todo_list", { args: {} })).ok;

async function send(page, text) {
  const field = page.getByRole("textbox", { name: "Message" });
  await field.fill(text);
  await field.press("Enter");
}

const modelSettings = () => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "8192" }));

// A chat page with the model ready. The to-do tools' description is long in the fixture's byte
// tokens, hence the context length.
const openChat = (browser, fixture) => openReadyChat(browser.context, fixture, { contextLength: "8192", viewport: { width: 1280, height: 800 } });

// The assistant reply answering the user message with this text.
function replyTo(page, text) {
  return page.locator("article[data-sender=self]", { hasText: text }).locator("xpath=following-sibling::article[1][@data-sender='assistant']");
}

// The fixture's call has the one-letter title "D", so that its reply takes seconds also on a
// loaded machine; the waits for a reply keep a reply's bound.
describe("a reply's to-do buttons", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true, modelKind: "tool-call-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("Confirm applies the offer, Undo reverts it, and the states survive a reload", async () => {
    const page = await openChat(browser, fixture);

    await send(page, "remind me to buy milk");
    const reply = replyTo(page, "remind me to buy milk");
    const confirm = reply.getByRole("button", { name: "Confirm" });
    await confirm.waitFor({ timeout: replyLimitMs });
    assert.match(await reply.innerText(), /to your To Dos\?/);
    // Offered, nothing applied yet; the offer may still be retried.
    assert.deepEqual(await listed(fixture.relay.backend), []);
    await reply.getByRole("button", { name: "Retry" }).waitFor();
    await assertNoViolations(page, "a reply offering a change");

    // The panel is a modal dialog, so it is open in a second window while this one confirms;
    // only the back end's "todo-changed" tells that window of the change.
    const other = await browser.context.newPage();
    await other.addInitScript(modelSettings);
    await other.goto(`${fixture.relay.url}/chat`);
    await other.locator("main[data-persistence=ready]").waitFor();
    await other.getByRole("button", { name: "To Do", exact: true }).click();
    const otherPanel = other.getByRole("dialog", { name: "To Do" });
    await otherPanel.getByText("No tasks yet. You can also add tasks in chat.").waitFor();

    await confirm.click();
    const undo = reply.getByRole("button", { name: "Undo" });
    await undo.waitFor();
    assert.equal(await reply.getByRole("button", { name: "Confirm" }).count(), 0);
    // Changes that stand are undone first, never retried away.
    assert.equal(await reply.getByRole("button", { name: "Retry" }).count(), 0);
    const [task] = await listed(fixture.relay.backend);
    assert.ok(task, "the confirmed task is stored");

    // The open panel shows it at once; this window's panel, opened now, lists it too.
    const otherRow = otherPanel.getByRole("button", { name: `Edit ${task.title}` });
    await otherRow.waitFor();
    await page.getByRole("button", { name: "To Do", exact: true }).click();
    const panel = page.getByRole("dialog", { name: "To Do" });
    await panel.getByRole("button", { name: `Edit ${task.title}` }).waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "hidden" });
    await assertNoViolations(page, "a reply with its undo");

    await undo.click();
    const undone = reply.getByRole("button", { name: "Undone" });
    await undone.waitFor();
    assert.equal(await undone.isDisabled(), true);
    assert.deepEqual(await listed(fixture.relay.backend), []);
    await reply.getByRole("button", { name: "Retry" }).waitFor();
    // The open panel follows the undo as it happens.
    await otherRow.waitFor({ state: "detached" });
    await otherPanel.getByText("No tasks yet. You can also add tasks in chat.").waitFor();
    await other.close();

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await replyTo(page, "remind me to buy milk").getByRole("button", { name: "Undone" }).waitFor();
    await page.close();
  });

  test("Confirm waits while another reply generates; a refused undo shows its text", async () => {
    const page = await openChat(browser, fixture);
    await page.getByRole("button", { name: "New Chat" }).first().click();

    await send(page, "remind me to call mum");
    const first = replyTo(page, "remind me to call mum");
    const confirm = first.getByRole("button", { name: "Confirm" });
    await confirm.waitFor({ timeout: replyLimitMs });
    assert.equal(await confirm.isDisabled(), false);

    // While the next reply generates, the first one's offer cannot be confirmed.
    await send(page, "remind me to water the plants");
    await page.locator('article[data-message-id="__streaming__"]').waitFor();
    assert.equal(await confirm.isDisabled(), true);
    await replyTo(page, "remind me to water the plants").getByRole("button", { name: /Confirm|Expired/ }).waitFor({ timeout: replyLimitMs });
    await page.getByRole("button", { name: "Send" }).waitFor();

    // Confirm the newest offer, then change its task elsewhere while the page has not heard yet:
    // the back end refuses the undo, and the page says why.
    const second = replyTo(page, "remind me to water the plants");
    await second.getByRole("button", { name: "Confirm" }).click();
    await second.getByRole("button", { name: "Undo" }).waitFor();
    const [task] = (await listed(fixture.relay.backend)).slice(-1);
    const release = fixture.relay.holdAnswers("tool_turn_statuses");
    try {
      await fixture.relay.backend.call("todo_update", { args: { id: task.id, version: task.version, title: `${task.title} soon`, dueAtMs: null } });
      await second.getByRole("button", { name: "Undo" }).click();
      const refusal = page.getByRole("dialog", { name: "Couldn't undo" });
      await refusal.waitFor();
      assert.ok((await refusal.innerText()).includes("These To Dos changed since, so this can't be undone."));
      await refusal.getByRole("button").first().click();
    } finally {
      release();
    }
    await second.getByRole("button", { name: "Can't undo" }).waitFor();
    await page.close();
  });
});

// A fixture model whose reply goes on from one `save_to_do` call to the next, as many as a turn
// allows (four, each the title "D"): undone after the user changed one of the tasks, the turn
// keeps that one and says "Partly undone".
describe("a reply with several to-do changes", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true, modelKind: "tool-calls-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("Undo after one of its tasks was changed keeps that one and says Partly undone", async () => {
    const page = await openChat(browser, fixture);

    await send(page, "remind me to buy milk");
    const reply = replyTo(page, "remind me to buy milk");
    // Four calls make a long reply: it gets a reply's bound, as the other offers here do.
    await reply.getByRole("button", { name: "Confirm" }).waitFor({ timeout: replyLimitMs });
    await reply.getByRole("button", { name: "Confirm" }).click();
    const undo = reply.getByRole("button", { name: "Undo" });
    await undo.waitFor();
    const saved = await listed(fixture.relay.backend);
    assert.ok(saved.length >= 2, `the confirmed tasks: ${JSON.stringify(saved)}`);

    // The user completes one of them in the panel.
    await page.getByRole("button", { name: "To Do", exact: true }).click();
    const panel = page.getByRole("dialog", { name: "To Do" });
    await panel.getByRole("checkbox").first().check();
    await waitFor(async () => (await listed(fixture.relay.backend)).some((t) => t.completedAtMs !== null), "the completed task stored");
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "hidden" });
    const completed = (await listed(fixture.relay.backend)).find((t) => t.completedAtMs !== null);
    assert.ok(completed && saved.some((t) => t.id === completed.id), `completed: ${JSON.stringify(completed)}`);

    await undo.click();
    const partly = reply.getByRole("button", { name: "Partly undone" });
    await partly.waitFor();
    assert.equal(await partly.isDisabled(), true);
    // Only the task the user changed is left, as the user left it.
    assert.deepEqual((await listed(fixture.relay.backend)).map((t) => [t.id, t.completedAtMs !== null]), [[completed.id, true]]);
    await assertNoViolations(page, "a partly undone reply");

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await replyTo(page, "remind me to buy milk").getByRole("button", { name: "Partly undone" }).waitFor();
    await page.close();
  });
});
