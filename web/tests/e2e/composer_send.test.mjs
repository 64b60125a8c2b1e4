// What the composer keeps across a send, in shell mode against the real back end: the text of a
// send that failed and what was typed meanwhile, a picture dropped while a message was being
// stored, and the draft of an Enter pressed during a reply, which says "Already generating";
// the good picture of a pick with a broken one goes with the message; while the model is only
// loaded the field says so.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { assertNoViolations } from "./axe.mjs";
import { replyLimitMs } from "./browser.mjs";
import { endTurn } from "./end_turn.mjs";
import { holdCall, openChat as openReadyChat, readyToSend, savedReply, useChatBackend } from "./fixture.mjs";

describe("the composer across a send", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true }, (f, b) => {
    fixture = f;
    browser = b;
  });

  async function openChat() {
    const page = await openReadyChat(browser.context, fixture, { contextLength: "1200" });
    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    return page;
  }

  test("a failed send gives its text back and keeps what was typed meanwhile", async () => {
    const page = await openChat();
    const field = page.getByRole("textbox", { name: "Message" });
    fixture.relay.failAnswers("chat_db_insert_message", { name: "io", message: "The disk is full" });
    const held = holdCall(fixture, "chat_db_insert_message");
    try {
      await field.fill("The first question");
      await field.press("Enter");
      await held.reached();
      // The sent text left the field; the user goes on writing, and Send waits for the message.
      assert.equal(await field.inputValue(), "");
      await field.pressSequentially("typed meanwhile");
      assert.equal(await page.getByRole("button", { name: "Send message" }).isDisabled(), true);
    } finally {
      held.release();
      fixture.relay.failAnswers("chat_db_insert_message", null);
    }
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await dialog.getByRole("button").last().click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await field.inputValue(), "The first question\ntyped meanwhile");
    await page.close();
  });

  test("a picture dropped while a message is stored stays for the next message", async () => {
    const png = join(fixture.home, "Later.png");
    await promisify(execFile)("convert", ["-size", "40x30", "xc:#20a060", `png:${png}`]);
    const page = await openChat();
    const field = page.getByRole("textbox", { name: "Message" });
    const held = holdCall(fixture, "chat_db_insert_message");
    try {
      await field.fill("A question without a picture");
      await field.press("Enter");
      await held.reached();
      // "Add photos" waits for the message; a drop is taken meanwhile.
      assert.equal(await page.getByRole("button", { name: "Add photos" }).isDisabled(), true);
      fixture.relay.fileDrag("drop", [png]);
      await page.getByTestId("pending-image").locator("img").waitFor();
    } finally {
      held.release();
    }
    await page.locator("article[data-sender=self]", { hasText: "A question without a picture" }).waitFor();
    // The reply is let finish: a send right after Stop waits for the stopped reply to be saved.
    await page.locator(savedReply).first().waitFor({ timeout: replyLimitMs });
    await page.getByRole("button", { name: "Send message" }).waitFor();
    assert.equal(await page.getByTestId("pending-image").count(), 1);
    assert.equal(await page.getByTestId("pending-image").locator("img").getAttribute("alt"), "Later.jpg");

    // The next message carries it.
    const sessionUuid = new URL(page.url()).searchParams.get("session");
    await field.fill("Now with the picture");
    await field.press("Enter");
    await page.locator("article[data-sender=self]", { hasText: "Now with the picture" }).getByTestId("image-tile").waitFor();
    await endTurn(page);
    const stored = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok.filter((m) => m.sender === "self");
    assert.deepEqual(stored.map((m) => m.attachments.map((a) => a.name)), [[], ["Later.jpg"]]);
    await page.close();
  });

  test("a good picture picked with a broken one goes with the message, and the broken one is named", async (t) => {
    const good = join(fixture.home, "Harbour.jpg");
    await promisify(execFile)("convert", ["-size", "160x120", "-seed", "3", "plasma:", "-quality", "90", `jpg:${good}`]);
    const cut = join(fixture.home, "Harbour-cut.jpg");
    await writeFile(cut, (await readFile(good)).subarray(0, 3000));
    const page = await openChat();
    t.after(() => page.close());
    fixture.relay.queueDialogAnswer([cut, good]);
    await page.getByRole("button", { name: "Add photos" }).click();
    const dialog = page.getByRole("dialog", { name: "Image could not be attached" });
    await dialog.getByText("One of the selected images, \u201cHarbour-cut.jpg\u201d, could not be decoded.", { exact: false }).waitFor();
    await dialog.getByRole("button").last().click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("pending-image").locator("img").waitFor();
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("What is in the harbour?");
    await field.press("Enter");
    await page.locator("article[data-sender=self]", { hasText: "What is in the harbour?" }).getByTestId("image-tile").waitFor();
    await endTurn(page);
    const sessionUuid = new URL(page.url()).searchParams.get("session");
    const stored = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok.filter((m) => m.sender === "self");
    assert.deepEqual(stored.map((m) => m.attachments.map((a) => a.name)), [["Harbour.jpg"]]);
  });

  test("while the model is only loaded, the field says Loading model..., not Downloading", async (t) => {
    // The model's load at the page's start waits until the field was read.
    const loading = holdCall(fixture, "llm_load_model");
    let page;
    try {
      page = await openReadyChat(browser.context, fixture, { contextLength: "1200", until: "main[data-gate=preloading]" });
      t.after(() => page.close());
      await loading.reached();
      const field = page.getByRole("textbox", { name: "Message" });
      assert.equal(await field.getAttribute("placeholder"), "Loading model...");
      assert.equal(await page.getByRole("button", { name: "Send message" }).isDisabled(), true);
    } finally {
      loading.release();
    }
    await page.locator(readyToSend).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Message" }).getAttribute("placeholder"), "Ask Avno");
  });

  test("Enter during a reply says Already generating and keeps the draft", async () => {
    const page = await openChat();
    const field = page.getByRole("textbox", { name: "Message" });
    // The reply stays generating until the test lets its generation answer.
    const held = holdCall(fixture, "llm_generate_chat_stream");
    try {
      await field.fill("Tell me a story");
      await field.press("Enter");
      await page.getByRole("button", { name: "Stop" }).waitFor();
      await field.fill("And another one");
      await field.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Already generating" });
      await dialog.getByText("Please wait for the current response to finish.").waitFor();
      await assertNoViolations(page, "the Already generating dialog");
      await dialog.getByRole("button").last().click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await field.inputValue(), "And another one");
      assert.equal(await page.locator("article[data-sender=self]").count(), 1);
    } finally {
      held.release();
    }
    await endTurn(page);
    await page.close();
  });
});
