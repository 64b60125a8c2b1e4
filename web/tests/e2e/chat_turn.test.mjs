// A first chat turn against the real back end and the fixture model: the user's message at
// once, the reply growing in, the saved reply after a reload, and Stop keeping what was shown; a
// reload asked for while a reply is written keeps it as Stop does.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { replyLimitMs } from "./browser.mjs";
import { readyToSend, savedLogLines, useChatBackend } from "./fixture.mjs";

describe("the chat turn", () => {
  let fixture;
  let browser;
  // The looping model's reply always runs to its budget: long enough for several flushes.
  useChatBackend({ modelKind: "looping-chat" }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("Hello gets a streamed reply that is saved and announced once", async () => {
    const page = await browser.context.newPage();
    // A quarter of the context is the reply budget. The fixture model is very fast: on a quiet
    // machine of many cores a reply of 1,000 tokens came within one or two flushes, so the reply
    // gets four times that and outlasts several.
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "16000" })));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator(readyToSend).waitFor();
    const field = page.getByRole("textbox", { name: "Message" });
    // Every text the streamed reply shows, as the page draws it.
    await page.evaluate(() => {
      window.__steps = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "";
        if (text.trim() && window.__steps.at(-1) !== text) window.__steps.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await field.fill("Hello");
    await field.press("Enter");
    await page.locator("article[data-sender=self]", { hasText: "Hello" }).waitFor();
    const streamed = page.locator('article[data-message-id="__streaming__"]');
    await streamed.waitFor();
    await streamed.waitFor({ state: "detached", timeout: replyLimitMs });
    const steps = new Set(await page.evaluate(() => window.__steps));
    const saved = page.locator("article[data-sender=assistant]").last();
    await saved.getByRole("button", { name: "Retry" }).waitFor();
    // The reply grew while it streamed.
    const finalText = [...steps].at(-1) ?? "";
    assert.ok(steps.size >= 2, `a ${finalText.length}-character reply grew in steps: ${steps.size}`);
    const announced = await page.getByTestId("reply-announcement").innerText();
    assert.ok(announced.trim().length > 0);
    // The announcement is for screen readers only: it must not widen the page.
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(widths[0] <= widths[1], `the page scrolls sideways: ${widths.join(" > ")}`);

    const sessionUuid = new URL(page.url()).searchParams.get("session");
    assert.ok(sessionUuid);
    const stored = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok;
    assert.deepEqual(stored.map((m) => m.sender), ["self", "assistant"]);
    assert.equal(stored[0].text, "Hello");
    assert.equal(stored[1].parentMessageUuid, stored[0].messageUuid);

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.locator("article[data-sender=self]", { hasText: "Hello" }).waitFor();
    assert.equal(await page.locator("article[data-sender=assistant]").count(), 1);

    // Stop ends the next reply early and keeps what was shown.
    await page.locator(readyToSend).waitFor();
    await field.fill("Again");
    await field.press("Enter");
    await streamed.waitFor();
    await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0, null);
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Send" }).waitFor();
    await page.waitForFunction(async () => document.querySelectorAll("article[data-sender=assistant]").length === 2, null);
    const after = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok;
    assert.equal(after.length, 4, (await savedLogLines(page)).join("\n"));
    const stoppedReply = after.find((m) => m.sender === "assistant" && m.parentMessageUuid === after.find((x) => x.text === "Again").messageUuid);
    assert.ok(stoppedReply && stoppedReply.text.length > 0);
    await page.close();
  });

  test("a reload asked for while a reply is written (the logo) stores the reply as Stop does", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "16000" })));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator(readyToSend).waitFor();
    const field = page.getByRole("textbox", { name: "Message" });
    await field.fill("Tell me a long story");
    await field.press("Enter");
    await page.locator('article[data-message-id="__streaming__"]').waitFor();
    await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0, null);
    const sessionUuid = new URL(page.url()).searchParams.get("session");
    assert.ok(sessionUuid);
    // The page may have opened the chat of an earlier case: only what this turn adds is judged.
    const storedOf = async () => (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok;
    const before = (await storedOf()).filter((m) => m.text !== "Tell me a long story").length;
    const loaded = page.waitForEvent("load");
    await page.getByRole("button", { name: "avno" }).click();
    await loaded;
    await page.locator("main[data-messages=loaded]").waitFor();
    const added = (await storedOf()).slice(before);
    assert.deepEqual(added.map((m) => m.sender), ["self", "assistant"], (await savedLogLines(page)).join("\n"));
    assert.equal(added[0].text, "Tell me a long story");
    assert.ok(added[1].text.length > 0);
    assert.equal(await page.locator('article[data-message-id^="interrupted-placeholder-"]').count(), 0, "no reply shows as interrupted");
    await page.locator(`article[data-message-id="${added[1].messageUuid}"]`).waitFor();
    await page.close();
  });
});
