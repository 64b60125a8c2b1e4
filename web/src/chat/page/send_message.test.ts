// The send's first part (creating the chat, storing images and the message) is visible in the
// turn's state, so the page counts it as busy and reports it as activity.
import { describe, expect, test, vi } from "vitest";
import { createComposerApi } from "../composer/composer_api";
import { createStore } from "../frame/store";
import { initialPageState, type PageServices } from "../frame/page_services";
import type { ModelManager } from "../model/model_manager";

const created = vi.hoisted(() => ({ fail: (_: Error): void => undefined }));

vi.mock("../store", () => ({
  chatStore: {
    currentChatKey: () => "key",
    createSession: () =>
      new Promise<string>((_, reject) => {
        created.fail = reject;
      }),
  },
}));
vi.mock("../store/host", () => ({ programHost: {} }));

const { TurnController } = await import("../turn/turn_controller");
const { turnBusy } = await import("../notes/notes_page_link");
const { sendMessage } = await import("./send_message");
const { OpenChat } = await import("./open_chat");

describe("a send", () => {
  test("counts as busy from Send until the message is stored, and its changes are activity", async () => {
    let activity = 0;
    const turn = new TurnController({ manager: {} as ModelManager, dialog: () => undefined, onActivity: () => activity++ });
    const failures: unknown[] = [];
    const page = {
      state: createStore({ ...initialPageState, gateStatus: "ready", chatKey: "key", persistenceReady: true }),
      composer: createComposerApi(),
      activity: { reportActivity: () => undefined },
      onGenericError: (e: unknown) => failures.push(e),
    } as unknown as PageServices;
    const sending = sendMessage("hello", {
      page,
      turn,
      gateStatus: "ready",
      downloading: false,
      pending: { images: [], attaching: false, removeSent: () => undefined },
      adoptPreviews: () => undefined,
      openChat: new OpenChat({
        listMessages: async () => [],
        loadBranchSelections: async () => ({}),
        saveBranchSelection: async () => undefined,
        readAddress: () => undefined,
        writeAddress: () => undefined,
        leave: () => undefined,
        writing: () => false,
        onError: () => undefined,
      }),
      path: [],
      refreshSessions: async () => undefined,
      stickToBottom: () => undefined,
    });
    expect(turn.state.get().isPreparingMessage).toBe(true);
    expect(turnBusy(turn.state.get())).toBe(true);
    expect(activity).toBe(1);
    created.fail(new Error("no store"));
    expect(await sending).toBe(false);
    expect(failures).toHaveLength(1);
    expect(turnBusy(turn.state.get())).toBe(false);
    expect(activity).toBe(2);
  });
});
