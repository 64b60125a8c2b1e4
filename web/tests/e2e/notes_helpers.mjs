// What the notes browser tests share: a folder of notes, the way into the dialog, and a record
// of what the dialog showed.
import { mkdir, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

const topics = ["tea", "rivers", "bicycles", "gardens", "trains", "bread", "violins", "glaciers", "kites", "lanterns"];

// `count` Markdown notes, each about its own numbered subject; note 7 is about the lighthouse.
export async function writeNotes(folder, count) {
  await mkdir(folder, { recursive: true });
  for (let i = 0; i < count; i++) {
    const topic = topics[i % topics.length];
    const body =
      i === 7
        ? "# Lighthouse keeper\n\nThe keeper of the Quillmoor lighthouse polishes the brass telescope every Thursday and counts the herons.\n"
        : `# Note ${i} about ${topic}\n\nSome plain words about ${topic}, item ${i}, written for the notes test.\n\n- a first point on ${topic}\n- a second point on ${topic}\n`;
    await writeFile(join(folder, `note-${String(i).padStart(3, "0")}.md`), body);
  }
}

export async function openNotes(page) {
  await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Your Notes" }).click();
  const dialog = page.getByRole("dialog", { name: "Your Notes" });
  await dialog.waitFor();
  return dialog;
}

// Records every text and every progress value the notes dialog shows from now on; the answer
// reads them.
export async function recordNotesDialog(page) {
  await page.evaluate(() => {
    window.__notesSeen = { texts: [], percents: [] };
    const look = () => {
      const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.getAttribute("aria-labelledby") === "notes-title");
      if (!dialog) return;
      const seen = window.__notesSeen;
      for (const node of dialog.querySelectorAll("li p, li span, li h3")) {
        const text = node.textContent ?? "";
        if (text && !seen.texts.includes(text)) seen.texts.push(text);
      }
      for (const bar of dialog.querySelectorAll('[role="progressbar"][aria-valuenow]')) {
        const value = Number(bar.getAttribute("aria-valuenow"));
        if (seen.percents.at(-1) !== value) seen.percents.push(value);
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  return () => page.evaluate(() => window.__notesSeen);
}

// Adds the folder to Your Notes through the back end, as the page does after the folder dialog
// (whose answer grants the back end access to it); the answer is the collection, or undefined.
export async function addNotesFolder(fixture, folder) {
  fixture.relay.queueDialogAnswer([folder]);
  await fixture.relay.backend.call("plugin:dialog|open", { args: { options: { directory: true, multiple: false, recursive: false } } });
  return (await fixture.relay.backend.call("notes_add_collection", { args: { sourceRoot: folder } })).ok;
}

export const listCollections = async (fixture) => (await fixture.relay.backend.call("notes_list_collections", { args: {} })).ok;

// Screenshots go beside the test's other scratch files, for a person to look at.
export const screenshotPath = (name) => join(process.env.AVNO_SCREENSHOTS ?? tmpdir(), `avno-${name}.png`);
