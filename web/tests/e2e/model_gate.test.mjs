// The model gate against the real back end: a missing model, a download with progress from a
// loopback host, and the gate opening once the model is in the asset store.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { launchChromium } from "./browser.mjs";
import { chooseModel, holdCall, pageSettled, savedLogLines, startBackendRelay, waitFor } from "./fixture.mjs";
import { defaultModelId, installFixtureEmbedding, installFixtureModel, startFixtureModelHost, startTricklingHost } from "./model_host.mjs";

// The gate's "Downloading... " labels, each read when the label or the gate's state changed, until
// the state satisfies `done`; `onLabel` (first) runs for each one read.
async function downloadLabels(page, done, onLabel = async () => undefined) {
  const seen = new Set();
  let last = { text: null, gate: null };
  for (;;) {
    const changed = await page.waitForFunction(
      (prev) => {
        const text = document.querySelector('[data-testid="gate-status"]')?.innerText ?? "";
        const gate = document.querySelector("main")?.getAttribute("data-gate") ?? "";
        return text !== prev.text || gate !== prev.gate ? { text, gate } : false;
      },
      last,
      { polling: "raf" },
    );
    last = await changed.jsonValue();
    if (/^Downloading\.\.\. /.test(last.text)) {
      await onLabel(seen.size === 0);
      seen.add(last.text);
    }
    if (done(last.gate)) return seen;
  }
}

// The hooks of a suite against the fixture model host started with `hostOptions` (see
// startFixtureModelHost): before them the host, a back end that downloads from it with the
// fixture embedding installed, and a Chromium, handed to `bind`; after them all end, and the back
// end must end well. `envOf` (host) may change the back end's environment.
function useFixtureModelHost(hostOptions, bind, envOf = (h) => h.env) {
  let host;
  let fixture;
  let browser;
  before(async () => {
    host = await startFixtureModelHost(hostOptions);
    fixture = await startBackendRelay({ modelHostUrl: host.url, extraEnv: envOf(host) });
    await installFixtureEmbedding(fixture.relay.backend, await defaultModelId(fixture.relay.backend));
    browser = await launchChromium();
    bind(host, fixture, browser);
  });
  after(async () => {
    await browser?.close();
    await fixture?.relay.backend.call("llm_cancel", { args: { jobId: -1 } }).catch(() => undefined);
    const exit = await fixture?.close();
    await host?.close();
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });
}

describe("the model gate", () => {
  let host;
  let fixture;
  let browser;
  before(async () => {
    host = await startTricklingHost({ chunks: 6, gapMs: 300 });
    fixture = await startBackendRelay({ modelHostUrl: host.url });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    const exit = await fixture?.close();
    await host?.close();
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });

  test("missing, then a download shows its progress; with the model installed Retry opens the gate", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    const main = page.locator("main[data-gate=missing]");
    await main.waitFor();
    const card = page.getByRole("region", { name: "Model download" });
    await card.getByRole("heading", { name: "Download to begin using the Chat" }).waitFor();
    // The size comes from the model host's answer, which a busy machine may not have yet.
    const sizeText = /^Approx\. \d+(\.\d)? GB$/;
    await waitFor(async () => sizeText.test(await page.getByTestId("gate-status").innerText()), "the model's size");
    await assertNoViolations(page, "the gate of a missing model");

    await card.getByRole("button", { name: "Download" }).click();
    // The label follows the transfer; it is read at each change until the broken transfer ends
    // the download.
    const seen = await downloadLabels(page, (gate) => gate === "error", async (first) => {
      if (first) await assertNoViolations(page, "a download");
    });
    assert.ok([...seen].some((t) => /^Downloading\.\.\. \d+(\.\d)? MB \/ \d+(\.\d)? GB$/.test(t)), [...seen].join("\n"));
    assert.ok(seen.size >= 2, `progress moved: ${[...seen].join(", ")}`);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Model error").waitFor();
    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });
    await assertNoViolations(page, "the gate after a failed download");
    assert.ok(host.requests.some((r) => r.method === "GET"));
    assert.ok((await savedLogLines(page)).some((l) => l.startsWith("[error] Failed to prepare model")));

    await installFixtureModel(fixture.relay.backend, await defaultModelId(fixture.relay.backend));
    await card.getByRole("button", { name: "Retry" }).click();
    await page.locator("main[data-gate=ready]").waitFor();
    assert.equal(await card.count(), 0);
    assert.ok(fixture.relay.calls.some((c) => c.cmd === "llm_load_model" && "ok" in c.answer));
    assert.ok(fixture.relay.calls.some((c) => c.cmd === "llm_create_context" && typeof c.answer.ok === "number"));
    await page.close();
  });
});

