// A model host on loopback for the window tests: it serves the fixture chat model and projector as
// every preset's files, answers ranged requests (If-Range on its ETag) as a real host does, and records
// every request it receives. Until the file "<folder>/mended" exists, each transfer of a model file
// breaks off at half of it, as a line that drops.
//   node resumable_model_host.mjs <folder>        (AVNO_GGUF_FIXTURE names the model maker)
// Writes <folder>/env (AVNO_MODEL_HOST_URL and AVNO_MODEL_PRESET_PINS, one a line) and
// <folder>/preset-bytes (the size of a preset's files) once it listens,
// and <folder>/requests (method, path and Range of each request, one a line) as they come.
import { appendFileSync, existsSync, renameSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { fixtureModelFiles } from "../../web/tests/e2e/model_host.mjs";

const folder = process.argv[2];
const { model, mmproj, pins } = await fixtureModelFiles({ projector: true });
const etag = '"fixture-model"';
const chunkBytes = 16 * 1024;
const gapMs = 40;

// The first byte a request asks for, when it asks for a range the host can serve from.
function rangeStart(request, size) {
  const range = request.headers.range;
  if (!range || (request.headers["if-range"] && request.headers["if-range"] !== etag)) return undefined;
  const match = /^bytes=(\d+)-$/.exec(range);
  const start = match ? Number(match[1]) : NaN;
  return start < size ? start : undefined;
}

const server = createServer((request, response) => {
  appendFileSync(join(folder, "requests"), `${request.method} ${request.url} ${request.headers.range ?? "-"}\n`);
  const body = request.url.includes("mmproj") ? mmproj : model;
  const start = rangeStart(request, body.length) ?? 0;
  const head = { "Content-Type": "application/octet-stream", "Accept-Ranges": "bytes", ETag: etag, "Content-Length": body.length - start };
  if (start > 0) {
    response.writeHead(206, { ...head, "Content-Range": `bytes ${start}-${body.length - 1}/${body.length}` });
  } else {
    response.writeHead(200, head);
  }
  if (request.method === "HEAD") {
    response.end();
    return;
  }
  const breakAt = body === model && !existsSync(join(folder, "mended")) ? Math.floor(body.length / 2) : body.length;
  let sent = start;
  const next = () => {
    if (response.destroyed) return;
    if (sent >= body.length) {
      response.end();
      return;
    }
    if (sent >= breakAt) {
      response.destroy();
      return;
    }
    const end = Math.min(sent + chunkBytes, breakAt);
    response.write(body.subarray(sent, end));
    sent = end;
    setTimeout(next, gapMs);
  };
  next();
});
server.listen(0, "127.0.0.1", () => {
  writeFileSync(join(folder, "env.part"), `AVNO_MODEL_HOST_URL=http://127.0.0.1:${server.address().port}\nAVNO_MODEL_PRESET_PINS=${pins}\n`);
  // What a preset with a projector (as the default is) has to download.
  writeFileSync(join(folder, "preset-bytes"), `${model.length + mmproj.length}\n`);
  // Whole, or not at all, for the shell that waits for it.
  renameSync(join(folder, "env.part"), join(folder, "env"));
});
process.on("SIGTERM", () => {
  server.closeAllConnections();
  server.close(() => process.exit(0));
});
