// Your Notes against the real back end: a real folder of Markdown notes chosen through the
// folder dialog, indexed with the fixture embedding model, asked about in a chat, edited on disk
// and moved away while the page is open, and removed again; the dialog's controls are reached
// with Tab and pressed with Enter. The update that falls due runs on a second back end whose
// quiet period is short.
import assert from "node:assert/strict";
import { appendFile, mkdtemp, readdir, rename, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { replyLimitMs } from "./browser.mjs";
import { openChat, tabTo, useChatBackend, waitFor } from "./fixture.mjs";
import { listCollections, openNotes, recordNotesDialog, screenshotPath, writeNotes } from "./notes_helpers.mjs";

// The size; AVNO_NOTES_JOURNAL_COUNT makes it smaller while working on the test.
const journalNotes = Number(process.env.AVNO_NOTES_JOURNAL_COUNT ?? 200);

// A small context keeps the fixture model's replies short.
const smallContext = { contextLength: "2000" };

// The hooks of a notes suite: a folder for its notes, and a back end in shell mode (with
// `options`, see useChatBackend) and a Chromium; all three are handed to `bind`.
function useNotesBackend(options, bind) {
  let notesRoot;
  before(async () => {
    notesRoot = await mkdtemp(join(tmpdir(), "avno-notes-"));
  });
  useChatBackend({ shellMode: true, ...options }, (fixture, browser) => bind(fixture, browser, notesRoot));
  after(async () => {
    await rm(notesRoot, { recursive: true, force: true });
  });
}

describe("Your Notes", () => {
  let fixture;
  let browser;
  let notesRoot;
  useNotesBackend({}, (f, b, root) => {
    [fixture, browser, notesRoot] = [f, b, root];
  });

  test("a folder of 200 notes indexes with progress, is refused twice, and is removed only after asking, leaving its files", async () => {
    const folder = join(notesRoot, "Journal");
    await writeNotes(folder, journalNotes);
    const page = await openChat(browser.context, fixture, smallContext);
    const dialog = await openNotes(page);
    await dialog.getByText("Choose notes to use for your next messages in any chat.").waitFor();
    await dialog.getByText("Avno reads and indexes markdown files in the selected folder. Source files are never modified.").waitFor();
    await assertNoViolations(page, "the empty notes dialog");

    const seen = await recordNotesDialog(page);
    fixture.relay.queueDialogAnswer([folder]);
    // By keyboard: the back button has the focus first, the add entry comes after it.
    const add = dialog.getByRole("button", { name: "Add notes folder" });
    await tabTo(page, add);
    await page.keyboard.press("Enter");
    const card = dialog.getByRole("listitem").filter({ hasText: "Journal" });
    await card.getByRole("progressbar", { name: "Updating Journal" }).waitFor();
    await assertNoViolations(page, "the notes dialog while indexing");
    await page.screenshot({ path: screenshotPath("notes-indexing") });
    await card.getByText(new RegExp(`^${journalNotes} notes indexed · Updated at .+`)).waitFor({ timeout: 900000 });
    const { texts, percents } = await seen();
    assert.ok(texts.includes("Preparing notes…"), texts.join(" | "));
    assert.ok(percents.length >= 2, `percents shown: ${percents}`);
    for (let i = 1; i < percents.length; i++) assert.ok(percents[i] >= percents[i - 1], `percents rise: ${percents}`);
    assert.ok(texts.some((t) => /^\d+%$/.test(t)), texts.join(" | "));
    const toggle = card.getByRole("switch", { name: "Use Journal for new messages" });
    assert.equal(await toggle.isChecked(), true);
    await toggle.focus();
    await page.keyboard.press("Space");
    await waitFor(async () => !(await toggle.isChecked()), "the switch off");
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("avno.desktop.notes.disabledByDefault"))), [(await listCollections(fixture))[0].id]);
    await page.keyboard.press("Space");
    await waitFor(() => toggle.isChecked(), "the switch on");
    await assertNoViolations(page, "the notes dialog with a ready folder");
    await page.screenshot({ path: screenshotPath("notes-ready") });

    fixture.relay.queueDialogAnswer([folder]);
    await add.click();
    await dialog.getByText("That folder is already in Your Notes.").waitFor();
    assert.equal((await listCollections(fixture)).length, 1);

    // Removing asks first; Cancel and Escape keep the folder. All by keyboard.
    const remove = card.getByRole("button", { name: "Remove Journal" });
    await tabTo(page, remove);
    await page.keyboard.press("Enter");
    const confirm = page.getByRole("dialog", { name: "Remove notes folder?" });
    await confirm.getByText("Remove “Journal” from Your Notes? Source files will not be changed.").waitFor();
    await page.screenshot({ path: screenshotPath("notes-remove") });
    await tabTo(page, confirm.getByRole("button", { name: "Cancel", exact: true }));
    await page.keyboard.press("Enter");
    await confirm.waitFor({ state: "detached" });
    assert.equal((await listCollections(fixture)).length, 1);
    await tabTo(page, remove);
    await page.keyboard.press("Enter");
    await confirm.waitFor();
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    assert.equal((await listCollections(fixture)).length, 1);
    await tabTo(page, remove);
    await page.keyboard.press("Enter");
    await tabTo(page, confirm.getByRole("button", { name: "Remove", exact: true }));
    await page.keyboard.press("Enter");
    // While the confirmation is open the notes dialog is hidden from the accessibility tree, so
    // the card only counts as gone once the confirmation has closed.
    await confirm.waitFor({ state: "detached" });
    await card.waitFor({ state: "detached" });
    assert.equal((await listCollections(fixture)).length, 0);
    assert.equal((await readdir(folder)).length, journalNotes);
    await page.close();
  });

  test("a question about one note is answered with a Your Notes chip whose Open note opens that note", async () => {
    const folder = join(notesRoot, "Harbour");
    await writeNotes(folder, 30);
    const page = await openChat(browser.context, fixture, smallContext);
    const dialog = await openNotes(page);
    fixture.relay.queueDialogAnswer([folder]);
    await dialog.getByRole("button", { name: "Add notes folder" }).click();
    await dialog.getByRole("listitem").filter({ hasText: "Harbour" }).getByText(/^30 notes indexed/).waitFor();
    // Back, by keyboard, leads to the settings menu.
    await tabTo(page, dialog.getByRole("button", { name: "Back to settings" }));
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Close settings" }).click();

    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("What does the keeper of the Quillmoor lighthouse polish every Thursday?");
    await field.press("Enter");
    // The reply is saved by the back end (a reply not yet started shows a Retry of its own).
    await waitFor(async () => {
      const sessionUuid = new URL(page.url()).searchParams.get("session");
      if (!sessionUuid) return false;
      const stored = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok ?? [];
      return stored.some((m) => m.sender === "assistant");
    }, "the saved reply", replyLimitMs);
    const asked = fixture.relay.calls.find((c) => c.cmd === "knowledge_retrieve");
    assert.ok(asked, "the turn searched the sources");
    assert.deepEqual(asked.args.input.enabledNoteCollectionIds, [(await listCollections(fixture)).find((c) => c.label === "Harbour").id]);
    const reply = page.locator("article[data-sender=assistant]").last();
    await reply.getByRole("button", { name: /^(Harbour|Your Notes)( \+\d+)?$/ }).click();
    const sources = page.getByRole("dialog", { name: "Sources" });
    await sources.waitFor();
    await page.screenshot({ path: screenshotPath("notes-sources") });
    // Note 7 is the lighthouse note.
    const documentId = "note-007.md";
    const noteCard = sources.getByRole("listitem").filter({ hasText: documentId });
    await noteCard.getByRole("button", { name: "Open note ↗" }).click();
    await waitFor(
      () => fixture.relay.backend.windowOps.some((op) => op.op === "open_path" && op.path === join(folder, documentId)),
      "the note opened",
    );
    const opened = fixture.relay.calls.find((c) => c.cmd === "notes_open_document");
    assert.equal(opened.args.documentId, documentId);
    assert.ok("ok" in opened.answer, JSON.stringify(opened.answer));
    // Deleted on disk, the note is no longer available (it did not change).
    await rm(join(folder, documentId));
    await noteCard.getByRole("button", { name: "Open note ↗" }).click();
    await noteCard.getByRole("alert").waitFor();
    assert.equal(await noteCard.getByRole("alert").innerText(), "Source no longer available.");
    const missing = fixture.relay.calls.filter((c) => c.cmd === "notes_open_document").at(-1);
    assert.equal(missing.answer.err?.name, "not_found", JSON.stringify(missing.answer));
    await assertNoViolations(page, "the sources of a notes answer");
    await page.close();
  });

  test("an edit on disk shows Changes detected and Update now indexes it at once, long before it is due, without a reload; a moved folder offers Try again", async () => {
    const garden = join(notesRoot, "Garden");
    const orchard = join(notesRoot, "Orchard");
    await writeNotes(garden, 12);
    await writeNotes(orchard, 12);
    const page = await openChat(browser.context, fixture, smallContext);
    const dialog = await openNotes(page);
    const gardenCard = dialog.getByRole("listitem").filter({ hasText: "Garden" });
    const orchardCard = dialog.getByRole("listitem").filter({ hasText: "Orchard" });
    for (const [folder, card] of [[garden, gardenCard], [orchard, orchardCard]]) {
      fixture.relay.queueDialogAnswer([folder]);
      await dialog.getByRole("button", { name: "Add notes folder" }).click();
      await card.getByText(/^12 notes indexed · Updated at/).waitFor();
    }
    const gardenView = async () => (await listCollections(fixture)).find((c) => c.label === "Garden");
    const indexedAt = (await gardenView()).lastUpdatedAtMs;

    await appendFile(join(garden, "note-003.md"), "\n\nA paragraph added while the page is open.\n");
    await gardenCard.getByText("Changes detected in this folder.").waitFor();
    const updateNow = gardenCard.getByRole("button", { name: "Update Garden now" });
    await updateNow.waitFor();
    // This back end keeps the product's five-minute quiet period.
    const due = (await gardenView()).updateDueAtMs;
    assert.ok(due > Date.now(), `due later: ${due}`);

    // Meanwhile the other folder goes away: its card says so and offers Try again, which works
    // once the folder is back.
    const moved = `${orchard}-moved`;
    await rename(orchard, moved);
    await orchardCard.getByText(/^(Folder unavailable|.*unavailable.*)$/).first().waitFor();
    const retry = orchardCard.getByRole("button", { name: "Try again" });
    await retry.waitFor();
    await assertNoViolations(page, "the notes dialog with a failed folder");
    // The dark scheme has shades of its own for the critical and muted lines.
    await emulateScheme(page, "dark");
    await assertNoViolations(page, "the notes dialog with a failed folder in the dark scheme");
    await emulateScheme(page, "light");
    await page.screenshot({ path: screenshotPath("notes-failed") });
    // Try again (by keyboard) while it is still gone says so again; once it is back, the folder
    // indexes.
    const failedCalls = () => fixture.relay.calls.filter((c) => c.cmd === "notes_index_collection" && "err" in c.answer).length;
    const failedBefore = failedCalls();
    await tabTo(page, retry);
    await page.keyboard.press("Enter");
    await waitFor(() => failedCalls() > failedBefore, "the retried run");
    await retry.waitFor();
    await rename(moved, orchard);
    // The back end may notice the folder's return by itself; else the card's button brings it
    // back. A button that went away meanwhile was the back end's doing.
    await page.screenshot({ path: screenshotPath("notes-back") });
    const again = orchardCard.getByRole("button", { name: /^(Try again|Refresh)$/ });
    if ((await again.count()) > 0) {
      await tabTo(page, again).then(
        () => page.keyboard.press("Enter"),
        async (e) => {
          if ((await again.count()) > 0) throw e;
        },
      );
    }
    await waitFor(
      async () => (await orchardCard.getByText(/unavailable/).count()) === 0 && (await again.count()) === 0,
      "the folder back",
    );
    await orchardCard.getByText(/^12 notes indexed · Updated at/).waitFor();

    // "Update now" by keyboard: the folder indexes at once, long before it is due.
    await tabTo(page, updateNow);
    await page.keyboard.press("Enter");
    await waitFor(
      async () => {
        const view = await gardenView();
        return view.updateDueAtMs === null && view.lastUpdatedAtMs > indexedAt && view.status === "ready";
      },
      "the update asked for now",
    );
    assert.ok(Date.now() < due, `updated before ${due}`);
    await gardenCard.getByText("Changes detected in this folder.").waitFor({ state: "detached" });
    await gardenCard.getByText(/^12 notes indexed · Updated at/).waitFor();
    await page.close();
  });
});

