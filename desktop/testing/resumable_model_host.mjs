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
import { fixtureModelFiles, sendInChunks } from "../../web/tests/e2e/model_host.mjs";

const folder = process.argv[2];
const { model, mmproj, pins } = await fixtureModelFiles({ projector: true });

const server = createServer((request, response) => {
  appendFileSync(join(folder, "requests"), `${request.method} ${request.url} ${request.headers.range ?? "-"}\n`);
  const isModel = !request.url.includes("mmproj");
  sendInChunks(request, response, isModel ? model : mmproj, {
    chunkBytes: 16 * 1024,
    gapMs: 40,
    etag: '"fixture-model"',
    breakAt: isModel && !existsSync(join(folder, "mended")) ? 0.5 : undefined,
  });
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