describe("the model gate with the fixture preset on the model host", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({}, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  });

  test("a first start shows the gate; the download shows its progress and the gate opens when it completes", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=missing]").waitFor();
    assert.equal(typeof (await fixture.relay.backend.call("secure_storage_get", { args: { key: "localChatKey.v2" } })).ok, "string");
    const card = page.getByRole("region", { name: "Model download" });
    await card.getByRole("button", { name: "Download" }).click();
    const seen = await downloadLabels(page, (gate) => gate !== "downloading");
    await page.locator("main[data-gate=ready]").waitFor();
    assert.ok(seen.size >= 2, `progress moved: ${[...seen].join(", ")}`);
    assert.ok([...seen].some((t) => /^Downloading\.\.\. \d+(\.\d)? (B|KB|MB) \/ \d+(\.\d)? (KB|MB)$/.test(t)), [...seen].join("\n"));
    assert.equal(await card.count(), 0);
    const status = (await fixture.relay.backend.call("llm_model_status", { args: { modelId: await defaultModelId(fixture.relay.backend) } })).ok;
    assert.equal(status.downloaded, true);
    assert.ok(host.requests.some((r) => r.method === "GET" && !r.path.includes("mmproj")));
    await page.getByRole("textbox", { name: "Message" }).waitFor();
    await page.close();
  });
});

// The bytes a "Downloading... 32.0 KB / 457.7 KB" label says are in, or undefined for another text.
function labelBytes(text) {
  const match = /^Downloading\.\.\. (\d+(?:\.\d)?) (B|KB|MB) \/ /.exec(text);
  if (!match) return undefined;
  return Number(match[1]) * 1024 ** ["B", "KB", "MB"].indexOf(match[2]);
}

const gateStatus = (page) => page.getByTestId("gate-status").innerText();

// Waits until the gate is in `gate` and its status line passes `check`, reading it at each change.
async function gateReads(page, gate, check, what) {
  await page.locator(`main[data-gate=${gate}]`).waitFor();
  let text;
  await waitFor(async () => check((text = await gateStatus(page))), what);
  return text;
}

describe("a reload during the first model download", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({ gapMs: 100 }, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  });

  test("the gate shows the running download and its progress, Download joins it, and it opens when the download ends", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    const card = page.getByRole("region", { name: "Model download" });
    await card.getByRole("button", { name: "Download" }).click();
    await gateReads(page, "downloading", (t) => labelBytes(t) > 0, "the download's first bytes");

    // The line is held while the page reloads: the back end goes on with its download.
    let release = host.hold();
    await waitFor(() => host.parked() > 0, "the model host holding the transfer");
    const before = labelBytes(await gateStatus(page));
    await page.reload();
    await page.locator("main[data-gate=missing]").waitFor();
    // The line goes on: the reloaded gate follows the download from the bytes it had reached.
    release();
    const followed = await gateReads(page, "downloading", (t) => labelBytes(t) >= before, "the running download's progress after the reload");
    // Held again at once, so that the download is still running for the second reload.
    release = host.hold();
    assert.match(followed, /^Downloading\.\.\. \d+(\.\d)? KB \/ \d+(\.\d)? KB$/);
    assert.equal(await card.getByRole("button", { name: "Downloading...", exact: true }).isDisabled(), true);
    await assertNoViolations(page, "the gate following a download after a reload");

    // A reload while nothing flows shows Download; pressing it joins the running download.
    await waitFor(() => host.parked() > 0, "the model host holding the transfer again");
    await page.reload();
    await page.locator("main[data-gate=missing]").waitFor();
    const refusals = () => fixture.relay.calls.filter((c) => c.cmd === "llm_download_model" && c.answer.err?.name === "download_active").length;
    const refusedBefore = refusals();
    await card.getByRole("button", { name: "Download" }).click();
    await page.locator("main[data-gate=downloading]").waitFor();
    await waitFor(() => refusals() > refusedBefore, "the back end refusing a second download");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await assertNoViolations(page, "the gate joining a running download");
    release();

    await page.locator("main[data-gate=ready]").waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(await card.count(), 0);
    // From the first reload on (the page that went away lost its call): no failure, no fault.
    const lines = await savedLogLines(page);
    const reloaded = lines.findIndex((l, i) => i > 0 && l.startsWith("[info] Starting "));
    assert.ok(reloaded > 0, lines.join("\n"));
    const logged = lines.slice(reloaded);
    assert.ok(!logged.some((l) => l.startsWith("[error] ")), logged.join("\n"));
    assert.ok(logged.some((l) => l.startsWith("[info] A model download is already running")), logged.join("\n"));
    // No download failed: the only refusal the page met is the running download's.
    const failed = fixture.relay.calls.filter((c) => c.cmd === "llm_download_model" && c.answer.err && c.answer.err.name !== "download_active");
    assert.deepEqual(failed, []);
    await page.getByRole("textbox", { name: "Message" }).waitFor();
    await page.close();
  });
});

