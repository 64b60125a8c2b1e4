// A plain-browser stand-in for the application window, for tests: serves the static export on
// 127.0.0.1 and translates the page's command calls and events to the real back end's JSON
// lines. In shell mode the pages get the window's shell flag.
import { createServer } from "node:http";
import { HeadlessBackend } from "./headless_backend.mjs";
import { readStatic } from "./static_files.mjs";

// The policy the window serves its pages with, so that tests see what the window allows.
const policy = (scripts) =>
  `default-src 'self'; script-src ${scripts}; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; ` +
  "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'";
const windowPolicy = policy("'self'");
// Outside the window the pages run the in-page crypto module, which compiles WebAssembly.
const plainPagePolicy = policy("'self' 'wasm-unsafe-eval'");

const shellFlagPath = "/__relay/shell-flag.js";

// Headers of HTTP itself; every other request header belongs to the command.
const transportHeaders = new Set([
  "host", "connection", "content-type", "content-length", "accept", "accept-encoding", "accept-language",
  "user-agent", "origin", "referer", "cache-control", "pragma", "cookie", "priority", "dnt",
]);

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

function commandHeaders(request) {
  const headers = {};
  for (const [name, value] of Object.entries(request.headers)) {
    if (transportHeaders.has(name) || name.startsWith("sec-") || typeof value !== "string") continue;
    headers[name] = value;
  }
  return headers;
}

// In the window a page's calls reach the program in the order the page made them. Here two calls
// on two connections may arrive the other way round, which would put a dictation's audio chunks
// out of order while the page sends the next before the last is answered: each session's chunks
// go on to the back end in their sequence order. A chunk waits for the one before it at most
// `chunkWaitMs`, so that a chunk the page never sent still reaches the back end, which refuses
// the gap. A test may set another wait.
const defaultChunkWaitMs = 2000;

function audioChunkOrder() {
  // Session id -> {next: the sequence to forward next, waiting: sequence -> release}.
  const sessions = new Map();
  let chunkWaitMs = defaultChunkWaitMs;
  return {
    setWait(ms) {
      chunkWaitMs = ms;
    },
    // Resolves when the chunk is next in its session's order (or has waited long enough).
    async turn(session, sequence) {
      if (!sessions.has(session)) sessions.set(session, { next: 0, waiting: new Map() });
      const order = sessions.get(session);
      if (sequence <= order.next) return;
      await new Promise((release) => {
        const timer = setTimeout(release, chunkWaitMs);
        order.waiting.set(sequence, () => {
          clearTimeout(timer);
          release();
        });
      });
    },
    // The chunk has gone to the back end: the next one may follow.
    forwarded(session, sequence) {
      const order = sessions.get(session);
      if (!order || sequence < order.next) return;
      order.next = sequence + 1;
      const next = order.waiting.get(order.next);
      order.waiting.delete(order.next);
      next?.();
    },
  };
}

function sendJson(response, status, value) {
  response.writeHead(status, { "Content-Type": "application/json" });
  response.end(JSON.stringify(value));
}

