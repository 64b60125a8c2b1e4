// Notes indexing and the chat against the real back end, with a fixture model that replies until
// its budget ends: a reply that starts during indexing sends the job back to the queue and it
// runs again once the reply is over; after the settings close, indexing resumes only after 30 s
// without activity; a folder cannot be removed while it indexes.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchChromium } from "./browser.mjs";
import { openChat as openNotesChat, pageSettled, useChatBackend, waitFor } from "./fixture.mjs";
import { addNotesFolder, listCollections, openNotes, screenshotPath, writeNotes } from "./notes_helpers.mjs";

// Indexing the 300 notes of a folder: on a machine loaded by other work this took over the
// three minutes that any other state is given.
const indexingLimitMs = 900000;

describe("notes indexing beside the chat", () => {
  let fixture;
  let browser;
  let notesRoot;
  // When each collection last started an index run, from the back end's own events.
  const runStarts = new Map();
  useChatBackend({ shellMode: true, modelKind: "looping-chat" }, (f, b) => {
    fixture = f;
    browser = b;
    let previous = new Map();
    fixture.relay.backend.onEvent((event, payload) => {
      if (event !== "notes-state-changed") return;
      const was = previous.get(payload.id);
      if (payload.status === "indexing" && was !== "indexing") runStarts.set(payload.id, [...(runStarts.get(payload.id) ?? []), Date.now()]);
      previous.set(payload.id, payload.status);
    });
  });
  before(async () => {
    notesRoot = await mkdtemp(join(tmpdir(), "avno-notes-pause-"));
  });
  after(async () => {
    await rm(notesRoot, { recursive: true, force: true });
  });

  const openChat = (context = browser.context) => openNotesChat(context, fixture, { contextLength: "12000" });

  const indexCalls = (name) => fixture.relay.calls.filter((c) => c.cmd === "notes_index_collection" && (name === undefined || c.answer.err?.name === name));

  test("a reply started during indexing re-queues the job, which runs again once the reply is over", async () => {
    const folder = join(notesRoot, "Atlas");
    // Each folder is large enough that indexing outlasts the page's steps: 30 notes were indexed
    // within a second, and the run was over before a reply, a removal or leaving the settings
    // could meet it.
    await writeNotes(folder, 300);
    // Added before the page opens.
    const added = await addNotesFolder(fixture, folder);
    assert.ok(added, "the folder was added");
    const page = await openChat();
    // The page indexes a folder it has never indexed at once.
    await waitFor(() => (runStarts.get(added.id) ?? []).length === 1, "the first run");
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("Tell me about the atlas.");
    await field.press("Enter");
    await waitFor(() => indexCalls("cancelled").length === 1, "the run cancelled by the reply");
    const dialog = await openNotes(page);
    const card = dialog.getByRole("listitem").filter({ hasText: "Atlas" });
    await card.getByText("Indexing will resume after the current response.").waitFor();
    await page.screenshot({ path: screenshotPath("notes-waiting") });
    assert.equal((runStarts.get(added.id) ?? []).length, 1);
    // The reply ends: the job runs again, and to its end.
    await fixture.relay.backend.call("llm_cancel", { args: { jobId: -1 } });
    await card.getByText(/^300 notes indexed · Updated at/).waitFor({ timeout: indexingLimitMs });
    assert.ok((runStarts.get(added.id) ?? []).length >= 2);
    await page.close();
  });

  test("after the settings close, indexing resumes only once the page has been quiet for 30 s", async () => {
    const folder = join(notesRoot, "Ledger");
    await writeNotes(folder, 300);
    // A Chromium of its own, whose pages' clock the test moves on instead of waiting out the
    // quiet period.
    const own = await launchChromium();
    try {
      await own.context.clock.install();
      const page = await openChat(own.context);
      const pageNow = () => page.evaluate(() => Date.now());
      const dialog = await openNotes(page);
      fixture.relay.queueDialogAnswer([folder]);
      await dialog.getByRole("button", { name: "Add notes folder" }).click();
      const id = await waitFor(async () => (await listCollections(fixture)).some((c) => c.label === "Ledger"), "the added folder").then(
        async () => (await listCollections(fixture)).find((c) => c.label === "Ledger").id,
      );
      await waitFor(() => (runStarts.get(id) ?? []).length === 1, "the first run");
      // Leaving the settings takes the model back for the chat: the run ends and waits.
      const cancelledBefore = indexCalls("cancelled").length;
      await dialog.getByRole("button", { name: "Back to settings" }).click();
      await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Close settings" }).click();
      await waitFor(() => indexCalls("cancelled").length > cancelledBefore, "the run given up");
      const closedAt = await pageNow();
      // The quiet period starts once the chat model is back, when the page has settled.
      await pageSettled(page, fixture.relay);
      // Typing is activity: the quiet period starts again. The page's time stands still from
      // here, moving only when the test moves it.
      await page.clock.pauseAt(closedAt + 10000);
      await page.getByRole("textbox", { name: "Message" }).fill("Just typing");
      const typedAt = await pageNow();
      // 29 s after typing (39 s after closing) the page has not resumed; a resumed run would have
      // reached the back end before the page settled.
      await page.clock.runFor(29000);
      await pageSettled(page, fixture.relay);
      assert.equal((runStarts.get(id) ?? []).length, 1, `resumed before 29 s of quiet (${(await pageNow()) - typedAt} ms after typing, ${(await pageNow()) - closedAt} ms after closing)`);
      await page.clock.runFor(1500);
      await page.clock.resume();
      await waitFor(() => (runStarts.get(id) ?? []).length >= 2, "the resumed run");
      const resumedAt = await pageNow();
      assert.ok(resumedAt - typedAt >= 29000, `resumed ${resumedAt - typedAt} ms after typing (${resumedAt - closedAt} ms after closing)`);
      await waitFor(async () => (await listCollections(fixture)).find((c) => c.id === id).indexedDocumentCount === 300, "the whole folder", indexingLimitMs);
      await page.close();
    } finally {
      await own.close();
    }
  });

  test("a folder cannot be removed while it indexes; the removal asked during a reply waits and removes nothing", async () => {
    const folder = join(notesRoot, "Quarry");
    await writeNotes(folder, 300);
    const page = await openChat();
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("Write a long story.");
    await field.press("Enter");
    await page.getByRole("button", { name: "Stop" }).waitFor();
    const dialog = await openNotes(page);
    fixture.relay.queueDialogAnswer([folder]);
    await dialog.getByRole("button", { name: "Add notes folder" }).click();
    const card = dialog.getByRole("listitem").filter({ hasText: "Quarry" });
    await card.getByText("Indexing will resume after the current response.").waitFor();
    await card.getByRole("button", { name: "Remove Quarry" }).click();
    const confirm = page.getByRole("dialog", { name: "Remove notes folder?" });
    await confirm.waitFor();
    // While the question is open the reply ends and the folder starts indexing.
    await fixture.relay.backend.call("llm_cancel", { args: { jobId: -1 } });
    const id = (await listCollections(fixture)).find((c) => c.label === "Quarry").id;
    await waitFor(() => (runStarts.get(id) ?? []).length >= 1, "the run");
    await confirm.getByRole("button", { name: "Remove" }).click();
    await dialog.getByText("Wait for indexing to finish, then remove this folder.").waitFor();
    await page.screenshot({ path: screenshotPath("notes-removal-wait") });
    assert.ok((await listCollections(fixture)).some((c) => c.id === id));
    assert.equal(fixture.relay.calls.filter((c) => c.cmd === "notes_remove_collection").length, 0);
    // While it indexes the remove button is off; afterwards the wait text goes.
    assert.equal(await card.getByRole("button", { name: "Remove Quarry" }).isDisabled(), true);
    await card.getByText(/^300 notes indexed · Updated at/).waitFor({ timeout: indexingLimitMs });
    await dialog.getByText("Wait for indexing to finish, then remove this folder.").waitFor({ state: "detached" });
    assert.ok((await listCollections(fixture)).some((c) => c.id === id));
    await page.close();
  });
});