describe("a model download that breaks off every time", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({ breakAt: 0.5 }, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  });

  test("says what went wrong and what to do in words, the transfer's own words going to the log, and shows the size still to fetch", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    const card = page.getByRole("region", { name: "Model download" });
    const sizesAsked = () => fixture.relay.calls.filter((c) => c.cmd === "llm_model_download_size").length;
    await gateReads(page, "missing", (t) => /^Approx\. /.test(t), "the model's size");
    const sizesBefore = sizesAsked();
    // The size asked after the failure waits: meanwhile the card says nothing of a failed load.
    const sizing = holdCall(fixture, "llm_model_download_size");
    await card.getByRole("button", { name: "Download" }).click();
    await page.locator("main[data-gate=error]").waitFor();
    const sentence = "The connection to the download server failed. Check your internet connection and try again.";
    const dialog = page.getByRole("dialog");
    try {
      await dialog.getByText("Model error").waitFor();
      await dialog.getByText(sentence, { exact: true }).waitFor();
      await assertNoViolations(page, "the dialog of a broken download");
      await dialog.getByRole("button").first().click();
      await dialog.waitFor({ state: "detached" });
      await card.getByText(sentence, { exact: true }).waitFor();
      // The dialog has announced it: the card's copy is no second alert.
      assert.equal(await card.getByRole("alert").count(), 0);
      await sizing.reached();
      assert.equal(await gateStatus(page), "Approx. size varies by model");
    } finally {
      sizing.release();
    }
    await gateReads(page, "error", (t) => /^Approx\. \d+(\.\d)? KB$/.test(t), "the size still to fetch");
    assert.ok(sizesAsked() > sizesBefore, "the size asked after the failure");
    assert.ok((await savedLogLines(page)).some((l) => l.startsWith("[error] Failed to prepare model: network: Failed to download model.gguf: network: ")));
    await assertNoViolations(page, "the gate after a broken download");
    await page.close();
  });

  test("a start after it, with its partial file on disk, sends nothing: the card shows the size with no request to the model host", async () => {
    const broken = await browser.context.newPage();
    await broken.goto(`${fixture.relay.url}/chat`);
    await broken.getByRole("region", { name: "Model download" }).getByRole("button", { name: "Download" }).click();
    const dialog = broken.getByRole("dialog");
    await dialog.getByText("Model error").waitFor();
    await broken.close();
    const asked = host.requests.length;
    assert.ok(asked > 0, "the download itself asked the host");
    const sizes = fixture.relay.calls.filter((c) => c.cmd === "llm_model_download_size").length;
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await gateReads(page, "missing", (t) => /^Approx\. \d+(\.\d)? (B|KB|MB)$/.test(t), "the size still to download");
    await waitFor(() => fixture.relay.calls.filter((c) => c.cmd === "llm_model_download_size").length > sizes, "the size asked");
    await pageSettled(page, fixture.relay);
    assert.deepEqual(host.requests.slice(asked), [], "no request before the person presses Download");
    await page.close();
  });
});

// Every preset pinned far larger than any disk here.
const pinnedHuge = (host) => ({ AVNO_MODEL_PRESET_PINS: host.env.AVNO_MODEL_PRESET_PINS.replace(/=\d+:/g, `=${2 ** 50}:`) });

