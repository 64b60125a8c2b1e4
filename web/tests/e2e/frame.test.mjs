// The frame in a plain browser against the real back end, through the relay.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { assertNoViolations, emulateScheme } from "./axe.mjs";
import { launchChromium } from "./browser.mjs";
import { savedLogLines, startBackendRelay, useBackend } from "./fixture.mjs";

async function openChat(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy/.test(m.text())) errors.push(m.text());
  });
  await page.goto(url);
  await page.waitForURL((u) => u.pathname === "/chat");
  await page.getByRole("img", { name: "Avno" }).waitFor();
  return { page, errors };
}

describe("outside the shell", () => {
  let fixture;
  let browser;
  useBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("the index page hands over to the chat page, which reaches the back end", async () => {
    const { page, errors } = await openChat(browser.context, `${fixture.relay.url}/`);
    await page.waitForFunction(() => (localStorage.getItem("logs") ?? "").includes("Running on"));
    const info = fixture.relay.calls.find((c) => c.cmd === "system_info");
    assert.ok(info, "the page called system_info");
    assert.equal(info.answer.ok.platform, "linux");
    const lines = await savedLogLines(page);
    assert.ok(lines.includes("[info] Starting orvi-avno-web git 0f535af uid 0"), lines.join("\n"));
    assert.ok(lines.includes('[info] Running on linux'), lines.join("\n"));
    assert.deepEqual(errors, []);
    assert.deepEqual(
      fixture.relay.calls.filter((c) => c.cmd.startsWith("plugin:updater|")).map((c) => c.cmd),
      [],
      "no update check outside the shell",
    );
    // The index entry was replaced, so going back leaves the application instead.
    await page.goBack();
    assert.ok(!page.url().startsWith(fixture.relay.url), page.url());
    await page.close();
  });

  test("a path served as the not-found page leads to the chat page", async () => {
    const { page } = await openChat(browser.context, `${fixture.relay.url}/settings/deep`);
    assert.equal(new URL(page.url()).pathname, "/chat");
    await page.close();
  });

  for (const [colorScheme, background] of [["light", "rgb(248, 245, 240)"], ["dark", "rgb(20, 20, 20)"]]) {
    test(`before any script runs the page shows the accent spinner in the ${colorScheme} scheme`, async () => {
      const page = await browser.context.newPage();
      await page.emulateMedia({ colorScheme });
      await page.route("**/*.js", (route) => route.abort());
      await page.goto(`${fixture.relay.url}/`);
      const look = await page.evaluate(() => {
        const spinner = document.querySelector("#avno-prerender .avno-spinner");
        return {
          background: getComputedStyle(document.documentElement).backgroundColor,
          spinner: spinner ? getComputedStyle(spinner).color : null,
          // The layout size: the spinner's rotation widens its bounding box.
          size: spinner instanceof HTMLElement ? [spinner.offsetWidth, spinner.offsetHeight] : null,
        };
      });
      assert.deepEqual(look, { background, spinner: "rgb(245, 217, 58)", size: [32, 32] });
      await page.close();
    });
  }

  for (const colorScheme of ["light", "dark"]) {
    test(`the start page has no WCAG A or AA violation (${colorScheme})`, async () => {
      const { page } = await openChat(browser.context, `${fixture.relay.url}/`);
      await emulateScheme(page, colorScheme);
      await assertNoViolations(page, `the start page (${colorScheme})`, { extraTags: ["wcag22aa"] });
      await page.close();
    });
  }
});

describe("in shell mode", () => {
  let fixture;
  let browser;
  before(async () => {
    fixture = await startBackendRelay({ shellMode: true });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await fixture?.close();
  });

  test("a failing update check is logged and the start goes on", async () => {
    // This build has no update feed, which is no failure; a feed that cannot be fetched is
    // answered as the updater answers it, in words.
    fixture.relay.failAnswers("plugin:updater|check", "the update feed could not be fetched: connection refused");
    try {
      const { page, errors } = await openChat(browser.context, `${fixture.relay.url}/`);
      assert.equal(await page.evaluate(() => window.__AVNO_SHELL__), true);
      await page.waitForFunction(() => (localStorage.getItem("logs") ?? "").includes("Failed to auto-update Avno"));
      const check = fixture.relay.calls.find((c) => c.cmd === "plugin:updater|check");
      assert.ok(check && "err" in check.answer, "the update check was refused");
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      fixture.relay.failAnswers("plugin:updater|check", null);
    }
  });

  test("the What's-new notice shows once for a user who saw version 3", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/robots.txt`);
    await page.evaluate(() => localStorage.setItem("avno.whatsNew.seenVersion", "3"));
    await page.goto(`${fixture.relay.url}/`);
    const dialog = page.getByRole("dialog", { name: "What's new" });
    await dialog.waitFor();
    assert.ok(await dialog.getByText("Live dictation").isVisible());
    await dialog.getByRole("button", { name: "Continue" }).click();
    await dialog.waitFor({ state: "hidden" });
    assert.equal(await page.evaluate(() => localStorage.getItem("avno.whatsNew.seenVersion")), "4");
    // After a reload the notice is not due. The page's timers run on a test clock, so the notice's
    // delay is passed at once; a message round trip then lets any render it caused finish first.
    const startsBefore = await page.evaluate(() => (localStorage.getItem("logs") ?? "").split("Starting orvi-").length);
    await page.clock.install();
    await page.reload();
    await page.getByRole("img", { name: "Avno" }).waitFor();
    // The start-up line is logged by the frame in the same commit that decides on the notice.
    await page.waitForFunction((before) => (localStorage.getItem("logs") ?? "").split("Starting orvi-").length > before, startsBefore);
    await page.clock.runFor(5000);
    await page.evaluate(() => new Promise((done) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done();
      channel.port2.postMessage(0);
    }));
    assert.equal(await page.getByRole("dialog", { name: "What's new" }).count(), 0);
    await page.close();
  });

  test("the context menu appears only on text fields and selected text", async () => {
    const { page } = await openChat(browser.context, `${fixture.relay.url}/`);
    const cancelled = await page.evaluate(() => {
      const fire = (target) => !target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      const input = document.createElement("input");
      document.body.append(input);
      const result = { plain: fire(document.querySelector("main")), input: fire(input) };
      input.remove();
      return result;
    });
    assert.deepEqual(cancelled, { plain: true, input: false });
    await page.close();
  });
});
