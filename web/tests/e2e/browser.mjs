// Debian's Chromium, headless, driven by playwright-core; one fresh profile per launch.
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// How long a test waits for any state of the page or the back end it awaits, unless it names a
// longer bound: generous, since CI may run on a loaded two-core machine, where a wait keyed on its
// state costs nothing when things are quick.
export const stateLimitMs = 180000;
// A reply of a fixture model, generated on a machine loaded by other work, takes longer.
export const replyLimitMs = 600000;

// `args`: further switches (a fake microphone, for example); `locale`: the browser's language
// (the system's otherwise).
export async function launchChromium({ args = [], locale } = {}) {
  const profile = await mkdtemp(join(tmpdir(), "avno-chromium-"));
  // The browser's home and settings are the profile's too: Chromium keeps crash-report settings
  // below ~/.config and GLib's settings cache below ~/.cache (or the runtime folder), and a test
  // writes nothing in the home of whoever runs it.
  const runtime = join(profile, "run");
  await mkdir(runtime, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: profile,
    XDG_CONFIG_HOME: join(profile, "config"),
    XDG_CACHE_HOME: join(profile, "cache"),
    XDG_DATA_HOME: join(profile, "data"),
    XDG_STATE_HOME: join(profile, "state"),
    XDG_RUNTIME_DIR: runtime,
    GSETTINGS_BACKEND: "memory",
  };
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.AVNO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    env,
    ...(locale ? { locale } : {}),
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...args,
    ],
  });
  context.setDefaultTimeout(stateLimitMs);
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