describe("a model download that cannot fit on the disk", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({}, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  }, pinnedHuge);

  test("is not begun, and says how much space it needs and how much is free", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    const card = page.getByRole("region", { name: "Model download" });
    await gateReads(page, "missing", (t) => t === "Approx. 1024 TB", "the pinned size");
    await card.getByRole("button", { name: "Download" }).click();
    await page.locator("main[data-gate=error]").waitFor();
    const sentence = /^This model needs 1024 TB of free disk space, and \d+(\.\d)? (B|KB|MB|GB|TB) is free\. Free up some space and try again\.$/;
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Model error").waitFor();
    assert.match(await dialog.getByText(/^This model needs/).innerText(), sentence);
    await dialog.getByRole("button").first().click();
    await dialog.waitFor({ state: "detached" });
    assert.match(await card.getByText(/^This model needs/).innerText(), sentence);
    // Above it the size to fetch, not a word about loading or downloading again.
    await gateReads(page, "error", (t) => t === "Approx. 1024 TB", "the size still to fetch");
    assert.deepEqual(host.requests, [], "nothing was asked of the model host");
    await assertNoViolations(page, "the gate of a download that cannot fit");
    await page.close();
  });
});

// The gate's download held at the model host while the person acts on it.
async function heldDownload(page, host) {
  const card = page.getByRole("region", { name: "Model download" });
  await card.getByRole("button", { name: "Download" }).click();
  await gateReads(page, "downloading", (t) => labelBytes(t) > 0, "the download's first bytes");
  const release = host.hold();
  await waitFor(() => host.parked() > 0, "the model host holding the transfer");
  // The button says what happens: no "Loading..." while the bytes come in.
  assert.equal(await card.getByRole("button", { name: "Downloading...", exact: true }).isDisabled(), true);
  assert.equal(await card.getByRole("button", { name: "Loading...", exact: true }).count(), 0);
  return release;
}

const downloadAnswers = (fixture) => fixture.relay.calls.filter((c) => c.cmd === "llm_download_model").map((c) => c.answer.err?.name ?? "ok");

describe("stopping a model download", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({ gapMs: 100 }, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  });

  test("Cancel download stops it, offers Download again without a word of failure, and a later Download finishes it", async () => {
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    const card = page.getByRole("region", { name: "Model download" });
    const release = await heldDownload(page, host);
    await assertNoViolations(page, "a download that can be stopped");
    try {
      await card.getByRole("button", { name: "Cancel download" }).click();
      await gateReads(page, "missing", (t) => /^Approx\. /.test(t), "the size still to download");
    } finally {
      release();
    }
    assert.ok(fixture.relay.calls.some((c) => c.cmd === "llm_cancel_model_download"));
    assert.deepEqual(downloadAnswers(fixture), ["cancelled"]);
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(await card.getByRole("alert").count(), 0);
    assert.equal(await card.getByRole("button", { name: "Cancel download" }).count(), 0);

    await card.getByRole("button", { name: "Download" }).click();
    await page.locator("main[data-gate=ready]").waitFor();
    assert.deepEqual(downloadAnswers(fixture), ["cancelled", "ok"]);
    await page.close();
  });
});

describe("Model settings during a model download", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({ gapMs: 100 }, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  });

  test("the installed model chosen again stops the download of the other, and the chat comes back", async () => {
    await installFixtureModel(fixture.relay.backend, await defaultModelId(fixture.relay.backend));
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=ready]").waitFor();
    // Another model, not downloaded: its card comes, and Download is pressed.
    await chooseModel(page, (options) => options.nth(1));
    const release = await heldDownload(page, host);
    try {
      await chooseModel(page, (options) => options.filter({ hasText: /\(Default\)$/ }));
      await page.locator("main[data-gate=ready]").waitFor();
    } finally {
      release();
    }
    assert.deepEqual(downloadAnswers(fixture), ["cancelled"]);
    assert.equal(await page.getByRole("region", { name: "Model download" }).count(), 0);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByRole("textbox", { name: "Message" }).waitFor();
    await page.close();
  });
});

