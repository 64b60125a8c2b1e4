// The settings menu against the real back end: saving the logs through the save dialog, the
// build line that unlocks the advanced entries, the model settings dialog with its checks and
// its effect on the next load, and the system prompt dialog.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { pageSettled, savedLogLines, useChatBackend, waitFor } from "./fixture.mjs";


async function openSettings(page) {
  // A menu still fading out would take the click.
  await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Settings" }).click();
  const menu = page.getByRole("dialog", { name: "Settings" });
  await menu.waitFor();
  return menu;
}

describe("the settings menu", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("Save logs writes the page's log to the chosen file; no file chosen writes nothing", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const target = join(fixture.home, "saved-logs.txt");

    fixture.relay.queueDialogAnswer([]);
    await (await openSettings(page)).getByRole("button", { name: "Save logs" }).click();
    await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
    await waitFor(async () => (await savedLogLines(page)).filter((l) => l === "[info] Saving logs").length === 1, "the first save");
    await assert.rejects(readFile(target));

    fixture.relay.queueDialogAnswer([target]);
    await (await openSettings(page)).getByRole("button", { name: "Save logs" }).click();
    await waitFor(() => readFile(target, "utf8").then(() => true, () => false), "the saved log file");
    const saved = await readFile(target, "utf8");
    assert.ok(saved.includes("[info] Saving logs"), saved);
    assert.ok(saved.includes("[info] Generating new local chat key"), saved);
    const asked = fixture.relay.calls.filter((c) => c.cmd === "plugin:dialog|save");
    assert.equal(asked.length, 2);

    // A file that cannot be written says so.
    fixture.relay.queueDialogAnswer(["/proc/avno-cannot-write.txt"]);
    await (await openSettings(page)).getByRole("button", { name: "Save logs" }).click();
    const failed = page.getByRole("dialog");
    await failed.getByText("Save logs failed").waitFor();
    await failed.getByText("We could not save the log file. Please check the console for errors.").waitFor();
    await failed.getByRole("button").last().click();
    assert.ok((await savedLogLines(page)).some((l) => l.startsWith("[error] Failed to export logs")));
    await page.close();
  });

  test("five quick taps on the build line unlock the model settings, which check and apply a context length", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=ready]").waitFor();
    let menu = await openSettings(page);
    assert.equal(await menu.getByRole("button", { name: "Model settings" }).count(), 0);
    const build = menu.getByRole("button", { name: /^Build v\d+\.\d+\.\d+$/ });
    for (let i = 0; i < 5; i++) await build.click();
    await menu.getByText("Advanced").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.advancedSettingsUnlocked")), "1");
    await menu.getByRole("button", { name: "Model settings" }).click();

    const dialog = page.getByRole("dialog", { name: "Model Settings" });
    await dialog.waitFor();
    await dialog.getByText("Changes apply the next time the model loads.").waitFor();
    await dialog.getByText(/^Loaded: .+/).waitFor();
    assert.match(await dialog.getByRole("combobox", { name: "Model" }).innerText(), / \(Default\)$/);
    await dialog.getByRole("button", { name: "Advanced limits" }).click();
    const field = dialog.getByRole("textbox", { name: "Context length" });
    assert.equal(await field.getAttribute("placeholder"), "8192");
    const save = dialog.getByRole("button", { name: "Save Model Settings" });
    await field.fill("12k");
    await dialog.getByText("Enter a number").waitFor();
    assert.equal(await save.isDisabled(), true);
    await field.fill("258");
    await dialog.getByText("The 258-token context cannot fit the conversation and response. Increase context length.").waitFor();
    await field.fill("");
    assert.equal(await save.isDisabled(), false);
    await field.fill("3000");
    await assertNoViolations(page, "the model settings");

    const loadsBefore = fixture.relay.calls.filter((c) => c.cmd === "llm_create_context").length;
    await save.click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("avno.modelSettings"))), { modelId: "", contextLength: "3000" });
    // The changed settings load the model again with the new context.
    await page.locator("main[data-gate=ready]").waitFor();
    await waitFor(() => fixture.relay.calls.filter((c) => c.cmd === "llm_create_context").length > loadsBefore, "the model loaded again");
    const created = fixture.relay.calls.filter((c) => c.cmd === "llm_create_context").at(-1);
    assert.equal(typeof created.answer.ok, "number");
    assert.ok(created.answer.ok >= 3000, JSON.stringify(created.answer));

    // Saved again unchanged, they are checked again: the gate does not stay at "checking" (the
    // check waits for the page's idle time, whose callbacks come in the order they were asked).
    menu = await openSettings(page);
    await menu.getByRole("button", { name: "Model settings" }).click();
    await dialog.waitFor();
    await save.click();
    await dialog.waitFor({ state: "detached" });
    await page.evaluate(() => new Promise((done) => requestIdleCallback(() => requestIdleCallback(done))));
    await pageSettled(page, fixture.relay);
    assert.equal(await page.locator("main").getAttribute("data-gate"), "ready");

    // Opened again it shows what was stored, expanded. Collapsed, the field's caption and help go
    // with it; expanded again, they are back. Reset to defaults empties both settings.
    menu = await openSettings(page);
    await menu.getByRole("button", { name: "Model settings" }).click();
    await dialog.waitFor();
    assert.equal(await field.inputValue(), "3000");
    const help = dialog.getByText("Leave blank to use model defaults. Response length adjusts automatically to the context length.");
    const limits = dialog.getByRole("button", { name: "Advanced limits" });
    const shownTexts = () => dialog.locator("p, span, label").filter({ visible: true }).allInnerTexts();
    assert.ok(await help.isVisible());
    await limits.click();
    await field.waitFor({ state: "hidden" });
    assert.equal(await limits.getAttribute("aria-expanded"), "false");
    const collapsed = await shownTexts();
    assert.deepEqual(collapsed.filter((t) => t.startsWith("Context length") || t.startsWith("Leave blank")), [], collapsed.join(" | "));
    await assertNoViolations(page, "the model settings with the limits collapsed");
    await limits.click();
    await field.waitFor();
    await help.waitFor();
    await dialog.getByRole("button", { name: "Reset to defaults" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("avno.modelSettings"))), { modelId: "", contextLength: "" });
    await page.locator("main[data-gate=ready]").waitFor();

    // The system prompt: stored when it differs from the built-in one, removed for the default.
    menu = await openSettings(page);
    await menu.getByRole("button", { name: "System prompt" }).click();
    const prompt = page.getByRole("dialog", { name: "System Prompt" });
    await prompt.waitFor();
    const text = prompt.getByRole("textbox", { name: "Prompt text" });
    assert.match(await text.inputValue(), /^You are Avno, an AI assistant built by Orvi\. Current date: \$date\n\n/);
    await assertNoViolations(page, "the system prompt");
    await text.fill("  Answer in one word. Today is $date.  ");
    await prompt.getByRole("button", { name: "Save", exact: true }).click();
    await prompt.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.systemPrompt")), "Answer in one word. Today is $date.");
    menu = await openSettings(page);
    await menu.getByRole("button", { name: "System prompt" }).click();
    await prompt.waitFor();
    assert.equal(await text.inputValue(), "Answer in one word. Today is $date.");
    await prompt.getByRole("button", { name: "Use Default Prompt" }).click();
    await prompt.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.systemPrompt")), null);
    await page.close();
  });

  test("the model settings keep a typed length and a picked model while the window gains focus, until closed", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=ready]").waitFor();
    const stored = await page.evaluate(() => localStorage.getItem("avno.modelSettings"));
    await (await openSettings(page)).getByRole("button", { name: "Model settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Model Settings" });
    await dialog.waitFor();
    const model = dialog.getByRole("combobox", { name: "Model" });
    await model.click();
    const choices = page.getByRole("listbox").getByRole("option");
    await choices.nth(1).waitFor();
    const picked = (await choices.nth(1).innerText()).trim();
    await choices.nth(1).click();
    await page.getByRole("listbox").waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Advanced limits" }).click();
    const field = dialog.getByRole("textbox", { name: "Context length" });
    await field.fill("4096");

    // A focus makes the page read its chats again and render anew.
    const listed = () => fixture.relay.calls.filter((c) => c.cmd === "chat_db_list_sessions_with_preview").length;
    const before = listed();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => listed() > before, "the chats read again after the focus");
    await pageSettled(page, fixture.relay);
    assert.equal(await field.inputValue(), "4096");
    assert.equal((await model.innerText()).trim(), picked);
    await assertNoViolations(page, "the model settings with a picked model");

    // Closed without saving, the next opening shows what is stored.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.modelSettings")), stored);
    await (await openSettings(page)).getByRole("button", { name: "Model settings" }).click();
    await dialog.waitFor();
    assert.match(await model.innerText(), / \(Default\)$/);
    assert.equal(await dialog.getByRole("button", { name: "Advanced limits" }).getAttribute("aria-expanded"), "false");
    await page.close();
  });

  test("Check for updates in a build without an update feed says that this build has no updates", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    await (await openSettings(page)).getByRole("button", { name: "Check for updates" }).click();
    const dialog = page.getByRole("dialog", { name: "Updates not available" });
    await dialog.getByText("Updates are not available in this build.").waitFor();
    assert.equal(await page.getByText("We could not check for updates", { exact: false }).count(), 0);
    const checked = fixture.relay.calls.filter((c) => c.cmd === "plugin:updater|check");
    assert.ok(checked.length >= 2, "the start-up check and the manual one");
    for (const c of checked) assert.equal(c.answer.err?.name, "updates_not_configured", JSON.stringify(c.answer));
    // Nothing to cancel: its one button acknowledges.
    assert.deepEqual(await dialog.getByRole("button").allInnerTexts(), ["OK"]);
    await assertNoViolations(page, "the updates-not-available dialog");
    assert.equal((await savedLogLines(page)).filter((l) => l.startsWith("[error] Failed to auto-update Avno")).length, 0);
    await dialog.getByRole("button", { name: "OK" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });
});
