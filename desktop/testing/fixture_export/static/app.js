// The test export's page script: exercises the window's bridge the way the front end does and,
// when the window test left its marker in the attachments folder, writes what it saw there and
// tries to leave the application's origin.
const status = document.getElementById("status");

async function call(name, body, headers) {
  const raw = body instanceof Uint8Array;
  const response = await fetch("/__ipc/" + encodeURIComponent(name), {
    method: "POST",
    headers: { "Content-Type": raw ? "application/octet-stream" : "application/json", ...(headers || {}) },
    body: raw ? body : JSON.stringify(body || {}),
  });
  console.log("call " + name + " answered " + response.status);
  const type = response.headers.get("Content-Type") || "";
  const value = type.startsWith("application/octet-stream")
    ? new Uint8Array(await response.arrayBuffer())
    : await response.json();
  return { status: response.status, value };
}

// A call whose JSON arguments are padded with spaces to `size` bytes, so that its body is large;
// `padding`, when given, is the JSON text of the arguments' "padding" member instead of theirs.
async function callPadded(name, args, size, padding) {
  let text = JSON.stringify(args);
  if (padding !== undefined) text = text.replace(/"padding":\[\]/, () => '"padding":' + padding);
  const response = await fetch("/__ipc/" + encodeURIComponent(name), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: text + " ".repeat(Math.max(0, size - text.length)),
  });
  console.log("call " + name + " answered " + response.status);
  return { status: response.status, value: await response.json() };
}

// What a frame of its own origin got when it asked for the microphone.
function frameMicrophone() {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.allow = "microphone";
    frame.src = "/sub/microphone.html";
    frame.hidden = true;
    const answered = (e) => {
      if (e.source !== frame.contentWindow) return;
      window.removeEventListener("message", answered);
      frame.remove();
      resolve(String(e.data));
    };
    window.addEventListener("message", answered);
    document.body.appendChild(frame);
  });
}

// The page's own capture: "granted" with its stream, or "refused: <error name>".
async function capture() {
  try {
    return { outcome: "granted", stream: await navigator.mediaDevices.getUserMedia({ audio: true, video: false }) };
  } catch (e) {
    return { outcome: "refused: " + e.name };
  }
}

// "ended" once the window has stopped the stream's track (waits as long as that takes).
function trackEnded(stream) {
  const [track] = stream.getAudioTracks();
  if (track.readyState === "ended") return Promise.resolve("ended");
  return new Promise((resolve) => track.addEventListener("ended", () => resolve("ended"), { once: true }));
}

// "ended" once the window has stopped the stream's track, or "still capturing" when it has not
// long after it should have (the stop takes a moment; this bound only ends a failed check).
function trackEndedSoon(stream) {
  const live = new Promise((resolve) => setTimeout(() => resolve("still capturing"), 10000));
  return Promise.race([trackEnded(stream), live]);
}

