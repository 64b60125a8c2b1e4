import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { resolveButtons, type MiniDialogAttributes } from "../dialogs/mini_dialog_state";
import { plainText } from "../i18n/shown_text";
import { MemoryStorage } from "../testing/memory_storage";

type Answer = { status: number; body: unknown };
let answers: Record<string, Answer>;
let calls: string[];

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
}

beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers();
  calls = [];
  answers = { "plugin:updater|check": { status: 200, body: null } };
  vi.stubGlobal("window", { __AVNO_SHELL__: true });
  vi.stubGlobal("localStorage", new MemoryStorage());
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const name = decodeURIComponent(url.slice("/__ipc/".length));
      calls.push(name);
      const a = answers[name] ?? { status: 400, body: `Command ${name} not allowed by ACL` };
      return json(a.status, a.body);
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const update = (version: string) => ({ status: 200, body: { rid: 9, currentVersion: "0.1.23", version, date: null, body: null, rawJson: {} } });

describe("checks", () => {
  test("two checks started together issue one native check", async () => {
    const { checkForUpdate } = await import("./update_flow");
    const [a, b] = await Promise.all([checkForUpdate(), checkForUpdate()]);
    expect(a).toEqual({ kind: "up-to-date" });
    expect(b).toBe(a);
    expect(calls).toEqual(["plugin:updater|check"]);
  });

  test("an offered update is released and answered with its version; a failure is logged", async () => {
    const { checkForUpdate } = await import("./update_flow");
    answers["plugin:updater|check"] = update("0.1.24");
    answers["plugin:resources|close"] = { status: 200, body: null };
    expect(await checkForUpdate()).toEqual({ kind: "available", version: "0.1.24" });
    expect(calls).toEqual(["plugin:updater|check", "plugin:resources|close"]);
    answers["plugin:updater|check"] = { status: 400, body: { message: "no feed", name: "updater" } };
    expect(await checkForUpdate()).toEqual({ kind: "error" });
    expect(localStorage.getItem("logs")).toContain("Failed to auto-update Avno");
  });

  test("outside the shell nothing is checked", async () => {
    vi.stubGlobal("window", { __AVNO_SHELL__: "yes" });
    const { checkForUpdate, checkForUpdatesManually } = await import("./update_flow");
    const shown = vi.fn();
    expect(await checkForUpdate()).toEqual({ kind: "not-supported" });
    await checkForUpdatesManually(shown);
    expect(shown).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });
});

describe("offers", () => {
  test("the timer does not offer a declined version again, a manual check does", async () => {
    const { startUpdateChecks, checkForUpdatesManually } = await import("./update_flow");
    answers["plugin:updater|check"] = update("0.1.24");
    answers["plugin:resources|close"] = { status: 200, body: null };
    const shown: MiniDialogAttributes[] = [];
    const stop = startUpdateChecks((a) => shown.push(a));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((a) => a.message)).toEqual(["Avno 0.1.24 is available. Would you like to update now?"]);
    await vi.advanceTimersByTimeAsync(86_400_000);
    expect(shown).toHaveLength(1);
    expect(calls.filter((c) => c === "plugin:updater|check")).toHaveLength(2);
    await checkForUpdatesManually((a) => shown.push(a));
    expect(shown).toHaveLength(2);
    stop();
  });

  test("a relaunch after an update focuses the window once and removes the flag", async () => {
    localStorage.setItem("avno.focusAfterUpdate", "1");
    answers["plugin:window|set_focus"] = { status: 200, body: null };
    vi.useRealTimers();
    const { startUpdateChecks } = await import("./update_flow");
    const stop = startUpdateChecks(() => {});
    await vi.waitFor(() => expect(calls).toContain("plugin:window|set_focus"), { timeout: 15000 });
    expect(calls.filter((c) => c === "plugin:window|set_focus")).toHaveLength(1);
    expect(localStorage.getItem("avno.focusAfterUpdate")).toBeNull();
    stop();
  });

  test("a failing restart after a good installation clears the focus flag and fails", async () => {
    answers["plugin:updater|check"] = update("0.1.24");
    answers["plugin:updater|download_and_install"] = { status: 200, body: null };
    answers["plugin:process|restart"] = { status: 400, body: { message: "cannot restart", name: "process" } };
    const { installUpdate } = await import("./update_flow");
    await expect(installUpdate("0.1.24")).rejects.toMatchObject({ message: "cannot restart" });
    expect(localStorage.getItem("avno.focusAfterUpdate")).toBeNull();
    expect(localStorage.getItem("logs")).toContain("Failed to install Avno update 0.1.24");
  });

  test("an update gone between offer and installation fails with its own text", async () => {
    const { installUpdate } = await import("./update_flow");
    await expect(installUpdate("0.1.24")).rejects.toThrow("Avno update 0.1.24 is no longer available");
  });

  const notConfigured = { status: 400, body: { message: "updates are not configured in this build", name: "updates_not_configured" } };

  // The buttons by their default labels: a dialog that only tells has one that acknowledges.
  const texts = { ok: { text: "OK", lang: "en-US", dir: "ltr" as const }, cancel: { text: "Cancel", lang: "en-US", dir: "ltr" as const } };
  const labels = (a: MiniDialogAttributes) => {
    const { main, cancel } = resolveButtons(a, texts);
    return [main, cancel].flatMap((b) => (b ? [plainText(b.text)] : []));
  };

  test.each([
    [{ status: 200, body: null }, "Avno is up to date", "You're already running the latest available version.", ["Cancel"]],
    [{ status: 400, body: "Command plugin:updater|check not allowed by ACL" }, "Update check failed", "We could not check for updates right now. Please try again in a moment.", ["Cancel"]],
    [{ status: 400, body: { message: "the update feed is not JSON", name: null } }, "Update check failed", "We could not check for updates right now. Please try again in a moment.", ["Cancel"]],
    [notConfigured, "Updates not available", "Updates are not available in this build.", ["OK"]],
  ])("a manual check reports %j as %s", async (checkAnswer, title, message, buttons) => {
    answers["plugin:updater|check"] = checkAnswer;
    const { checkForUpdatesManually } = await import("./update_flow");
    const shown: MiniDialogAttributes[] = [];
    await checkForUpdatesManually((a) => shown.push(a));
    expect(shown.map((a) => [a.title, a.message, labels(a)])).toEqual([[title, message, buttons]]);
  });

  test("in a build without an update feed the automatic check shows nothing and logs no failure", async () => {
    answers["plugin:updater|check"] = notConfigured;
    const { startUpdateChecks } = await import("./update_flow");
    const shown: MiniDialogAttributes[] = [];
    const stop = startUpdateChecks((a) => shown.push(a));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["plugin:updater|check"]);
    expect(shown).toEqual([]);
    expect(localStorage.getItem("logs") ?? "").not.toContain("Failed to auto-update Avno");
    stop();
  });
});
