// A private home for the back end and a relay in front of it.
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { startRelay } from "../relay/relay.mjs";
import { startSecretService } from "../relay/secret_service.mjs";
import { launchChromium, stateLimitMs } from "./browser.mjs";
import { defaultModelId, installFixtureModel } from "./model_host.mjs";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// The clock and zone this run was given (a zone, a clock moved by faketime): the back end keeps
// them, as on a person's machine, where it and the page agree on the date.
const clockAndZone = (env) =>
  Object.fromEntries(Object.entries(env).filter(([name]) => name === "TZ" || name === "LD_PRELOAD" || name.startsWith("FAKETIME")));

// Without `keyring` the back end has no session bus, and so no secret service: as a desktop
// without a keyring.
export async function startBackendRelay({ shellMode = false, modelHostUrl = "http://127.0.0.1:9", extraEnv = {}, keyring = true } = {}) {
  const home = await mkdtemp(join(tmpdir(), "avno-e2e-"));
  const dirs = {
    data: join(home, "data"),
    config: join(home, "config"),
    cache: join(home, "cache"),
    state: join(home, "state"),
    runtime: join(home, "run"),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true, mode: 0o700 });
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    ...clockAndZone(process.env),
    HOME: home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    AVNO_MODEL_HOST_URL: modelHostUrl,
    ...extraEnv,
  };
  const secrets = keyring ? await startSecretService(env) : { env, close: () => undefined };
  const relay = await startRelay({
    binary: process.env.AVNO_BIN ?? resolve(webDir, "../build/avno"),
    dist: process.env.AVNO_WEB_DIST ?? resolve(webDir, "dist"),
    env: secrets.env,
    shellMode,
  });
  return {
    relay,
    home,
    async close() {
      const exit = await relay.close();
      secrets.close();
      await rm(home, { recursive: true, force: true });
      return exit;
    },
  };
}

// The hooks of a suite that needs a back end (started with `options`, see startBackendRelay) and
// a Chromium (launched with `options.browser`, see launchChromium) but no model: both are handed
// to `bind`; after the suite both end, and the back end must end well.
export function useBackend(options, bind) {
  let fixture;
  let browser;
  before(async () => {
    fixture = await startBackendRelay(options);
    browser = await launchChromium(options.browser);
    bind(fixture, browser);
  });
  after(async () => {
    await browser?.close();
    const exit = await fixture?.close();
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });
}

// The hooks of a suite of chat-page tests: before them a back end with the fixture model (of
// `options.modelKind`, see installFixtureModel) installed and a Chromium, handed to `bind`; after them both end, and the back end must end
// well. A chat title may still be generating at the end, so generation is cancelled first.
export function useChatBackend(options, bind) {
  let fixture;
  let browser;
  before(async () => {
    fixture = await startBackendRelay(options);
    await installFixtureModel(fixture.relay.backend, await defaultModelId(fixture.relay.backend), options.modelKind);
    browser = await launchChromium();
    // In the window the sources introduction opens once the model is ready; these tests have
    // seen it already (the sources tests show it themselves).
    if (options.shellMode) await browser.context.addInitScript(() => localStorage.setItem("avno.desktop.sources.introductionSeen", "true"));
    bind(fixture, browser);
  });
  after(async () => {
    await browser?.close();
    await fixture?.relay.backend.call("llm_cancel", { args: { jobId: -1 } }).catch(() => undefined);
    const exit = await fixture?.close();
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });
}

// A command answered by the back end directly (not through the page); fails unless it succeeded.
export async function backendCall(fixture, cmd, args = {}) {
  const line = await fixture.relay.backend.call(cmd, { args });
  assert.ok("ok" in line, `${cmd}: ${JSON.stringify(line)}`);
  return line.ok;
}

