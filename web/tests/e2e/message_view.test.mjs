// The message view on a chat stored through the real back end: the newest branch first, the
// switcher, hidden parts, unsafe links and raw markup, and the selection kept across a reload.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { backendCall, useChatBackend } from "./fixture.mjs";

describe("the message view", () => {
  let fixture;
  let browser;
  useChatBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  const call = (cmd, args) => backendCall(fixture, cmd, args);
  const insert = (sessionUuid, sender, text, parentMessageUuid, sources = []) =>
    call("chat_db_insert_message", { input: { sessionUuid, sender, text, parentMessageUuid, attachments: [], sources } });

  test("three replies show the newest as 3/3, next wraps to 1/3 and stays after a reload; replies show safely", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    await page.getByText("Welcome").waitFor();

    const { sessionUuid } = await call("chat_db_create_session", { title: "Branches" });
    const question = await insert(sessionUuid, "self", "Which one?", null);
    await insert(sessionUuid, "assistant", "First reply", question.messageUuid);
    await insert(sessionUuid, "assistant", "Second reply", question.messageUuid);
    await insert(
      sessionUuid,
      "assistant",
      "<think>secret plan</think>**Answer** with [bad](javascript:alert(1)), [good](https://example.org/x) and <b>raw</b>.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n$x^2$",
      question.messageUuid,
    );

    await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
    await page.locator("main[data-messages=loaded]").waitFor();
    const reply = page.locator("article[data-sender=assistant]");
    await reply.locator(".markdown-content strong", { hasText: "Answer" }).waitFor();
    assert.equal(await page.getByText("secret plan").count(), 0);
    assert.equal(await reply.locator("a").count(), 1);
    assert.equal(await reply.locator("a").getAttribute("href"), "https://example.org/x");
    assert.equal(await reply.locator("b").count(), 0);
    assert.ok((await reply.innerText()).includes("bad"));
    assert.equal(await reply.getByRole("region", { name: "Table" }).count(), 1);
    assert.equal(await reply.locator(".katex").count(), 1);
    assert.equal(await page.getByTestId("branch-position").innerText(), "3/3");

    await assertNoViolations(page, "the message view");

    await page.getByRole("button", { name: "Next branch" }).click();
    await page.getByText("First reply").waitFor();
    assert.equal(await page.getByTestId("branch-position").innerText(), "1/3");
    await page.getByRole("button", { name: "Previous branch" }).click();
    await reply.getByText("Answer").waitFor();
    await page.getByRole("button", { name: "Previous branch" }).click();
    await page.getByText("Second reply").waitFor();

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.getByText("Second reply").waitFor();
    assert.equal(await page.getByTestId("branch-position").innerText(), "2/3");
    await page.close();
  });

  test("a small inline image renders; a crafted data: image above the limit shows as its text", async () => {
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const crafted = `data:image/png;base64,${"A".repeat(40 * 1024)}`;
    const { sessionUuid } = await call("chat_db_create_session", { title: "Images" });
    const question = await insert(sessionUuid, "self", "Draw", null);
    await insert(sessionUuid, "assistant", `A dot: ![dot](${pixel})\n\nAnd: ![crafted picture](${crafted})`, question.messageUuid);

    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
    await page.locator("main[data-messages=loaded]").waitFor();
    const reply = page.locator("article[data-sender=assistant]");
    await reply.locator(".markdown-image-text", { hasText: "crafted picture" }).waitFor();
    assert.deepEqual(await reply.locator("img").evaluateAll((imgs) => imgs.map((i) => i.alt)), ["dot"]);
    assert.equal((await reply.innerHTML()).includes("AAAAAAAA"), false);
    await page.close();
  });

  test("an answer's sources show as chips and open as numbered cards", async () => {
    const citation = (datasetLabel, title) => ({
      type: "avnoPack",
      citation: { datasetId: datasetLabel === "Wikibooks" ? "wikibooks" : "simplewiki", datasetLabel, credit: "Wiki authors", title, sourceUrl: "https://example.org/tea", licenseLabel: "CC BY-SA 4.0", licenseUrl: "https://creativecommons.org/licenses/by-sa/4.0/" },
    });
    const reference = { type: "localNote", reference: { collectionId: "0b8e8f2e-6c7f-4b8f-9a55-3a7c2d1e0f11", collectionLabel: "Home", documentId: "kitchen/tea.md", indexedRevision: "a".repeat(64), title: "Tea at home", section: "Brewing" } };
    const { sessionUuid } = await call("chat_db_create_session", { title: "Sources" });
    const question = await insert(sessionUuid, "self", "Tell me about tea", null);
    const answer = await insert(sessionUuid, "assistant", "Tea is a drink.", question.messageUuid, [citation("Simple Wikipedia", "Tea"), citation("Wikibooks", "Tea brewing"), reference]);
    assert.equal(answer.sources.length, 3, JSON.stringify(answer));

    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
    await page.locator("main[data-messages=loaded]").waitFor();
    const reply = page.locator("article[data-sender=assistant]");
    await reply.getByText("Tea is a drink.").waitFor();
    await reply.getByRole("button", { name: "Home" }).waitFor();
    await reply.getByRole("button", { name: "Simple Wikipedia +1" }).click();
    const dialog = page.getByRole("dialog", { name: "Sources", exact: true });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator("li > span:first-child").allInnerTexts(), [
      "SOURCE 1 · AVNO PACK · SIMPLE WIKIPEDIA",
      "SOURCE 2 · AVNO PACK · WIKIBOOKS",
      "SOURCE 3 · YOUR NOTES · HOME",
    ]);
    assert.equal(await dialog.getByRole("link", { name: "Open source ↗" }).first().getAttribute("href"), "https://example.org/tea");
    assert.equal(await dialog.getByRole("link", { name: "CC BY-SA 4.0 ↗" }).first().getAttribute("href"), "https://creativecommons.org/licenses/by-sa/4.0/");
    await dialog.getByText("Brewing", { exact: true }).waitFor();
    await dialog.getByText("kitchen/tea.md").waitFor();
    // The note's collection is unknown to this back end: the card says the source is gone.
    await dialog.getByRole("button", { name: "Open note ↗" }).click();
    await dialog.getByRole("alert").waitFor();
    assert.equal(await dialog.getByRole("alert").innerText(), "Source no longer available.");
    const opened = fixture.relay.calls.filter((c) => c.cmd === "notes_open_document");
    assert.equal(opened.length, 1);
    assert.equal(opened[0].answer.err?.name, "not_found", JSON.stringify(opened[0].answer));
    await assertNoViolations(page, "the sources dialog");
    await dialog.getByRole("button", { name: "Close sources" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });
});
