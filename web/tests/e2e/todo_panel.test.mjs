// The "To Do" panel against the real back end: listing, adding with and without a due date,
// editing, completing, uncompleting and deleting, all kept after a reload; the due line's year
// and overdue colour; the versions of quick changes; keyboard use and focus; axe.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { tabTo, useBackend, waitFor } from "./fixture.mjs";

const listed = async (backend) => (await backend.call("todo_list", { args: {} })).ok;

async function openPanel(page) {
  await page.getByRole("button", { name: "To Do", exact: true }).click();
  const panel = page.getByRole("dialog", { name: "To Do" });
  await panel.waitFor();
  // "Add a task" takes the focus once the panel has opened.
  await page.waitForFunction(() => document.activeElement?.textContent === "Add a task");
  return panel;
}

// A due time that has passed (`past`) is kept by agreeing to it.
async function addTask(page, title, due, { past = false } = {}) {
  await page.getByRole("button", { name: "Add a task" }).click();
  const editor = page.getByRole("dialog", { name: "Add a task" });
  await editor.waitFor();
  await editor.getByRole("textbox", { name: "Task name" }).fill(title);
  if (due) {
    await editor.getByRole("switch", { name: "Set a due date" }).check();
    await editor.getByRole("textbox", { name: "Due date" }).fill(due);
  }
  await editor.getByRole("button", { name: "Add a task" }).click();
  if (past) {
    await editor.getByRole("alert").filter({ hasText: "This due time has already passed." }).waitFor();
    await editor.getByRole("button", { name: "Add anyway" }).click();
  }
  await page.getByRole("dialog", { name: "To Do" }).getByRole("button", { name: `Edit ${title}` }).waitFor();
}

const two = (n) => String(n).padStart(2, "0");
const fieldValue = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;