export async function startRelay({ binary, dist, env, shellMode = false }) {
  const backend = new HeadlessBackend(binary, env);
  const calls = [];
  // Command name -> milliseconds its answers wait before they go back to the page, so that a
  // test can act while an answer is still on its way.
  const answerDelays = new Map();
  // Command name -> the holds on its answers: each a test of the call's arguments and a promise
  // the answers it matches wait for until the test lets them go.
  const answerHolds = new Map();
  // Command name -> the error value the page gets instead of running the command.
  const answerFailures = new Map();
  const streams = new Set();
  const chunks = audioChunkOrder();
  // How many calls arrived so far (the answered ones are in `calls`).
  let arrived = 0;
  let eventId = 0;
  let origin = "";

  backend.onEvent((event, payload) => {
    const data = JSON.stringify({ event, id: ++eventId, payload });
    for (const stream of streams) stream.write(`data: ${data}\n\n`);
  });

  async function handleCall(request, response, name) {
    if (request.headers.origin !== undefined && request.headers.origin !== origin) {
      sendJson(response, 403, "Calls from another origin are refused");
      return;
    }
    const body = await readBody(request);
    const raw = (request.headers["content-type"] ?? "").startsWith("application/octet-stream");
    let forwarded;
    let logged;
    if (raw) {
      const headers = commandHeaders(request);
      logged = { headers, bytes: body.length };
      forwarded = { headers, body_b64: body.toString("base64") };
    } else {
      let args;
      try {
        args = body.length === 0 ? {} : JSON.parse(body.toString("utf8"));
      } catch {
        sendJson(response, 400, "The call's body is not valid JSON");
        return;
      }
      logged = { args };
      forwarded = { args };
    }
    const failure = answerFailures.get(name);
    const session = raw && name === "voice_feed" ? forwarded.headers["x-voice-session"] : undefined;
    const sequence = Number(forwarded.headers?.["x-voice-sequence"]);
    const ordered = session !== undefined && Number.isSafeInteger(sequence);
    if (ordered) await chunks.turn(session, sequence);
    const answer = failure ? Promise.resolve({ err: failure }) : backend.call(name, forwarded);
    if (ordered) chunks.forwarded(session, sequence);
    const line = await answer;
    calls.push({ cmd: name, ...logged, answer: line });
    const delay = answerDelays.get(name);
    if (delay) await new Promise((done) => setTimeout(done, delay));
    for (const hold of [...(answerHolds.get(name) ?? [])]) if (hold.matches(logged.args)) await hold.released;
    if ("ok" in line) sendJson(response, 200, line.ok);
    else if ("ok_b64" in line) {
      response.writeHead(200, { "Content-Type": "application/octet-stream" });
      response.end(Buffer.from(line.ok_b64, "base64"));
    } else sendJson(response, 400, line.err);
  }

  function handleEvents(request, response) {
    response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store", Connection: "keep-alive" });
    response.write(": connected\n\n");
    streams.add(response);
    request.on("close", () => streams.delete(response));
  }

  async function handleStatic(response, path) {
    if (shellMode && path === shellFlagPath) {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end("window.__AVNO_SHELL__ = true;\n");
      return;
    }
    const { body, type } = await readStatic(dist, path);
    let content = body;
    if (type === "text/html" && shellMode) {
      content = Buffer.from(body.toString("utf8").replace("<head>", `<head><script src="${shellFlagPath}"></script>`));
    }
    response.writeHead(200, { "Content-Type": type, "Content-Security-Policy": shellMode ? windowPolicy : plainPagePolicy, "Cache-Control": "no-store" });
    response.end(content);
  }

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", origin || "http://127.0.0.1");
    const work = async () => {
      if (request.method === "POST" && url.pathname.startsWith("/__ipc/")) {
        arrived++;
        await handleCall(request, response, decodeURIComponent(url.pathname.slice("/__ipc/".length)));
      } else if (request.method === "GET" && url.pathname === "/__events") {
        handleEvents(request, response);
      } else if (request.method === "GET") {
        await handleStatic(response, url.pathname);
      } else {
        response.writeHead(405).end();
      }
    };
    work().catch((e) => {
      if (!response.headersSent) sendJson(response, 500, `Relay failure: ${e.message}`);
      else response.end();
    });
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;

  return {
    url: origin,
    calls,
    arrivedCalls: () => arrived,
    // How long a chunk waits at most for the one before it (by default 2 s).
    setChunkWait: (ms) => chunks.setWait(ms),
    delayAnswers: (name, ms) => (ms ? answerDelays.set(name, ms) : answerDelays.delete(name)),
    // Holds the answers to `name` from now on, those whose arguments `matches` (all by default);
    // the answer lets them (and later ones) go.
    holdAnswers(name, matches = () => true) {
      let release;
      const hold = { matches, released: new Promise((done) => (release = done)) };
      if (!answerHolds.has(name)) answerHolds.set(name, new Set());
      answerHolds.get(name).add(hold);
      return () => {
        answerHolds.get(name)?.delete(hold);
        release();
      };
    },
    // From now on `name` is not run and fails with `error` ({name, message}); null ends that.
    failAnswers: (name, error) => (error ? answerFailures.set(name, error) : answerFailures.delete(name)),
    backend,
    queueDialogAnswer: (paths) => backend.queueDialogAnswer(paths),
    fileDrag: (type, paths) => backend.fileDrag(type, paths),
    async close() {
      for (const stream of streams) stream.end();
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      await closed;
      return backend.close();
    },
  };
}
