// The message view on a chat stored through the real back end: the newest branch first, the
// switcher, hidden parts, unsafe links and raw markup, maths that cannot be drawn, the selection
// kept across a reload, and a branch switched while a reply streams.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { backendCall, branchStored, holdCall, openChat, useChatBackend } from "./fixture.mjs";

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
    await branchStored(page, sessionUuid, question.messageUuid, reply);

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.getByText("Second reply").waitFor();
    assert.equal(await page.getByTestId("branch-position").innerText(), "2/3");
    await page.close();
  });

  test("maths that cannot be drawn shows its source in the readable critical colour in both schemes", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-persistence=ready]").waitFor();
    const { sessionUuid } = await call("chat_db_create_session", { title: "Broken maths" });
    const question = await insert(sessionUuid, "self", "Some maths?", null);
    await insert(sessionUuid, "assistant", "Drawn $x^2$, unknown $\\nosuchmacro{y}$ and cut short $\\frac{1}{$ here.\n\n$$\\left( a$$", question.messageUuid);
    await page.goto(`${fixture.relay.url}/chat?session=${sessionUuid}`);
    await page.locator("main[data-messages=loaded]").waitFor();
    const reply = page.locator("article[data-sender=assistant]");
    await reply.locator(".katex").first().waitFor();
    // The undefined command is drawn in the error colour inside the formula, the formulas that do
    // not parse as their source.
    assert.ok((await reply.locator(".katex-error").count()) >= 2);
    assert.ok((await reply.innerText()).includes("\\frac{1}{"));
    for (const [scheme, colour] of [["dark", "rgb(255, 101, 101)"], ["light", "rgb(175, 47, 47)"]]) {
      await emulateScheme(page, scheme);
      await assertNoViolations(page, `a reply with broken maths (${scheme})`);
      assert.equal(await reply.locator(".katex-error").first().evaluate((el) => getComputedStyle(el).color), colour, scheme);
    }
    await page.close();
  });

  test("a branch switched while a Retry streams keeps the streamed reply as a second answer of its question; Send waits for it", async () => {
    // The store opens with the key a page makes.
    const first = await browser.context.newPage();
    await first.goto(`${fixture.relay.url}/chat`);
    await first.locator("main[data-persistence=ready]").waitFor();
    await first.close();
    const { sessionUuid } = await call("chat_db_create_session", { title: "Switched while streaming" });
    const q1 = await insert(sessionUuid, "self", "First question", null);
    const a1 = await insert(sessionUuid, "assistant", "First answer", q1.messageUuid);
    const a2 = await insert(sessionUuid, "assistant", "Second answer", q1.messageUuid);
    const q2 = await insert(sessionUuid, "self", "Second question", a2.messageUuid);
    const b1 = await insert(sessionUuid, "assistant", "Its answer", q2.messageUuid);
    const page = await openChat(browser.context, fixture, { contextLength: "1200", session: sessionUuid });
    await page.locator("main[data-messages=loaded]").waitFor();
    const field = page.getByRole("textbox", { name: "Message" });
    const sendButton = page.getByRole("button", { name: "Send message" });
    const answersOfQ2 = async () => (await call("chat_db_get_messages", { sessionUuid })).filter((m) => m.parentMessageUuid === q2.messageUuid);
    // The generation's answer waits, so that the Retry is still streaming when the branch is
    // switched; then the saving of the kept reply waits.
    const generation = holdCall(fixture, "llm_generate_chat_stream");
    const saving = holdCall(fixture, "chat_db_finish_reply");
    try {
      await page.locator(`article[data-message-id="${b1.messageUuid}"]`).getByRole("button", { name: "Retry" }).click();
      await page.waitForFunction(() => (document.querySelector('[data-testid="streamed-text"]')?.textContent ?? "").trim().length > 0);
      await page.locator(`article[data-message-id="${a2.messageUuid}"]`).getByRole("button", { name: "Previous branch" }).click();
      // The chosen branch shows at once; the path of the streaming reply is gone from view.
      await page.locator(`article[data-message-id="${a1.messageUuid}"]`).waitFor();
      await page.locator('article[data-message-id="__streaming__"]').waitFor({ state: "detached" });
      assert.equal(await page.getByTestId("branch-position").innerText(), "1/2");
      await saving.reached();
      await field.fill("Asked meanwhile");
      assert.equal(await sendButton.isDisabled(), true, "Send waits while the kept reply is saved");
      await assertNoViolations(page, "a branch switched while its reply is saved");
    } finally {
      saving.release();
      generation.release();
    }
    await page.waitForFunction(() => document.querySelector('button[aria-label="Send message"]')?.disabled === false);
    const answers = await answersOfQ2();
    assert.equal(answers.length, 2, JSON.stringify(answers));
    assert.ok(answers.every((m) => m.sender === "assistant") && answers[1].text.trim().length > 0, JSON.stringify(answers));

    // After a reload the first question shows its first answer, as chosen; its second answer leads
    // to the second question, whose kept reply is chosen, 2/2 beside its first one.
    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor();
    await page.locator(`article[data-message-id="${a1.messageUuid}"]`).waitFor();
    await page.getByRole("button", { name: "Next branch" }).click();
    const kept = page.locator(`article[data-message-id="${answers[1].messageUuid}"]`);
    await kept.waitFor();
    assert.equal(await kept.getByTestId("branch-position").innerText(), "2/2");
    await kept.getByRole("button", { name: "Previous branch" }).click();
    await page.locator(`article[data-message-id="${b1.messageUuid}"]`).waitFor();
    assert.equal((await answersOfQ2()).length, 2);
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
