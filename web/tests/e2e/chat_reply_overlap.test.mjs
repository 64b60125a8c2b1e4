// What a person does while a reply is being made or has just been stopped, against the real back
// end with the answers that decide the timing held: Retry right after Stop, the stopped reply
// while it is saved, Retry of a question with a picture, and another model chosen mid-reply.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, rm } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { backendCall, chooseModel, holdCall, makeChat, openChat, pageSettled, readyToSend, savedReply, useChatBackend, waitFor } from "./fixture.mjs";

const streamedText = (page) => page.evaluate(() => document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "");
const streamedSome = (page) => page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0);
const interrupted = (page) => page.getByText("Response was interrupted");
const messagesOf = (fixture, sessionUuid) => backendCall(fixture, "chat_db_get_messages", { sessionUuid });
const sessionOf = (page) => new URL(page.url()).searchParams.get("session");
// Generations the back end has answered (the relay notes a call once it is answered).
const generations = (fixture) => fixture.relay.calls.filter((c) => c.cmd === "llm_generate_chat_stream");
// Holds the answers of the chat turns' generations (a chat title's, which a turn waits for when it
// starts, goes on).
const holdTurnGenerations = (fixture) => holdCall(fixture, "llm_generate_chat_stream", (args) => typeof args.preparationToken === "string");

// The first model after the default (not downloaded here).
const otherModel = (options) => options.nth(1);
const defaultModel = (options) => options.filter({ hasText: /\(Default\)$/ });

