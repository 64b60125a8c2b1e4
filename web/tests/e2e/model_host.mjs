// A model host on loopback for the back end's downloads: every file trickles a few chunks, so
// that progress shows, then the transfer breaks off.
import { createServer } from "node:http";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export async function startTricklingHost({ chunkBytes = 4 * 1024 * 1024, chunks = 3, gapMs = 150 } = {}) {
  const requests = [];
  const sockets = new Set();
  const server = createServer((request, response) => {
    requests.push({ method: request.method, path: request.url });
    // No length is promised: the back end takes the catalogue's size for the total.
    if (request.method === "HEAD") {
      response.writeHead(200, { "Accept-Ranges": "none", "Content-Type": "application/octet-stream" });
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream" });
    let sent = 0;
    const next = () => {
      if (sent++ >= chunks) {
        response.destroy();
        return;
      }
      response.write(Buffer.alloc(chunkBytes, 7));
      setTimeout(next, gapMs);
    };
    next();
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}

// The embedding model's folder beside the presets' in the asset store.
const embeddingModelId = "embeddinggemma-300m-q8-0";

const fixtureTool = () => process.env.AVNO_GGUF_FIXTURE ?? resolve(webDir, "../build/assistant/llm/testing/gguf_fixture");

// The fixture embedding model, in the asset store beside the given preset's folder.
export async function installFixtureEmbedding(backend, modelId) {
  const status = (await backend.call("llm_model_status", { args: { modelId } })).ok;
  const embedding = resolve(dirname(status.modelPath), "..", embeddingModelId, "model.gguf");
  await mkdir(dirname(embedding), { recursive: true });
  await run(fixtureTool(), ["embedding", embedding]);
  return status;
}

// Puts the fixture chat model where the back end's asset store keeps the given preset, with a
// projector file beside it when the preset has one, and the fixture embedding model. The kind
// "looping-chat" replies until its token budget ends.
export async function installFixtureModel(backend, modelId, kind = "chat") {
  const status = await installFixtureEmbedding(backend, modelId);
  await mkdir(dirname(status.modelPath), { recursive: true });
  await run(fixtureTool(), [kind, status.modelPath]);
  if (status.mmprojPath) await writeFile(status.mmprojPath, "GGUF");
  return status;
}

// Replaces the stand-in projector of an installed preset with the fixture's real one, which the
// engine can load, so that a turn with a picture generates.
export async function installFixtureProjector(mmprojPath) {
  await run(fixtureTool(), ["projector", mmprojPath]);
}

// The presets of the catalogue; all but the first have a projector.
const presetIds = ["lfm-350m", "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "qwen-4b-q4km", "gemma-4-e4b-q4km", "gemma-4-e2b-q4km"];

// The first byte a ranged request asks for (`Range: bytes=N-`, with no If-Range or one naming
// `etag`), when the body has it.
function rangeStart(request, size, etag) {
  const range = request.headers.range;
  if (!range || (request.headers["if-range"] && request.headers["if-range"] !== etag)) return undefined;
  const start = Number(/^bytes=(\d+)-$/.exec(range)?.[1] ?? NaN);
  return start < size ? start : undefined;
}

// Answers `request` with `body`, written `chunkBytes` at a time with `gapMs` between writes
// (either may be a function of the bytes sent so far); `stalled()` true stops the writing after
// the first chunk, as a host that hangs; `held()` answering a promise pauses the writing until it
// settles; `breakAt` (a share of the body) drops the connection once that much is sent, as a line
// that breaks off. No ranges, unless `etag` is given: a ranged request is then answered from its
// first byte (206), as a host that lets a download resume.
export function sendInChunks(request, response, body, { chunkBytes, gapMs, stalled = () => false, held = () => undefined, breakAt, etag }) {
  const start = etag === undefined ? 0 : (rangeStart(request, body.length, etag) ?? 0);
  const head = { "Content-Type": "application/octet-stream", "Content-Length": body.length - start };
  if (etag === undefined) {
    response.writeHead(200, { ...head, "Accept-Ranges": "none" });
  } else if (start > 0) {
    response.writeHead(206, { ...head, "Accept-Ranges": "bytes", ETag: etag, "Content-Range": `bytes ${start}-${body.length - 1}/${body.length}` });
  } else {
    response.writeHead(200, { ...head, "Accept-Ranges": "bytes", ETag: etag });
  }
  if (request.method === "HEAD") {
    response.end();
    return;
  }
  let sent = start;
  const next = () => {
    if (response.destroyed) return;
    if (sent >= body.length) {
      response.end();
      return;
    }
    if (breakAt !== undefined && sent >= body.length * breakAt) {
      response.destroy();
      return;
    }
    if (sent > start && stalled()) return;
    const hold = sent > start ? held() : undefined;
    if (hold) {
      hold.then(next);
      return;
    }
    const piece = typeof chunkBytes === "function" ? chunkBytes(sent) : chunkBytes;
    response.write(body.subarray(sent, sent + piece));
    sent += piece;
    setTimeout(next, typeof gapMs === "function" ? gapMs(sent) : gapMs);
  };
  next();
}

// The fixture chat model and a stand-in projector (with `projector`, the fixture's real one, which
// the engine can load) as every preset's files, and the pins (AVNO_MODEL_PRESET_PINS) that make
// the back end accept them.
export async function fixtureModelFiles({ projector = false } = {}) {
  const folder = await mkdtemp(join(tmpdir(), "avno-model-host-"));
  await run(fixtureTool(), ["chat", join(folder, "model.gguf")]);
  const model = await readFile(join(folder, "model.gguf"));
  if (projector) await run(fixtureTool(), ["projector", join(folder, "mmproj.gguf")]);
  const mmproj = projector ? await readFile(join(folder, "mmproj.gguf")) : Buffer.from("GGUF");
  await rm(folder, { recursive: true, force: true });
  const pin = (bytes) => `${bytes.length}:${createHash("sha256").update(bytes).digest("hex")}`;
  const pins = presetIds.map((id, i) => `${id}=${pin(model)}${i === 0 ? "" : `,${pin(mmproj)}`}`).join(";");
  return { model, mmproj, pins };
}

// A model host on loopback that serves the fixture chat model as every preset's model file and a
// stand-in projector, in small pieces so that progress shows; with the pins that make the back
// end accept them. `hold()` pauses every transfer at its next piece until the function it answers
// is called; `breakAt` breaks every transfer of the model file off at that share of it.
export async function startFixtureModelHost({ chunkBytes = 16 * 1024, gapMs = 60, breakAt } = {}) {
  const { model, mmproj, pins } = await fixtureModelFiles();
  const requests = [];
  let holding;
  const server = createServer((request, response) => {
    requests.push({ method: request.method, path: request.url });
    const isModel = !request.url.includes("mmproj");
    sendInChunks(request, response, isModel ? model : mmproj, {
      chunkBytes,
      gapMs,
      held: () => {
        if (holding) holding.parked++;
        return holding?.released;
      },
      breakAt: isModel ? breakAt : undefined,
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    env: { AVNO_MODEL_PRESET_PINS: pins },
    modelBytes: model.length,
    requests,
    // How many transfers the current hold has paused.
    parked: () => holding?.parked ?? 0,
    hold() {
      let release;
      const hold = { parked: 0, released: new Promise((done) => (release = done)) };
      holding = hold;
      return () => {
        if (holding === hold) holding = undefined;
        release();
      };
    },
    async close() {
      server.closeAllConnections();
      await new Promise((done) => server.close(done));
    },
  };
}

export async function defaultModelId(backend) {
  const info = (await backend.call("system_info", { args: {} })).ok;
  const policy = (await backend.call("desktop_model_policy", { args: { totalMemoryBytes: info.totalMemoryBytes } })).ok;
  return policy.defaultModel.id;
}
