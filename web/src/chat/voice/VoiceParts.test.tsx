// @vitest-environment happy-dom
// The microphone only in the application's window: a page opened elsewhere neither asks the back
// end about voice input nor follows the devices.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { useTestRoot } from "../../testing/react_root";
import { createComposerApi } from "../composer/composer_api";
import { createPageActivity } from "../frame/page_activity";
import { initialPageState, type PageServices } from "../frame/page_services";
import { createStore } from "../frame/store";
import { idleTurnState } from "../turn/turn_controller";

const host = vi.hoisted(() => ({ commands: [] as string[] }));

vi.mock("./voice_host", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./voice_host")>()),
  programVoiceHost: {
    call: async (command: string) => void host.commands.push(command),
    feed: async () => undefined,
    listen: async () => () => undefined,
  },
}));

const { MicrophoneControl, VoiceStripSlot } = await import("./VoiceParts");
const { pageDictation } = await import("./page_dictation");

const view = useTestRoot();
let enumerations = 0;

beforeEach(() => {
  host.commands.length = 0;
  enumerations = 0;
  // A web view that could capture: devices, audio worklets.
  vi.stubGlobal("AudioContext", class { get audioWorklet() { return {}; } });
  vi.stubGlobal("AudioWorkletNode", class {});
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      enumerateDevices: async () => (enumerations++, [{ kind: "audioinput" }]),
      getUserMedia: async () => undefined,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(navigator, "mediaDevices");
});

function page(inShell: boolean, turn = idleTurnState): PageServices {
  return {
    inShell,
    composer: createComposerApi(),
    activity: createPageActivity(),
    models: { cancelGeneration: async () => undefined, withVoiceInput: <T,>(task: () => Promise<T>) => task() },
    state: createStore({ ...initialPageState, gateStatus: "ready" }),
    turn: createStore(turn),
  } as unknown as PageServices;
}

describe("the composer's microphone", () => {
  // Off during a reply, the button says why (to assistive technology and in its tooltip); idle,
  // it describes nothing beyond its name.
  test.each([
    ["a reply is generated", { isGenerating: true }, "Dictation is off while a reply is written. It comes back when the reply ends."],
    ["a message is prepared", { preparationStatus: "Searching your notes…" }, "Dictation is off while a reply is written. It comes back when the reply ends."],
    ["nothing runs", {}, undefined],
  ])("while %s", async (_, turn, reason) => {
    await view.render(<MicrophoneControl page={page(true, { ...idleTurnState, ...turn })} />);
    await new Promise((r) => setTimeout(r, 0));
    const button = view.container.querySelector("button[aria-label='Dictate message']")!;
    expect(button.hasAttribute("disabled")).toBe(reason !== undefined);
    const described = button.getAttribute("aria-describedby");
    expect(described ? document.getElementById(described)?.textContent : undefined).toBe(reason);
    expect(button.parentElement?.getAttribute("aria-label")).toBe(reason ?? "Dictate message");
  });

  test.each([
    [false, [], 0, []],
    [true, ["voice_unavailable_reason"], 1, ["Dictate message"]],
  ])("in the window: %s", async (inShell, commands, enumerated, buttons) => {
    await view.render(<MicrophoneControl page={page(inShell)} />);
    await new Promise((r) => setTimeout(r, 0));
    expect(host.commands).toEqual(commands);
    expect(enumerations).toBe(enumerated);
    expect([...view.container.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(buttons);
  });
});

describe("the dictation strip", () => {
  // Discard is the one end of a dictation that throws away what the speech model's download wrote.
  test("its Discard discards, and nothing else ends the dictation", async () => {
    const shown = page(true);
    const { controller } = pageDictation(shown);
    vi.spyOn(controller, "getSnapshot").mockReturnValue({
      view: { phase: "preparing", status: "Downloading... 1.0 MB / 8.0 MB", levels: [], percent: 12 },
      error: undefined,
      busy: true,
    });
    const discard = vi.spyOn(controller, "discard").mockImplementation(() => undefined);
    const cancel = vi.spyOn(controller, "cancel").mockImplementation(() => undefined);
    await view.render(<VoiceStripSlot page={shown} />);
    const button = [...view.container.querySelectorAll("button")].find((b) => b.textContent === "Discard voice input")!;
    button.click();
    expect(discard).toHaveBeenCalledTimes(1);
    expect(cancel).not.toHaveBeenCalled();
  });
});
