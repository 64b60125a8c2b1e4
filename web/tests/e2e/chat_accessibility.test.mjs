// The chat page by keyboard alone and through axe-core in its main states, the reply announced
// once, and no long main-thread task while a reply of 1,000 tokens streams.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { replyLimitMs } from "./browser.mjs";
import { readyToSend, useChatBackend } from "./fixture.mjs";
import { traceMainThreadTasks } from "./main_thread.mjs";


// Tab (or Shift+Tab) until the focused element has the given accessible name.
async function tabTo(page, name, backwards = false) {
  for (let i = 0; i < 30; i++) {
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      return el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? "";
    });
    if (focused === name) return;
    await page.keyboard.press(backwards ? "Shift+Tab" : "Tab");
  }
  throw new Error(`no keyboard path to ${name}`);
}

describe("the chat page's accessibility", () => {
  let fixture;
  let browser;
  // The looping model's reply always runs to its budget.
  useChatBackend({ modelKind: "looping-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("keyboard only, axe in the main states, one announcement, no long task while 1,000 tokens stream", async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    // A context of 4000 tokens gives a reply budget of 1000 tokens.
    const summaries = [];
    const stopFollowing = fixture.relay.backend.onEvent((event, payload) => {
      if (event === "llm-event" && payload?.type === "done") summaries.push(payload.summary);
    });
    await page.addInitScript(() => {
      localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "4000" }));
    });
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator(readyToSend).waitFor();
    await assertNoViolations(page, "an empty chat");

    // The composer holds the focus; typing and Enter send.
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Message");
    await page.evaluate(() => {
      const region = document.querySelector('[data-testid="reply-announcement"]');
      window.__announcements = [];
      new MutationObserver(() => window.__announcements.push(region.textContent)).observe(region, { subtree: true, childList: true, characterData: true });
    });
    await page.keyboard.type("Hello");
    await page.keyboard.press("Enter");
    const streamed = page.locator('article[data-message-id="__streaming__"]');
    await streamed.waitFor();
    await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").length > 0, null);
    await assertNoViolations(page, "a streaming reply");
    // Typing while the reply streams lands at once. The trace starts after the axe run, whose
    // own work on the main thread is not the page's.
    const tracing = await traceMainThreadTasks(browser.context, page);
    await page.keyboard.type("next");
    assert.equal(await page.getByRole("textbox", { name: "Message" }).inputValue(), "next");
    // The whole reply streams in; the title generated afterwards is not part of it.
    await streamed.waitFor({ state: "detached", timeout: replyLimitMs });
    const tasks = await tracing.stop();
    await page.getByRole("button", { name: "Send message" }).waitFor();
    // The reply budget is a quarter of the context the back end made (at least the 4000 asked for).
    assert.ok(summaries[0]?.generated_tokens >= 1000 && summaries[0]?.finish_reason === "output_limit", JSON.stringify(summaries[0]));
    // A long task is judged by the main thread's own processor time, which waiting for a
    // processor on a busy machine does not lengthen.
    assert.deepEqual(tasks.filter((t) => t.cpuMs > 50), [], "long tasks while the reply streamed");
    const announced = await page.evaluate(() => window.__announcements.filter((t) => t.trim().length > 0));
    assert.equal(announced.length, 1, `announced: ${JSON.stringify(announced)}`);
    await assertNoViolations(page, "a finished reply");

    // Stop by keyboard: Tab from the field reaches Stop, and what was shown is kept.
    await page.getByRole("textbox", { name: "Message" }).focus();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("Tell me more");
    await page.keyboard.press("Enter");
    await streamed.waitFor();
    await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0, null);
    await tabTo(page, "Stop");
    await page.keyboard.press("Enter");
    await streamed.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Send message" }).waitFor();
    assert.equal(await page.locator("article[data-sender=assistant]").count(), 2);
    stopFollowing();

    // The drawer by keyboard: back from the composer to the settings, open and close them.
    await page.getByRole("textbox", { name: "Message" }).focus();
    await tabTo(page, "Settings", true);
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    await assertNoViolations(page, "the settings menu");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    // Search by keyboard, and rename the chat by keyboard.
    const title = (await page.locator("li[data-session-id]").first().innerText()).trim();
    await tabTo(page, "Search", true);
    await page.keyboard.press("Enter");
    await page.keyboard.type(title.slice(0, 3).toLowerCase());
    await page.locator("li[data-session-id]").first().waitFor();
    await assertNoViolations(page, "the chat search");
    await tabTo(page, "Rename chat");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Rename chat" }).waitFor();
    await assertNoViolations(page, "the rename dialog");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("Keyboard chat");
    await page.keyboard.press("Enter");
    // The search still filters by the old title's letters: clear it, and the new title shows.
    await tabTo(page, "Close search", true);
    await page.keyboard.press("Enter");
    await page.locator("li[data-session-id]", { hasText: "Keyboard chat" }).waitFor();

    // A chat view at least "lg" wide (the window less the drawer) lets the header overlay the
    // list, which then starts lower.
    const layout = () =>
      page.evaluate(() => ({
        header: getComputedStyle(document.querySelector("main > header")).position,
        listTop: getComputedStyle(document.querySelector("[data-testid=message-list]")).paddingTop,
      }));
    assert.deepEqual(await layout(), { header: "static", listTop: "16px" });
    await page.setViewportSize({ width: 1600, height: 900 });
    assert.deepEqual(await layout(), { header: "absolute", listTop: "80px" });

    // The small-screen drawer.
    await page.setViewportSize({ width: 600, height: 800 });
    await page.getByRole("button", { name: "Open menu" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "New Chat" }).waitFor();
    await assertNoViolations(page, "the small-screen drawer");
    await page.keyboard.press("Escape");
    await page.close();
  });
});
