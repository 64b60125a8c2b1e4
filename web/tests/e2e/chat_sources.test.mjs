// Knowledge packs and grounded turns in shell mode against the real back end: a pack built by
// the pack builder and served from loopback, the fixture chat and embedding models. The packs
// dialog downloads, cancels, refuses a corrupted pack and updates; a question answered by the
// pack is sent with its passages and the reply cites it; a follow-up carries the sources over;
// switched off, the pack is not searched; the introduction shows once; an old list of
// switched-on packs is migrated; the composer waits for the sources to load; a download goes on
// through a reload without holding up the chat, and an installed pack keeps answering while its
// update downloads. The dialogs and the reply's sources are used by
// keyboard too.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { launchChromium, replyLimitMs } from "./browser.mjs";
import { pageSettled, readyToSend, savedLogLines, startBackendRelay, tabTo, waitFor } from "./fixture.mjs";
import { defaultModelId, installFixtureModel, installFixtureProjector } from "./model_host.mjs";

import { buildPack, packRevision, startPackHost } from "./pack_host.mjs";

const question = "What is the capital of Zandoria?";
const imageQuestion = `Tell me about Zandoria. ${"桜の花が川沿いに咲く古い港町の歴史".repeat(16)}`;
const answerRow = { title: "Zandoria", text: "Lumeria is the capital of Zandoria. Lumeria lies on the Silver River.", matches: question };
const packLabel = "Simple English Wikipedia";
const switchName = `Use ${packLabel} for new messages`;

let fixture;
let browser;
let host;
let pack;
let modelStatus;

before(async () => {
  // Two long passages for the image turn's question. Its CJK text is one UTF-16 unit but three
  // byte tokens a character, so the page's estimate lets the passages in while the model finds
  // the prompt too long with them (and not without).
  const long = (i) => ({
    title: `History of Zandoria, part ${i}`,
    text: `In part ${i} of its history, Lumeria stayed the capital of Zandoria. ${"The old harbour town grew along the Silver River, with markets, bridges and quiet gardens. ".repeat(6)}`.slice(0, 560),
    matches: imageQuestion,
  });
  pack = await buildPack([answerRow, { title: "Zandoria", section: "People", text: "About two million people live in Zandoria.", matches: question }, long(1), long(2)]);
  host = await startPackHost(pack);
  fixture = await startBackendRelay({ shellMode: true, modelHostUrl: host.url, extraEnv: { AVNO_KNOWLEDGE_PACK_PINS: pack.pins } });
  modelStatus = await installFixtureModel(fixture.relay.backend, await defaultModelId(fixture.relay.backend));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await fixture?.relay.backend.call("llm_cancel", { args: { jobId: -1 } }).catch(() => undefined);
  const exit = await fixture?.close();
  await host?.close();
  assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
});

// A page with the introduction already seen (unless told otherwise) and a small context.
async function openChat({ introductionSeen = true, storage = {}, contextLength = "2000" } = {}) {
  const page = await browser.context.newPage();
  await page.addInitScript(
    ({ seen, extra, context }) => {
      if (sessionStorage.getItem("avno.test.seeded")) return;
      sessionStorage.setItem("avno.test.seeded", "1");
      localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: context }));
      if (seen) localStorage.setItem("avno.desktop.sources.introductionSeen", "true");
      else localStorage.removeItem("avno.desktop.sources.introductionSeen");
      for (const key of ["avno.desktop.packs.disabledByDefault", "avno.desktop.enabledKnowledgePacks"]) localStorage.removeItem(key);
      for (const [key, value] of Object.entries(extra)) localStorage.setItem(key, value);
    },
    { seen: introductionSeen, extra: storage, context: contextLength },
  );
  await page.goto(`${fixture.relay.url}/chat`);
  // Once the image test has given the model its projector, a new page's gate loads both; on a
  // loaded machine that once took over 30 s.
  await page.locator(readyToSend).waitFor();
  if (introductionSeen) await page.getByRole("button", { name: "New Chat" }).click();
  return page;
}

async function openPacksDialog(page) {
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Avno Packs" }).click();
  const dialog = page.getByRole("dialog", { name: "Avno Packs", exact: true });
  await dialog.waitFor();
  return dialog;
}

