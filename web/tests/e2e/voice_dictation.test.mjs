// Dictation in the composer, in shell mode against the real back end: Chromium's fake
// microphone plays a sentence spoken by espeak-ng (or silence), the back end runs the real
// voice-activity model and the synthetic recogniser, and the page previews and inserts the text.
// A dictation also pauses the indexing of notes, which resumes after 30 s of quiet.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { copyFile, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { homedir, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { assertNoViolations } from "./axe.mjs";
import { launchChromium, replyLimitMs } from "./browser.mjs";
import { savedLogLines, startBackendRelay, waitFor } from "./fixture.mjs";
import { defaultModelId, installFixtureModel } from "./model_host.mjs";
import { addNotesFolder, listCollections, writeNotes } from "./notes_helpers.mjs";

// The sound tools' audio library keeps a link to its runtime folder below the home: they get a
// home of their own, so that the test writes nothing in the home of whoever runs it.
const toolHome = mkdtempSync(join(tmpdir(), "avno-voice-tools-"));
process.on("exit", () => rmSync(toolHome, { recursive: true, force: true }));
const toolEnv = { ...process.env, HOME: toolHome, XDG_CONFIG_HOME: join(toolHome, "config"), XDG_RUNTIME_DIR: toolHome };
const run = (file, args) => promisify(execFile)(file, args, { env: toolEnv });
const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
// The build passes the one that scripts/setup fetched; by hand, the setup's default place.
const vadModel =
  process.env.AVNO_VAD_MODEL ??
  join(process.env.AVNO_DEPS ?? join(homedir(), ".cache/avno-deps"), "prefix/share/avno-test-models/silero_vad_v4.onnx");

// The speech models where the back end's asset store keeps them: the synthetic recogniser the
// voice tests build and the real voice-activity model.
async function installVoiceModels(home, scratch) {
  const models = join(home, "data", "io.orvi.avno", "assets", "models");
  const graphs = join(scratch, "graphs");
  await run("/usr/bin/python3", [join(repo, "assistant/transcription/testing/make_recognizer_graphs.py"), graphs]);
  await mkdir(join(models, "parakeet-v3-int8"), { recursive: true });
  for (const name of ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"]) {
    await copyFile(join(graphs, name), join(models, "parakeet-v3-int8", name));
  }
  await mkdir(join(models, "silero-vad-v4"), { recursive: true });
  await copyFile(vadModel, join(models, "silero-vad-v4", "model.onnx"));
}

// A second of silence, then the sentence six times with short pauses, so that the session is
// still listening, in one of those pauses, when the test presses Finish, then silence. The long
// speech has no silence at its end and goes on for minutes: its dictations end only when the test
// ends them, however slowly the machine runs.
async function makeWavs(scratch) {
  const spoken = join(scratch, "spoken.wav");
  const sentence = join(scratch, "sentence.wav");
  const repeated = join(scratch, "repeated.wav");
  const speech = join(scratch, "speech.wav");
  const longSpeech = join(scratch, "long-speech.wav");
  const silence = join(scratch, "silence.wav");
  await run("espeak-ng", ["-v", "en", "-s", "150", "-w", spoken, "The quick brown fox jumps over the lazy dog"]);
  await run("sox", [spoken, "-r", "48000", "-c", "1", "-b", "16", sentence, "norm", "-1", "pad", "0", "1.2"]);
  await run("sox", [sentence, repeated, "repeat", "5"]);
  await run("sox", [repeated, speech, "pad", "1", "10"]);
  await run("sox", [sentence, longSpeech, "repeat", "79", "pad", "1", "0"]);
  await run("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", silence, "trim", "0", "25"]);
  return { speech, longSpeech, silence };
}

