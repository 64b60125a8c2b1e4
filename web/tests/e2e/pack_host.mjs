// A knowledge pack built by the project's pack builder and served from loopback, with the pins
// that make the back end accept it. The pack's answer rows carry the vector of the question as
// the fixture embedding model sees it, every other row its opposite, so only the answer rows
// pass the pack's minimum score.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { sendInChunks } from "./model_host.mjs";

const run = promisify(execFile);
const buildDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../../build");
const tool = (env, path) => process.env[env] ?? join(buildDir, path);
const packFiles = ["manifest.json", "vectors.i8", "meta.zst", "meta.offsets"];

export const packRevision = "simplewiki-2026-10-01";

// rows: [{title, text, section?, matches?: question}]; rows without `matches` point away.
export async function buildPack(rows, { stableId = "simplewiki", revision = packRevision, fillerRows = 2000 } = {}) {
  const work = await mkdtemp(join(tmpdir(), "avno-pack-"));
  try {
    const embedding = join(work, "embedding.gguf");
    await run(tool("AVNO_GGUF_FIXTURE", "assistant/llm/testing/gguf_fixture"), ["embedding", embedding]);
    const vectorOf = new Map();
    for (const row of rows) {
      if (!row.matches || vectorOf.has(row.matches)) continue;
      const out = join(work, `q${vectorOf.size}.i8`);
      await run(tool("AVNO_EMBEDDING_ROW", "assistant/llm/testing/embedding_row"), [embedding, row.matches, out]);
      vectorOf.set(row.matches, await readFile(out));
    }
    const first = [...vectorOf.values()][0];
    const away = Buffer.from(first.map((v) => (-((v << 24) >> 24)) & 0xff));
    // Filler rows make the vectors file large enough for a download to show its progress.
    const all = [...rows, ...Array.from({ length: fillerRows }, (_, i) => ({ title: `Filler ${i}`, text: `Unrelated passage number ${i} about nothing in particular.` }))];
    const lines = all.map((r) => JSON.stringify({ title: r.title, text: r.text, ...(r.section ? { section: r.section } : {}) }));
    await writeFile(join(work, "rows.jsonl"), lines.join("\n"));
    await writeFile(join(work, "vectors.i8"), Buffer.concat(all.map((r) => (r.matches ? vectorOf.get(r.matches) : away))));
    const { stdout } = await run(tool("AVNO_PACK_BUILDER", "assistant/retrieval/testing/pack_builder"), [
      join(work, "pack", stableId),
      revision,
      "--rows",
      join(work, "rows.jsonl"),
      "--vectors",
      join(work, "vectors.i8"),
    ]);
    const folder = stdout.trim();
    const files = {};
    for (const name of packFiles) files[name] = await readFile(join(folder, name));
    const pins = `${stableId}=${packFiles.map((n) => `${files[n].length}:${createHash("sha256").update(files[n]).digest("hex")}`).join(",")}`;
    return { stableId, revision, files, pins };
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

// Serves the pack's files under any path ending in "/<stable id>/data/<file>", in small pieces
// so that progress shows. `corrupt` flips a byte of vectors.i8 (a digest mismatch); `stall`
// holds vectors.i8 after its first piece until the request is dropped; `hold(share)` slows it
// to a trickle once that share of it was sent (a slow line, which the back end does not give
// up on as on a silent one), until the function it answers is called.
export async function startPackHost(pack, { chunkBytes = 64 * 1024, gapMs = 40 } = {}) {
  const mode = { corrupt: false, stall: false };
  const requests = [];
  let holding;
  const server = createServer((request, response) => {
    requests.push({ method: request.method, path: request.url });
    const match = /\/([^/]+)\/data\/([^/?]+)$/.exec(request.url ?? "");
    let body = match && match[1] === pack.stableId ? pack.files[match[2]] : undefined;
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    const vectors = match[2] === "vectors.i8";
    if (vectors && mode.corrupt) {
      body = Buffer.from(body);
      body[body.length - 1] ^= 0xff;
    }
    const slowed = (sent) => {
      const slow = vectors && holding !== undefined && sent >= holding.share * body.length;
      if (slow) holding.reached = true;
      return slow;
    };
    sendInChunks(request, response, body, {
      chunkBytes: (sent) => (slowed(sent) ? 16 : chunkBytes),
      gapMs: (sent) => (slowed(sent) ? 500 : vectors ? gapMs : 0),
      stalled: () => vectors && mode.stall,
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    mode,
    requests,
    // Whether a transfer has reached the current hold.
    held: () => holding?.reached === true,
    hold(share) {
      const hold = { share, reached: false };
      holding = hold;
      return () => {
        if (holding === hold) holding = undefined;
      };
    },
    async close() {
      server.closeAllConnections();
      await new Promise((done) => server.close(done));
    },
  };
}
