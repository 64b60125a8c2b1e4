// The chat page by keyboard, as a person who cannot use a mouse sees it: every Tab stop of the
// page and of its dialogs shows that it has the focus, in the light and the dark scheme; the
// focus goes back where it was once a dialog closes; the fields' captions stay readable once the
// field is left (axe); Escape ends an edit begun from the keyboard.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { before, describe, test } from "node:test";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { backendCall, holdCall, makeChat, openChat, openChatStore, tabTo, useChatBackend } from "./fixture.mjs";
import { assertEveryStopShowsFocus, assertOutlinesStandOut, pictureComparer, settled } from "./focus_look.mjs";

const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);

// Where the focus is, for a failure's message.
const focusedElement = (page) => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? "nothing");

// Nothing under the mouse: it rests on an empty part of the message list (or a dialog's backdrop).
const parkMouse = (page) => page.mouse.move(800, 500);

async function assertFocusBack(page, opener, what) {
  await settled(page);
  assert.ok(await hasFocus(opener), `${what}: the focus is on ${await focusedElement(page)}`);
}

// Each field of `fields` (locators) left by Tab, and then under the mouse, passes axe: its caption
// is readable in both states.
async function assertFieldsReadable(page, fields, what) {
  for (const field of fields) {
    const name = await field.evaluate((el) => el.labels?.[0]?.textContent?.trim() || el.getAttribute("aria-label"));
    await tabTo(page, field);
    // A date field's parts are stops of their own.
    for (let i = 0; i < 10 && (await hasFocus(field)); i++) await page.keyboard.press("Tab");
    await assertNoViolations(page, `${what}: ${name} left`);
    await field.hover();
    await assertNoViolations(page, `${what}: ${name} left, under the mouse`);
    await parkMouse(page);
  }
}