const fakeMicrophone = (wav) => ["--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`];

// Every status the voice strip showed, in order, kept by the page itself.
function recordStatuses() {
  window.__voiceStatuses = [];
  new MutationObserver(() => {
    const text = document.querySelector("[data-testid=voice-strip] [role=status]")?.textContent;
    if (text && window.__voiceStatuses.at(-1) !== text) window.__voiceStatuses.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

describe("dictation", () => {
  let fixture;
  let scratch;
  let speechBrowser;
  let longSpeechBrowser;
  let silentBrowser;

  before(async () => {
    scratch = await mkdtemp(join(tmpdir(), "avno-voice-e2e-"));
    fixture = await startBackendRelay({ shellMode: true });
    await installFixtureModel(fixture.relay.backend, await defaultModelId(fixture.relay.backend));
    await installVoiceModels(fixture.home, scratch);
    const wavs = await makeWavs(scratch);
    speechBrowser = await launchChromium({ args: fakeMicrophone(wavs.speech) });
    longSpeechBrowser = await launchChromium({ args: fakeMicrophone(wavs.longSpeech) });
    silentBrowser = await launchChromium({ args: fakeMicrophone(wavs.silence) });
    await speechBrowser.context.grantPermissions(["microphone"], { origin: fixture.relay.url });
    await longSpeechBrowser.context.grantPermissions(["microphone"], { origin: fixture.relay.url });
  });

  after(async () => {
    await speechBrowser?.close();
    await longSpeechBrowser?.close();
    await silentBrowser?.close();
    await fixture?.relay.backend.call("llm_cancel", { args: { jobId: -1 } }).catch(() => undefined);
    const exit = await fixture?.close();
    await rm(scratch, { recursive: true, force: true });
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });

  async function openChat(browser) {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "1200" })));
    await page.addInitScript(recordStatuses);
    // In the window the sources introduction opens once the model is ready, over the composer.
    await page.addInitScript(() => localStorage.setItem("avno.desktop.sources.introductionSeen", "true"));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=ready]").waitFor();
    await page.getByRole("button", { name: "Dictate message" }).and(page.locator(":enabled")).waitFor();
    return page;
  }

  const strip = (page) => page.getByTestId("voice-strip");
  const field = (page) => page.getByRole("textbox", { name: "Message" });
  const callsOf = (cmd, from = 0) => fixture.relay.calls.slice(from).filter((c) => c.cmd === cmd);

  // What the page and the back end said about the last dictation, for a failure's message.
  async function diagnosis(page) {
    const statuses = await page.evaluate(() => window.__voiceStatuses).catch(() => []);
    const alerts = await page.getByRole("alert").allInnerTexts().catch(() => []);
    const voiceRun = callsOf("voice_run").at(-1);
    const logged = (await savedLogLines(page).catch(() => [])).slice(-8);
    return `statuses: ${statuses.join(" | ")}\nalerts: ${alerts.join(" | ")}\nvoice_run: ${JSON.stringify(voiceRun?.answer)}\npage log:\n${logged.join("\n")}`;
  }

  // Runs a step of a dictation; a failure says what the dictation showed.
  async function step(page, what, work) {
    try {
      return await work();
    } catch (e) {
      throw new Error(`${what}\n${await diagnosis(page)}`, { cause: e });
    }
  }

  const listening = (page) =>
    step(page, "the dictation never listened", () => page.getByRole("button", { name: "Finish voice input" }).waitFor());
  // The view has gone (an error line may stay).
  const ended = (page) =>
    step(page, "the dictation did not end", () => page.locator("[data-testid=voice-strip] [role=status]").waitFor({ state: "detached" }));

  // Finish is pressed in a pause between two sentences, as the level bars show it: pressed in the
  // middle of a word, the recogniser's last word ends well before the last speech the session
  // heard, and the dictation rightly says that only part of it could be transcribed.
  const betweenSentences = (page) =>
    step(page, "the level bars never showed a pause", () =>
      page.waitForFunction(
        (quiet) => {
          const bars = [...(document.querySelector("[data-testid=voice-levels]")?.children ?? [])].slice(-quiet);
          return bars.length === quiet && bars.every((bar) => bar.getBoundingClientRect().height <= 3);
        },
        8,
        { polling: "raf" },
      ),
    );

  test("a dictation previews in the field and inserts the final text at the caret", async () => {
    const page = await openChat(speechBrowser);
    const from = fixture.relay.calls.length;
    await field(page).fill("Before after");
    await field(page).evaluate((el) => el.setSelectionRange(7, 7));
    await page.getByRole("button", { name: "Dictate message" }).click();
    await listening(page);
    await page.getByTestId("voice-levels").locator("div").first().waitFor();
    // The preview shows in the read-only field while the draft stays as it was.
    await step(page, "no preview", () => waitFor(async () => (await field(page).inputValue()) !== "Before after", "a preview in the field"));
    assert.match(await field(page).inputValue(), /^Before hello\b.* after$/);
    assert.equal(await field(page).getAttribute("readonly"), "");
    await assertNoViolations(page, "the voice strip while listening");

    await betweenSentences(page);
    await step(page, "Finish was not there", () => page.getByRole("button", { name: "Finish voice input" }).click());
    await ended(page);
    assert.deepEqual(await page.getByRole("alert").allInnerTexts(), []);
    const [voiceRun] = callsOf("voice_run", from);
    assert.equal(voiceRun.args.sampleRate, 48000);
    const text = voiceRun.answer.ok.text;
    assert.match(text, /^hello( hello)*$/);
    assert.equal(await field(page).inputValue(), `Before ${text} after`);
    assert.equal(await field(page).evaluate((el) => [el.selectionStart, document.activeElement === el]).then(JSON.stringify),
      JSON.stringify([`Before ${text} `.length, true]));

    const statuses = await page.evaluate(() => window.__voiceStatuses);
    assert.equal(statuses[0], "Preparing voice input…");
    assert.ok(statuses.includes("Listening…"), statuses.join(" | "));
    // The chunks: a tenth of a second each at 48 kHz, in order from 0; the last may be shorter.
    const feeds = callsOf("voice_feed", from);
    assert.ok(feeds.length > 10, `${feeds.length} chunks`);
    assert.deepEqual(feeds.map((c) => Number(c.headers["x-voice-sequence"])), feeds.map((_, i) => i));
    assert.deepEqual(feeds.slice(0, -1).filter((c) => c.bytes !== 9600), []);
    assert.ok(feeds.every((c) => c.headers["x-voice-session"] === voiceRun.args.id));
    assert.deepEqual(callsOf("voice_stop", from).map((c) => c.args.discard), [false, true]);
    await page.close();
  });

  // The page sends each chunk as it comes, not once the last one was answered: here every answer
  // to an audio chunk takes 250 ms on its way back, longer than the 100 ms a chunk lasts, and the
  // dictation still keeps up, its chunks taken in order.
  test("audio keeps flowing, in order, while each chunk's answer takes longer than the chunk lasts", async () => {
    const page = await openChat(speechBrowser);
    const from = fixture.relay.calls.length;
    fixture.relay.delayAnswers("voice_feed", 250);
    try {
      await page.getByRole("button", { name: "Dictate message" }).click();
      await listening(page);
      await step(page, "no preview", () => waitFor(async () => (await field(page).inputValue()).includes("hello"), "a preview in the field"));
      await betweenSentences(page);
      await step(page, "Finish was not there", () => page.getByRole("button", { name: "Finish voice input" }).click());
      await ended(page);
    } finally {
      fixture.relay.delayAnswers("voice_feed", 0);
    }
    assert.deepEqual(await page.getByRole("alert").allInnerTexts(), [], await diagnosis(page));
    const [voiceRun] = callsOf("voice_run", from);
    assert.match(voiceRun.answer.ok.text, /^hello( hello)*$/);
    assert.deepEqual([voiceRun.answer.ok.incomplete, voiceRun.answer.ok.warning], [false, null]);
    const feeds = callsOf("voice_feed", from);
    assert.ok(feeds.length > 10, `${feeds.length} chunks`);
    assert.deepEqual(feeds.map((c) => Number(c.headers["x-voice-sequence"])), feeds.map((_, i) => i));
    assert.deepEqual(feeds.filter((c) => !("ok" in c.answer)).map((c) => c.answer), []);
    await page.close();
  });

  // Whether the caret's line lies inside the field's visible part. The draft's lines are short,
  // so each is one line of the field (checked), and the caret's line is its count of line feeds.
  const caretLineShown = (page) =>
    field(page).evaluate((el) => {
      const style = getComputedStyle(el);
      const lineHeight = Number.parseFloat(style.lineHeight);
      const top = Number.parseFloat(style.paddingTop);
      const lines = el.value.split("\n").length;
      const unwrapped = Math.abs(el.scrollHeight - top - Number.parseFloat(style.paddingBottom) - lines * lineHeight) < 2;
      const caretTop = top + (el.value.slice(0, el.selectionStart).split("\n").length - 1) * lineHeight;
      return { unwrapped, shown: caretTop >= el.scrollTop - 1 && caretTop + lineHeight <= el.scrollTop + el.clientHeight + 1, caretTop, scrollTop: el.scrollTop };
    });

  test("in the middle of a long draft the caret's line stays in view through the preview and after", async () => {
    const page = await openChat(longSpeechBrowser);
    const lines = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`);
    const caret = lines.slice(0, 20).join("\n").length;
    await field(page).fill(lines.join("\n"));
    // The user put the caret at the end of the twentieth line, then scrolled back to the top.
    await field(page).evaluate((el, at) => {
      el.setSelectionRange(at, at);
      el.scrollTop = 0;
    }, caret);
    assert.deepEqual(await caretLineShown(page).then((c) => [c.unwrapped, c.shown]), [true, false]);
    await page.getByRole("button", { name: "Dictate message" }).click();
    await listening(page);
    await step(page, "no preview", () =>
      waitFor(async () => (await field(page).inputValue()).includes("line 20 hello"), "a preview in the field"));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const previewed = await caretLineShown(page);
    assert.ok(previewed.shown, `the preview's caret: ${JSON.stringify(previewed)}`);
    // The user scrolls to the end while the dictation runs (every frame, so that later previews
    // do not bring the caret back); the inserted text brings the caret's line back up.
    await field(page).evaluate((el) => {
      const hold = () => {
        if (!el.readOnly) return;
        el.scrollTop = el.scrollHeight;
        requestAnimationFrame(hold);
      };
      hold();
    });
    // A preview arriving between two frames may bring the caret back for a moment, so the field is
    // watched until a frame shows it scrolled away. The long speech keeps the dictation running.
    await waitFor(async () => {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.ok(await field(page).evaluate((el) => el.readOnly), `the dictation ended by itself\n${await diagnosis(page)}`);
      return !(await caretLineShown(page)).shown;
    }, "the field scrolled away from the caret while the dictation ran");

    await step(page, "Finish was not there", () => page.getByRole("button", { name: "Finish voice input" }).click());
    await ended(page);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const value = await field(page).inputValue();
    assert.match(value, /\nline 20 hello( hello)* ?\nline 21\n/);
    const placed = await caretLineShown(page);
    assert.ok(placed.unwrapped, "the dictated line fits one line of the field");
    assert.ok(placed.shown, `the caret after Finish: ${JSON.stringify(placed)}`);
    // On the dictated line, after the text.
    const at = await field(page).evaluate((el) => el.selectionStart);
    assert.ok(at > value.indexOf("line 20 hello") && at <= value.indexOf("\nline 21"), `caret at ${at}`);
    await page.close();
  });

  // As Stop stores a reply being written, a reload keeps a dictation's words: the page loaded
  // again has them in the draft. The long speech keeps the dictation listening until the reload.
  test("a reload asked for during a dictation (the logo) keeps the words heard in the draft", async () => {
    const page = await openChat(longSpeechBrowser);
    const from = fixture.relay.calls.length;
    await field(page).fill("Heard:");
    await page.getByRole("button", { name: "Dictate message" }).click();
    await listening(page);
    await step(page, "no preview", () => waitFor(async () => (await field(page).inputValue()).includes("Heard: hello"), "a preview in the field"));
    const loaded = page.waitForEvent("load");
    await page.getByRole("button", { name: "avno" }).click();
    await loaded;
    await page.locator("main[data-gate=ready]").waitFor();
    const [voiceRun] = callsOf("voice_run", from);
    assert.match(voiceRun?.answer.ok?.text ?? "", /^hello( hello)*$/, JSON.stringify(voiceRun?.answer));
    await waitFor(async () => (await field(page).inputValue()) === `Heard: ${voiceRun.answer.ok.text}`, "the words heard in the field of the page loaded again");
    assert.equal(callsOf("voice_stop", from)[0]?.args.discard, false, "the dictation was finished, not discarded");
    await page.close();
  });

  test("a dictation pauses notes indexing, which resumes only once the page has been quiet for 30 s after it", async () => {
    // The status of each collection and when it last started a run, from the back end's events.
    const statuses = new Map();
    const runStarts = [];
    const stop = fixture.relay.backend.onEvent((event, payload) => {
      if (event !== "notes-state-changed") return;
      if (payload.status === "indexing" && statuses.get(payload.id) !== "indexing") runStarts.push(Date.now());
      statuses.set(payload.id, payload.status);
    });
    try {
      // Large enough that indexing outlasts the steps of a dictation.
      const folder = join(scratch, "Almanac");
      await writeNotes(folder, 300);
      const added = await addNotesFolder(fixture, folder);
      assert.ok(added, "the folder was added");
      const page = await openChat(longSpeechBrowser);
      // A folder never indexed is indexed at once; the dictation takes the model from it.
      await waitFor(() => runStarts.length === 1, "the first run");
      await page.getByRole("button", { name: "Dictate message" }).click();
      await listening(page);
      await waitFor(() => statuses.get(added.id) !== "indexing", "the run given up for the dictation");
      await step(page, "no preview", () => waitFor(async () => (await field(page).inputValue()).includes("hello"), "a preview in the field"));
      assert.equal(runStarts.length, 1, "indexing ran during the dictation");

      const finishedAt = Date.now();
      await step(page, "Finish was not there", () => page.getByRole("button", { name: "Finish voice input" }).click());
      await ended(page);
      // The quiet period starts when the dictation has ended, which is after Finish was pressed.
      await waitFor(() => runStarts.length === 2, "the resumed run");
      assert.ok(runStarts[1] - finishedAt >= 30000, `resumed ${runStarts[1] - finishedAt} ms after Finish`);
      // The folder goes, and its run with it, so that the model is free for the next test.
      const answered = fixture.relay.calls.length;
      assert.ok("ok" in (await fixture.relay.backend.call("notes_remove_collection", { args: { collectionId: added.id } })));
      await fixture.relay.backend.call("llm_cancel", { args: { jobId: -1 } });
      await waitFor(() => callsOf("notes_index_collection", answered).length > 0, "the resumed run's end");
      assert.deepEqual(await listCollections(fixture), []);
      await page.close();
    } finally {
      stop();
    }
  });

  test("discarding keeps the draft; a new chat cancels; Escape cancels from the keyboard", async () => {
    const page = await openChat(speechBrowser);
    let from = fixture.relay.calls.length;
    await field(page).fill("Keep this");
    await page.getByRole("button", { name: "Dictate message" }).click();
    await listening(page);
    await page.getByRole("button", { name: "Discard voice input" }).click();
    await ended(page);
    assert.equal(await field(page).inputValue(), "Keep this");
    assert.ok(callsOf("voice_stop", from).some((c) => c.args.discard === true));
    assert.deepEqual(callsOf("voice_stop", from).filter((c) => c.args.discard === false), []);
    // Discard alone also asks for what a speech-model download wrote to be removed.
    assert.ok(callsOf("voice_stop", from).some((c) => c.args.removeDownload === true));

    // Keyboard alone: Tab from the field reaches the button, Enter starts, Escape in the field cancels.
    from = fixture.relay.calls.length;
    await field(page).focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Dictate message");
    await page.keyboard.press("Enter");
    await listening(page);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Message");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Finish voice input");
    await field(page).focus();
    await page.keyboard.press("Escape");
    await ended(page);
    assert.equal(await field(page).inputValue(), "Keep this");
    assert.ok(callsOf("voice_stop", from).some((c) => c.args.discard === true));
    assert.deepEqual(callsOf("voice_stop", from).filter((c) => c.args.removeDownload !== undefined), []);

    // A chat of its own, then a dictation that the switch to a new chat cancels.
    from = fixture.relay.calls.length;
    await field(page).fill("Hi");
    await field(page).press("Enter");
    await page.locator("article[data-sender=assistant]:not([data-message-id=__streaming__])").first().waitFor({ timeout: replyLimitMs });
    // The chat's title is generated after the reply (a second generation), and renamed.
    await waitFor(
      () => callsOf("llm_generate_chat_stream", from).length > 1 && callsOf("chat_db_update_session_title", from).length > 0,
      "the chat's title",
    );
    await page.getByRole("button", { name: "Dictate message" }).and(page.locator(":enabled")).waitFor();
    from = fixture.relay.calls.length;
    await field(page).fill("For this chat");
    await page.getByRole("button", { name: "Dictate message" }).click();
    await listening(page);
    await page.getByRole("button", { name: "New chat" }).first().click();
    await ended(page);
    assert.ok(callsOf("voice_stop", from).some((c) => c.args.discard === true));
    assert.deepEqual(callsOf("voice_stop", from).filter((c) => c.args.removeDownload !== undefined), []);
    assert.deepEqual(callsOf("voice_insert", from).filter((c) => c.answer.ok && c.args.revision !== c.args.anchor.revision), []);
    await page.close();
  });

  test("a denied microphone and a silent one say so", async () => {
    const denied = await openChat(silentBrowser);
    await denied.getByRole("button", { name: "Dictate message" }).click();
    await denied
      .getByRole("alert")
      .filter({ hasText: "Microphone access was denied. Allow Avno to use your microphone in system settings and try again." })
      .waitFor();
    await denied.close();

    await silentBrowser.context.grantPermissions(["microphone"], { origin: fixture.relay.url });
    const silent = await openChat(silentBrowser);
    await silent.getByRole("button", { name: "Dictate message" }).click();
    await silent.getByRole("alert").filter({ hasText: "No speech detected. Try again." }).waitFor();
    assert.equal(await field(silent).inputValue(), "");
    await silent.close();
  });
});

