// The draft's keeper across page lives (each page a new keeper over the same session storage),
// wired to a real composer API.
import { describe, expect, test } from "vitest";
import { createComposerApi, type ComposerApi } from "./composer_api";
import { DraftKeeper, keepComposerDraft, type KeptImage } from "./draft_keeper";

class MemoryStorage {
  items = new Map<string, string>();
  full = false;
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => {
    if (this.full) throw new DOMException("full", "QuotaExceededError");
    this.items.set(key, value);
  };
  removeItem = (key: string) => void this.items.delete(key);
}

const picture = (id: string, bytes: number[]): KeptImage => ({ id, name: `${id}.jpg`, size: bytes.length, bytes: Uint8Array.from(bytes), type: "image/jpeg" });

// One page: its composer, its keeper and the pictures it was given back.
function pageLife(storage: MemoryStorage, destination: string) {
  const composer: ComposerApi = createComposerApi();
  const keeper = new DraftKeeper(storage);
  const restored: KeptImage[][] = [];
  const stop = keepComposerDraft(composer, keeper, (images) => restored.push(images));
  composer.setDestination(destination);
  return { composer, keeper, restored, stop };
}

describe("the kept draft", () => {
  test("text and pictures come back after a reload in their chat, and only there", () => {
    const storage = new MemoryStorage();
    const first = pageLife(storage, "chat-a:compose");
    first.composer.typed("A long message I spent five minutes writing");
    first.keeper.noteImages([picture("p1", [1, 2, 3]), picture("p2", [250, 0])]);
    first.stop();

    // The next page starts before it knows its chat: nothing it holds then overwrites the kept draft.
    const second = pageLife(storage, "draft:compose");
    second.keeper.noteImages([]);
    expect(second.composer.draft.get().text).toBe("");
    expect(second.restored).toEqual([]);
    second.composer.setDestination("chat-a:compose");
    expect(second.composer.draft.get().text).toBe("A long message I spent five minutes writing");
    expect(second.restored).toEqual([[picture("p1", [1, 2, 3]), picture("p2", [250, 0])]]);
  });

  test("a draft kept for a new chat is known as such before the page knows its chat", () => {
    const storage = new MemoryStorage();
    expect(new DraftKeeper(storage).keptForNewChat()).toBe(false);
    const inNewChat = pageLife(storage, "draft:compose");
    inNewChat.composer.typed("For a new chat");
    inNewChat.keeper.noteImages([picture("p1", [1])]);
    inNewChat.stop();
    expect(new DraftKeeper(storage).keptForNewChat()).toBe(true);
    const inChat = pageLife(storage, "chat-a:compose");
    inChat.composer.typed("For chat a");
    inChat.keeper.noteImages([]);
    expect(new DraftKeeper(storage).keptForNewChat()).toBe(false);
  });

  test("sending empties what is kept; a failed send that gives its text back keeps it again", () => {
    const storage = new MemoryStorage();
    const page = pageLife(storage, "chat-a:compose");
    page.composer.typed("Question");
    page.keeper.noteImages([picture("p1", [9])]);
    page.composer.setText("");
    page.keeper.noteImages([]);
    expect(pageLife(storage, "chat-a:compose").composer.draft.get().text).toBe("");
    page.composer.restoreUnsent("Question");
    expect(pageLife(storage, "chat-a:compose").composer.draft.get().text).toBe("Question");
  });

  test("text typed before the kept draft's chat opens wins over it", () => {
    const storage = new MemoryStorage();
    pageLife(storage, "chat-a:compose").composer.typed("Older draft");
    const next = pageLife(storage, "draft:compose");
    next.composer.typed("New words");
    next.composer.setDestination("chat-a:compose");
    expect(next.composer.draft.get().text).toBe("New words");
    expect(next.restored).toEqual([]);
    expect(pageLife(storage, "chat-a:compose").composer.draft.get().text).toBe("New words");
  });

  test("an edit sets the draft aside: the edit's text and pictures are not kept, and the draft comes back", () => {
    const storage = new MemoryStorage();
    const page = pageLife(storage, "chat-a:compose");
    page.composer.typed("My draft");
    page.keeper.noteImages([picture("p1", [7, 7])]);
    page.keeper.setAside();
    page.composer.setText("Plans question 0");
    page.keeper.noteImages([picture("stored-1", [1])]);
    page.composer.setDestination("chat-a:message-1");
    page.composer.typed("Plans question 0, edited");
    // A reload during the edit gives back the draft, not the edit.
    expect(pageLife(storage, "chat-a:compose").composer.draft.get().text).toBe("My draft");
    page.composer.setText("");
    const back = page.keeper.giveBack("chat-a:compose");
    expect(back).toEqual({ destination: "chat-a:compose", text: "My draft", images: [picture("p1", [7, 7])] });
    expect(page.keeper.giveBack("chat-a:compose")).toBeUndefined();
    page.composer.setDestination("chat-a:compose");
    page.composer.setText("My draft");
    page.composer.typed("My draft, and more");
    expect(pageLife(storage, "chat-a:compose").composer.draft.get().text).toBe("My draft, and more");
  });

  test("a chat left during an edit keeps its pictures for no other chat, nor for itself once left", () => {
    // The page may write for chat b before or after the edit's draft comes back; a draft of
    // pictures alone puts nothing back into the field.
    for (const [text, destinationFirst] of [["My draft", false], ["", true]] as const) {
      const storage = new MemoryStorage();
      const page = pageLife(storage, "chat-a:compose");
      if (text) page.composer.typed(text);
      page.keeper.noteImages([picture("p1", [7, 7])]);
      page.keeper.setAside();
      page.composer.setText("Plans question 0");
      page.composer.setDestination("chat-a:message-1");
      // Chat b opens, as the page does it: the edit ends, the waiting pictures are cleared, the
      // draft set aside comes back into the field, and the field writes for chat b.
      page.composer.setText("");
      page.keeper.noteImages([]);
      if (destinationFirst) page.composer.setDestination("chat-b:compose");
      const back = page.keeper.giveBack("chat-b:compose");
      if (back?.text) page.composer.setText(back.text);
      page.composer.setDestination("chat-b:compose");
      expect(back).toEqual({ destination: "chat-a:compose", text, images: [] });
      expect(pageLife(storage, "chat-b:compose").restored).toEqual([]);
      expect(pageLife(storage, "chat-a:compose").restored).toEqual([]);
    }
  });

  test("a new chat starts empty: a draft kept or set aside for an edit does not come back", () => {
    for (const editing of [false, true]) {
      const storage = new MemoryStorage();
      const page = pageLife(storage, "chat-a:compose");
      page.composer.typed("Draft of a chat being left");
      page.keeper.noteImages([picture("p1", [3])]);
      if (editing) {
        page.keeper.setAside();
        page.composer.setText("Plans question 0");
        page.composer.setDestination("chat-a:message-1");
      }
      page.keeper.forget();
      page.composer.setText("");
      page.keeper.noteImages([]);
      expect(page.keeper.giveBack("draft:compose")).toBeUndefined();
      page.composer.setDestination("draft:compose");
      for (const place of ["chat-a:compose", "draft:compose"]) {
        const next = pageLife(storage, place);
        expect([next.composer.draft.get().text, next.restored], `${place}, editing: ${editing}`).toEqual(["", []]);
      }
    }
  });

  test("a new page writes nothing before it was given the kept draft, even for the kept draft's own place", () => {
    const storage = new MemoryStorage();
    const first = pageLife(storage, "chat-a:compose");
    first.composer.typed("Kept across the reload");
    first.keeper.noteImages([picture("p1", [5, 6])]);
    first.stop();
    const keeper = new DraftKeeper(storage);
    keeper.noteText("chat-a:compose", "");
    keeper.noteImages([]);
    expect(keeper.take("chat-a:compose")).toEqual({ text: "Kept across the reload", images: [picture("p1", [5, 6])] });
  });

  test("a session storage that is full keeps what it held before; no storage at all keeps nothing and fails nothing", () => {
    const storage = new MemoryStorage();
    const page = pageLife(storage, "chat-a:compose");
    page.composer.typed("Kept");
    storage.full = true;
    page.keeper.noteImages([picture("big", [1, 2])]);
    page.composer.typed("Kept, then more");
    storage.full = false;
    const next = pageLife(storage, "chat-a:compose");
    expect(next.composer.draft.get().text).toBe("Kept");
    expect(next.restored).toEqual([]);
    const none = new DraftKeeper(undefined);
    none.typed();
    none.noteText("chat-a:compose", "x");
    expect(none.take("chat-a:compose")).toBeUndefined();
  });
});
