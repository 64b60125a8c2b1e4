// A private home for the back end and a relay in front of it.
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { startRelay } from "../relay/relay.mjs";
import { startSecretService } from "../relay/secret_service.mjs";

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export async function startBackendRelay({ shellMode = false, modelHostUrl = "http://127.0.0.1:9" } = {}) {
  const home = await mkdtemp(join(tmpdir(), "avno-e2e-"));
  const dirs = { data: join(home, "data"), config: join(home, "config"), cache: join(home, "cache"), runtime: join(home, "run") };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true, mode: 0o700 });
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    AVNO_MODEL_HOST_URL: modelHostUrl,
  };
  const secrets = await startSecretService(env);
  const relay = await startRelay({
    binary: process.env.AVNO_BIN ?? resolve(webDir, "../build/avno"),
    dist: process.env.AVNO_WEB_DIST ?? resolve(webDir, "dist"),
    env: secrets.env,
    shellMode,
  });
  return {
    relay,
    home,
    async close() {
      const exit = await relay.close();
      secrets.close();
      await rm(home, { recursive: true, force: true });
      return exit;
    },
  };
}

export async function savedLogLines(page) {
  return page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem("logs") ?? '{"logs":[]}');
    return stored.logs.map((entry) => entry.logLine);
  });
}