describe("the To Do panel", () => {
  let fixture;
  let browser;
  useBackend({ shellMode: true }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("lists, adds, edits, completes, uncompletes and deletes; every change is kept", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const panel = await openPanel(page);
    await panel.getByText("No tasks yet. You can also add tasks in chat.").waitFor();
    await assertNoViolations(page, "the empty panel");

    const now = new Date();
    const nextYear = new Date(now.getFullYear() + 1, 2, 5, 9, 30);
    // Early this year: passed already, unless the year began minutes ago.
    const earlier = new Date(now.getFullYear(), 0, 1, 0, 5);
    await addTask(page, "Buy milk");
    await page.getByRole("button", { name: "Add a task" }).click();
    await assertNoViolations(page, "the editor");
    await page.getByRole("button", { name: "Cancel" }).click();
    await addTask(page, "Dentist", fieldValue(nextYear));
    await addTask(page, "Pay rent", fieldValue(earlier), { past: true });

    const dueLine = (title) => panel.getByRole("button", { name: `Edit ${title}` }).locator("xpath=following-sibling::*[starts-with(@id, 'todo-due-')]");
    assert.ok((await dueLine("Dentist").innerText()).includes(String(nextYear.getFullYear())));
    assert.ok(!(await dueLine("Pay rent").innerText()).includes(String(now.getFullYear())));
    // The row's button is described by its due line.
    assert.equal(await panel.getByRole("button", { name: "Edit Dentist" }).getAttribute("aria-describedby"), await dueLine("Dentist").getAttribute("id"));
    const colour = (title) => dueLine(title).evaluate((el) => getComputedStyle(el).color);
    const muted = await colour("Dentist");
    const overdue = await colour("Pay rent");
    assert.notEqual(overdue, muted);
    assert.match(overdue, /^rgb\((\d+), (\d+), (\d+)\)$/);
    const [r, g, b] = overdue.match(/\d+/g).map(Number);
    assert.ok(r > g + 60 && r > b + 60, `the overdue line is red: ${overdue}`);
    await assertNoViolations(page, "the panel with tasks");
    // The dark scheme has shades of its own.
    await emulateScheme(page, "dark");
    await assertNoViolations(page, "the panel with tasks in the dark scheme");
    assert.notEqual(await colour("Pay rent"), overdue);
    await emulateScheme(page, "light");

    // Done: the overdue line goes muted and the title is struck through.
    await panel.getByRole("checkbox", { name: "Pay rent" }).check();
    await waitFor(async () => (await colour("Pay rent")) === muted, "the done task's muted due line");
    const struck = await panel.getByRole("button", { name: "Edit Pay rent" }).locator("span").first().evaluate((el) => getComputedStyle(el).textDecorationLine);
    assert.equal(struck, "line-through");
    await panel.getByRole("checkbox", { name: "Pay rent" }).uncheck();
    await waitFor(async () => (await colour("Pay rent")) === overdue, "the open task's critical due line again");

    // Saved unchanged: nothing is sent, and the row has the focus again.
    const updatesBefore = fixture.relay.calls.filter((c) => c.cmd === "todo_update").length;
    await panel.getByRole("button", { name: "Edit Buy milk" }).click();
    const editor = page.getByRole("dialog", { name: "Edit task" });
    await editor.waitFor();
    await editor.getByRole("button", { name: "Save" }).click();
    await page.getByRole("dialog", { name: "To Do" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Edit Buy milk");
    assert.equal(fixture.relay.calls.filter((c) => c.cmd === "todo_update").length, updatesBefore);

    // A new name is saved and keeps the due time.
    await panel.getByRole("button", { name: "Edit Dentist" }).click();
    await editor.getByRole("textbox", { name: "Task name" }).fill("Dentist at noon");
    await editor.getByRole("button", { name: "Save" }).click();
    await panel.getByRole("button", { name: "Edit Dentist at noon" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Edit Dentist at noon");

    await panel.getByRole("checkbox", { name: "Buy milk" }).check();
    await panel.getByRole("button", { name: "Delete Pay rent" }).click();
    await panel.getByRole("button", { name: "Edit Pay rent" }).waitFor({ state: "detached" });

    const stored = await listed(fixture.relay.backend);
    const byTitle = Object.fromEntries(stored.map((t) => [t.title, t]));
    assert.deepEqual(Object.keys(byTitle).sort(), ["Buy milk", "Dentist at noon"]);
    assert.notEqual(byTitle["Buy milk"].completedAtMs, null);
    assert.equal(byTitle["Dentist at noon"].dueAtMs, nextYear.getTime());

    await page.reload();
    await page.locator("main[data-persistence=ready]").waitFor();
    const again = await openPanel(page);
    await again.getByRole("button", { name: "Edit Dentist at noon" }).waitFor();
    assert.equal(await again.getByRole("checkbox", { name: "Buy milk" }).isChecked(), true);
    assert.equal(await again.getByRole("button", { name: "Edit Pay rent" }).count(), 0);

    // Unticked again, the task is open in the store and after another reload.
    await again.getByRole("checkbox", { name: "Buy milk" }).uncheck();
    await waitFor(async () => (await listed(fixture.relay.backend)).find((t) => t.title === "Buy milk").completedAtMs === null, "the reopened task stored");
    await page.reload();
    await page.locator("main[data-persistence=ready]").waitFor();
    const reopened = await openPanel(page);
    await reopened.getByRole("button", { name: "Edit Buy milk" }).waitFor();
    assert.equal(await reopened.getByRole("checkbox", { name: "Buy milk" }).isChecked(), false);
    assert.equal((await listed(fixture.relay.backend)).find((t) => t.title === "Buy milk").completedAtMs, null);

    // A change made elsewhere shows at once.
    await fixture.relay.backend.call("todo_create", { args: { title: "Water plants", dueAtMs: null } });
    await reopened.getByRole("button", { name: "Edit Water plants" }).waitFor();
    await page.keyboard.press("Escape");
    await reopened.waitFor({ state: "hidden" });
    await page.close();
  });

  test("a due time in the past is not stored until the person agrees to it; the editor shows what it will store", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const panel = await openPanel(page);
    await page.getByRole("button", { name: "Add a task" }).click();
    const editor = page.getByRole("dialog", { name: "Add a task" });
    await editor.getByRole("textbox", { name: "Task name" }).fill("Past due");
    await editor.getByRole("switch", { name: "Set a due date" }).check();
    const due = editor.getByRole("textbox", { name: "Due date" });
    // Two days ago: a date whose parts were typed into the wrong places looks like this.
    const passed = new Date(Date.now() - 2 * 24 * 3600_000);
    passed.setSeconds(0, 0);
    await due.fill(fieldValue(passed));
    const line = editor.locator("#todo-editor-due-line");
    await line.filter({ hasText: "(already passed)" }).waitFor();
    const creates = () => fixture.relay.calls.filter((c) => c.cmd === "todo_create").length;
    const before = creates();

    await editor.getByRole("button", { name: "Add a task" }).click();
    await editor.getByRole("alert").filter({ hasText: "This due time has already passed. Choose a later time, or press Add anyway to keep it." }).waitFor();
    assert.equal(creates(), before);
    assert.equal((await listed(fixture.relay.backend)).some((t) => t.title === "Past due"), false);
    const shown = await line.innerText();
    await editor.getByRole("button", { name: "Add anyway" }).click();
    const row = panel.getByRole("button", { name: "Edit Past due" });
    await row.waitFor();
    const stored = (await listed(fixture.relay.backend)).find((t) => t.title === "Past due");
    assert.equal(stored.dueAtMs, passed.getTime());
    // What the editor said it would store is what the list shows.
    const rowLine = await row.locator("xpath=following-sibling::*[starts-with(@id, 'todo-due-')]").innerText();
    assert.equal(shown, `Due ${rowLine} (already passed)`);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "hidden" });
    await page.close();
  });

  test("ticking and unticking within one round trip sends the second change with the first's version", async () => {
    const { ok: task } = await fixture.relay.backend.call("todo_create", { args: { title: "Quick task", dueAtMs: null } });
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const panel = await openPanel(page);
    const box = panel.getByRole("checkbox", { name: "Quick task" });
    await box.waitFor();
    // Answers come back slowly, the list's too, so the second click finds the row as it was.
    fixture.relay.delayAnswers("todo_set_completed", 600);
    fixture.relay.delayAnswers("todo_list", 600);
    const from = fixture.relay.calls.length;
    try {
      await box.click();
      await box.click();
      await waitFor(() => fixture.relay.calls.slice(from).filter((c) => c.cmd === "todo_set_completed").length === 2, "both changes");
    } finally {
      fixture.relay.delayAnswers("todo_set_completed", 0);
      fixture.relay.delayAnswers("todo_list", 0);
    }
    const sent = fixture.relay.calls.slice(from).filter((c) => c.cmd === "todo_set_completed");
    assert.deepEqual(sent.map((c) => [c.args.version, c.args.completed]), [[task.version, true], [task.version + 1, false]]);
    assert.ok(sent.every((c) => "ok" in c.answer), JSON.stringify(sent.map((c) => c.answer)));
    await waitFor(async () => !(await box.isChecked()), "the unticked box");
    await page.close();
  });

  test("works by keyboard alone, and focus returns where it was", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const entry = page.getByRole("button", { name: "To Do", exact: true });
    await entry.focus();
    await page.keyboard.press("Enter");
    const panel = page.getByRole("dialog", { name: "To Do" });
    await panel.waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent === "Add a task");
    // Add: Enter on the focused button, type, Enter.
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Add a task" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.closest("form") !== null);
    await page.keyboard.type("Keyboard task");
    await page.keyboard.press("Enter");
    await panel.getByRole("button", { name: "Edit Keyboard task" }).waitFor();
    // Without an edited row, "Add a task" holds the focus.
    await page.waitForFunction(() => document.activeElement?.textContent === "Add a task");
    // Shift+Tab back to the new row's edit button, open it, and leave with Escape.
    await tabTo(page, panel.getByRole("button", { name: "Edit Keyboard task" }), { backwards: true });
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Edit task" }).waitFor();
    await page.keyboard.press("Escape");
    await panel.getByRole("button", { name: "Edit Keyboard task" }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Edit Keyboard task");
    // Space on the check box completes the task.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Keyboard task");
    await page.keyboard.press("Space");
    await waitFor(async () => (await listed(fixture.relay.backend)).find((t) => t.title === "Keyboard task")?.completedAtMs != null, "the completed task");
    // Escape closes the panel and the focus goes back to its entry.
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "hidden" });
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === "To Do");
    await page.close();
  });

  test("after a deletion the focus is on the next task, else the one before, else Add a task; a refusal says why in words", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    // The tasks of earlier tests go first.
    for (const t of await listed(fixture.relay.backend)) {
      await fixture.relay.backend.call("todo_delete", { args: { id: t.id, version: t.version } });
    }
    const panel = await openPanel(page);
    await panel.getByText("No tasks yet. You can also add tasks in chat.").waitFor();
    for (const title of ["First", "Second", "Third"]) await addTask(page, title);
    const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    const deleteByKeyboard = async (title, backwards) => {
      await tabTo(page, panel.getByRole("button", { name: `Delete ${title}` }), { backwards });
      await page.keyboard.press("Enter");
      await panel.getByRole("button", { name: `Edit ${title}` }).waitFor({ state: "detached" });
    };
    const order = (await listed(fixture.relay.backend)).map((t) => t.title);
    assert.equal(order.length, 3);
    await deleteByKeyboard(order[1], true);
    await waitFor(async () => (await focusedLabel()) === `Edit ${order[2]}`, "the focus on the next task");
    await deleteByKeyboard(order[2], false);
    await waitFor(async () => (await focusedLabel()) === `Edit ${order[0]}`, "the focus on the task before");
    await assertNoViolations(page, "the panel after a deletion");

    // Deleted elsewhere while the panel still shows it: the refusal is a sentence.
    const [last] = await listed(fixture.relay.backend);
    const release = fixture.relay.holdAnswers("todo_list");
    try {
      await fixture.relay.backend.call("todo_delete", { args: { id: last.id, version: last.version } });
      await panel.getByRole("button", { name: `Delete ${order[0]}` }).click();
      const refused = page.getByRole("dialog", { name: "To Do" }).filter({ hasText: "not found" });
      await refused.waitFor();
      const text = await refused.innerText();
      assert.match(text, new RegExp(`Todo not found: ${last.id}`));
      assert.doesNotMatch(text, /[{}]|unexpected error/);
      await assertNoViolations(page, "the refused deletion");
      await refused.getByRole("button").last().click();
    } finally {
      release();
    }
    await panel.getByText("No tasks yet. You can also add tasks in chat.").waitFor();
    await waitFor(async () => (await focusedLabel()) === "Add a task", "the focus on Add a task");
    await page.close();
  });
});

describe("the To Do panel when the chat store could not be opened", () => {
  let fixture;
  let browser;
  // Without a keyring the page has no chat key, so the store that holds the tasks stays closed.
  useBackend({ shellMode: true, keyring: false }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("says in words that the to-dos could not be opened", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${fixture.relay.url}/chat`);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Encryption error").waitFor();
    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });
    await page.locator("main[data-sessions=unavailable]").waitFor();
    await page.getByRole("button", { name: "To Do", exact: true }).click();
    const said = page.getByRole("dialog", { name: "To Do" }).filter({ hasText: "Your to-dos could not be opened. Please refresh the page." });
    await said.waitFor();
    assert.doesNotMatch(await said.innerText(), /Chat DB|initialized/);
    await assertNoViolations(page, "the To Do panel's message without a chat store");
    await page.close();
  });
});
