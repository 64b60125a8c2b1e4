// Moving between chats, in the window's mode against the real back end: a list that arrives for a
// chat no longer open, a chat whose messages are loading, a send while they or the chat list
// load or while a message or a stopped reply is still being stored, the back and forward buttons
// (right after a click, from a new chat, quickly over several entries, during a reply or an
// edit), leaving during the pause after a reply's last words or during an edit, and a long chat
// opening at its end.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { before, describe, test } from "node:test";
import { promisify } from "node:util";
import { assertNoViolations } from "./axe.mjs";
import { launchChromium, replyLimitMs } from "./browser.mjs";
import { addressSession, assertShowsChat, backendCall, holdCall, makeChat, openChat, openChatStore, pageSettled, readyToSend, savedReply, shownMessageIds, useChatBackend, waitFor } from "./fixture.mjs";

const forChat = (chat) => (args) => args?.sessionUuid === chat.id;

describe("moving between chats", () => {
  let fixture;
  let browser;
  // The window's mode, for a picture dropped on the page; the looping model's replies run to
  // their budget (a quarter of the small context), so that a reply is still streaming when a
  // test acts.
  useChatBackend({ shellMode: true, modelKind: "looping-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });
  // The tests make their chats directly, once the store is open.
  before(() => openChatStore(fixture, browser));

  // A page opened at `start`, closed when the test ends however it ends. With `clock` it runs in
  // a Chromium of its own whose timers run on a test clock (a clock belongs to all the pages of
  // a browser context).
  async function open(t, start, { clock = false, until } = {}) {
    let context = browser.context;
    if (clock) {
      const own = await launchChromium();
      t.after(() => own.close());
      context = own.context;
      await context.clock.install();
    }
    const page = await openChat(context, fixture, { contextLength: "1200", session: start.id, until });
    if (!clock) t.after(() => page.close());
    return page;
  }
  const stored = (chat) => backendCall(fixture, "chat_db_get_messages", { sessionUuid: chat.id });
  const called = (cmd) => fixture.relay.calls.filter((c) => c.cmd === cmd);
  const field = (page) => page.getByRole("textbox", { name: "Message" });
  const sendButton = (page) => page.getByRole("button", { name: "Send message" });

  function clickChat(page, chat) {
    return page.getByRole("navigation", { name: "Chats" }).locator(`li[data-session-id="${chat.id}"]`).getByRole("button", { name: chat.title, exact: true }).click();
  }

  // Enter does nothing while the send is off (a stop ending, a feature holding it): as a person
  // would, wait for Send to be on first.
  async function send(page, text) {
    await field(page).fill(text);
    await page.getByRole("button", { name: "Send message", disabled: false }).waitFor();
    await field(page).press("Enter");
  }

  // Nothing is left to happen: every call of the page's has been answered, and it settled.
  async function quiet(page) {
    await waitFor(async () => {
      await pageSettled(page, fixture.relay);
      return fixture.relay.arrivedCalls() === fixture.relay.calls.length;
    }, "every call of the page's to be answered");
  }

  // A reply to `question` saved and shown after it.
  const replyAfter = (page, question) => page.locator(`article[data-sender=self]:has-text("${question}") + ${savedReply}`);

  // The open chat's messages are still unknown: the view says so rather than looking empty.
  async function assertLoading(page, what) {
    await page.locator("main[data-messages=pending]").waitFor();
    assert.equal(await page.getByText("Welcome", { exact: true }).count(), 0, `${what}: no Welcome`);
    assert.equal(await page.getByText("Type a message to start chatting").count(), 0, `${what}: no invitation to start`);
    await page.getByRole("status").and(page.getByTestId("messages-loading")).filter({ hasText: "Loading..." }).waitFor();
  }

  // The page shows a new chat: no chat is current, nothing is in view and the address names none.
  async function assertNewChat(page, what) {
    await page.getByRole("navigation", { name: "Chats" }).locator("[aria-current=page]").waitFor({ state: "detached" });
    await page.getByText("Welcome", { exact: true }).waitFor();
    assert.deepEqual(await shownMessageIds(page), [], what);
    assert.equal(addressSession(page), null, `${what}: the address`);
  }

  test("a list that arrives for a chat no longer open is dropped; a chat whose messages load says so", async (t) => {
    const alpha = await makeChat(fixture, "Late Alpha", 4);
    const bravo = await makeChat(fixture, "Late Bravo", 2);
    const charlie = await makeChat(fixture, "Late Charlie", 2);
    const page = await open(t, charlie);
    await assertShowsChat(page, charlie, "the chat opened first");
    const held = holdCall(fixture, "chat_db_get_messages", forChat(alpha));
    try {
      await clickChat(page, alpha);
      await held.reached();
      await assertLoading(page, "a chat whose messages load");
      await assertNoViolations(page, "a chat whose messages load");
      await clickChat(page, bravo);
      await assertShowsChat(page, bravo, "the chat clicked while the other one loaded");
      const late = page.waitForResponse((r) => r.url().endsWith("/__ipc/chat_db_get_messages") && r.request().postDataJSON()?.sessionUuid === alpha.id);
      held.release();
      await (await late).finished();
    } finally {
      held.release();
    }
    await pageSettled(page, fixture.relay);
    assert.equal(await page.locator("main").getAttribute("data-messages"), "loaded", "the open chat's messages are loaded");
    assert.deepEqual(await shownMessageIds(page), bravo.messageIds, "the late list of the chat left is not shown");
    await assertShowsChat(page, bravo, "after the late list arrived");
    await assertNoViolations(page, "the chat opened after another one loaded");
  });

  test("Send waits while the open chat's messages load; the message then follows the chat's last one", async (t) => {
    const alpha = await makeChat(fixture, "Loading Alpha", 4);
    const bravo = await makeChat(fixture, "Loading Bravo", 2);
    const page = await open(t, bravo);
    await assertShowsChat(page, bravo, "the chat opened first");
    const inserts = called("chat_db_insert_message").length;
    const held = holdCall(fixture, "chat_db_get_messages", forChat(alpha));
    try {
      await clickChat(page, alpha);
      await held.reached();
      await field(page).fill("Asked while loading");
      assert.equal(await sendButton(page).isDisabled(), true, "Send is disabled while the chat's messages load");
      await field(page).press("Enter");
      await pageSettled(page, fixture.relay);
      assert.equal(called("chat_db_insert_message").length, inserts, "nothing is stored while the chat's messages are unknown");
    } finally {
      held.release();
    }
    await assertShowsChat(page, alpha, "the chat once its messages came");
    assert.equal(await field(page).inputValue(), "Asked while loading", "the draft waited in the field");
    await field(page).press("Enter");
    await replyAfter(page, "Asked while loading").waitFor({ timeout: replyLimitMs });
    const messages = await stored(alpha);
    const asked = messages.filter((m) => m.text === "Asked while loading");
    assert.equal(asked.length, 1, "the message is stored once");
    assert.equal(asked[0].parentMessageUuid, alpha.messageIds.at(-1), "the message follows the chat's last message");
    assert.deepEqual(messages.filter((m) => !m.parentMessageUuid).map((m) => m.messageUuid), [alpha.messageIds[0]], "the chat has one first message");
  });

  test("a page opened at a chat while the chat list is read says it is loading, and Send waits for the list", async (t) => {
    const alpha = await makeChat(fixture, "Listing Alpha", 2);
    const writes = () => called("chat_db_insert_message").length + called("chat_db_create_session").length;
    const before = writes();
    const held = holdCall(fixture, "chat_db_list_sessions_with_preview");
    let page;
    try {
      page = await open(t, alpha, { until: "main[data-gate=ready]" });
      await held.reached();
      await assertLoading(page, "a page whose chat list is read");
      await field(page).fill("Asked before the list");
      assert.equal(await sendButton(page).isDisabled(), true, "Send is disabled while the chat list is read");
      await field(page).press("Enter");
      await pageSettled(page, fixture.relay);
      assert.equal(writes(), before, "no chat is made and nothing is stored before the list is known");
    } finally {
      held.release();
    }
    await assertShowsChat(page, alpha, "the chat the address names, once the list came");
    assert.equal(await field(page).inputValue(), "Asked before the list", "the draft waited in the field");
  });

  test("a message still being stored when another chat opens stays in its own chat", async (t) => {
    const alpha = await makeChat(fixture, "Storing Alpha", 2);
    const bravo = await makeChat(fixture, "Storing Bravo", 2);
    const page = await open(t, alpha);
    await assertShowsChat(page, alpha, "the chat written in");
    const held = holdCall(fixture, "chat_db_insert_message");
    try {
      await send(page, "Sent in Alpha");
      await held.reached();
      await clickChat(page, bravo);
      await assertShowsChat(page, bravo, "the chat opened while the message was stored");
    } finally {
      held.release();
    }
    await quiet(page);
    const dialog = page.getByRole("dialog");
    assert.equal(await dialog.count(), 0, `no dialog: ${(await dialog.allInnerTexts()).join(" / ")}`);
    await assertShowsChat(page, bravo, "after the message was stored");
    assert.equal(await page.getByText("Welcome", { exact: true }).count(), 0);
    // In Alpha: the message after its last one, and its reply (if the turn was not abandoned).
    const inAlpha = await stored(alpha);
    const sent = inAlpha.find((m) => m.text === "Sent in Alpha");
    assert.equal(sent?.parentMessageUuid, alpha.messageIds.at(-1), "the message follows its chat's last message");
    const replies = inAlpha.filter((m) => m.parentMessageUuid === sent.messageUuid);
    assert.ok(replies.length <= 1 && replies.every((m) => m.sender === "assistant"), JSON.stringify(replies));
    assert.equal(inAlpha.length, alpha.messageIds.length + 1 + replies.length, "nothing else is stored in Alpha");
    assert.deepEqual((await stored(bravo)).map((m) => m.messageUuid), bravo.messageIds, "nothing is stored in Bravo");
    // Back in Alpha: the message, and its reply or (for a reply not asked for) Retry.
    await clickChat(page, alpha);
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.locator(`article[data-message-id="${sent.messageUuid}"]`).waitFor();
    if (replies.length === 1) await page.locator(`article[data-message-id="${replies[0].messageUuid}"]`).waitFor();
    else await page.locator(`article[data-message-id="interrupted-placeholder-${sent.messageUuid}"]`).getByRole("button", { name: "Retry" }).waitFor();
  });

  test("a stopped reply still being saved when another chat opens is saved in its own chat, and Send waits for it", async (t) => {
    const alpha = await makeChat(fixture, "Stopped Alpha", 2);
    const bravo = await makeChat(fixture, "Stopped Bravo", 2);
    const page = await open(t, alpha);
    await assertShowsChat(page, alpha, "the chat written in");
    // The generation's answer waits, so that the reply is still running when Stop is pressed.
    const generation = holdCall(fixture, "llm_generate_chat_stream");
    const saving = holdCall(fixture, "chat_db_finish_reply");
    try {
      await send(page, "Asked in Alpha");
      await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0);
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await saving.reached();
      await clickChat(page, bravo);
      await assertShowsChat(page, bravo, "the chat opened while the stopped reply was saved");
      await field(page).fill("Asked in Bravo");
      assert.equal(await sendButton(page).isDisabled(), true, "Send is disabled while the stopped reply is saved");
      const inserts = called("chat_db_insert_message").length;
      await field(page).press("Enter");
      await pageSettled(page, fixture.relay);
      assert.equal(called("chat_db_insert_message").length, inserts, "Enter sends nothing meanwhile");
    } finally {
      saving.release();
      generation.release();
    }
    await quiet(page);
    await assertShowsChat(page, bravo, "after the stopped reply was saved");
    const inAlpha = await stored(alpha);
    const asked = inAlpha.find((m) => m.text === "Asked in Alpha");
    const reply = inAlpha.find((m) => m.parentMessageUuid === asked?.messageUuid);
    assert.ok(reply?.sender === "assistant" && reply.text.trim().length > 0, `the stopped reply is saved in Alpha: ${JSON.stringify(reply)}`);
    assert.deepEqual((await stored(bravo)).map((m) => m.messageUuid), bravo.messageIds, "nothing is stored in Bravo");
    // Now Send goes, after Bravo's last message.
    assert.equal(await field(page).inputValue(), "Asked in Bravo");
    await field(page).press("Enter");
    await replyAfter(page, "Asked in Bravo").waitFor({ timeout: replyLimitMs });
    const inBravo = await stored(bravo);
    assert.equal(inBravo.find((m) => m.text === "Asked in Bravo")?.parentMessageUuid, bravo.messageIds.at(-1));
    assert.equal(await page.locator(`article[data-message-id="${reply.messageUuid}"]`).count(), 0, "Alpha's reply is not shown in Bravo");
  });

  test("Back, then the same chat again within a second: the address follows the page, and a focus changes nothing", async (t) => {
    const alpha = await makeChat(fixture, "Again Alpha", 2);
    const bravo = await makeChat(fixture, "Again Bravo", 2);
    const page = await open(t, bravo, { clock: true });
    await clickChat(page, alpha);
    await assertShowsChat(page, alpha, "the first chat");
    // The page's time stands still from here: however slowly the steps below run, for the page
    // they come within one second.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2000);
    await clickChat(page, bravo);
    await assertShowsChat(page, bravo, "the second chat clicked");
    await page.goBack();
    await assertShowsChat(page, alpha, "back");
    await clickChat(page, bravo);
    await assertShowsChat(page, bravo, "the second chat clicked again");
    await page.clock.resume();
    // A focus refreshes the chat list; it has been applied once a title changed meanwhile shows.
    await backendCall(fixture, "chat_db_update_session_title", { sessionUuid: alpha.id, title: "Again Alpha renamed" });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByRole("navigation", { name: "Chats" }).locator(`li[data-session-id="${alpha.id}"]`).getByText("Again Alpha renamed").waitFor();
    await assertShowsChat(page, bravo, "after a focus");
    await page.reload();
    await assertShowsChat(page, bravo, "after a reload");
  });

  test("Back and Forward from a new chat and quickly over several entries: the page follows the address; New Chat replaces its entry", async (t) => {
    const walk = [];
    for (const name of ["Delta", "Echo", "Foxtrot", "Golf"]) walk.push(await makeChat(fixture, `Walk ${name}`, 2));
    const papa = await makeChat(fixture, "Walk Papa", 2);
    const quebec = await makeChat(fixture, "Walk Quebec", 2);
    const page = await open(t, quebec);
    await assertShowsChat(page, quebec, "the chat opened first");
    await clickChat(page, papa);
    await assertShowsChat(page, papa, "the chat clicked");
    const historyLength = () => page.evaluate(() => history.length);
    const entries = await historyLength();
    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    await assertNewChat(page, "New Chat");
    assert.equal(await historyLength(), entries, "New Chat takes the place of the chat's entry");
    await page.goBack();
    await assertShowsChat(page, quebec, "back from the new chat");
    await page.goForward();
    await assertNewChat(page, "forward to the new chat's entry");

    // From the new chat, four chats one click each; then back and forth without waiting for the
    // page in between.
    for (const chat of walk) {
      await clickChat(page, chat);
      await assertShowsChat(page, chat, `${chat.title} clicked`);
    }
    const [d, , f] = walk;
    for (let i = 0; i < 3; i++) await page.goBack({ waitUntil: "commit" });
    await assertShowsChat(page, d, "back three times quickly");
    for (let i = 0; i < 2; i++) await page.goForward({ waitUntil: "commit" });
    await assertShowsChat(page, f, "forward twice quickly");
    for (let i = 0; i < 3; i++) await page.goBack({ waitUntil: "commit" });
    await assertNewChat(page, "back three times quickly to the new chat");
  });

  test("Back during a reply abandons it; Back during an edit with a picture drops both", async (t) => {
    const png = join(fixture.home, "Edited.png");
    await promisify(execFile)("convert", ["-size", "40x30", "xc:#2060a0", `png:${png}`]);
    const romeo = await makeChat(fixture, "Back Romeo", 2);
    const sierra = await makeChat(fixture, "Back Sierra", 2);
    const tango = await makeChat(fixture, "Back Tango", 2);
    const uniform = await makeChat(fixture, "Back Uniform", 2);
    const page = await open(t, sierra);
    await clickChat(page, romeo);
    await assertShowsChat(page, romeo, "the chat written in");
    const generation = holdCall(fixture, "llm_generate_chat_stream");
    try {
      await send(page, "Asked in Romeo");
      // Streaming: the turn is past its start (which cancels any earlier generation).
      await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0);
      const cancels = called("llm_cancel").length;
      await page.goBack();
      await assertShowsChat(page, sierra, "back during a reply");
      await page.getByRole("button", { name: "Stop", exact: true }).waitFor({ state: "detached" });
      await waitFor(() => called("llm_cancel").length > cancels, "the reply's generation to be cancelled");
    } finally {
      generation.release();
    }
    await quiet(page);
    await assertShowsChat(page, sierra, "once the abandoned reply ended");
    const inRomeo = await stored(romeo);
    assert.deepEqual(inRomeo.map((m) => m.text).slice(romeo.messageIds.length), ["Asked in Romeo"], "the abandoned reply is not saved");

    await clickChat(page, tango);
    await clickChat(page, uniform);
    await assertShowsChat(page, uniform, "the chat edited in");
    await page.locator(`article[data-message-id="${uniform.messageIds[0]}"]`).getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("editing-banner").waitFor();
    fixture.relay.fileDrag("drop", [png]);
    await page.getByTestId("pending-image").locator("img").waitFor();
    await page.goBack();
    await assertShowsChat(page, tango, "back during an edit");
    assert.equal(await page.getByTestId("editing-banner").count(), 0, "the edit ended");
    assert.equal(await page.getByTestId("pending-image").count(), 0, "the picture went with the edit");
    assert.equal(await field(page).inputValue(), "", "the edited text went with the edit");
  });

  test("leaving during the pause after a reply's last words keeps the whole reply in its chat", async (t) => {
    const alpha = await makeChat(fixture, "Outro Alpha", 2);
    const bravo = await makeChat(fixture, "Outro Bravo", 2);
    const page = await open(t, alpha, { clock: true });
    await assertShowsChat(page, alpha, "the chat written in");
    // The words the model sent, by generation.
    const words = new Map();
    const unlisten = fixture.relay.backend.onEvent((event, payload) => {
      if (event !== "llm-event" || payload?.type !== "text") return;
      words.set(payload.job_id, [...(words.get(payload.job_id) ?? []), payload.text]);
    });
    const saves = called("chat_db_finish_reply").length;
    // The reply's generation (a prepared conversation's; a title's has no preparation token).
    const replyGeneration = (args) => typeof args?.preparationToken === "string";
    const generation = holdCall(fixture, "llm_generate_chat_stream", replyGeneration);
    let job;
    try {
      await send(page, "Asked before leaving");
      await generation.reached();
      job = called("llm_generate_chat_stream").filter((c) => replyGeneration(c.args)).at(-1).answer.ok?.job_id;
      // The model has finished. From here the page's timers stand still, so the pause after the
      // last words lasts until the clock runs again.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2000);
      const answered = page.waitForResponse((r) => r.url().endsWith("/__ipc/llm_generate_chat_stream"));
      generation.release();
      await (await answered).finished();
    } finally {
      generation.release();
      unlisten();
    }
    await pageSettled(page, fixture.relay);
    assert.equal(called("chat_db_finish_reply").length, saves, "the reply is not saved before its pause ends");
    await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
    await clickChat(page, bravo);
    await assertShowsChat(page, bravo, "the chat opened during the pause");
    await page.clock.resume();
    await quiet(page);
    await assertShowsChat(page, bravo, "once the reply was saved");
    const inAlpha = await stored(alpha);
    const asked = inAlpha.find((m) => m.text === "Asked before leaving");
    const reply = inAlpha.find((m) => m.parentMessageUuid === asked?.messageUuid);
    const sent = words.get(job) ?? [];
    assert.ok(sent.length > 0, `the words of generation ${job}`);
    assert.equal(reply?.text, sent.join(""), "the whole reply is saved in its chat");
    await clickChat(page, alpha);
    await page.locator(`article[data-message-id="${reply.messageUuid}"]`).waitFor();
    assert.equal(await page.getByText("Response was interrupted").count(), 0);
  });

  test("leaving a chat during an edit empties the field and sends nothing to the next chat", async (t) => {
    const victor = await makeChat(fixture, "Edit Victor", 2);
    const whiskey = await makeChat(fixture, "Edit Whiskey", 2);
    const page = await open(t, victor);
    await assertShowsChat(page, victor, "the chat edited in");
    await page.locator(`article[data-message-id="${victor.messageIds[0]}"]`).getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("editing-banner").waitFor();
    assert.equal(await field(page).inputValue(), "Edit Victor question 0");
    await clickChat(page, whiskey);
    await assertShowsChat(page, whiskey, "the chat opened during the edit");
    assert.equal(await page.getByTestId("editing-banner").count(), 0, "the edit ended");
    assert.equal(await field(page).inputValue(), "", "the edited text went with the edit");
    const inserts = called("chat_db_insert_message").length;
    await field(page).press("Enter");
    await pageSettled(page, fixture.relay);
    assert.equal(called("chat_db_insert_message").length, inserts, "nothing is sent");
    assert.deepEqual((await stored(whiskey)).map((m) => m.messageUuid), whiskey.messageIds);
  });

  test("a chat longer than the screen opens at its newest message, by a click and by a reload", async (t) => {
    const long = await makeChat(fixture, "Long chat", 40);
    const short = await makeChat(fixture, "Short chat", 2);
    const page = await open(t, short);
    await assertShowsChat(page, short, "the chat opened first");
    // At the end of the list once it has settled and drawn its frames.
    const assertAtEnd = async (what) => {
      await pageSettled(page, fixture.relay);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const list = await page.getByTestId("message-list").evaluate((el) => ({ top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight }));
      assert.ok(list.height > 2 * list.client, `${what}: the chat is longer than the screen: ${JSON.stringify(list)}`);
      assert.ok(list.height - list.client - list.top <= 8, `${what}: the list is at its end: ${JSON.stringify(list)}`);
    };
    await clickChat(page, long);
    await assertShowsChat(page, long, "the long chat clicked");
    await assertAtEnd("opened by a click");
    await page.reload();
    await page.locator(readyToSend).waitFor();
    await assertShowsChat(page, long, "the long chat reloaded");
    await assertAtEnd("opened by a reload");
  });
});