const packCard = (dialog) => dialog.locator(`li[data-pack="${pack.stableId}"]`);
const catalogueStatus = async () => (await fixture.relay.backend.call("knowledge_catalog", { args: {} })).ok.find((p) => p.stableId === pack.stableId).status;
const packFolder = (stableId) => join(dirname(dirname(dirname(modelStatus.modelPath))), "knowledge", stableId);

// A pack revision put straight into the asset store, as an earlier download would have left it.
async function placePack(stableId, revision) {
  const built = await buildPack([answerRow], { stableId, revision, fillerRows: 10 });
  const folder = join(packFolder(stableId), revision);
  await mkdir(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(built.files)) await writeFile(join(folder, name), bytes);
}

// Sends a message and waits for its reply to be saved (or the turn to end with a dialog).
async function ask(page, text) {
  const self = page.locator("article[data-sender=self]");
  // Neither the reply being streamed nor the placeholder shown for a moment before it starts.
  const replies = page.locator('article[data-sender=assistant]:not([data-message-id="__streaming__"]):not([data-message-id^="interrupted-placeholder-"])');
  const [sent, answered] = [await self.count(), await replies.count()];
  const field = page.getByRole("textbox", { name: "Message" });
  await field.fill(text);
  await field.press("Enter");
  await waitFor(async () => (await self.count()) > sent, `"${text}" to be shown`);
  const dialog = page.getByRole("dialog");
  await waitFor(async () => (await replies.count()) > answered || (await dialog.count()) > 0, `the reply to "${text}"`, replyLimitMs);
  // The message is made only for a dialog that is there: reading a missing one waits out Playwright's 30 s.
  if ((await dialog.count()) > 0) assert.fail(`a dialog: ${await dialog.first().innerText()}\n${(await savedLogLines(page)).join("\n")}`);
  await page.getByRole("button", { name: "Send message" }).waitFor();
}

const preparations = () => fixture.relay.calls.filter((c) => c.cmd === "conversation_prepare");

