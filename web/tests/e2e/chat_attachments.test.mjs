// Image attachments in shell mode against the real back end: a picked PNG becomes a small JPEG
// tile, is stored encrypted with the message, and the message and its tile survive a reload;
// an edited message brings its image back; images dropped onto the window attach too; pictures
// sent while their chat is left show when it opens again; New Chat drops the pending pictures;
// pictures left out of a pick, for the limit or because they cannot be decoded, are named; drops
// and picks that are not taken say why; the draft and its waiting picture outlive a reload and
// come back when an edit ends unsent, while a chat left during an edit keeps its picture for no
// other chat and a new chat (New Chat, or the one a deletion leaves) starts empty.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { watch } from "node:fs";
import { mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { replyLimitMs } from "./browser.mjs";
import { endTurn } from "./end_turn.mjs";
import { assertEveryStopShowsFocus, pictureComparer } from "./focus_look.mjs";
import { defaultModelId, installFixtureModel, installFixtureProjector } from "./model_host.mjs";
import { addressSession, assertShowsChat, backendCall, holdCall, makeChat, openChat, openChatStore, pageSettled, readyToSend, savedLogLines, savedReply, useChatBackend, waitFor } from "./fixture.mjs";

const picture = (path, size, colour) => promisify(execFile)("convert", ["-size", size, `xc:${colour}`, `png:${path}`]);
// A photo-like JPEG (its noise keeps it well above a few kilobytes).
const photo = (path) => promisify(execFile)("convert", ["-size", "160x120", "-seed", "7", "plasma:", "-quality", "90", `jpg:${path}`]);
const quote = (name) => `\u201c${name}\u201d`;

// The tiles' pictures of `message` (a locator) once each has loaded or failed: name and decoded width.
async function decodedTiles(message) {
  const tiles = message.getByTestId("image-tile");
  const images = tiles.locator("img");
  await waitFor(async () => {
    const shown = await images.count();
    return shown > 0 && shown === (await tiles.count()) && (await images.evaluateAll((imgs) => imgs.every((i) => i.complete)));
  }, "the tiles' pictures to load");
  return images.evaluateAll((imgs) => imgs.map((i) => `${i.alt}:${i.naturalWidth}`));
}

// A chat's entry in the drawer, and a click on it.
const drawerEntry = (page, chat) => page.getByRole("navigation", { name: "Chats" }).locator(`li[data-session-id="${chat.id}"]`);
const clickChat = (page, chat) => drawerEntry(page, chat).getByRole("button", { name: chat.title, exact: true }).click();

describe("image attachments", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("a picked PNG shows its tile, is stored with the message and survives a reload", async () => {
    const png = join(fixture.home, "Red Square.PNG");
    await promisify(execFile)("convert", ["-size", "64x48", "xc:#c03020", `png:${png}`]);
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "1200" })));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator(readyToSend).waitFor();

    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").waitFor();
    assert.equal(await page.getByTestId("pending-image").locator("img").getAttribute("alt"), "Red Square.jpg");
    // Removing and attaching again works the same way.
    await page.getByRole("button", { name: "Remove image" }).click();
    assert.equal(await page.getByTestId("pending-image").count(), 0);
    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").waitFor();

    // The copy of the picture made for the model lives only while the turn runs: every file
    // that appears in its folder is seen here, however briefly it exists.
    // It is decrypted, so it goes to the private temporary folder in memory, not the data folder.
    const privateTemp = join(fixture.home, "run", "io.orvi.avno", "open-documents");
    const appData = join(fixture.home, "data", "io.orvi.avno");
    await mkdir(privateTemp, { recursive: true, mode: 0o700 });
    const copiesSeen = new Set();
    const watcher = watch(privateTemp, { recursive: true }, (_, name) => {
      // The copy is written under a hidden temporary name first, then renamed.
      if (name?.startsWith("avno_llmchat_inference_images/") && !name.includes("/.")) copiesSeen.add(name);
    });
    // An image alone may be sent: the stored message keeps the empty text.
    await page.getByRole("button", { name: "Send message" }).click();
    const sent = page.locator("article[data-sender=self]");
    await sent.getByTestId("image-tile").waitFor();
    assert.equal(await page.getByTestId("pending-image").count(), 0);
    const sessionUuid = new URL(page.url()).searchParams.get("session");
    assert.ok(sessionUuid);
    const messages = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok;
    const mine = messages.find((m) => m.sender === "self");
    assert.equal(mine.text, "");
    assert.equal(mine.attachments.length, 1);
    const [attachment] = mine.attachments;
    assert.equal(attachment.kind, "image");
    assert.equal(attachment.name, "Red Square.jpg");
    // The stored file is the sealed JPEG: not the JPEG's own bytes.
    const folder = join(fixture.home, "data", "io.orvi.avno", "avno_llmchat_attachments_v2");
    assert.ok((await readdir(folder)).includes(attachment.id));
    const sealed = await readFile(join(folder, attachment.id));
    assert.ok(sealed.length > attachment.size - 1);
    assert.notEqual(sealed.subarray(0, 3).toString("hex"), "ffd8ff");
    // The page's copy for the model is gone once the turn ended (stopped here, if still running).
    // The fixture's projector is a stand-in, so the reply may fail with a model error instead.
    await endTurn(page);
    const copies = join(privateTemp, "avno_llmchat_inference_images");
    await waitFor(async () => (await readdir(copies)).length === 0, "the page's copies for the model removed");
    watcher.close();
    assert.equal(copiesSeen.size, 1, `copies made for the model: ${[...copiesSeen]}`);
    assert.deepEqual(await readdir(copies), []);
    assert.ok(!(await readdir(appData)).includes("avno_llmchat_inference_images"));

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    const tile = page.locator("article[data-sender=self]").getByTestId("image-tile");
    await tile.waitFor();
    assert.equal(await tile.getAttribute("aria-label"), "Red Square.jpg");
    // The stored image is read back for its tile, and opens full size.
    await tile.locator("img").waitFor();
    assert.equal(await tile.locator("img").getAttribute("alt"), "Red Square.jpg");
    await tile.click();
    const preview = page.getByRole("dialog", { name: "Red Square.jpg" });
    await preview.locator("img").waitFor();
    assert.equal(await preview.locator("img").evaluate((img) => img.naturalWidth), 64);
    // Its close button shows the keyboard focus over the near-black backdrop in both schemes.
    const comparer = await pictureComparer(browser.context);
    for (const scheme of ["light", "dark"]) {
      await emulateScheme(page, scheme);
      await assertEveryStopShowsFocus(page, comparer, `the image preview (${scheme})`);
    }
    await emulateScheme(page, "light");
    await page.getByRole("button", { name: "Close image preview" }).click();
    await preview.waitFor({ state: "detached" });

    // Editing the message brings its image back under its stored id; sending makes a sibling
    // that shows the same image. The edit adds a question: the same image with the same empty
    // text sent within two seconds of the first would count as a double send, not a branch.
    await page.locator(readyToSend).waitFor();
    await page.locator("article[data-sender=self]").getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("editing-banner").waitFor();
    const back = page.getByTestId("pending-image");
    await back.locator("img").waitFor();
    assert.equal(await back.locator("img").getAttribute("alt"), "Red Square.jpg");
    await page.getByRole("textbox", { name: "Message" }).fill("What colour is it?");
    await page.getByRole("button", { name: "Send message" }).click();
    await page.locator("article[data-sender=self]").getByTestId("branch-position").waitFor();
    assert.equal(await page.locator("article[data-sender=self]").getByTestId("branch-position").innerText(), "2/2");
    await endTurn(page);
    const edited = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok.filter((m) => m.sender === "self");
    assert.deepEqual(edited.map((m) => m.text), ["", "What colour is it?"]);
    assert.deepEqual(edited.map((m) => m.attachments.map((a) => [a.id, a.name])), [[[attachment.id, "Red Square.jpg"]], [[attachment.id, "Red Square.jpg"]]]);
    assert.ok((await readdir(folder)).includes(attachment.id));
    await page.close();
  });

  test("images dragged onto the window: the overlay, refusals, and at most two attached", async () => {
    const pngs = ["one.png", "two.PNG", "three.png"].map((name) => join(fixture.home, name));
    for (const png of pngs) await promisify(execFile)("convert", ["-size", "40x30", "xc:#2060c0", `png:${png}`]);
    const text = join(fixture.home, "notes.txt");
    await writeFile(text, "not an image");
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator(readyToSend).waitFor();
    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    const overlay = page.getByTestId("drop-overlay");

    fixture.relay.fileDrag("enter", [pngs[0]]);
    await overlay.getByText("Drop images to attach").waitFor();
    await overlay.getByText("PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, AVIF").waitFor();
    fixture.relay.fileDrag("over");
    fixture.relay.fileDrag("leave");
    await overlay.waitFor({ state: "detached" });

    fixture.relay.fileDrag("drop", [text]);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("No supported images").waitFor();
    await dialog.getByText("Drop PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, or AVIF images.").waitFor();
    await dialog.getByRole("button").last().click();
    await dialog.waitFor({ state: "detached" });

    fixture.relay.fileDrag("drop", pngs);
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=pending-image] img").length === 2, null);
    assert.deepEqual(await page.getByTestId("pending-image").locator("img").evaluateAll((imgs) => imgs.map((i) => i.alt)), ["one.jpg", "two.jpg"]);
    // The third is not dropped without a word.
    await dialog.getByText(`You can attach up to 2 images per message. ${quote("three.png")} was not added.`).waitFor();
    await dialog.getByRole("button").last().click();
    await dialog.waitFor({ state: "detached" });
    assert.ok((await savedLogLines(page)).some((l) => l.startsWith("[info] Compressed dropped image attachments 2")));

    fixture.relay.fileDrag("enter", [pngs[2]]);
    await overlay.getByText("Image limit reached").waitFor();
    fixture.relay.fileDrag("drop", [pngs[2]]);
    await dialog.getByText("You can attach up to 2 images per message.").waitFor();
    await dialog.getByRole("button").last().click();
    assert.equal(await page.getByTestId("pending-image").count(), 2);
    await page.close();
  });

  test("drops and picks the page does not take say why: no pictures among pictures, during an attach, during a reply, a text file picked", async (t) => {
    const [first, second] = ["first.png", "second.png"].map((name) => join(fixture.home, name));
    await picture(first, "40x30", "#20c060");
    await picture(second, "40x30", "#c02060");
    const [notes, tone] = ["notes.txt", "tone.wav"].map((name) => join(fixture.home, name));
    await writeFile(notes, "not an image");
    await writeFile(tone, "RIFF....WAVE");
    const page = await openChat(browser.context, fixture, { contextLength: "1200" });
    t.after(() => page.close());
    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    const pending = () => page.getByTestId("pending-image").locator("img").evaluateAll((imgs) => imgs.map((i) => i.alt));
    const dialog = page.getByRole("dialog");
    const told = async (title, text) => {
      await dialog.getByText(title, { exact: true }).waitFor();
      await dialog.getByText(text, { exact: true }).waitFor();
      await dialog.getByRole("button").last().click();
      await dialog.waitFor({ state: "detached" });
    };
    const addPhotos = page.getByRole("button", { name: "Add photos" });
    const reasonOfAddPhotos = () => addPhotos.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent ?? "");
    const removeAll = async () => {
      while ((await page.getByRole("button", { name: "Remove image" }).count()) > 0) await page.getByRole("button", { name: "Remove image" }).first().click();
    };

    // A picture dropped with two other files: the picture goes in, the others are named.
    fixture.relay.fileDrag("drop", [notes, first, tone]);
    await told("Image could not be attached", `${quote("notes.txt")} and ${quote("tone.wav")} are not pictures.`);
    assert.deepEqual(await pending(), ["first.jpg"]);
    await removeAll();

    // A drop while a picture is still being made small waits for nothing and says so.
    const compressing = holdCall(fixture, "chat_db_compress_attachment_image_file");
    try {
      fixture.relay.fileDrag("drop", [first]);
      await page.getByText("Attaching images...").waitFor();
      fixture.relay.fileDrag("drop", [second]);
      await told("Pictures not added", "Wait until the pictures being added are in, then add more.");
      assert.equal(await reasonOfAddPhotos(), "Wait until the pictures being added are in, then add more.");
    } finally {
      compressing.release();
    }
    await waitFor(async () => (await pending()).length === 1, "the first picture attached");
    assert.deepEqual(await pending(), ["first.jpg"]);
    assert.equal(await reasonOfAddPhotos(), "");
    await removeAll();

    // During a reply (its generation's answer held, so that it is still being written).
    const generating = holdCall(fixture, "llm_generate_chat_stream", (args) => typeof args.preparationToken === "string");
    try {
      const field = page.getByRole("textbox", { name: "Message" });
      await field.fill("Hello there");
      await field.press("Enter");
      await page.getByRole("button", { name: "Stop" }).waitFor();
      fixture.relay.fileDrag("drop", [second]);
      await told("Pictures not added", "Pictures can be added when the reply has finished.");
      assert.equal(await reasonOfAddPhotos(), "Pictures can be added when the reply has finished.");
      assert.equal(await page.getByTestId("pending-image").count(), 0);
      await endTurn(page);
    } finally {
      generating.release();
    }
    await waitFor(async () => (await reasonOfAddPhotos()) === "", "Add photos on again once the reply ended");

    // A text file picked through Add photos is no picture, not one to convert.
    fixture.relay.queueDialogAnswer([notes]);
    await addPhotos.click();
    await told("Image could not be attached", `${quote("notes.txt")} is not a picture.`);
  });

  test("pictures left out of a pick are named: five picked at once, and a good one picked with a broken one", async (t) => {
    const holidays = [1, 2, 3, 4, 5].map((n) => join(fixture.home, `holiday-${n}.jpg`));
    for (const path of holidays) await photo(path);
    const empty = join(fixture.home, "empty.png");
    await writeFile(empty, "");
    // A JPEG cut off after its first 3,000 bytes, as a broken download leaves it.
    const cut = join(fixture.home, "cut.jpg");
    const whole = await readFile(holidays[1]);
    assert.ok(whole.length > 6000, `the photo has ${whole.length} bytes`);
    await writeFile(cut, whole.subarray(0, 3000));
    const page = await openChat(browser.context, fixture, { contextLength: "1200" });
    t.after(() => page.close());
    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    const pending = () => page.getByTestId("pending-image").locator("img").evaluateAll((imgs) => imgs.map((i) => i.alt));
    const dialog = page.getByRole("dialog");
    const closeDialog = async () => {
      await dialog.getByRole("button").last().click();
      await dialog.waitFor({ state: "detached" });
    };
    const removeAll = async () => {
      while ((await page.getByRole("button", { name: "Remove image" }).count()) > 0) await page.getByRole("button", { name: "Remove image" }).first().click();
    };

    fixture.relay.queueDialogAnswer(holidays);
    await page.getByRole("button", { name: "Add photos" }).click();
    await dialog.getByText("Image limit reached").waitFor();
    await dialog.getByText(`You can attach up to 2 images per message. ${quote("holiday-3.jpg")}, ${quote("holiday-4.jpg")} and ${quote("holiday-5.jpg")} were not added.`).waitFor();
    await waitFor(async () => (await pending()).length === 2, "two pending pictures");
    assert.deepEqual(await pending(), ["holiday-1.jpg", "holiday-2.jpg"]);
    await assertNoViolations(page, "the pictures left out of a pick of five");
    await closeDialog();
    await removeAll();

    // The same five dropped on the window.
    fixture.relay.fileDrag("drop", holidays);
    await dialog.getByText(`You can attach up to 2 images per message. ${quote("holiday-3.jpg")}, ${quote("holiday-4.jpg")} and ${quote("holiday-5.jpg")} were not added.`).waitFor();
    assert.deepEqual(await pending(), ["holiday-1.jpg", "holiday-2.jpg"]);
    await closeDialog();
    await removeAll();

    for (const [broken, first] of [
      [empty, false],
      [cut, true],
    ]) {
      const name = broken === empty ? "empty.png" : "cut.jpg";
      fixture.relay.queueDialogAnswer(first ? [broken, holidays[1]] : [holidays[1], broken]);
      await page.getByRole("button", { name: "Add photos" }).click();
      await dialog.getByText("Image could not be attached").waitFor();
      await dialog.getByText(`One of the selected images, ${quote(name)}, could not be decoded. Try converting it to a different image format, then attach it again.`).waitFor();
      await waitFor(async () => (await pending()).length === 1, `the good picture of a pick with ${name}`);
      assert.deepEqual(await pending(), ["holiday-2.jpg"], `the good picture picked with ${name} is attached`);
      await closeDialog();
      await removeAll();
    }
    const logged = await savedLogLines(page);
    assert.ok(logged.some((l) => l.startsWith("[error] Failed to process selected image attachment: image: ")), logged.join("\n"));
  });

  test("pictures sent, then another chat opened while they are stored: they show when the chat opens again, and after a reload", async (t) => {
    // The chat store opens with the key a page makes; the chats are then made directly.
    const first = await openChat(browser.context, fixture, { contextLength: "1200" });
    await first.locator("main[data-persistence=ready]").waitFor();
    await first.close();
    const alpha = await makeChat(fixture, "Pictures Alpha", 2);
    const bravo = await makeChat(fixture, "Pictures Bravo", 2);
    const pngs = [join(fixture.home, "photo.png"), join(fixture.home, "tall.png")];
    await picture(pngs[0], "64x48", "#c03020");
    await picture(pngs[1], "30x60", "#20a040");
    const page = await openChat(browser.context, fixture, { contextLength: "1200", session: bravo.id });
    t.after(() => page.close());
    await assertShowsChat(page, bravo, "the chat written in");

    fixture.relay.queueDialogAnswer(pngs);
    await page.getByRole("button", { name: "Add photos" }).click();
    await waitFor(async () => (await page.getByTestId("pending-image").locator("img").count()) === 2, "two pending pictures");
    // The pictures' store waits until another chat is open.
    const storing = holdCall(fixture, "chat_crypto_encrypt_attachment");
    try {
      await page.getByRole("textbox", { name: "Message" }).fill("pictures then leave while storing");
      await page.getByRole("textbox", { name: "Message" }).press("Enter");
      await storing.reached();
      await clickChat(page, alpha);
      await assertShowsChat(page, alpha, "the chat opened while the pictures were stored");
    } finally {
      storing.release();
    }
    let sent;
    await waitFor(async () => {
      sent = (await backendCall(fixture, "chat_db_get_messages", { sessionUuid: bravo.id })).find((m) => m.text === "pictures then leave while storing");
      return sent !== undefined;
    }, "the message stored in its chat");
    assert.deepEqual(sent.attachments.map((a) => a.name), ["photo.jpg", "tall.jpg"]);
    await pageSettled(page, fixture.relay);
    assert.equal(await page.getByTestId("image-tile").count(), 0, "the pictures do not show in the other chat");

    const message = page.locator(`article[data-message-id="${sent.messageUuid}"]`);
    await clickChat(page, bravo);
    await page.locator("main[data-messages=loaded]").waitFor();
    await message.waitFor();
    assert.deepEqual(await decodedTiles(message), ["photo.jpg:64", "tall.jpg:30"], "the pictures show when their chat opens again");
    await assertNoViolations(page, "a chat whose pictures were stored while it was left");

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await message.waitFor();
    assert.deepEqual(await decodedTiles(message), ["photo.jpg:64", "tall.jpg:30"], "the pictures show after a reload");
  });

  // The draft in the field and its waiting picture, as the page shows them.
  async function assertDraft(page, text, pictureName, what) {
    const field = page.getByRole("textbox", { name: "Message" });
    await waitFor(async () => (await field.inputValue()) === text, `${what}: the field to hold the draft`).catch(async (e) => {
      throw new Error(`${what}: the field holds "${await field.inputValue()}"`, { cause: e });
    });
    const tile = page.getByTestId("pending-image").locator("img");
    await tile.waitFor().catch((e) => {
      throw new Error(`${what}: no picture waits`, { cause: e });
    });
    assert.equal(await tile.getAttribute("alt"), pictureName, `${what}: the waiting picture`);
    await waitFor(() => tile.evaluate((img) => img.complete && img.naturalWidth === 40), `${what}: the picture's preview to show`);
  }

  test("a reload of the page (the logo) gives back the draft and its waiting picture in their chat", async (t) => {
    const png = join(fixture.home, "kept across.png");
    await picture(png, "40x30", "#20a040");
    await openChatStore(fixture, browser);
    const chat = await makeChat(fixture, "Kept draft");
    const other = await makeChat(fixture, "Other chat");
    const page = await openChat(browser.context, fixture, { contextLength: "1200", session: chat.id });
    t.after(() => page.close());
    const draft = "A reply I was writing to my landlord, carefully, sentence by sentence.";
    await page.getByRole("textbox", { name: "Message" }).fill(draft);
    fixture.relay.fileDrag("drop", [png]);
    await assertDraft(page, draft, "kept across.jpg", "before the reload");
    await page.getByRole("button", { name: "avno" }).click();
    await page.waitForEvent("load");
    await page.locator(readyToSend).waitFor();
    assert.equal(addressSession(page), chat.id, "the page opens the same chat");
    await assertDraft(page, draft, "kept across.jpg", "after the reload");
    // Sent, the draft is no longer kept: the next reload shows an empty field.
    await page.getByRole("button", { name: "Send message" }).click();
    await page.locator("article[data-sender=self]", { hasText: "landlord" }).getByTestId("image-tile").waitFor();
    await endTurn(page);
    await page.reload();
    await page.locator(readyToSend).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Message" }).inputValue(), "");
    assert.equal(await page.getByTestId("pending-image").count(), 0);
    // A draft kept for one chat does not come back in another.
    await page.getByRole("textbox", { name: "Message" }).fill("only for this chat");
    await page.goto(`${fixture.relay.url}/chat?session=${other.id}`);
    await page.locator(readyToSend).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Message" }).inputValue(), "");
  });

  test("Edit on an earlier message sets the draft and its picture aside; Escape and Cancel edit give them back", async (t) => {
    const png = join(fixture.home, "set aside.png");
    await picture(png, "40x30", "#2040a0");
    await openChatStore(fixture, browser);
    const chat = await makeChat(fixture, "Plans", 4);
    const page = await openChat(browser.context, fixture, { contextLength: "1200", session: chat.id });
    t.after(() => page.close());
    const field = page.getByRole("textbox", { name: "Message" });
    const draft = "A long draft I was writing, three sentences in.";
    await field.fill(draft);
    fixture.relay.fileDrag("drop", [png]);
    await assertDraft(page, draft, "set aside.jpg", "before the edit");
    const firstQuestion = page.locator(`article[data-message-id="${chat.messageIds[0]}"]`);
    for (const end of ["Escape", "Cancel edit"]) {
      await firstQuestion.getByRole("button", { name: "Edit" }).click();
      await page.getByTestId("editing-banner").waitFor();
      await waitFor(async () => (await field.inputValue()) === "Plans question 0", `${end}: the field to hold the edited question`);
      assert.equal(await page.getByTestId("pending-image").count(), 0, `${end}: the edited question has no picture`);
      if (end === "Escape") await field.press("Escape");
      else await page.getByRole("button", { name: "Cancel edit" }).click();
      await page.getByTestId("editing-banner").waitFor({ state: "detached" });
      await assertDraft(page, draft, "set aside.jpg", `after ${end}`);
    }
    // A reload during an edit gives back the draft, not the edit.
    await firstQuestion.getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("editing-banner").waitFor();
    await page.reload();
    await page.locator(readyToSend).waitFor();
    await assertDraft(page, draft, "set aside.jpg", "after a reload during the edit");
  });

  // A page on the first of two new chats, whose draft `draft` and its waiting picture are set
  // aside by an Edit of the chat's first question.
  async function editOverDraft(t, titles, draft, pictureName) {
    const png = join(fixture.home, `${pictureName}.png`);
    await picture(png, "40x30", "#a04020");
    await openChatStore(fixture, browser);
    const chats = [];
    for (const title of titles) chats.push(await makeChat(fixture, title, 2));
    const page = await openChat(browser.context, fixture, { contextLength: "1200", session: chats[0].id });
    t.after(() => page.close());
    await page.getByRole("textbox", { name: "Message" }).fill(draft);
    fixture.relay.fileDrag("drop", [png]);
    await assertDraft(page, draft, `${pictureName}.jpg`, "before the edit");
    await page.locator(`article[data-message-id="${chats[0].messageIds[0]}"]`).getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("editing-banner").waitFor();
    return { page, chats };
  }

  test("a chat left during an edit keeps its waiting picture for no other chat: a reload in the chat opened shows none", async (t) => {
    const draft = "A question about the picture of Alpha.";
    const { page, chats: [, bravo] } = await editOverDraft(t, ["Edited Alpha", "Opened Bravo"], draft, "only for alpha");
    await clickChat(page, bravo);
    await assertShowsChat(page, bravo, "the chat opened during the edit");
    await page.getByRole("button", { name: "avno" }).click();
    await page.waitForEvent("load");
    await page.locator(readyToSend).waitFor();
    assert.equal(addressSession(page), bravo.id, "the page opens the same chat");
    // The one draft of the composer follows into the chat opened; the picture, once the field
    // holds the draft, would show with it.
    const field = page.getByRole("textbox", { name: "Message" });
    await waitFor(async () => (await field.inputValue()) === draft, "the field to hold the draft");
    assert.equal(await page.getByTestId("pending-image").count(), 0, "Alpha's picture waits in Bravo");
  });

  test("a new chat starts empty: New Chat during an edit gives nothing back, a deleted chat's draft goes with it; also after a reload and in the chat opened next", async (t) => {
    const { page, chats: [kept, doomed] } = await editOverDraft(t, ["Kept chat", "Doomed chat"], "A draft set aside for an edit", "set aside then left");
    const field = page.getByRole("textbox", { name: "Message" });
    const assertEmpty = async (what) => {
      assert.equal(await field.inputValue(), "", `${what}: the field`);
      assert.equal(await page.getByTestId("pending-image").count(), 0, `${what}: the waiting pictures`);
    };
    const reload = async (what) => {
      await page.reload();
      await page.locator(readyToSend).waitFor();
      await assertEmpty(what);
    };

    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    await page.getByText("Welcome", { exact: true }).waitFor();
    await pageSettled(page, fixture.relay);
    await assertEmpty("New Chat during an edit");
    await reload("a reload after New Chat");

    await clickChat(page, doomed);
    await assertShowsChat(page, doomed, "the chat to delete");
    await field.fill("A draft of a chat then deleted");
    const entry = drawerEntry(page, doomed);
    await entry.hover();
    await entry.getByRole("button", { name: "Delete chat" }).click();
    await page.getByRole("dialog", { name: "Delete chat?" }).getByRole("button", { name: "Delete" }).click();
    await entry.waitFor({ state: "detached" });
    await page.getByText("Welcome", { exact: true }).waitFor();
    await pageSettled(page, fixture.relay);
    assert.equal(addressSession(page), null, "the address names no chat");
    await assertEmpty("the new chat after the deletion");
    await reload("a reload after the deletion");
    await clickChat(page, kept);
    await assertShowsChat(page, kept, "the chat opened next");
    await assertEmpty("the chat opened next");
  });

  test("New Chat while a new chat is open drops its picture and its draft", async (t) => {
    const png = join(fixture.home, "left behind.png");
    await picture(png, "40x30", "#8040c0");
    const page = await openChat(browser.context, fixture, { contextLength: "1200" });
    t.after(() => page.close());
    const newChat = page.getByRole("button", { name: "New Chat", exact: true });
    await newChat.click();
    await page.getByText("Welcome", { exact: true }).waitFor();
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("not sent");
    fixture.relay.fileDrag("drop", [png]);
    await page.getByTestId("pending-image").locator("img").waitFor();
    await newChat.click();
    await pageSettled(page, fixture.relay);
    assert.equal(await page.getByTestId("pending-image").count(), 0, "the picture went");
    assert.equal(await field.inputValue(), "", "the draft went");
    assert.equal(new URL(page.url()).searchParams.get("session"), null, "the address names no chat");
    await page.getByText("Welcome", { exact: true }).waitFor();
    await assertNoViolations(page, "a new chat started again from a new chat");
  });

  test("a picture whose copy for the model is gone is said in words, and the model stays ready; retried with a model that reads no pictures, its words are answered", async (t) => {
    // The fixture's real projector, so that the engine gets as far as reading the picture.
    const status = (await backendCall(fixture, "llm_model_status", { modelId: await defaultModelId(fixture.relay.backend) }));
    await installFixtureProjector(status.mmprojPath);
    const png = join(fixture.home, "gone.png");
    await picture(png, "40x30", "#3050c0");
    const page = await openChat(browser.context, fixture, { contextLength: "4000" });
    t.after(() => page.close());
    await page.getByRole("button", { name: "New Chat", exact: true }).click();
    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").locator("img").waitFor();
    // The question's store is held: the copy for the model is written by then, and goes here.
    const copies = join(fixture.home, "run", "io.orvi.avno", "open-documents", "avno_llmchat_inference_images");
    const copiesNow = async () => (await readdir(copies).catch(() => [])).filter((n) => n.endsWith(".jpg") && !n.startsWith("."));
    const storing = holdCall(fixture, "chat_db_insert_message");
    try {
      const field = page.getByRole("textbox", { name: "Message" });
      await field.fill("What is on it?");
      await field.press("Enter");
      await waitFor(async () => (await copiesNow()).length === 1, "the copy for the model");
      for (const name of await copiesNow()) await rm(join(copies, name));
    } finally {
      storing.release();
    }
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    assert.equal(await dialog.innerText().then((t) => t.split("\n").filter(Boolean).slice(0, 2).join(" | ")), "Generation failed | The picture could not be read for the model. Try attaching it again.");
    await dialog.getByRole("button").last().click();
    await dialog.waitFor({ state: "detached" });
    // Not taken for a missing model: the chat and its composer stay.
    assert.equal(await page.getByText("Download to begin using the Chat").count(), 0);
    await page.locator(readyToSend).waitFor();

    // The same chat with a model that has no picture reader: Retry asks the question's words,
    // without the picture, and is answered with no dialog.
    const session = new URL(page.url()).searchParams.get("session");
    await installFixtureModel(fixture.relay.backend, "lfm-350m");
    const words = await browser.context.newPage();
    t.after(() => words.close());
    await words.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "lfm-350m", contextLength: "4000" })));
    await words.goto(`${fixture.relay.url}/chat?session=${session}`);
    await words.locator(readyToSend).waitFor();
    assert.equal(await words.getByRole("button", { name: "Add photos" }).count(), 0, "the chosen model reads no pictures");
    const generations = () => fixture.relay.calls.filter((c) => c.cmd === "llm_generate_chat_stream" && typeof c.args.preparationToken === "string");
    const before = generations().length;
    await words.locator('article[data-message-id^="interrupted-placeholder-"]').getByRole("button", { name: "Retry" }).click();
    await words.locator(savedReply).or(words.getByRole("dialog")).first().waitFor({ timeout: replyLimitMs });
    assert.equal(await words.getByRole("dialog").count(), 0, await words.getByRole("dialog").innerText().catch(() => ""));
    await waitFor(() => generations().length > before, "the Retry's generation");
    assert.equal(generations().at(-1).args.request.image_paths ?? null, null);
  });

  test("Retry of a question of pictures alone, pressed before the model is checked, waits for the model and asks with the picture", async (t) => {
    // The fixture's real projector, so that the engine answers a picture.
    const status = await backendCall(fixture, "llm_model_status", { modelId: await defaultModelId(fixture.relay.backend) });
    await installFixtureProjector(status.mmprojPath);
    const png = join(fixture.home, "early.png");
    await picture(png, "40x30", "#30c050");
    const first = await openChat(browser.context, fixture, { contextLength: "4000" });
    await first.getByRole("button", { name: "New Chat", exact: true }).click();
    fixture.relay.queueDialogAnswer([png]);
    await first.getByRole("button", { name: "Add photos" }).click();
    await first.getByTestId("pending-image").locator("img").waitFor();
    await first.getByRole("button", { name: "Send message" }).click();
    await first.locator(savedReply).waitFor({ timeout: replyLimitMs });
    await pageSettled(first, fixture.relay);
    const session = addressSession(first);
    await first.close();

    // The generations of a picture as the page asks for them, not when they are answered (the
    // relay logs a generation once it has ended, which on a loaded machine may be minutes
    // later). A turn with pictures is not prepared by the back end, so it carries no
    // preparation token; the first chat's title, which may still be generated meanwhile, has no
    // pictures.
    const withPictures = (args) => Array.isArray(args.request?.image_paths) && args.request.image_paths.length > 0;
    const answered = () => fixture.relay.calls.filter((c) => c.cmd === "llm_generate_chat_stream" && withPictures(c.args));
    const answeredBefore = answered().length;
    const asked = [];
    const onRequest = (request) => {
      if (request.method() !== "POST" || new URL(request.url()).pathname !== "/__ipc/llm_generate_chat_stream") return;
      const args = JSON.parse(request.postData() ?? "{}");
      if (withPictures(args)) asked.push(args);
    };
    browser.context.on("request", onRequest);
    t.after(() => browser.context.off("request", onRequest));
    // A start whose model check is held: the status of the model waits at the relay.
    const checking = holdCall(fixture, "llm_model_status");
    let page;
    try {
      page = await openChat(browser.context, fixture, { contextLength: "4000", session, until: "main[data-gate=checking][data-messages=loaded]" });
      t.after(() => page.close());
      await checking.reached();
      await page.locator(savedReply).last().getByRole("button", { name: "Retry" }).click();
      await pageSettled(page, fixture.relay);
      assert.equal(await page.getByRole("dialog").count(), 0, await page.getByRole("dialog").innerText().catch(() => ""));
      assert.equal(await page.locator("main").getAttribute("data-gate"), "checking");
      assert.equal(asked.length, 0, "nothing asked before the model's answer");
    } finally {
      checking.release();
    }
    // Asked once the model is ready, which may first be loaded with its picture reader.
    await waitFor(() => asked.length > 0, "the Retry's generation", replyLimitMs);
    assert.equal(asked.length, 1, "the Retry asks once");
    assert.equal(asked[0].request.image_paths?.length, 1, "the Retry asks with the picture");
    // Its reply: the generation answered, then saved.
    await waitFor(() => answered().length > answeredBefore, "the Retry's reply", replyLimitMs);
    await page.locator(readyToSend).waitFor();
    await pageSettled(page, fixture.relay);
    assert.equal(await page.getByRole("dialog").count(), 0, await page.getByRole("dialog").innerText().catch(() => ""));
  });
});
