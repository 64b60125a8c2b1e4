// Which chat the page has open, with its messages, their load state and its branch selections,
// kept in step with the address. Every switch (a click, Back or Forward, a chat list refresh, a
// deletion, a new chat) goes through `switchTo`, which leaves the open chat first (its turn, its
// edit, its pending images). Every answer names the chat it was asked for and is applied only
// while that chat is still the open one, so a late answer never lands in another chat.
import { createStore, type Store } from "../frame/store";
import { streamingMessageId } from "../messages/message_tree";
import type { BranchSelections, MessageView } from "../store";

// "none" without an open chat (new-chat mode, an empty store, before the list chose one).
export type MessagesState = "none" | "loading" | "ready" | "failed";

export interface OpenChatState {
  // The open chat; none in new-chat mode or with an empty store.
  sessionUuid: string | undefined;
  newChatMode: boolean;
  // A chat this page made that a chat list fetched before it may still lack.
  pendingSession: string | undefined;
  // The open chat's messages, and whether they are known yet.
  messages: MessageView[];
  messagesState: MessagesState;
  selections: BranchSelections;
  // Raised by every switch: work begun before it belongs to a chat the person has left.
  visit: number;
}

// How a switch came about: a click in the chat list, Back or Forward, a chat list refresh, New
// Chat, the deletion of the open chat, or the first message of a new chat making it.
export type SwitchCause = "select" | "address" | "list" | "new" | "deleted" | "created";

export interface OpenChatDeps {
  listMessages(sessionUuid: string): Promise<MessageView[]>;
  loadBranchSelections(sessionUuid: string): Promise<BranchSelections>;
  saveBranchSelection(sessionUuid: string, key: string, messageUuid: string): Promise<void>;
  // The chat the address names, and writing it (pushing or replacing a history entry).
  readAddress(): string | undefined;
  writeAddress(sessionUuid: string | undefined, replace: boolean): void;
  // Leaving the open chat: the running turn ends, the edit and the pending images go.
  leave(cause: SwitchCause): void;
  // A step that writes into a chat runs: a message being stored, a turn, a reply being saved.
  writing(): boolean;
  // Logs a read or a store that failed.
  onError(what: string, error: unknown): void;
}

export const initialOpenChat: OpenChatState = {
  sessionUuid: undefined,
  newChatMode: false,
  pendingSession: undefined,
  messages: [],
  messagesState: "none",
  selections: {},
  visit: 0,
};

export class OpenChat {
  readonly state: Store<OpenChatState> = createStore(initialOpenChat);
  // One read of a chat's messages at a time; a second visit joins the running one.
  private readonly reading = new Map<string, Promise<MessageView[]>>();
  // One refresh of a chat at a time; a second call answers the running one.
  private readonly refreshing = new Map<string, Promise<void>>();

  constructor(private readonly deps: OpenChatDeps) {}

  get(): OpenChatState {
    return this.state.get();
  }

  // Whether work begun during `visit` for `sessionUuid` may still show its result.
  isCurrent(sessionUuid: string | undefined, visit: number = this.get().visit): boolean {
    const s = this.get();
    return s.visit === visit && s.sessionUuid === sessionUuid && !s.newChatMode;
  }

  // The one way the open chat changes. `target` is the chat to open; none opens a new chat
  // (or nothing, when a chat list found no chats).
  switchTo(target: string | undefined, cause: SwitchCause): void {
    const s = this.get();
    const newChat = target === undefined && cause !== "list";
    // A list with no chats leaves new-chat mode as it is. New Chat always leaves, a new chat too:
    // it starts afresh, without the pictures or the edit the composer held.
    const same = cause === "new" ? false : newChat ? s.newChatMode : target === undefined ? s.sessionUuid === undefined : !s.newChatMode && s.sessionUuid === target;
    if (cause === "created") {
      // The chat made for the first message: nothing to leave or to read, the send adds it.
      this.state.patch({ sessionUuid: target, newChatMode: false, pendingSession: target, messages: [], messagesState: "ready", selections: {} });
      this.deps.writeAddress(target, true);
      return;
    }
    if (!same) {
      this.deps.leave(cause);
      // Read again: leaving may have changed it (a reply saved as it ends).
      const left = this.get();
      this.state.set({
        ...left,
        sessionUuid: target,
        newChatMode: newChat,
        pendingSession: undefined,
        messages: [],
        messagesState: target === undefined ? "none" : "loading",
        selections: {},
        visit: left.visit + 1,
      });
      if (target !== undefined) this.read(target);
    } else if (cause === "list" && s.pendingSession !== undefined) {
      this.state.patch({ pendingSession: undefined });
    }
    // A click always leaves the address naming the chat; New Chat and a deletion replace the
    // entry. A list refresh corrects the address itself, Back and Forward moved it already.
    if (cause === "select") this.deps.writeAddress(target, false);
    else if (cause === "new" || cause === "deleted") this.deps.writeAddress(undefined, true);
  }

