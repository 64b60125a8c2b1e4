// A model host on loopback for the back end's downloads: every file trickles a few chunks, so
// that progress shows, then the transfer breaks off.
import { createServer } from "node:http";
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, resolve } from "node:path";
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

// Puts the fixture chat model where the back end's asset store keeps the given preset, with a
// projector file beside it when the preset has one, and the fixture embedding model.
export async function installFixtureModel(backend, modelId) {
  const status = (await backend.call("llm_model_status", { args: { modelId } })).ok;
  await mkdir(dirname(status.modelPath), { recursive: true });
  const tool = process.env.AVNO_GGUF_FIXTURE ?? resolve(webDir, "../build/assistant/llm/testing/gguf_fixture");
  await run(tool, ["chat", status.modelPath]);
  if (status.mmprojPath) await writeFile(status.mmprojPath, "GGUF");
  const embedding = resolve(dirname(status.modelPath), "..", embeddingModelId, "model.gguf");
  await mkdir(dirname(embedding), { recursive: true });
  await run(tool, ["embedding", embedding]);
  return status;
}

export async function defaultModelId(backend) {
  const info = (await backend.call("system_info", { args: {} })).ok;
  const policy = (await backend.call("desktop_model_policy", { args: { totalMemoryBytes: info.totalMemoryBytes } })).ok;
  return policy.defaultModel.id;
}