describe("a reply in progress", () => {
  let fixture;
  let browser;
  // The looping model writes until its budget ends: a reply long enough to act on.
  useChatBackend({ shellMode: true, modelKind: "looping-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("Stop, then Retry at once while the cancel's answer is late: the Retry runs once the stop has ended; the stopped reply shows alone while it is saved", async () => {
    const page = await openChat(browser.context, fixture, { contextLength: "4000" });
    const field = page.getByRole("textbox", { name: "Message" });
    const stop = page.getByRole("button", { name: "Stop" });
    const streamed = page.locator('article[data-message-id="__streaming__"]');

    // The generations' answers are held until Stop, so that a fast model's reply is still being
    // made when Stop is pressed.
    const generating = () => holdTurnGenerations(fixture);

    // The stopped reply's save is held: the view shows the stopped text alone, not as interrupted.
    await field.fill("Tell a long story");
    let generation = generating();
    await field.press("Enter");
    await streamedSome(page);
    const saving = holdCall(fixture, "chat_db_finish_reply");
    try {
      await stop.click();
      await saving.reached();
      await page.getByRole("button", { name: "Send message" }).waitFor();
      assert.equal(await streamed.count(), 1, "the stopped text is shown while it is saved");
      assert.ok((await streamedText(page)).trim().length > 0);
      assert.equal(await interrupted(page).count(), 0, "no Response was interrupted above the stopped text");
      assert.equal(await streamed.locator(".markdown-streaming").count(), 0, "the stopped text has no cursor");
      assert.equal(await streamed.getByRole("img", { name: "Generating reply" }).count(), 0, "the stopped text has no dots");
    } finally {
      saving.release();
      generation.release();
    }
    await page.locator(savedReply).getByRole("button", { name: "Retry" }).waitFor();
    assert.equal(await interrupted(page).count(), 0);

    // The next Stop's cancel is answered late; Retry is pressed as soon as the stopped reply shows.
    await page.locator(readyToSend).waitFor();
    await field.fill("Another long story");
    // The send is off until the stop has ended (its cancel may answer after the saved reply
    // shows), and Enter then does nothing: as a person would, wait for Send to be on.
    await page.getByRole("button", { name: "Send message", disabled: false }).waitFor();
    generation = generating();
    await field.press("Enter");
    await streamedSome(page);
    const cancel = holdCall(fixture, "llm_cancel", (args) => args.jobId > 0);
    const stoppedReply = page.locator(savedReply).nth(1);
    try {
      await stop.click();
      await cancel.reached();
      generation.release();
      await stoppedReply.getByRole("button", { name: "Retry" }).click();
      await pageSettled(page, fixture.relay);
      assert.equal(await page.getByRole("dialog").count(), 0, "no dialog while the stop ends");
      assert.equal(await streamed.count(), 0, "the Retry waits for the stop");
    } finally {
      cancel.release();
      generation.release();
    }
    // The Retry runs: a second reply of the question streams; it is stopped if still running.
    await streamed.waitFor();
    await streamedSome(page);
    assert.equal(await page.getByText("Already generating").count(), 0);
    await page.evaluate(() => document.querySelector("button[aria-label=Stop]")?.click());
    await page.getByRole("button", { name: "Send message" }).waitFor();
    const repliesOf = async (text) => {
      const stored = await messagesOf(fixture, sessionOf(page));
      const question = stored.find((m) => m.text === text);
      return stored.filter((m) => m.parentMessageUuid === question.messageUuid);
    };
    await waitFor(async () => (await repliesOf("Another long story")).length === 2, "the retried reply stored beside the stopped one");
    await page.close();
  });

  test("Retry of a question with a picture asks it with that picture; a projector that cannot be read is said in words", async () => {
    const png = join(fixture.home, "receipt.png");
    await promisify(execFile)("convert", ["-size", "64x48", "xc:#20a040", `png:${png}`]);
    const page = await openChat(browser.context, fixture, { contextLength: "4000" });
    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").waitFor();
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("What is the total on this receipt?");
    const before = generations(fixture).length;
    await field.press("Enter");

    // The fixture's projector is a stand-in the engine cannot read.
    const dialog = page.getByRole("dialog", { name: "Generation failed" });
    await dialog.waitFor();
    const shown = await dialog.innerText();
    assert.match(shown, /The model's picture reader couldn't be loaded, so pictures can't be answered now; its file may be damaged\. Questions without a picture still work\. \(Failed to initialize mmproj: /, shown);
    await dialog.getByRole("button").last().click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(generations(fixture).length, before + 1);
    assert.equal(generations(fixture).at(-1).args.request.image_paths?.length, 1, "the first send carries the picture");

    // Retry on the question asks it as it was asked: the same picture, the same note.
    await interrupted(page).waitFor();
    await page.locator('article[data-message-id^="interrupted-placeholder-"]').getByRole("button", { name: "Retry" }).click();
    await waitFor(() => generations(fixture).length === before + 2, "the Retry's generation answered");
    const { request } = generations(fixture).at(-1).args;
    assert.equal(request.image_paths?.length, 1, `the Retry carries the picture: ${JSON.stringify(request.image_paths)}`);
    assert.match(request.image_paths[0], /avno_llmchat_inference_images\/[^/]+\.jpg$/);
    assert.deepEqual(request.messages.at(-1), { role: "user", content: "What is the total on this receipt?\n\n[1 image attachment provided]\n<__media__>" });
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /The model's picture reader couldn't be loaded/);
    await dialog.getByRole("button").last().click();
    await page.close();
  });

  test("Retry of a question with two pictures when one copy cannot be written: the question is not asked, and the other copy is removed", async () => {
    const pngs = [join(fixture.home, "left.png"), join(fixture.home, "right.png")];
    await promisify(execFile)("convert", ["-size", "64x48", "xc:#c03020", `png:${pngs[0]}`]);
    await promisify(execFile)("convert", ["-size", "48x64", "xc:#2030c0", `png:${pngs[1]}`]);
    const chat = await makeChat(fixture, "Two pictures", 0);
    const page = await openChat(browser.context, fixture, { contextLength: "4000", session: chat.id });
    fixture.relay.queueDialogAnswer(pngs);
    await page.getByRole("button", { name: "Add photos" }).click();
    await waitFor(async () => (await page.getByTestId("pending-image").count()) === 2, "two pending pictures");
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("Which of these is red?");
    await field.press("Enter");
    // The fixture's projector is a stand-in the engine cannot read: the first send fails.
    const failed = page.getByRole("dialog", { name: "Generation failed" });
    await failed.waitFor();
    await failed.getByRole("button").last().click();
    await failed.waitFor({ state: "detached" });
    await interrupted(page).waitFor();
    const copies = join(fixture.home, "run", "io.orvi.avno", "open-documents", "avno_llmchat_inference_images");
    await waitFor(async () => (await readdir(copies)).length === 0, "the first send's copies removed");

    // The second picture's copy cannot be written: its name is taken by a folder.
    const question = (await messagesOf(fixture, sessionOf(page))).find((m) => m.text === "Which of these is red?");
    assert.equal(question.attachments.length, 2);
    const blocked = `${question.attachments[1].id}.jpg`;
    await mkdir(join(copies, blocked));
    const before = generations(fixture).length;
    await page.locator('article[data-message-id^="interrupted-placeholder-"]').getByRole("button", { name: "Retry" }).click();
    const dialog = page.getByRole("dialog", { name: "Retry failed" });
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /The pictures of this question could not be read, so it was not asked again\./);
    assert.deepEqual(await readdir(copies), [blocked], "the copy that was written is removed");
    assert.equal(generations(fixture).length, before, "nothing was asked");
    await dialog.getByRole("button").last().click();
    await rm(join(copies, blocked), { recursive: true });
    await page.close();
  });

  test("another model chosen while a reply streams: the reply and its Stop stay in view; the download card comes once the reply has ended", async () => {
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    const page = await openChat(browser.context, fixture, { contextLength: "4000" });
    const field = page.getByRole("textbox", { name: "Message" });
    const stop = page.getByRole("button", { name: "Stop" });
    const streamed = page.locator('article[data-message-id="__streaming__"]');
    const card = page.getByText("Download to begin using the Chat");
    // The generation's answer is held: the reply is still being made when the settings are saved.
    const generation = holdTurnGenerations(fixture);
    try {
      await field.fill("Tell a long story while the model changes");
      await field.press("Enter");
      await streamedSome(page);
      await chooseModel(page, otherModel);
      // A check of the new settings would have been scheduled for the page's idle time; the
      // page's own idle callbacks come in the order they were asked for.
      await page.locator("main:not([data-gate=ready])").waitFor();
      await page.evaluate(() => new Promise((done) => requestIdleCallback(() => requestIdleCallback(done))));
      await pageSettled(page, fixture.relay);
      assert.equal(await card.count(), 0, "no download card while the reply is made");
      assert.equal(await streamed.count(), 1, "the growing reply stays in view");
      assert.ok(await stop.isVisible(), "its Stop stays in view");

      // Stopped, the reply is kept; then the new model's card takes the view.
      const text = (await streamedText(page)).trim();
      await stop.click();
      await card.waitFor();
      const stored = await messagesOf(fixture, sessionOf(page));
      const question = stored.find((m) => m.text === "Tell a long story while the model changes");
      const reply = stored.find((m) => m.parentMessageUuid === question.messageUuid);
      assert.ok(reply && reply.sender === "assistant" && reply.text.trim().length >= text.length, JSON.stringify(reply));
    } finally {
      generation.release();
    }
    await page.close();
  });

  test("another model chosen while the stopped reply is saved: no download card until the save has ended", async () => {
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    const page = await openChat(browser.context, fixture, { contextLength: "4000" });
    const field = page.getByRole("textbox", { name: "Message" });
    const card = page.getByText("Download to begin using the Chat");
    const streamed = page.locator('article[data-message-id="__streaming__"]');
    const generation = holdTurnGenerations(fixture);
    const saving = holdCall(fixture, "chat_db_finish_reply");
    try {
      await field.fill("Tell a long story to be cut short");
      await field.press("Enter");
      await streamedSome(page);
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      await saving.reached();
      await chooseModel(page, otherModel);
      await page.locator("main:not([data-gate=ready])").waitFor();
      await page.evaluate(() => new Promise((done) => requestIdleCallback(() => requestIdleCallback(done))));
      await pageSettled(page, fixture.relay);
      assert.equal(await card.count(), 0, "no download card while the stopped reply is saved");
      assert.equal(await streamed.count(), 1, "the stopped text stays in view while it is saved");
    } finally {
      saving.release();
      generation.release();
    }
    await card.waitFor();
    await page.close();
  });

  test("a second change of the model during the reply is taken like the first: the installed one chosen back, no card when the reply ends", async () => {
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    const page = await openChat(browser.context, fixture, { contextLength: "4000" });
    const field = page.getByRole("textbox", { name: "Message" });
    const generation = holdTurnGenerations(fixture);
    try {
      await field.fill("Tell a long story while the model changes twice");
      await field.press("Enter");
      await streamedSome(page);
      await chooseModel(page, otherModel);
      await page.locator("main:not([data-gate=ready])").waitFor();
      await chooseModel(page, defaultModel);
      await page.getByRole("button", { name: "Stop", exact: true }).click();
    } finally {
      generation.release();
    }
    await page.locator(readyToSend).waitFor();
    assert.equal(await page.getByText("Download to begin using the Chat").count(), 0);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("avno.modelSettings"))), { modelId: "", contextLength: "4000" });
    await page.close();
  });
});