describe("Model settings saved during the first model download", () => {
  let host;
  let fixture;
  let browser;
  useFixtureModelHost({ gapMs: 100 }, (h, f, b) => {
    host = h;
    fixture = f;
    browser = b;
  });

  test("saved unchanged, the download goes on; another model saved, the card shows that model's size and Download; the first chosen again downloads", async () => {
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    const card = page.getByRole("region", { name: "Model download" });
    const cancels = () => fixture.relay.calls.filter((c) => c.cmd === "llm_cancel_model_download").length;
    let release = await heldDownload(page, host);
    try {
      const before = labelBytes(await gateStatus(page));
      await chooseModel(page);
      await pageSettled(page, fixture.relay);
      assert.equal(cancels(), 0, "a Save that changed nothing stopped the download");
      release();
      await gateReads(page, "downloading", (t) => labelBytes(t) > before, "the download going on after the Save");
      release = host.hold();
      await waitFor(() => host.parked() > 0, "the model host holding the transfer again");

      const sizesBefore = fixture.relay.calls.filter((c) => c.cmd === "llm_model_download_size").length;
      await chooseModel(page, (options) => options.nth(1));
      // The stopped download's progress does not stay: the card is the chosen model's.
      const line = await gateReads(page, "missing", (t) => /^Approx\. /.test(t), "the chosen model's size");
      assert.match(line, /^Approx\. \d+(\.\d)? KB$/);
      const asked = fixture.relay.calls.filter((c) => c.cmd === "llm_model_download_size").slice(sizesBefore);
      assert.ok(asked.length > 0, "the chosen model's size was asked");
      assert.notEqual(asked.at(-1).args.modelId, await defaultModelId(fixture.relay.backend), "the size asked is the chosen model's");
      assert.equal(await card.getByRole("button", { name: "Download", exact: true }).isEnabled(), true);
      assert.equal(await card.getByRole("button", { name: "Cancel download" }).count(), 0);
      assert.equal(await page.getByText(/Downloading\.\.\./).count(), 0);
      assert.ok(cancels() > 0, "the download was stopped");
    } finally {
      release();
    }
    assert.deepEqual(downloadAnswers(fixture), ["cancelled"]);
    await assertNoViolations(page, "the card of the model chosen during a download");

    // The first model again: what the back end still needs of it, and Download finishes it.
    await chooseModel(page, (options) => options.filter({ hasText: /\(Default\)$/ }));
    await gateReads(page, "missing", (t) => /^Approx\. \d+(\.\d)? KB$/.test(t), "the size left of the first model");
    await card.getByRole("button", { name: "Download", exact: true }).click();
    await page.locator("main[data-gate=ready]").waitFor();
    assert.deepEqual(downloadAnswers(fixture), ["cancelled", "ok"]);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.close();
  });

  test("only the context length saved, the download goes on, and the model it brings loads with the length saved", async () => {
    await browser.context.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    const page = await browser.context.newPage();
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate]:not([data-gate=checking])").waitFor();
    // A model not downloaded yet, whatever the test before brought.
    await chooseModel(page, (options) => options.nth(2));
    await gateReads(page, "missing", (t) => /^Approx\. /.test(t), "the chosen model's size");
    const answersBefore = downloadAnswers(fixture);
    const cancels = () => fixture.relay.calls.filter((c) => c.cmd === "llm_cancel_model_download").length;
    const cancelsBefore = cancels();
    const release = await heldDownload(page, host);
    try {
      const line = await gateStatus(page);
      await chooseModel(page, undefined, "4096");
      await pageSettled(page, fixture.relay);
      assert.equal(cancels(), cancelsBefore, "the Save stopped the download");
      assert.equal(await page.locator("main").getAttribute("data-gate"), "downloading");
      assert.equal(await gateStatus(page), line);
    } finally {
      release();
    }
    await page.locator("main[data-gate=ready]").waitFor();
    const contexts = () => fixture.relay.calls.filter((c) => c.cmd === "llm_create_context" && "ok" in c.answer).map((c) => c.args.params.context_size);
    await waitFor(() => contexts().at(-1) === 4096, `a context of the length saved (made: ${contexts()})`);
    await page.locator("main[data-gate=ready]").waitFor();
    assert.deepEqual(downloadAnswers(fixture), [...answersBefore, "ok"]);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.getByRole("textbox", { name: "Message" }).waitFor();
    await page.close();
  });
});