// The product waits five minutes after the last change; this back end waits 20 s (its test seam
// for the quiet period), long enough for the page to show the change before the update is due.
const shortQuietPeriodMs = 20000;

describe("Your Notes with a short quiet period", () => {
  let fixture;
  let browser;
  let notesRoot;
  useNotesBackend({ extraEnv: { AVNO_NOTES_QUIET_PERIOD_MS: String(shortQuietPeriodMs) } }, (f, b, root) => {
    [fixture, browser, notesRoot] = [f, b, root];
  });

  test("an edit on disk shows Changes detected and the folder indexes again when due, without a reload", async () => {
    const garden = join(notesRoot, "Garden");
    await writeNotes(garden, 12);
    const page = await openChat(browser.context, fixture, smallContext);
    const dialog = await openNotes(page);
    const gardenCard = dialog.getByRole("listitem").filter({ hasText: "Garden" });
    fixture.relay.queueDialogAnswer([garden]);
    await dialog.getByRole("button", { name: "Add notes folder" }).click();
    await gardenCard.getByText(/^12 notes indexed · Updated at/).waitFor();
    const gardenView = async () => (await listCollections(fixture)).find((c) => c.label === "Garden");
    const indexedAt = (await gardenView()).lastUpdatedAtMs;

    await appendFile(join(garden, "note-003.md"), "\n\nA paragraph added while the page is open.\n");
    await gardenCard.getByText("Changes detected in this folder.").waitFor();
    await gardenCard.getByRole("button", { name: "Update Garden now" }).waitFor();
    const due = (await gardenView()).updateDueAtMs;
    assert.ok(due > Date.now(), `due later: ${due}`);

    // The page runs the update when it falls due.
    await waitFor(
      async () => {
        const view = await gardenView();
        return view.updateDueAtMs === null && view.lastUpdatedAtMs > indexedAt && view.status === "ready";
      },
      "the update at its due time",
      due - Date.now() + 60000,
    );
    assert.ok(Date.now() >= due);
    await gardenCard.getByText("Changes detected in this folder.").waitFor({ state: "detached" });
    await gardenCard.getByText(/^12 notes indexed · Updated at/).waitFor();

    // Another edit is detected again.
    await appendFile(join(garden, "note-004.md"), "\n\nOne more paragraph.\n");
    await gardenCard.getByText("Changes detected in this folder.").waitFor();
    await gardenCard.getByRole("button", { name: "Update Garden now" }).waitFor();
    await page.close();
  });
});