// Answers to `cmd` whose arguments `matches` (all by default) wait from now on: `release` lets
// them go; `reached` resolves once such a call of the page's has been answered by the back end
// and is waiting at the relay.
export function holdCall(fixture, cmd, matches = () => true) {
  const count = () => fixture.relay.calls.filter((c) => c.cmd === cmd && matches(c.args)).length;
  const seen = count();
  const release = fixture.relay.holdAnswers(cmd, matches);
  return { release, reached: () => waitFor(() => count() > seen, `the call ${cmd}`) };
}

// The chat store opens with the key a page makes: a page is opened until its store is ready and
// closed again, so that a suite can then make its chats directly.
export async function openChatStore(fixture, browser) {
  const page = await browser.context.newPage();
  await page.goto(`${fixture.relay.url}/chat`);
  await page.locator("main[data-persistence=ready]").waitFor();
  await page.close();
}

// A chat made by direct calls: `count` messages, questions and replies in turn, each answering
// the one before; `text` (index) gives each message's text.
export async function makeChat(fixture, title, count = 2, text = (i) => `${title} ${i % 2 ? "reply" : "question"} ${i >> 1}`) {
  const id = (await backendCall(fixture, "chat_db_create_session", { title })).sessionUuid;
  const messageIds = [];
  for (let i = 0; i < count; i++) {
    const message = await backendCall(fixture, "chat_db_insert_message", {
      input: { sessionUuid: id, sender: i % 2 ? "assistant" : "self", text: text(i), parentMessageUuid: messageIds.at(-1), sources: [], attachments: [] },
    });
    messageIds.push(message.messageUuid);
  }
  return { id, title, messageIds };
}

// A saved reply: neither the one streaming nor the placeholder of an interrupted one.
export const savedReply = 'article[data-sender=assistant]:not([data-message-id="__streaming__"]):not([data-message-id^="interrupted-placeholder-"])';

// The chat the page's address names, or null.
export const addressSession = (page) => new URL(page.url()).searchParams.get("session");

// The ids of the messages in view, top to bottom, without the placeholders of interrupted replies.
export const shownMessageIds = (page) =>
  page.locator('article[data-message-id]:not([data-message-id^="interrupted-placeholder-"])').evaluateAll((els) => els.map((el) => el.dataset.messageId));

// The page shows `chat` ({id, title, messageIds}): its entry marked as the current one, its
// messages loaded and exactly those in view, and the address naming it.
export async function assertShowsChat(page, chat, what) {
  const nav = page.getByRole("navigation", { name: "Chats" });
  await nav.locator(`li[data-session-id="${chat.id}"] [aria-current=page]`).waitFor().catch((e) => {
    throw new Error(`${what}: ${chat.title} is not the current chat (the address names ${addressSession(page)})`, { cause: e });
  });
  await page.locator("main[data-messages=loaded]").waitFor();
  assert.deepEqual(await shownMessageIds(page), chat.messageIds, `${what}: the messages in view`);
  assert.equal(addressSession(page), chat.id, `${what}: the address`);
}

// The chat page ready for a message: the model is loaded, and the chat list and the open chat's
// messages are read (before that Send is held back, and an Enter would do nothing). On a busy
// machine the model can be ready first.
export const readyToSend = "main[data-gate=ready][data-messages=loaded]";

// A chat page of the back end in the browser context, with the model ready for a message; the
// sources introduction counts as seen (its own tests show it). It opens at the address of
// `session` when given. `until` names the state to wait for, when a test holds back what
// `readyToSend` needs.
export async function openChat(context, fixture, { contextLength, viewport, session, until = readyToSend }) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript((length) => {
    localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: length }));
    localStorage.setItem("avno.desktop.sources.introductionSeen", "true");
  }, contextLength);
  await page.goto(`${fixture.relay.url}/chat${session ? `?session=${session}` : ""}`);
  await page.locator(until).waitFor();
  return page;
}

export async function savedLogLines(page) {
  return page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem("logs") ?? '{"logs":[]}');
    return stored.logs.map((entry) => entry.logLine);
  });
}