describe("the keyboard focus", () => {
  let fixture;
  let browser;
  let chat;
  let comparer;
  useChatBackend({ shellMode: true }, (f, b) => {
    fixture = f;
    browser = b;
  });

  before(async () => {
    // The chat and the task are made directly, once the store is open.
    await openChatStore(fixture, browser);
    chat = await makeChat(fixture, "Plans", 2);
    await backendCall(fixture, "todo_create", { title: "Water plants", dueAtMs: null });
    comparer = await pictureComparer(browser.context);
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
  });

  // A chat page on the chat, closed when the test ends however it ends.
  const open = async (t, scheme) => {
    const page = await openChat(browser.context, fixture, { contextLength: "1200", viewport: { width: 1280, height: 800 }, session: chat.id });
    t.after(() => page.close());
    await emulateScheme(page, scheme);
    await parkMouse(page);
    return page;
  };

  // Opens a dialog from its control by keyboard, runs `inside` on it, closes it with Escape and
  // checks that the focus is back on that control.
  async function visitDialog(page, { opener, dialog, what, inside, backwards = false }) {
    await tabTo(page, opener, { backwards });
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await page.waitForFunction((el) => el.contains(document.activeElement), await dialog.elementHandle());
    await inside(dialog);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await assertFocusBack(page, opener, `${what} closed`);
  }

  // The page and each of its dialogs, reached by keyboard: `look(what, dialog)` runs on the page
  // and in each dialog (and again where a dialog shows more), `fields(what, locators)` where there
  // are text fields, `checkBox(what, locator)` at the stored task's check box. Each dialog closes
  // with Escape and must give the focus back.
  async function walk(page, scheme, { look = async () => {}, fields = async () => {}, checkBox = async () => {} }) {
    const drawer = page.getByRole("navigation", { name: "Chats" });
    await look(`the chat page (${scheme})`);

    // The chat search, opened and closed by keyboard.
    await tabTo(page, drawer.getByRole("button", { name: "Search" }), { backwards: true });
    await page.keyboard.press("Enter");
    await page.getByRole("textbox", { name: "Search chats" }).waitFor();
    await look(`the chat page searching (${scheme})`);
    await tabTo(page, page.getByRole("button", { name: "Close search" }));
    await page.keyboard.press("Enter");

    const rename = drawer.getByRole("button", { name: "Rename chat" });
    await visitDialog(page, {
      what: `Rename (${scheme})`,
      opener: rename,
      dialog: page.getByRole("dialog", { name: "Rename chat" }),
      inside: async (d) => {
        await look(`Rename (${scheme})`, d);
        await fields(`Rename (${scheme})`, [d.getByRole("textbox", { name: "Chat name" })]);
      },
    });
    await visitDialog(page, {
      what: `Delete (${scheme})`,
      opener: drawer.getByRole("button", { name: "Delete chat" }),
      dialog: page.getByRole("dialog", { name: "Delete chat?" }),
      inside: (d) => look(`Delete (${scheme})`, d),
    });

    await visitDialog(page, {
      what: `To Do (${scheme})`,
      opener: page.getByRole("button", { name: "To Do", exact: true }),
      dialog: page.getByRole("dialog", { name: "To Do" }),
      inside: async (panel) => {
        await panel.getByRole("button", { name: "Edit Water plants" }).waitFor();
        await page.waitForFunction(() => document.activeElement?.textContent === "Add a task");
        await look(`To Do (${scheme})`, panel);
        await checkBox(`To Do (${scheme})`, panel.getByRole("checkbox", { name: "Water plants" }));
        await visitDialog(page, {
          what: `the To Do editor (${scheme})`,
          opener: panel.getByRole("button", { name: "Add a task" }),
          dialog: page.getByRole("dialog", { name: "Add a task" }),
          inside: async (d) => {
            const name = d.getByRole("textbox", { name: "Task name" });
            await fields(`the To Do editor (${scheme})`, [name]);
            // A name makes "Add a task" a stop too.
            await name.fill("Water the garden");
            await look(`the To Do editor (${scheme})`, d);
            await tabTo(page, d.getByRole("switch", { name: "Set a due date" }));
            await page.keyboard.press("Space");
            const due = d.getByRole("textbox", { name: "Due date" });
            await due.waitFor();
            await look(`the To Do editor with a due date (${scheme})`, d);
            await fields(`the To Do editor with a due date (${scheme})`, [due]);
          },
        });
      },
    });

    const settings = page.getByRole("button", { name: "Settings", exact: true });
    const menu = page.getByRole("dialog", { name: "Settings" });
    await visitDialog(page, { what: `Settings (${scheme})`, opener: settings, dialog: menu, inside: (d) => look(`Settings (${scheme})`, d) });
    // An entry's dialog opens as the menu closes; closed, it gives the focus back to Settings, or
    // (the sources' dialogs) to the menu, which opens again.
    const entries = [
      ["Model settings", "Model Settings", async (d) => {
        // A stored context length shows the limits from the start.
        const limits = d.getByRole("button", { name: "Advanced limits" });
        await tabTo(page, limits);
        if ((await limits.getAttribute("aria-expanded")) !== "true") await page.keyboard.press("Enter");
        const length = d.getByRole("textbox", { name: "Context length" });
        await length.waitFor();
        await look(`Model Settings with its limits (${scheme})`, d);
        await fields(`Model Settings (${scheme})`, [d.getByRole("combobox", { name: "Model" }), length]);
        await length.fill("abc");
        await d.getByText("Enter a number", { exact: true }).waitFor();
        await fields(`Model Settings with a wrong length (${scheme})`, [length]);
      }],
      ["System prompt", "System Prompt", (d) => fields(`System Prompt (${scheme})`, [d.getByRole("textbox")])],
      ["Avno Packs", "Avno Packs", undefined, "menu"],
      ["Your Notes", "Your Notes", undefined, "menu"],
      ["Sign In to Backup", "Coming soon"],
    ];
    for (const [entry, title, inside, back] of entries) {
      await tabTo(page, settings);
      await page.keyboard.press("Enter");
      await menu.waitFor();
      await tabTo(page, menu.getByRole("button", { name: entry }));
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: title, exact: true });
      await dialog.waitFor();
      await page.waitForFunction((el) => el.contains(document.activeElement), await dialog.elementHandle());
      await look(`${title} (${scheme})`, dialog);
      await inside?.(dialog);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      if (back === "menu") {
        await page.waitForFunction((el) => el.contains(document.activeElement), await menu.elementHandle());
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
      }
      await assertFocusBack(page, settings, `${title} closed (${scheme})`);
    }
  }

  for (const scheme of ["light", "dark"]) {
    test(`every Tab stop of the chat page and of its dialogs shows the focus (${scheme}); the focus goes back after each dialog`, async (t) => {
      const page = await open(t, scheme);
      // A draft makes Send a stop too.
      await page.getByRole("textbox", { name: "Message" }).focus();
      await page.keyboard.type("draft");
      const stops = {};
      await walk(page, scheme, {
        look: async (what) => (stops[what] = await assertEveryStopShowsFocus(page, comparer, what)),
        checkBox: async (what, box) => {
          await tabTo(page, box, { backwards: true });
          await assertOutlinesStandOut(page, `the focused check box of ${what}`);
        },
      });
      // A required field's caption ends in an asterisk.
      const named = (what, names) =>
        names.forEach((name) => assert.ok(stops[what].some((s) => s.replace(/\s*\*$/, "") === name), `${name} is a stop of ${what}: ${stops[what].join(" | ")}`));
      named(`the chat page (${scheme})`, ["Search", "To Do", "Settings", "Edit", "Copy", "Retry", "Add photos", "Message", "Send message"]);
      named(`Rename (${scheme})`, ["Chat name", "Cancel", "Rename"]);
      // The stored task's check box is a stop of the panel.
      named(`To Do (${scheme})`, ["Water plants", "Edit Water plants", "Delete Water plants", "Add a task"]);
      named(`the To Do editor (${scheme})`, ["Task name", "Set a due date", "Cancel", "Add a task"]);
      named(`Settings (${scheme})`, ["Your Notes", "Avno Packs", "Model settings", "System prompt"]);

      // The message dialog of a file that is no picture, opened from Add photos.
      const file = join(fixture.home, `notes-${scheme}.txt`);
      await writeFile(file, "not a picture");
      fixture.relay.queueDialogAnswer([file]);
      await visitDialog(page, {
        what: `the message dialog of Add photos (${scheme})`,
        opener: page.getByRole("button", { name: "Add photos" }),
        dialog: page.getByRole("dialog", { name: "Image could not be attached" }),
        inside: () => assertEveryStopShowsFocus(page, comparer, `the message dialog of Add photos (${scheme})`),
      });
    });

    test(`the fields' captions are readable once the field is left, also under the mouse (axe, ${scheme})`, async (t) => {
      const page = await open(t, scheme);
      await walk(page, scheme, { fields: (what, locators) => assertFieldsReadable(page, locators, what) });
    });
  }

  test("the focus goes back to Add photos once the message dialog it opened closes, by Escape or by OK", async (t) => {
    const page = await open(t, "light");
    const addPhotos = page.getByRole("button", { name: "Add photos" });
    const file = join(fixture.home, "notes.txt");
    await writeFile(file, "not a picture");
    for (const close of ["Escape", "Enter"]) {
      fixture.relay.queueDialogAnswer([file]);
      await tabTo(page, addPhotos, { backwards: true });
      // Add photos is disabled while the file is read, and so loses the focus: the answer waits
      // until it has (a quick answer may come before the browser moves the focus).
      const reading = holdCall(fixture, "chat_db_compress_attachment_image_file");
      await page.keyboard.press("Enter");
      await reading.reached();
      await page.waitForFunction(() => document.activeElement === document.body);
      reading.release();
      const dialog = page.getByRole("dialog", { name: "Image could not be attached" });
      await dialog.waitFor();
      await page.waitForFunction((el) => el.contains(document.activeElement), await dialog.elementHandle());
      if (close === "Enter") await tabTo(page, dialog.getByRole("button", { name: "OK" }));
      await page.keyboard.press(close);
      await dialog.waitFor({ state: "detached" });
      await assertFocusBack(page, addPhotos, `the dialog closed by ${close}`);
    }
  });

  test("Escape ends an edit begun from the keyboard; the message stays as it was", async (t) => {
    const page = await open(t, "light");
    const question = page.locator("article[data-sender=self]");
    const field = page.getByRole("textbox", { name: "Message" });
    const banner = page.getByTestId("editing-banner");
    await field.focus();
    await tabTo(page, question.getByRole("button", { name: "Edit" }), { backwards: true });
    await page.keyboard.press("Enter");
    await banner.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Message");
    assert.equal(await field.inputValue(), "Plans question 0");
    await page.keyboard.type(" changed");
    await page.keyboard.press("Escape");
    await settled(page);
    assert.equal(await banner.count(), 0, "the edit has ended");
    assert.equal(await field.inputValue(), "", "the edited text is dropped");
    assert.ok(await hasFocus(field), "the field keeps the focus");
    assert.equal((await question.innerText()).split("\n")[0], "Plans question 0");
    const stored = (await backendCall(fixture, "chat_db_get_messages", { sessionUuid: chat.id })).map((m) => m.text);
    assert.deepEqual(stored, ["Plans question 0", "Plans reply 0"], "nothing was sent or changed");
  });
});
