// A reload the person asks for (F5 or Ctrl+R as the window hands it to the page, the logo) against
// the real back end: what a dialog holds that the person typed, or a changed edit of a sent
// message, is not dropped unasked; a dialog left as it opened is not asked about; and the reload
// waits, with the deciding answers held, for a stopped reply's save and for a question's store.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { addressSession, backendCall, holdCall, makeChat, openChat, openChatStore, pageSettled, readyToSend, useChatBackend } from "./fixture.mjs";

const question = (page) => page.getByRole("dialog", { name: "Reload and lose what you typed?" });
const messageField = (page) => page.getByRole("textbox", { name: "Message" });
// F5 as the window gives it: the page answers whether it takes the reload itself.
const pressF5 = (page) => page.evaluate(() => window.__avnoEmit?.("page-reload-asked", 0, null));
// A mark on the document: gone once the page was loaded again.
const markDocument = (page) => page.evaluate(() => (window.__notReloaded = true));
const stillSamePage = (page) => page.evaluate(() => window.__notReloaded === true);
const messagesOf = (fixture, sessionUuid) => backendCall(fixture, "chat_db_get_messages", { sessionUuid });
const streamedSome = (page) => page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0);
const interrupted = (page) => page.locator('article[data-message-id^="interrupted-placeholder-"]');

// An entry of the settings menu (the advanced ones are unlocked for these tests).
async function openSetting(page, entry) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: entry }).click();
}