// The branch choices the page stored for a chat, as its key-value store (IndexedDB "kv") holds
// them. A choice is stored a moment after it shows, so a test that reloads waits for it here.
export async function storedBranchSelections(page, sessionUuid) {
  return page.evaluate(
    (key) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("kv", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const read = open.result.transaction("kv").objectStore("kv").get(key);
          read.onerror = () => reject(read.error);
          read.onsuccess = () => {
            open.result.close();
            resolve(read.result ?? {});
          };
        };
      }),
    `avno.chat.branchSelections.v1.${sessionUuid}`,
  );
}

// Waits until the branch shown at `article` (a message's locator) is the one stored for its
// switcher: `key` names the switcher (the parent message, or "__root__" for the first messages).
export async function branchStored(page, sessionUuid, key, article) {
  const shown = await article.getAttribute("data-message-id");
  await waitFor(async () => (await storedBranchSelections(page, sessionUuid))[key] === shown, `the branch ${shown} stored under ${key}`);
}

// Polls `check` every 100 ms until it holds; fails naming `what` after `timeoutMs`.
export async function waitFor(check, what, timeoutMs = stateLimitMs) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Waits until the page has nothing left to do: twice in a row its tasks ran down to their lowest
// priority while no call of its reached the relay or was answered (answers the test holds back
// stay held). An action the page refused has left its trace by then, or never will. (The
// scheduler's tasks, unlike timers and idle callbacks, keep running while a test holds the page's
// clock.)
export async function pageSettled(page, relay) {
  const idleTwice = () =>
    page.evaluate(async () => {
      for (let i = 0; i < 2; i++) await scheduler.postTask(() => undefined, { priority: "background" });
    });
  // Two quiet rounds in a row: a call the page just sent may not have reached the relay yet.
  let quiet = 0;
  await waitFor(async () => {
    const answered = relay.calls.length;
    const arrived = relay.arrivedCalls();
    await idleTwice();
    quiet = relay.arrivedCalls() === arrived && relay.calls.length === answered ? quiet + 1 : 0;
    return quiet >= 2;
  }, "the page to settle");
}

// Presses Tab (Shift+Tab when `backwards`) until `target`, a locator of one element, has the
// focus, as a keyboard user gets there; fails after `limit` presses.
export async function tabTo(page, target, { backwards = false, limit = 60 } = {}) {
  await waitFor(() => target.isEnabled(), `${target} to be enabled`);
  const focused = () => target.evaluate((el) => el === document.activeElement);
  for (let i = 0; i < limit; i++) {
    if (await focused()) return;
    await page.keyboard.press(backwards ? "Shift+Tab" : "Tab");
  }
  if (await focused()) return;
  const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 200));
  throw new Error(`${limit} presses of ${backwards ? "Shift+Tab" : "Tab"} never reached ${target}; the focus is on ${at}`);
}

// Model settings → the option `pick` finds among the models (without `pick`, the settings as
// they are), and the text `contextLength` as the context length when given → Save (which a
// download does not hold).
export async function chooseModel(page, pick, contextLength) {
  await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Model settings" }).click();
  const settings = page.getByRole("dialog", { name: "Model Settings" });
  if (pick) {
    await settings.getByRole("combobox", { name: "Model" }).click();
    const option = pick(page.getByRole("listbox").getByRole("option"));
    await option.click();
    await page.getByRole("listbox").waitFor({ state: "detached" });
  }
  if (contextLength !== undefined) {
    const limits = settings.getByRole("button", { name: "Advanced limits" });
    if ((await limits.getAttribute("aria-expanded")) !== "true") await limits.click();
    await settings.getByRole("textbox", { name: "Context length" }).fill(contextLength);
  }
  const save = settings.getByRole("button", { name: "Save Model Settings" });
  assert.equal(await save.isDisabled(), false, "Save Model Settings is enabled");
  await save.click();
  await settings.waitFor({ state: "detached" });
}