// Without the speech models and with a model host that refuses every file, the first press of the
// microphone says that the speech model could not be downloaded (not that the microphone failed),
// the back end's log says why the run failed, and the next press tries again.
describe("dictation whose speech model cannot be downloaded", () => {
  let fixture;
  let host;
  let browser;
  let scratch;
  const requests = [];

  before(async () => {
    host = createServer((request, response) => {
      requests.push(request.url);
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not here");
    });
    await new Promise((done) => host.listen(0, "127.0.0.1", done));
    fixture = await startBackendRelay({ shellMode: true, modelHostUrl: `http://127.0.0.1:${host.address().port}` });
    await installFixtureModel(fixture.relay.backend, await defaultModelId(fixture.relay.backend));
    scratch = await mkdtemp(join(tmpdir(), "avno-voice-model-e2e-"));
    const silence = join(scratch, "silence.wav");
    await run("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", silence, "trim", "0", "25"]);
    browser = await launchChromium({ args: fakeMicrophone(silence) });
    await browser.context.grantPermissions(["microphone"], { origin: fixture.relay.url });
  });

  after(async () => {
    await browser?.close();
    const exit = await fixture?.close();
    await new Promise((done) => (host ? host.close(done) : done()));
    await rm(scratch, { recursive: true, force: true });
    assert.equal(exit?.code, 0, `the back end ended badly: ${fixture?.relay.backend.stderr}`);
  });

  test("the download's failure is said in words, logged, and the microphone tries again", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "1200" })));
    await page.addInitScript(() => localStorage.setItem("avno.desktop.sources.introductionSeen", "true"));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=ready]").waitFor();
    const dictate = page.getByRole("button", { name: "Dictate message" }).and(page.locator(":enabled"));
    await dictate.waitFor();
    await page.getByRole("textbox", { name: "Message" }).fill("Offline:");
    await dictate.click();
    const alert = page.getByRole("alert");
    await alert.filter({ hasText: "The speech model could not be downloaded." }).waitFor();
    const shown = await alert.innerText();
    assert.match(shown, /^The speech model could not be downloaded\. The download server didn't provide it just now\. Try again later\. \(.*HTTP 404\)$/);
    assert.ok(!shown.includes("microphone"), shown);
    assert.equal(await page.getByRole("textbox", { name: "Message" }).inputValue(), "Offline:");
    const log = await readFile(join(fixture.home, "data", "io.orvi.avno", "backend.log"), "utf8");
    assert.match(log, /\[Voice\] voice run failed code=http error=Failed to download .*HTTP 404/);

    const asked = requests.length;
    await dictate.click();
    await waitFor(() => requests.length > asked, "a second download attempt");
    await alert.filter({ hasText: "The speech model could not be downloaded." }).waitFor();
    await page.close();
  });
});
