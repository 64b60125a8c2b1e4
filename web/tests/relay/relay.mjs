// A plain-browser stand-in for the application window, for tests: serves the static export on
// 127.0.0.1 and translates the page's command calls and events to the real back end's JSON
// lines. In shell mode the pages get the window's shell flag.
import { createServer } from "node:http";
import { HeadlessBackend } from "./headless_backend.mjs";
import { readStatic } from "./static_files.mjs";

// The policy the window serves its pages with, so that tests see what the window allows.
const contentSecurityPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; " +
  "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'";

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

function sendJson(response, status, value) {
  response.writeHead(status, { "Content-Type": "application/json" });
  response.end(JSON.stringify(value));
}

export async function startRelay({ binary, dist, env, shellMode = false }) {
  const backend = new HeadlessBackend(binary, env);
  const calls = [];
  const streams = new Set();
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
    let line;
    let args;
    if (raw) {
      line = await backend.call(name, { headers: commandHeaders(request), body_b64: body.toString("base64") });
    } else {
      try {
        args = body.length === 0 ? {} : JSON.parse(body.toString("utf8"));
      } catch {
        sendJson(response, 400, "The call's body is not valid JSON");
        return;
      }
      line = await backend.call(name, { args });
    }
    calls.push({ cmd: name, args, answer: line });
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
    response.writeHead(200, { "Content-Type": type, "Content-Security-Policy": contentSecurityPolicy, "Cache-Control": "no-store" });
    response.end(content);
  }

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", origin || "http://127.0.0.1");
    const work = async () => {
      if (request.method === "POST" && url.pathname.startsWith("/__ipc/")) {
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
