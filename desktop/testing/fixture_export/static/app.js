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

async function run() {
  const results = { shell: window.__AVNO_SHELL__ === true, inlineBlocked: window.__inlineRan !== true,
    idleCallbacks: typeof window.requestIdleCallback === "function" };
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
  // A frame of another origin asks for the microphone; the window must refuse it.
  results.frameMicrophone = await new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.allow = "microphone";
    frame.src = "/sub/microphone.html";
    frame.hidden = true;
    window.addEventListener("message", (e) => {
      if (e.source === frame.contentWindow) resolve(String(e.data));
    });
    setTimeout(() => resolve("frame microphone: no answer"), 10000);
    document.body.appendChild(frame);
  });
  console.log(results.frameMicrophone);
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
