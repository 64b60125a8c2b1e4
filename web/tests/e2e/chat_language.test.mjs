// The shared texts in the person's language against the real back end: the Delete chat dialog in
// Spanish (the browser's language) and in Arabic (the stored choice). Its shared Cancel is
// translated and carries its language and direction; the page's own texts stay English under the
// document's lang.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { backendCall, useBackend } from "./fixture.mjs";
import { screenshotPath } from "./notes_helpers.mjs";

// Every text of the dialog as it is read: the language of its nearest lang attribute and the
// direction the browser lays it out in.
const readAs = (dialog) =>
  dialog.locator("h2, p, button").evaluateAll((els) =>
    els.map((el) => [el.textContent, el.closest("[lang]")?.getAttribute("lang") ?? null, getComputedStyle(el).direction]),
  );

describe("the Delete chat dialog in the person's language", () => {
  let fixture;
  let browser;
  useBackend({ browser: { locale: "es-ES" } }, (f, b) => {
    fixture = f;
    browser = b;
  });

  for (const [language, stored, lang, cancel, direction] of [
    ["Spanish, the browser's language", null, "es-ES", "Cancelar", "ltr"],
    ["Arabic, the stored choice", "ar-SA", "ar-SA", "إلغاء", "rtl"],
  ]) {
    test(`in ${language} its Cancel is translated and marked ${lang}, ${direction}`, async () => {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      if (stored) await page.addInitScript((tag) => localStorage.setItem("locale", tag), stored);
      await page.goto(`${fixture.relay.url}/chat`);
      await page.locator("main[data-persistence=ready]").waitFor();
      // The chat is made behind the page's back, once the page has made the store's key.
      const id = (await backendCall(fixture, "chat_db_create_session", { title: "Plans" })).sessionUuid;
      await page.reload();
      const entry = page.getByRole("navigation", { name: "Chats" }).locator(`li[data-session-id="${id}"]`);
      await entry.hover();
      await entry.getByRole("button", { name: "Delete chat" }).click();
      const dialog = page.getByRole("dialog", { name: "Delete chat?" });
      await dialog.getByRole("button", { name: "Delete", exact: true }).waitFor();

      assert.deepEqual(await readAs(dialog), [
        ["Delete chat?", "en", "ltr"],
        ["Delete \"Plans\"? This cannot be undone.", "en", "ltr"],
        ["Delete", "en", "ltr"],
        [cancel, lang, direction],
      ]);
      assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["en", ""]);
      await assertNoViolations(page, `the delete dialog in ${language}`);
      await page.screenshot({ path: screenshotPath(`delete-chat-${lang}`) });

      await dialog.getByRole("button", { name: cancel, exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await entry.waitFor();
      await backendCall(fixture, "chat_db_delete_session", { sessionUuid: id });
      await page.close();
    });
  }
});
