import { describe, expect, test, vi } from "vitest";
import { composerDestination, createComposerApi } from "../composer/composer_api";
import type { TurnStart } from "../turn/turn_types";
import { createFeatureRegistry, type ChatFeature, type FeatureEntry } from "./feature_registry";
import { createPageActivity } from "./page_activity";
import type { PageServices } from "./page_services";
import { createSettingsFlow } from "./settings_flow";

const page = { inShell: true } as PageServices;
const entry = (id: string, order: number, shown?: (p: PageServices) => boolean): FeatureEntry => ({ id, label: id, order, shown, select: vi.fn() });
const turn = { sessionUuid: "s", promptText: "q", retry: false, withImages: false, isCurrent: () => true } as unknown as TurnStart;

describe("the feature registry", () => {
  test("entries come in order, and one that is not shown is absent", () => {
    const registry = createFeatureRegistry(
      [
        { id: "packs", settingsEntries: [entry("Avno Packs", 30)] },
        { id: "notes", settingsEntries: [entry("Your Notes", 20), entry("Hidden", 25, () => false)], drawerEntries: [entry("To Do", 90, (p) => p.inShell)] },
      ],
      vi.fn(),
    );
    expect(registry.settingsEntries(page).map((e) => e.id)).toEqual(["Your Notes", "Avno Packs"]);
    expect(registry.drawerEntries(page).map((e) => e.id)).toEqual(["To Do"]);
    expect(registry.drawerEntries({ inShell: false } as PageServices)).toEqual([]);
    expect(createFeatureRegistry([{ id: "empty" }], vi.fn()).settingsEntries(page)).toEqual([]);
  });

  test("a feature id may be registered once", () => {
    expect(() => createFeatureRegistry([{ id: "a" }, { id: "a" }], vi.fn())).toThrow("Feature a is registered twice");
  });

  test("turn and reload hooks: all are awaited, a failing one is reported and does not stop the turn or the reload", async () => {
    const order: string[] = [];
    const onError = vi.fn();
    const slow = (what: string) => () => new Promise<void>((r) => setTimeout(() => (order.push(what), r()), 20));
    const features: ChatFeature[] = [
      { id: "slow", beforeTurn: slow("turn"), beforeReload: slow("reload") },
      { id: "broken", beforeTurn: () => Promise.reject(new Error("no")), beforeReload: () => Promise.reject(new Error("no")) },
    ];
    const registry = createFeatureRegistry(features, onError);
    await registry.beforeTurn(turn, page);
    await registry.beforeReload(page);
    expect(order).toEqual(["turn", "reload"]);
    expect(onError.mock.calls.map(([what]) => what)).toEqual(["broken before a turn", "broken before a reload"]);
  });

  test("the first feature that offers a turn's sources is used; a reply reaches every feature even when one throws", async () => {
    const seen: string[] = [];
    const onError = vi.fn();
    const registry = createFeatureRegistry(
      [
        { id: "none", afterReply: () => { throw new Error("bad"); } },
        { id: "packs", turnSources: { isReady: () => false, enabled: () => ({ packIds: ["p"], noteCollectionIds: [] }) }, afterReply: (r) => void seen.push(r.sessionUuid) },
        { id: "late", turnSources: { isReady: () => true, enabled: () => ({ packIds: [], noteCollectionIds: [] }) } },
      ],
      onError,
    );
    expect(registry.turnSources.isReady()).toBe(false);
    expect(registry.turnSources.enabled()).toEqual({ packIds: ["p"], noteCollectionIds: [] });
    expect(createFeatureRegistry([], onError).turnSources.isReady()).toBe(true);
    registry.afterReply({ sessionUuid: "s", message: {} as never, toolTurn: null }, page);
    expect(seen).toEqual(["s"]);
    expect(onError).toHaveBeenCalledWith("none after a reply", expect.any(Error));
  });

  test("features start with the page and stop in reverse order", () => {
    const log: string[] = [];
    const registry = createFeatureRegistry(
      [
        { id: "a", start: () => { log.push("start a"); return () => log.push("stop a"); } },
        { id: "b", start: () => void log.push("start b") },
        { id: "c", start: () => { log.push("start c"); return () => log.push("stop c"); } },
      ],
      vi.fn(),
    );
    registry.start(page)();
    expect(log).toEqual(["start a", "start b", "start c", "stop c", "stop a"]);
  });
});

describe("the page activity hub", () => {
  test("activity and the running voice operations reach subscribers; extra ends are ignored", () => {
    const hub = createPageActivity();
    const events: unknown[] = [];
    const stop = hub.subscribe((e) => events.push(e));
    hub.reportActivity();
    hub.voiceOperationStarted();
    hub.voiceOperationStarted();
    hub.voiceOperationEnded();
    hub.voiceOperationEnded();
    hub.voiceOperationEnded();
    expect(hub.runningVoiceOperations()).toBe(0);
    stop();
    hub.reportActivity();
    expect(events).toEqual([{ kind: "activity" }, { kind: "voice", running: 1 }, { kind: "voice", running: 2 }, { kind: "voice", running: 1 }, { kind: "voice", running: 0 }]);
  });
});

describe("the settings flow", () => {
  test("tells when the first part opens and the last closes; handing over from the menu to a dialog stays open", () => {
    const flow = createSettingsFlow();
    const heard: boolean[] = [];
    flow.subscribe((open) => heard.push(open));
    flow.openMenu();
    flow.setOpen("notes", true);
    flow.closeMenu();
    expect(flow.isOpen()).toBe(true);
    expect(flow.isOpen("menu")).toBe(false);
    flow.setOpen("notes", false);
    flow.setOpen("notes", false);
    expect(heard).toEqual([true, false]);
  });
});

describe("the composer's draft", () => {
  test("every change raises the revision; only the page's replacements are heard as such; a shown view ignores typing", () => {
    const api = createComposerApi();
    const replaced: string[] = [];
    const typed: string[] = [];
    api.onReplaced((t) => replaced.push(t));
    api.onTyped((t) => typed.push(t));
    api.typed("he");
    api.setText("edited");
    expect(api.draft.get()).toEqual({ text: "edited", revision: 2 });
    api.showView({ text: "edited and dictated", caretUtf16: 19 });
    api.typed("ignored");
    expect(api.draft.get().text).toBe("edited");
    api.commit("edited and dictated", 19);
    api.showView(undefined);
    expect(api.draft.get()).toEqual({ text: "edited and dictated", revision: 3 });
    expect(replaced).toEqual(["edited"]);
    expect(typed).toEqual(["he", "edited and dictated"]);
    expect(api.selection()).toEqual({ start: 19, end: 19 });
  });

  test("send blocks and destinations", () => {
    const api = createComposerApi();
    api.blockSend("voice", true);
    api.blockSend("sources", true);
    api.blockSend("voice", false);
    expect([...api.sendBlocks.get()]).toEqual(["sources"]);
    expect([composerDestination(undefined, undefined), composerDestination("s1", "m2")]).toEqual(["draft:compose", "s1:m2"]);
  });
});