describe("a reload asked for", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true, modelKind: "looping-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });
  // The logo pressed while an answer that decides the reload is held: no reload meanwhile.
  async function logoWaits(page, what) {
    await markDocument(page);
    await page.getByRole("button", { name: "avno" }).click();
    await pageSettled(page, fixture.relay);
    assert.ok(await stillSamePage(page), what);
  }

  // Each dialog: how it opens, its name, the field typed in, and what would have been stored.
  const dialogs = [
    {
      name: "Rename chat",
      open: async (page, chat) => {
        const entry = page.getByRole("navigation", { name: "Chats" }).locator(`li[data-session-id="${chat.id}"]`);
        await entry.hover();
        await entry.getByRole("button", { name: "Rename chat" }).click();
      },
      field: (dialog) => dialog.getByRole("textbox", { name: "Chat name" }),
      typed: "Landlord letters",
      stored: async (chat) => (await backendCall(fixture, "chat_db_list_sessions")).some((s) => s.sessionUuid === chat.id && s.title !== chat.title),
    },
    {
      name: "System Prompt",
      open: (page) => openSetting(page, "System prompt"),
      field: (dialog) => dialog.getByRole("textbox", { name: "Prompt text" }),
      typed: "You answer in short sentences. You never use lists.",
      stored: async (_chat, page) => (await page.evaluate(() => localStorage.getItem("avno.systemPrompt"))) !== null,
    },
    {
      name: "Model Settings",
      open: (page) => openSetting(page, "Model settings"),
      field: (dialog) => dialog.getByRole("textbox", { name: "Context length" }),
      typed: "8000",
      // (Each page load of these tests sets the stored length itself.)
    },
    {
      name: "Add a task",
      open: async (page) => {
        await page.getByRole("button", { name: "To Do", exact: true }).click();
        await page.getByRole("dialog", { name: "To Do" }).getByRole("button", { name: "Add a task" }).click();
      },
      field: (dialog) => dialog.getByRole("textbox", { name: "Task name" }),
      typed: "Renew the passport",
      stored: async () => (await backendCall(fixture, "todo_list")).length > 0,
    },
  ];

  test("F5 while a dialog holds what the person typed asks first, in words: Keep editing keeps it, Reload anyway reloads; a dialog as it opened is not asked about", async (t) => {
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    await openChatStore(fixture, browser);
    const chat = await makeChat(fixture, "Letters");
    const page = await openChat(browser.context, fixture, { contextLength: "4000", session: chat.id });
    t.after(() => page.close());
    await messageField(page).fill("A draft beside the dialogs");
    for (const { name, open, field, typed, stored } of dialogs) {
      await open(page, chat);
      const dialog = page.getByRole("dialog", { name, exact: true });
      await field(dialog).waitFor();
      // Opened and left as it was (the chat's name, the stored prompt, an empty task): F5 reloads.
      await markDocument(page);
      const loaded = page.waitForEvent("load");
      assert.equal(await pressF5(page), true, `${name}: the page takes F5`);
      await loaded;
      await page.locator(readyToSend).waitFor();
      assert.equal(await messageField(page).inputValue(), "A draft beside the dialogs", `${name}: the draft after the reload`);

      // Typed in: F5 asks, and the question names the dialog.
      await open(page, chat);
      await field(dialog).fill(typed);
      await markDocument(page);
      await pressF5(page);
      await question(page).waitFor();
      assert.equal(
        await question(page).getByText(/has not been saved/).innerText(),
        `What you typed in "${name}" has not been saved, and a reload would lose it.`,
      );
      if (name === "Rename chat") await assertNoViolations(page, "the question before a reload");
      // From the keyboard: the first Tab reaches Keep editing; Escape is the same.
      const keep = question(page).getByRole("button", { name: "Keep editing" });
      const reload = question(page).getByRole("button", { name: "Reload anyway" });
      await page.keyboard.press("Tab");
      assert.ok(await keep.evaluate((el) => el === document.activeElement), `${name}: Keep editing comes first`);
      await page.keyboard.press(name === "System Prompt" ? "Escape" : "Enter");
      await question(page).waitFor({ state: "detached" });
      assert.equal(await field(dialog).inputValue(), typed, `${name}: the text kept`);
      await page.waitForFunction((el) => el === document.activeElement, await field(dialog).elementHandle());
      await pageSettled(page, fixture.relay);
      assert.ok(await stillSamePage(page), `${name}: Keep editing did not reload`);

      // Asked again: Reload anyway, from the keyboard, reloads; nothing of the dialog was stored.
      await pressF5(page);
      await question(page).waitFor();
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.ok(await reload.evaluate((el) => el === document.activeElement), `${name}: Reload anyway comes second`);
      const reloaded = page.waitForEvent("load");
      await page.keyboard.press("Enter");
      await reloaded;
      await page.locator(readyToSend).waitFor();
      if (stored) assert.equal(await stored(chat, page), false, `${name}: nothing stored`);
      assert.equal(await messageField(page).inputValue(), "A draft beside the dialogs");
    }
  });

  test("F5 during an edit of a sent message asks once its text was changed; an unchanged edit reloads to the draft set aside", async (t) => {
    await openChatStore(fixture, browser);
    const chat = await makeChat(fixture, "Okapis", 2);
    const page = await openChat(browser.context, fixture, { contextLength: "4000", session: chat.id });
    t.after(() => page.close());
    await messageField(page).fill("Draft set aside for the edit");
    const edit = () => page.locator(`article[data-message-id="${chat.messageIds[0]}"]`).getByRole("button", { name: "Edit" }).click();

    await edit();
    await page.getByTestId("editing-banner").waitFor();
    assert.equal(await messageField(page).inputValue(), "Okapis question 0");
    let loaded = page.waitForEvent("load");
    await pressF5(page);
    await loaded;
    await page.locator(readyToSend).waitFor();
    assert.equal(await messageField(page).inputValue(), "Draft set aside for the edit");

    await edit();
    await page.getByTestId("editing-banner").waitFor();
    await messageField(page).fill("Second edit about okapis");
    await markDocument(page);
    await pressF5(page);
    await question(page).waitFor();
    assert.match(await question(page).innerText(), /Your changes to the message you are editing have not been sent, and a reload would lose them\./);
    await question(page).getByRole("button", { name: "Keep editing" }).click();
    await question(page).waitFor({ state: "detached" });
    assert.equal(await messageField(page).inputValue(), "Second edit about okapis");
    await page.getByTestId("editing-banner").waitFor();
    assert.ok(await stillSamePage(page));
    // The logo asks the same.
    await page.getByRole("button", { name: "avno" }).click();
    await question(page).waitFor();
    loaded = page.waitForEvent("load");
    await question(page).getByRole("button", { name: "Reload anyway" }).click();
    await loaded;
    await page.locator(readyToSend).waitFor();
    assert.equal(await messageField(page).inputValue(), "Draft set aside for the edit");
    assert.equal((await messagesOf(fixture, chat.id)).length, 2, "the edit was not sent");
  });

  test("the logo while an earlier Stop's reply is still being saved waits for the save, and the page loaded again shows the reply", async (t) => {
    await openChatStore(fixture, browser);
    const chat = await makeChat(fixture, "Stopped story", 0);
    const page = await openChat(browser.context, fixture, { contextLength: "4000", session: chat.id });
    t.after(() => page.close());
    // The generation is held until Stop, so that the reply is still being made when it is pressed.
    const generation = holdCall(fixture, "llm_generate_chat_stream", (args) => typeof args.preparationToken === "string");
    const saving = holdCall(fixture, "chat_db_finish_reply");
    try {
      await messageField(page).fill("Tell a long story to be stopped");
      await messageField(page).press("Enter");
      await streamedSome(page);
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await saving.reached();
      await logoWaits(page, "the page waits for the stopped reply's save");
    } finally {
      saving.release();
      generation.release();
    }
    await page.waitForEvent("load");
    await page.locator(readyToSend).waitFor();
    const stored = await messagesOf(fixture, chat.id);
    const reply = stored.find((m) => m.sender === "assistant");
    assert.ok(reply && reply.text.trim().length > 0, JSON.stringify(stored));
    await page.locator(`article[data-message-id="${reply.messageUuid}"]`).waitFor();
    assert.equal(await interrupted(page).count(), 0, "no reply shows as interrupted");
  });

  test("the logo while the question is still being stored waits for it: the page loaded again shows it once", async (t) => {
    await openChatStore(fixture, browser);
    const chat = await makeChat(fixture, "Stored question", 0);
    const page = await openChat(browser.context, fixture, { contextLength: "4000", session: chat.id });
    t.after(() => page.close());
    const storing = holdCall(fixture, "chat_db_insert_message", (args) => args.input?.sender === "self");
    const text = "A question asked just before the reload";
    try {
      await messageField(page).fill(text);
      await messageField(page).press("Enter");
      await storing.reached();
      await logoWaits(page, "the page waits for the question's store");
    } finally {
      storing.release();
    }
    await page.waitForEvent("load");
    await page.locator(readyToSend).waitFor();
    assert.equal(addressSession(page), chat.id, "the page opens the question's chat");
    const stored = (await messagesOf(fixture, chat.id)).filter((m) => m.sender === "self");
    assert.deepEqual(stored.map((m) => m.text), [text]);
    await page.locator("article[data-sender=self]", { hasText: text }).waitFor();
    assert.equal(await page.locator("article[data-sender=self]").count(), 1, "the question shows once");
    assert.equal(await messageField(page).inputValue(), "", "nor does it wait in the field again");
  });
});