describe("knowledge packs", () => {
  test("the packs dialog lists the catalogue, refuses a corrupted pack, cancels, downloads and updates", async () => {
    const page = await openChat();
    const dialog = await openPacksDialog(page);
    const card = packCard(dialog);
    await card.getByRole("button", { name: "Download" }).waitFor();
    const labels = await dialog.locator("li h3").allInnerTexts();
    assert.deepEqual(labels, ["Simple English Wikipedia", "Wikibooks", "English Wikipedia"]);
    assert.match(await card.innerText(), /· CC BY-SA 4\.0/);
    await assertNoViolations(page, "the packs dialog");
    // On a small screen (below the page's "md" width) the dialog fills it.
    const wide = page.viewportSize();
    await page.setViewportSize({ width: 800, height: 600 });
    await waitFor(async () => JSON.stringify(await dialog.boundingBox()) === JSON.stringify({ x: 0, y: 0, width: 800, height: 600 }), "the packs dialog full screen");
    await page.setViewportSize(wide);

    // The details, by keyboard: credit, notice and the two links, each reached with Tab.
    const licence = card.getByRole("button", { name: "CC BY-SA 4.0" });
    await tabTo(page, licence);
    await page.keyboard.press("Enter");
    const details = page.getByRole("dialog", { name: packLabel, exact: true });
    await details.getByText("From Simple English Wikipedia contributors").waitFor();
    await tabTo(page, details.getByRole("button", { name: "Source ↗" }));
    await tabTo(page, details.getByRole("button", { name: "License ↗" }));
    await details.getByText("Wikimedia and Avno are not affiliated. Wikimedia project names identify the source material only.").waitFor();
    await assertNoViolations(page, "the pack details");
    await page.keyboard.press("Escape");
    await details.waitFor({ state: "detached" });
    // Back on the link that opened them.
    await waitFor(() => licence.evaluate((el) => el === document.activeElement), "the focus back on the licence link");

    // A corrupted file: the verification text, and nothing installed.
    host.mode.corrupt = true;
    await card.getByRole("button", { name: "Download" }).click();
    await card.getByRole("alert").waitFor();
    assert.equal(await card.getByRole("alert").innerText(), "The knowledge pack couldn't be verified. Please try again.");
    await card.getByRole("button", { name: "Download" }).waitFor();
    assert.equal(await catalogueStatus(), "download");
    host.mode.corrupt = false;
    // The error in the dark scheme's critical shade.
    await emulateScheme(page, "dark");
    await assertNoViolations(page, "the packs dialog with a failed download in the dark scheme");
    await emulateScheme(page, "light");

    // Cancel, by keyboard: no error, and the card offers the download again.
    host.mode.stall = true;
    await tabTo(page, card.getByRole("button", { name: "Download" }));
    await page.keyboard.press("Enter");
    await card.getByRole("progressbar").waitFor();
    // The focus follows from Download to its Cancel, and back when the download ends.
    const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
    const cancel = card.getByRole("button", { name: `Cancel ${packLabel} download` });
    await waitFor(() => hasFocus(cancel), "the focus on Cancel");
    await assertNoViolations(page, "the packs dialog with a download running");
    // The catalogue's refresh after the cancel is held, as a slow machine holds it: the dialog
    // takes the focus that fell to the page while Download waits disabled, and it must still
    // end on Download.
    const releaseCatalogue = fixture.relay.holdAnswers("knowledge_catalog");
    await page.keyboard.press("Enter");
    await card.locator("button[data-download-next][disabled]").waitFor();
    await waitFor(() => page.evaluate(() => document.activeElement !== document.body), "the dialog taking the focus that fell to the page");
    releaseCatalogue();
    await card.getByRole("button", { name: "Download" }).and(page.locator(":enabled")).waitFor();
    await waitFor(() => hasFocus(card.getByRole("button", { name: "Download" })), "the focus back on Download");
    assert.equal(await card.getByRole("alert").count(), 0);
    host.mode.stall = false;

    // The download, by keyboard: its percent rises, and the pack ends switched on.
    await page.evaluate(() => {
      window.__percents = [];
      new MutationObserver(() => {
        const bar = document.querySelector('li[data-pack="simplewiki"] [role=progressbar]');
        const value = Number(bar?.getAttribute("aria-valuenow"));
        if (bar && window.__percents.at(-1) !== value) window.__percents.push(value);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await tabTo(page, card.getByRole("button", { name: "Download" }));
    await page.keyboard.press("Enter");
    await card.getByRole("switch", { name: switchName }).waitFor();
    const toggle = card.getByRole("switch", { name: switchName });
    assert.equal(await toggle.isChecked(), true);
    await waitFor(() => hasFocus(toggle), "the focus on the pack's switch");
    const percents = await page.evaluate(() => window.__percents);
    assert.ok(percents.length >= 2 && percents.at(-1) > percents[0], `the percent rose: ${percents.join(", ")}`);
    for (let i = 1; i < percents.length; i++) assert.ok(percents[i] >= percents[i - 1], `percents never fall: ${percents.join(", ")}`);
    assert.equal(await catalogueStatus(), "ready");
    await assertNoViolations(page, "the packs dialog with an installed pack");

    // An older revision only: the card offers "Update", which (by keyboard) downloads the current
    // one again.
    await page.close();
    const folder = packFolder(pack.stableId);
    await rm(join(folder, packRevision), { recursive: true, force: true });
    await placePack(pack.stableId, "simplewiki-2026-01-01");
    assert.equal(await catalogueStatus(), "updateAvailable");
    const again = await openChat();
    const dialog2 = await openPacksDialog(again);
    const card2 = packCard(dialog2);
    await card2.getByRole("button", { name: "Update" }).waitFor();
    // The card is briefly neither "Update" nor downloading before the transfer starts, so the
    // download is awaited on the host first. Counted from here: a cancel that came before the
    // stalled transfer reached this file asked for it one time fewer.
    const vectorGets = () => host.requests.filter((r) => r.method === "GET" && r.path.endsWith("/vectors.i8")).length;
    const getsBefore = vectorGets();
    await tabTo(again, card2.getByRole("button", { name: "Update" }));
    await again.keyboard.press("Enter");
    await waitFor(() => vectorGets() > getsBefore, "the update's download");
    await waitFor(async () => (await card2.getByRole("button", { name: "Update" }).count()) === 0 && (await card2.getByRole("progressbar").count()) === 0 && (await catalogueStatus()) === "ready", "the update to end");
    assert.ok((await readdir(folder)).includes(packRevision));
    // Back leads to the settings menu.
    await dialog2.getByRole("button", { name: "Back to settings" }).click();
    await again.getByRole("dialog", { name: "Settings" }).waitFor();
    await again.close();
  });

  test("a question answered by the pack is grounded and cited; a follow-up carries the sources; switched off, none", async () => {
    const page = await openChat();
    const before = preparations().length;
    await ask(page, question);
    const grounded = preparations().slice(before).at(-1);
    assert.ok(grounded, "the turn was prepared by the back end");
    assert.ok(grounded.args.input.groundingCandidates, `the prepared turn carries the passages: ${JSON.stringify(grounded.args.input)}`);
    const retrieved = fixture.relay.calls.filter((c) => c.cmd === "knowledge_retrieve").at(-1);
    assert.deepEqual(retrieved.args.input.enabledStableIds, [pack.stableId]);
    assert.equal(retrieved.args.input.query, question);
    assert.equal(retrieved.args.input.maxContextUtf8Bytes, 6000);
    const reply = page.locator("article[data-sender=assistant]").last();
    const chip = reply.getByRole("button", { name: /^Simple/ });
    await chip.waitFor();
    await assertNoViolations(page, "a reply with sources");
    await chip.click();
    const sources = page.getByRole("dialog", { name: "Sources", exact: true });
    await sources.waitFor();
    assert.match(await sources.locator("li").first().innerText(), /SOURCE 1 · AVNO PACK · /);
    await sources.getByRole("link", { name: "Open source ↗" }).first().waitFor();
    await sources.getByRole("button", { name: "Close sources" }).click();
    await sources.waitFor({ state: "detached" });

    // The follow-up resolves which earlier passages it means, and its reply cites them too.
    const resolvesBefore = fixture.relay.calls.filter((c) => c.cmd === "conversation_resolve_followup").length;
    await ask(page, "and what about its population?");
    const resolves = fixture.relay.calls.filter((c) => c.cmd === "conversation_resolve_followup").slice(resolvesBefore);
    assert.equal(resolves.length, 1);
    assert.ok(typeof resolves[0].answer.ok === "string", JSON.stringify(resolves[0].answer));
    assert.equal(preparations().at(-1).args.input.resolutionToken, resolves[0].answer.ok);
    const followUpChip = page.locator("article[data-sender=assistant]").last().getByRole("button", { name: /^Simple/ });
    await followUpChip.waitFor();
    // By keyboard: back from the message field to the chip; Enter opens the sources, whose link
    // takes the focus with Tab, and Escape closes them.
    await page.getByRole("textbox", { name: "Message" }).focus();
    await tabTo(page, followUpChip, { backwards: true });
    await page.keyboard.press("Enter");
    await sources.waitFor();
    await tabTo(page, sources.getByRole("link", { name: "Open source ↗" }).first());
    await page.keyboard.press("Escape");
    await sources.waitFor({ state: "detached" });
    await waitFor(() => followUpChip.evaluate((el) => el === document.activeElement), "the focus back on the chip");

    // Switched off: the same question is sent without sources.
    const dialog = await openPacksDialog(page);
    await packCard(dialog).getByRole("switch", { name: switchName }).click();
    await dialog.getByRole("button", { name: "Back to settings" }).click();
    await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Close settings" }).click();
    await page.getByRole("button", { name: "New Chat" }).click();
    const retrievesBefore = fixture.relay.calls.filter((c) => c.cmd === "knowledge_retrieve").length;
    await ask(page, question);
    assert.equal(fixture.relay.calls.filter((c) => c.cmd === "knowledge_retrieve").length, retrievesBefore);
    assert.equal(preparations().at(-1).args.input.groundingCandidates, null);
    assert.equal(await page.locator("article[data-sender=assistant]").last().getByRole("button", { name: /^Simple/ }).count(), 0);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("avno.desktop.packs.disabledByDefault")));
    assert.deepEqual(stored, [pack.stableId]);
    await page.close();
  });

  test("with an image the passages join the system prompt, and a prompt too long with them is sent again without", async () => {
    // The fixture's real projector, so that the image turn generates.
    await installFixtureProjector(modelStatus.mmprojPath);
    const png = join(fixture.home, "square.png");
    await promisify(execFile)("convert", ["-size", "32x32", "xc:#2060c0", `png:${png}`]);
    const page = await openChat();
    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").waitFor();
    const generations = () => fixture.relay.calls.filter((c) => c.cmd === "llm_generate_chat_stream");
    const before = generations().length;
    await ask(page, imageQuestion);
    const sent = generations().slice(before);
    const retrieved = fixture.relay.calls.filter((c) => c.cmd === "knowledge_retrieve").at(-1);
    assert.ok(retrieved.args.input.maxContextUtf8Bytes > 0 && retrieved.args.input.maxContextUtf8Bytes < 6000, `${JSON.stringify(retrieved.args.input)}\n${(await savedLogLines(page)).join("\n")}`);
    assert.ok(sent.length >= 2, `two generations: ${sent.map((c) => `${JSON.stringify(c.answer.err ?? c.answer.ok).slice(0, 400)} system ${c.args.request.messages[0].content.length} chars, max ${c.args.request.max_tokens}`).join(" ")} retrieved ${retrieved.args.input.maxContextUtf8Bytes} ${JSON.stringify(retrieved.answer).slice(0, 3000)}\n${(await savedLogLines(page)).join("\n")}`);
    const [first, second] = sent;
    assert.equal(first.answer.err?.name, "prompt_too_long", sent.map((c) => `${JSON.stringify(c.answer).slice(0, 300)} system ${c.args.request.messages[0].content.length} chars, ${c.args.request.messages.length} messages, max ${c.args.request.max_tokens}`).join("\n") + `\nretrieved ${JSON.stringify(retrieved.args.input.maxContextUtf8Bytes)} ${JSON.stringify(retrieved.answer.ok?.text?.length)}`);
    const systemOf = (call) => call.args.request.messages[0].content;
    assert.ok(systemOf(first).includes("harbour town"), "the first attempt carried the passages");
    assert.ok(!systemOf(second).includes("harbour town"), "the retry left them out");
    assert.ok(second.args.request.image_paths.length === 1);
    // Saved without sources.
    const reply = page.locator("article[data-sender=assistant]").last();
    await reply.waitFor();
    assert.equal(await reply.getByRole("button", { name: /^Simple/ }).count(), 0);
    await page.close();
  });

  test("the introduction shows once after the gate is ready, and not again after a reload", async () => {
    const page = await openChat({ introductionSeen: false });
    const intro = page.getByRole("dialog", { name: "Give Avno more context" });
    await intro.waitFor();
    await intro.getByRole("button", { name: "Set up Avno Packs" }).waitFor();
    await intro.getByRole("button", { name: "Set up Your Notes" }).waitFor();
    await assertNoViolations(page, "the introduction");
    // Keyboard alone: into the packs dialog and back to the introduction.
    await intro.getByRole("button", { name: "Set up Avno Packs" }).focus();
    await page.keyboard.press("Enter");
    const packs = page.getByRole("dialog", { name: "Avno Packs", exact: true });
    await packs.waitFor();
    await packs.getByRole("button", { name: "Back to setup" }).waitFor();
    await page.keyboard.press("Escape");
    await intro.waitFor();
    await intro.getByRole("button", { name: "Not now" }).focus();
    await page.keyboard.press("Enter");
    await intro.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.desktop.sources.introductionSeen")), "true");
    await page.reload();
    await page.locator(readyToSend).waitFor();
    await pageSettled(page, fixture.relay);
    assert.equal(await intro.count(), 0);
    await page.close();
  });

  test("an old list {A,B} with installed {A,B,C} switches C off", async () => {
    await placePack("wikibooks", "enwikibooks-2026-10-01");
    await placePack("fullwiki", "enwiki-2026-10-01");
    const old = JSON.stringify([pack.stableId, "wikibooks"]);
    const page = await openChat({ storage: { "avno.desktop.enabledKnowledgePacks": old } });
    await waitFor(async () => (await page.evaluate(() => localStorage.getItem("avno.desktop.packs.disabledByDefault"))) !== null, "the migration");
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("avno.desktop.packs.disabledByDefault"))), ["fullwiki"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.desktop.enabledKnowledgePacks")), old);
    const dialog = await openPacksDialog(page);
    const switchOf = (label) => dialog.getByRole("switch", { name: `Use ${label} for new messages` });
    assert.equal(await switchOf(packLabel).isChecked(), true);
    assert.equal(await switchOf("Wikibooks").isChecked(), true);
    assert.equal(await switchOf("English Wikipedia").isChecked(), false);
    // Keyboard alone: the switch turns with Space.
    await switchOf("English Wikipedia").focus();
    await page.keyboard.press("Space");
    await waitFor(async () => (await page.evaluate(() => localStorage.getItem("avno.desktop.packs.disabledByDefault"))) === "[]", "the switch to be stored");
    await page.close();
  });

  test("the composer says the sources are loading and holds the message; a failed load offers a Retry that works", async () => {
    const line = (page) => page.getByTestId("sources-line");
    const send = (page) => page.getByRole("button", { name: "Send message" });
    const catalogues = () => fixture.relay.calls.filter((c) => c.cmd === "knowledge_catalog");
    // The catalogue's answer held back: the line says so, and the message waits.
    const release = fixture.relay.holdAnswers("knowledge_catalog");
    let page;
    try {
      page = await openChat();
      await waitFor(async () => (await line(page).count()) > 0 && (await line(page).innerText()) === "Loading sources for this chat…", "the loading line");
      const field = page.getByRole("textbox", { name: "Message" });
      await field.fill(question);
      assert.equal(await send(page).isDisabled(), true);
      const prepared = preparations().length;
      await field.press("Enter");
      await pageSettled(page, fixture.relay);
      assert.equal(await page.locator("article[data-sender=self]").count(), 0);
      assert.equal(preparations().length, prepared);
      release();
      await line(page).waitFor({ state: "detached" });
      await waitFor(() => send(page).isEnabled(), "Send enabled once the sources are known");
      assert.equal(await field.inputValue(), question);
    } finally {
      release();
    }

    // The catalogue fails: the line offers Retry, which (by keyboard, once the back end answers
    // again) loads the sources.
    fixture.relay.failAnswers("knowledge_catalog", { name: "io", message: "The catalogue could not be read" });
    try {
      await page.reload();
      await page.locator(readyToSend).waitFor();
      await waitFor(async () => (await line(page).count()) > 0 && (await line(page).innerText()).startsWith("Couldn’t load sources. Try again."), "the failure line");
      await page.getByRole("textbox", { name: "Message" }).fill(question);
      assert.equal(await send(page).isDisabled(), true);
    } finally {
      fixture.relay.failAnswers("knowledge_catalog", null);
    }
    const asked = catalogues().length;
    await tabTo(page, line(page).getByRole("button", { name: "Retry" }));
    await page.keyboard.press("Enter");
    await line(page).waitFor({ state: "detached" });
    assert.ok("ok" in catalogues().slice(asked).at(-1).answer);
    await waitFor(() => send(page).isEnabled(), "Send enabled after the retry");
    await page.close();
  });

  test("during a pack download another pack's failure greys nothing out, and after a reload the chat answers and the dialog follows the download with its Cancel", async () => {
    // Nothing installed, so that the download transfers.
    for (const id of [pack.stableId, "wikibooks", "fullwiki"]) await rm(packFolder(id), { recursive: true, force: true });
    const page = await openChat();
    let dialog = await openPacksDialog(page);
    let card = packCard(dialog);
    const cancelName = `Cancel ${packLabel} download`;
    let release = host.hold(0.5);
    try {
      await card.getByRole("button", { name: "Download", exact: true }).click();
      await waitFor(() => host.held(), "the pack's transfer slowed halfway");

      // The host has no other pack, so its download fails; the catalogue's refresh after that
      // answers while the first download runs, and the dialog is usable again.
      const other = dialog.locator('li[data-pack="wikibooks"]');
      await other.getByRole("button", { name: "Download", exact: true }).click();
      await other.getByRole("alert").waitFor();
      assert.equal(await other.getByRole("alert").innerText(), "The knowledge pack is currently unavailable. Please try again later.");
      const enabledDownloads = dialog.getByRole("button", { name: "Download", exact: true }).and(page.locator(":enabled"));
      const catalogueLoading = dialog.getByRole("progressbar", { name: "Loading Avno Packs" });
      await waitFor(async () => (await enabledDownloads.count()) === 2 && (await catalogueLoading.count()) === 0, "the dialog usable after the other pack's failure");
      await card.getByRole("button", { name: cancelName }).waitFor();

      // A reload: a message is sent and answered while the pack downloads.
      await page.reload();
      await page.locator(readyToSend).waitFor();
      await ask(page, "Hello, are you there?");

      // The dialog shows the running download with the progress it has reached, follows its
      // progress events, and its Cancel ends it without an error.
      dialog = await openPacksDialog(page);
      card = packCard(dialog);
      const bar = card.getByRole("progressbar", { name: `${packLabel} download` });
      await bar.waitFor();
      const reached = Number(await bar.getAttribute("aria-valuenow"));
      assert.ok(reached > 0, `the progress reached before the reload: ${reached}`);
      release = host.hold(0.9);
      await waitFor(async () => Number(await bar.getAttribute("aria-valuenow")) > reached, "the bar to follow the download");
      // Cancelled by keyboard: the focus goes on to the Download that takes Cancel's place.
      await tabTo(page, card.getByRole("button", { name: cancelName }));
      await page.keyboard.press("Enter");
      const downloadAgain = card.getByRole("button", { name: "Download", exact: true });
      await downloadAgain.waitFor();
      await waitFor(() => downloadAgain.evaluate((el) => el === document.activeElement), "the focus on Download after the Cancel");
      assert.equal(await card.getByRole("alert").count(), 0);
      assert.equal(await catalogueStatus(), "download");
      release();

      // Followed since a reload to its end, the download leaves the pack installed.
      release = host.hold(0.5);
      await card.getByRole("button", { name: "Download", exact: true }).click();
      await waitFor(() => host.held(), "the pack's transfer slowed again");
      await page.reload();
      await page.locator(readyToSend).waitFor();
      dialog = await openPacksDialog(page);
      card = packCard(dialog);
      await card.getByRole("button", { name: cancelName }).waitFor();
      release();
      await card.getByRole("switch", { name: switchName }).waitFor();
      assert.equal(await card.getByRole("alert").count(), 0);
      assert.equal(await catalogueStatus(), "ready");
    } finally {
      release();
    }
    await page.close();
  });

  test("an installed pack answers while its update downloads, after another pack's failed download and after a reload; the followed update's failure says why", async () => {
    for (const id of [pack.stableId, "wikibooks", "fullwiki"]) await rm(packFolder(id), { recursive: true, force: true });
    await placePack(pack.stableId, "simplewiki-2026-01-01");
    const page = await openChat();
    const retrieves = () => fixture.relay.calls.filter((c) => c.cmd === "knowledge_retrieve");
    // Asked in a new chat: answered from the pack, with its chip.
    const askGrounded = async (when) => {
      await page.getByRole("button", { name: "New Chat" }).click();
      const before = retrieves().length;
      await ask(page, question);
      assert.deepEqual(retrieves().slice(before).map((c) => c.args.input.enabledStableIds), [[pack.stableId]], `searched ${when}`);
      assert.equal(await page.locator("article[data-sender=assistant]").last().getByRole("button", { name: /^Simple/ }).count(), 1, `the source chip ${when}`);
    };
    const closeDialogs = async (dialog) => {
      await dialog.getByRole("button", { name: "Back to settings" }).click();
      await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Close settings" }).click();
    };
    let dialog = await openPacksDialog(page);
    let card = packCard(dialog);
    // The update's file is damaged on the host, so that it fails once let through.
    host.mode.corrupt = true;
    let release = host.hold(0.5);
    try {
      await card.getByRole("button", { name: "Update" }).click();
      await waitFor(() => host.held(), "the update's transfer slowed halfway");
      await card.getByRole("switch", { name: switchName }).waitFor();
      // Another pack's download fails (the host has no such pack), which reads the catalogue again.
      const other = dialog.locator('li[data-pack="wikibooks"]');
      await other.getByRole("button", { name: "Download", exact: true }).click();
      await other.getByRole("alert").waitFor();
      await waitFor(async () => (await dialog.getByRole("progressbar", { name: "Loading Avno Packs" }).count()) === 0, "the catalogue read again");
      await card.getByRole("switch", { name: switchName }).waitFor();
      await closeDialogs(dialog);
      await askGrounded("during the update, after another pack's failure");

      await page.reload();
      await page.locator(readyToSend).waitFor();
      await askGrounded("during the update, after a reload");
      dialog = await openPacksDialog(page);
      card = packCard(dialog);
      await card.getByRole("progressbar", { name: `${packLabel} download` }).waitFor();
      const toggle = card.getByRole("switch", { name: switchName });
      assert.equal(await toggle.isChecked(), true);

      // The update fails its check: the page that followed it since the reload says why, and
      // the installed revision stays.
      release();
      await card.getByRole("alert").waitFor();
      assert.equal(await card.getByRole("alert").innerText(), "The knowledge pack couldn't be verified. Please try again.");
      await card.getByRole("button", { name: "Update" }).waitFor();
      await toggle.waitFor();
      assert.equal(await catalogueStatus(), "updateAvailable");
    } finally {
      host.mode.corrupt = false;
      release();
    }
    await page.close();
  });
});
