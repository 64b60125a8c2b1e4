// The chat page's frame against the real back end: a chat list that cannot be read, the
// page that never scrolls as a whole, the logo in both colour schemes, and axe in those states.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { assertNoViolations } from "./axe.mjs";
import { savedLogLines, useBackend, useChatBackend } from "./fixture.mjs";

const run = promisify(execFile);

async function findFile(folder, name) {
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) return join(entry.parentPath ?? entry.path, entry.name);
  }
  throw new Error(`${name} not found under ${folder}`);
}

const call = async (fixture, cmd, args = {}) => {
  const line = await fixture.relay.backend.call(cmd, { args });
  assert.ok("ok" in line, `${cmd}: ${JSON.stringify(line)}`);
  return line.ok;
};

describe("a chat list that cannot be read", () => {
  let fixture;
  let browser;
  useBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("shows Chat unavailable, keeps the address, creates no chat and offers no empty history", async () => {
    const first = await browser.context.newPage();
    await first.goto(`${fixture.relay.url}/chat`);
    await first.locator("main[data-persistence=ready]").waitFor({ timeout: 15000 });
    const session = (await call(fixture, "chat_db_create_session", { title: "Kept" })).sessionUuid;
    await call(fixture, "chat_db_insert_message", { input: { sessionUuid: session, sender: "self", text: "hello", sources: [], attachments: [] } });
    await first.close();
    // A message sealed with no key this store has: the store opens, but listing the sessions
    // (which reads every message) fails.
    const database = await findFile(fixture.home, "avno_llmchat_v2.db");
    await run("sqlite3", [database, `UPDATE messages SET text = X'${"5a".repeat(60)}'`]);
    const listed = await fixture.relay.backend.call("chat_db_list_sessions_with_preview", { args: {} });
    assert.ok(!("ok" in listed), `the damaged store still lists: ${JSON.stringify(listed)}`);

    const callsBefore = fixture.relay.calls.length;
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat?session=${session}`);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Chat unavailable").waitFor({ timeout: 15000 }).catch(async (e) => {
      await page.screenshot({ path: "/tmp/avno-unavailable-failure.png" });
      const calls = fixture.relay.calls.slice(callsBefore).map((c) => `${c.cmd}: ${JSON.stringify(c.answer).slice(0, 160)}`);
      throw new Error(`no Chat unavailable; logged:\n${(await savedLogLines(page)).slice(-8).join("\n")}\ncalls:\n${calls.join("\n")}`, { cause: e });
    });
    await dialog.getByText("We could not load your chat data. Please refresh the page.").waitFor();
    await page.locator("main[data-sessions=failed]").waitFor();
    assert.equal(await page.getByText("Welcome").count(), 0);
    assert.ok((await savedLogLines(page)).some((l) => l.startsWith("[error] Failed to refresh sessions: ")));
    await assertNoViolations(page, "the Chat unavailable dialog");

    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });
    // The focus refresh fails the same way; nothing is created and the address stays.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByRole("dialog").getByText("Chat unavailable").waitFor({ timeout: 15000 });
    const made = fixture.relay.calls.slice(callsBefore).filter((c) => c.cmd === "chat_db_create_session" || c.cmd === "chat_db_insert_message");
    assert.deepEqual(made, []);
    assert.equal(new URL(page.url()).searchParams.get("session"), session);
    await page.close();
  });
});

describe("the page frame", () => {
  let fixture;
  let browser;
  useChatBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("the page never scrolls as a whole, small or wide, with a long chat and the settings open", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor({ timeout: 15000 });
    const sessionUuid = (await call(fixture, "chat_db_create_session", { title: "Long chat" })).sessionUuid;
    let parent;
    for (let i = 0; i < 12; i++) {
      const message = await call(fixture, "chat_db_insert_message", {
        input: { sessionUuid, sender: i % 2 ? "assistant" : "self", text: `Line ${i}. ${"A fairly long sentence that wraps. ".repeat(12)}`, parentMessageUuid: parent, sources: [], attachments: [] },
      });
      parent = message.messageUuid;
    }
    for (const [width, height] of [[360, 640], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
      await page.locator("main[data-messages=loaded]").waitFor({ timeout: 15000 });
      await page.locator("article").first().waitFor();
      const measure = () =>
        page.evaluate(() => {
          window.scrollTo(0, 10000);
          const root = document.documentElement;
          return {
            scrollY: window.scrollY,
            overflow: root.scrollHeight - root.clientHeight,
            variable: root.style.getPropertyValue("--avno-viewport-height"),
            styles: [getComputedStyle(root).overflow, getComputedStyle(document.body).overflow, getComputedStyle(document.body).overscrollBehaviorY],
            listScrolls: (() => {
              const list = document.querySelector('[data-testid="message-list"]');
              return list.scrollHeight > list.clientHeight;
            })(),
          };
        });
      const shown = await measure();
      assert.deepEqual({ ...shown, listScrolls: undefined }, { scrollY: 0, overflow: 0, variable: `${height}px`, styles: ["hidden", "hidden", "none"], listScrolls: undefined }, `${width}x${height}`);
      assert.equal(shown.listScrolls, true, "the long chat scrolls inside its list");
      if (width < 600) await page.getByRole("button", { name: "Open menu" }).click();
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("dialog", { name: "Settings" }).waitFor();
      const withMenu = await measure();
      assert.equal(withMenu.scrollY, 0, `${width}x${height} with the settings`);
      const box = await page.getByRole("dialog", { name: "Settings" }).boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= height, `the settings fit ${width}x${height}: ${JSON.stringify(box)}`);
      await page.screenshot({ path: `/tmp/avno-frame-${width}x${height}.png` });
      await assertNoViolations(page, `the settings at ${width}x${height}`);
      await page.getByRole("button", { name: "Close settings" }).click();
    }
    await page.close();
  });

  test("the logo is inverted on the light background only", async () => {
    const page = await browser.context.newPage();
    for (const [scheme, inverted] of [["light", "true"], ["dark", null]]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${fixture.relay.url}/chat`);
      const logo = page.getByRole("img", { name: "avno" });
      await logo.waitFor({ timeout: 15000 });
      await page.waitForFunction((want) => document.querySelector('img[alt="avno"]')?.getAttribute("data-inverted") === want, inverted, { timeout: 5000 });
      await assertNoViolations(page, `the ${scheme} scheme`);
    }
    await page.close();
  });
});