  // Back or Forward: the page follows the address. An address naming a chat the list does not
  // hold (deleted meanwhile) is replaced by the open chat's, so that the two never disagree.
  followAddress(listed: (sessionUuid: string) => boolean): void {
    const id = this.deps.readAddress();
    if (id === undefined) this.switchTo(undefined, "address");
    else if (listed(id)) this.switchTo(id, "address");
    else this.deps.writeAddress(this.get().sessionUuid, true);
  }

  private listMessages(sessionUuid: string): Promise<MessageView[]> {
    let run = this.reading.get(sessionUuid);
    if (!run) {
      run = this.deps.listMessages(sessionUuid).finally(() => this.reading.delete(sessionUuid));
      this.reading.set(sessionUuid, run);
    }
    return run;
  }

  private read(sessionUuid: string): void {
    const visit = this.get().visit;
    this.listMessages(sessionUuid).then(
      (list) => {
        if (!this.isCurrent(sessionUuid, visit)) return;
        // Messages stored during the read (a reply saved meanwhile) may be missing from it.
        const known = new Set(list.map((m) => m.messageUuid));
        const added = this.get().messages.filter((m) => !known.has(m.messageUuid));
        this.state.patch({ messages: [...list, ...added], messagesState: "ready" });
      },
      (e: unknown) => {
        if (!this.isCurrent(sessionUuid, visit)) return;
        this.deps.onError("Failed to refresh messages", e);
        this.state.patch({ messagesState: "failed" });
      },
    );
    this.deps.loadBranchSelections(sessionUuid).then(
      (loaded) => {
        // A selection made during the read stays.
        if (this.isCurrent(sessionUuid, visit)) this.state.patch({ selections: { ...loaded, ...this.get().selections } });
      },
      (e: unknown) => this.deps.onError("Failed to load branch selections", e),
    );
  }

  // Reads the open chat's messages again (messages another window or the back end added). The
  // chat stays shown as it is meanwhile. The answer is dropped when the chat was left, or when a
  // step wrote into the chat or is writing now: the read may lack what that step shows.
  refreshMessages(sessionUuid: string | undefined = this.get().sessionUuid): Promise<void> {
    if (sessionUuid === undefined || !this.isCurrent(sessionUuid)) return Promise.resolve();
    const running = this.refreshing.get(sessionUuid);
    if (running) return running;
    const { visit, messages, messagesState } = this.get();
    // The chat's first read is running: it brings what a refresh would.
    if (messagesState === "loading") return (this.reading.get(sessionUuid) ?? Promise.resolve()).then(() => undefined, () => undefined);
    if (this.deps.writing()) return Promise.resolve();
    const run = this.listMessages(sessionUuid)
      .then(
        (list) => {
          if (!this.isCurrent(sessionUuid, visit) || this.get().messages !== messages || this.deps.writing()) return;
          this.state.patch({ messages: list, messagesState: "ready" });
        },
        (e: unknown) => {
          if (this.isCurrent(sessionUuid, visit)) this.deps.onError("Failed to refresh messages", e);
        },
      )
      .finally(() => this.refreshing.delete(sessionUuid));
    this.refreshing.set(sessionUuid, run);
    return run;
  }

  // A message stored in its chat: shown only when that chat is open.
  addMessage(message: MessageView): void {
    const s = this.get();
    if (!this.isCurrent(message.sessionUuid) || s.messages.some((m) => m.messageUuid === message.messageUuid)) return;
    this.state.patch({ messages: [...s.messages, message] });
  }

  // The chat's messages when it is open, else none (another chat's messages never stand in).
  messagesOf(sessionUuid: string): MessageView[] {
    return this.isCurrent(sessionUuid) ? this.get().messages : [];
  }

  selectionsOf(sessionUuid: string): BranchSelections {
    return this.isCurrent(sessionUuid) ? this.get().selections : {};
  }

  // Shows `messageUuid` under `key` in its chat, and stores the choice unless told not to; the
  // streamed reply's placeholder is never stored.
  selectBranch(sessionUuid: string, key: string, messageUuid: string, save = true): void {
    if (save && messageUuid !== streamingMessageId && messageUuid !== "") {
      this.deps.saveBranchSelection(sessionUuid, key, messageUuid).catch((e: unknown) => this.deps.onError("Failed to save branch selection", e));
    }
    if (this.isCurrent(sessionUuid)) this.state.patch({ selections: { ...this.get().selections, [key]: messageUuid } });
  }
}