async function run() {
  const results = { shell: window.__AVNO_SHELL__ === true, inlineBlocked: window.__inlineRan !== true,
    idleCallbacks: typeof window.requestIdleCallback === "function" };
  // Something for the web view to keep in the page's local storage.
  localStorage.setItem("avno.window-test", "kept");
  const info = await call("system_info", {});
  results.systemInfo = info.value;
  const refused = await call("plugin:process|exit", {});
  results.aclStatus = refused.status;
  results.aclRefusal = refused.value;
  const key = (await call("chat_crypto_generate_key", {})).value;
  const plain = new TextEncoder().encode("bytes through the window");
  const headers = { "chat-key": key, "session-uuid": "window-test" };
  const sealed = await call("chat_crypto_encrypt_attachment", plain, headers);
  const opened = await call("chat_crypto_decrypt_attachment", sealed.value, headers);
  results.rawRoundTrip = new TextDecoder().decode(opened.value);
  const dir = (await call("plugin:path|resolve_directory", { directory: "AppData" })).value;
  const folder = (await call("plugin:path|join", { paths: [dir, "avno_llmchat_attachments_v2"] })).value;
  results.mkdir = (await call("plugin:fs|mkdir", { path: folder, options: { recursive: true } })).status;
  results.notesRefused = (await call("plugin:fs|exists", { path: dir + "/notes/x" })).value;
  const marked = (await call("plugin:fs|exists", { path: folder + "/.window-test" })).value === true;
  if (!marked) {
    status.textContent = "Test page of the window";
    return;
  }
  // A body above the command's limit is refused before anything reads it.
  results.oversizedStatus = (await call("system_info", new Uint8Array((1 << 20) + 1))).status;
  // A document opened in the editor is written to the private temporary folder; only a text
  // file there opens, never a program.
  const temp = (await call("plugin:path|resolve_directory", { directory: "Temp" })).value;
  const encoder = new TextEncoder();
  const doc = temp + "/window-document.txt";
  results.documentWritten = (await call("plugin:fs|write_file", encoder.encode("decrypted text"),
    { path: encodeURIComponent(doc), options: "{}" })).status;
  results.documentOpened = (await call("plugin:opener|open_path", { path: doc })).status;
  await call("plugin:fs|write_file", encoder.encode("[Desktop Entry]"), { path: encodeURIComponent(temp + "/x.desktop"), options: "{}" });
  results.programRefused = (await call("plugin:opener|open_path", { path: temp + "/x.desktop" })).value;
  // A picture copied for the model, where a turn writes it; the window closes before any turn
  // could remove it again.
  const images = (await call("plugin:path|join", { paths: [temp, "avno_llmchat_inference_images"] })).value;
  await call("plugin:fs|mkdir", { path: images, options: { recursive: true } });
  results.imageCopyWritten = (await call("plugin:fs|write_file", encoder.encode("decrypted photo"),
    { path: encodeURIComponent(images + "/window-image.jpg"), options: "{}" })).status;
  // A frame of another origin asks for the microphone, without a dictation and during one; the
  // window must refuse it both times.
  results.frameMicrophone = await frameMicrophone();
  const dictation = (await call("voice_create", {})).value;
  results.frameDuringDictation = await frameMicrophone();
  // The page's own capture during the dictation is granted; the dictation's end stops it, even
  // when the page holds on to it, and a second capture must not get the microphone, although
  // WebKit remembers the first grant.
  const held = await capture();
  results.captureDuringDictation = held.outcome;
  if (held.stream) {
    const ended = trackEnded(held.stream);
    await call("voice_stop", { id: dictation, discard: true });
    results.heldCaptureAfterDictation = await ended;
  }
  // A dictation that ends by itself (here the back end refuses its sample rate at once), with no
  // voice_stop from the page: its end stops the capture the page holds as well.
  const ending = (await call("voice_create", {})).value;
  const heldToTheEnd = await capture();
  results.captureDuringEndingDictation = heldToTheEnd.outcome;
  if (heldToTheEnd.stream) {
    results.endingDictationRun = (await call("voice_run", { id: ending, sampleRate: 4000 })).status;
    results.heldCaptureAfterEndingDictation = await trackEndedSoon(heldToTheEnd.stream);
  }
  // The page stops its own capture before the dictation ends, so nothing is left to stop then and
  // WebKit keeps the grant: a capture after the dictation starts without asking, and the window
  // ends it as it starts.
  const stopped = (await call("voice_create", {})).value;
  const own = await capture();
  results.captureDuringStoppedDictation = own.outcome;
  if (own.stream) {
    for (const track of own.stream.getTracks()) track.stop();
    // WebKit reports a capture's end to the window about 3 s after it (so that its indicator does
    // not flicker), and nothing in the page can see when; until then the dictation's end would
    // still find the capture running and stop it.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    await call("voice_stop", { id: stopped, discard: true });
    const unasked = await capture();
    results.captureAfterOwnStop = unasked.stream ? await trackEndedSoon(unasked.stream) : unasked.outcome;
  }
  // Last: WebKit remembers a refusal for the page's life, and no later capture is asked for.
  const second = await capture();
  results.captureAfterDictation = second.stream ? await trackEndedSoon(second.stream) : second.outcome;
  // Calls keep what their bodies hold counted until they are answered. The page holds the model
  // permit (a command of the fixture program) while two generations with 40 MiB of text in their
  // arguments wait for it: 80 MiB are pending, so 50 MiB of spaces more are refused, and so are
  // 3 MiB of [0,0,…]: they fit as text, and alone as the 80 MiB of values they are parsed into, but
  // not beside the two.
  // Once the two have been answered, another of 40 MiB is taken.
  await call("fixture_hold_model_permit", {});
  const messages = [{ role: "user", content: "Hello" }];
  const request = { request: { messages } };
  const withText = { request: { messages }, padding: "x".repeat(40 << 20) };
  const queued = [];
  for (let i = 0; i < 2; i++) {
    queued.push(callPadded("llm_generate_chat_stream", withText, 0));
    // Calls are handed on in arrival order: once this one is answered, the generation is queued.
    await call("system_info", {});
  }
  // Taken, these would wait for the permit too: their answers are awaited once it is let go.
  const overAsText = callPadded("llm_generate_chat_stream", request, 50 << 20);
  const zeros = "[" + "0,".repeat(1500000) + "0]";
  const overAsValues = callPadded("llm_generate_chat_stream", { request: { messages }, padding: [] }, 0, zeros);
  await call("system_info", {});
  await call("fixture_release_model_permit", {});
  results.queuedAnswers = (await Promise.all(queued)).map((answer) => answer.value.message);
  const [asText, asValues] = await Promise.all([overAsText, overAsValues]);
  results.pendingLimitStatus = asText.status;
  results.pendingLimitRefusal = asText.value;
  results.parsedLimitStatus = asValues.status;
  results.parsedLimitRefusal = asValues.value;
  const after = await callPadded("llm_generate_chat_stream", withText, 0);
  // The generation's own answer (no model is loaded), not the refusal of its body.
  results.afterPendingAnswer = after.value;
  console.log(JSON.stringify(results));
  const file = folder + "/window-check.json";
  const written = await call("plugin:fs|write_file", new TextEncoder().encode(JSON.stringify(results)),
    { path: encodeURIComponent(file), options: "{}" });
  status.textContent = written.status === 200 ? "Checks written" : "Write failed";
  // A frame with an origin of its own tries to call; the window refuses it.
  await new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.src = "/sub/index.html";
    frame.hidden = true;
    frame.onload = () => setTimeout(resolve, 500);
    document.body.appendChild(frame);
  });
  // The view must not follow this: it opens outside and the page stays.
  window.location.href = "https://example.invalid/elsewhere";
}

run().catch((e) => {
  status.textContent = "Failed: " + e;
  console.error("window checks failed: " + e);
});
