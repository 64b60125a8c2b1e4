// The composer's draft and what the page and features do with it, outside React: the draft
// {text, revision}, the destination it writes to, the caret of its field, a read-only view that
// a feature may show in place of the draft (a dictation preview), and reasons that block sending.
import { createStore, type Store } from "../frame/store";

export interface Draft {
  text: string;
  // Rises by one at every change of the text.
  revision: number;
}

// A text shown in place of the draft: the field is read-only meanwhile, Escape calls onEscape.
export interface ComposerView {
  text: string;
  caretUtf16: number;
  onEscape?(): void;
}

export interface ComposerSelection {
  start: number;
  end: number;
}

// What the composer writes: the session id (or "draft") and the edited message id (or "compose").
export function composerDestination(sessionUuid: string | undefined, editingMessageUuid: string | undefined): string {
  return `${sessionUuid ?? "draft"}:${editingMessageUuid ?? "compose"}`;
}

export interface ComposerApi {
  draft: Store<Draft>;
  destination: Store<string>;
  view: Store<ComposerView | undefined>;
  // Feature id -> blocked; sending is refused while any is.
  sendBlocks: Store<ReadonlySet<string>>;
  // An input-method composition runs in the field.
  composing: Store<boolean>;
  // The page replaces the text (new chat, edit, send): listeners hear it (a dictation cancels).
  setText(text: string): void;
  // A send that did not go through gives its text back, ahead of anything typed since the send
  // emptied the field; a send that never emptied it leaves the field as it is.
  restoreUnsent(text: string): void;
  // The user typed; reported to `onTyped` listeners (page activity).
  typed(text: string): void;
  // A feature's result becomes the draft, with the caret at `caretUtf16` once no view is shown.
  commit(text: string, caretUtf16: number): void;
  setDestination(destination: string): void;
  showView(view: ComposerView | undefined): void;
  blockSend(id: string, blocked: boolean): void;
  setComposing(composing: boolean): void;
  selection(): ComposerSelection;
  focus(caretUtf16?: number): void;
  onReplaced(listener: (text: string) => void): () => void;
  onTyped(listener: (text: string) => void): () => void;
  // The view binds its field; the element gives the selection and takes focus.
  bindField(field: HTMLTextAreaElement | null): void;
}

function listenerSet<T>() {
  const listeners = new Set<(value: T) => void>();
  return {
    add(listener: (value: T) => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    emit(value: T) {
      for (const listener of [...listeners]) listener(value);
    },
  };
}

// The field's layout has settled by the next frame (outside a browser: at once).
const nextFrame = (run: () => void) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => run()) : run());

// Sets the caret and brings its line into view. At the end the field scrolls to its bottom;
// elsewhere a hidden copy of the field (same classes, so the same font and wrapping) holding the
// text up to the caret gives that text's height; the zero-width space gives a caret just after
// a line feed its own line.
function placeCaretInView(field: HTMLTextAreaElement, caret: number): void {
  field.setSelectionRange(caret, caret);
  if (caret >= field.value.length) {
    field.scrollTop = field.scrollHeight;
    return;
  }
  const style = getComputedStyle(field);
  const copy = field.cloneNode(false) as HTMLTextAreaElement;
  copy.removeAttribute("id");
  copy.removeAttribute("name");
  copy.removeAttribute("aria-label");
  copy.setAttribute("aria-hidden", "true");
  copy.tabIndex = -1;
  copy.readOnly = true;
  // The field's text runs as wide as its inner width (its scroll bar left out); its own rules
  // may force a height or a scroll bar, which the copy must not have.
  const hidden = { position: "absolute", top: "0", left: "0", visibility: "hidden", overflow: "hidden", height: "0", "min-height": "0", "max-height": "none", border: "0", "box-sizing": "border-box", width: `${field.clientWidth}px` };
  for (const [name, value] of Object.entries(hidden)) copy.style.setProperty(name, value, "important");
  copy.value = `${field.value.slice(0, caret)}\u200b`;
  field.after(copy);
  const height = copy.scrollHeight;
  copy.remove();
  const lineHeight = Number.parseFloat(style.lineHeight) || Number.parseFloat(style.fontSize) * 1.2 || 0;
  field.scrollTop = Math.max(height - field.clientHeight, Math.min(field.scrollTop, height - lineHeight));
}

export function createComposerApi(): ComposerApi {
  const draft = createStore<Draft>({ text: "", revision: 0 });
  const destination = createStore(composerDestination(undefined, undefined));
  const view = createStore<ComposerView | undefined>(undefined);
  const sendBlocks = createStore<ReadonlySet<string>>(new Set());
  const composing = createStore(false);
  const replaced = listenerSet<string>();
  const typedListeners = listenerSet<string>();
  let field: HTMLTextAreaElement | null = null;
  let pendingCaret: number | undefined;
  const write = (text: string) => draft.set((d) => ({ text, revision: d.revision + 1 }));
  const placeCaret = (caret: number) => {
    if (!field) return;
    field.focus();
    placeCaretInView(field, caret);
  };
  view.subscribe(() => {
    const shown = view.get();
    // A shown text keeps the caret where its feature says (the dictation's insertion point).
    if (shown) {
      nextFrame(() => {
        if (field && view.get() === shown) placeCaretInView(field, shown.caretUtf16);
      });
      return;
    }
    if (pendingCaret === undefined) return;
    const caret = pendingCaret;
    pendingCaret = undefined;
    nextFrame(() => placeCaret(caret));
  });
  return {
    draft,
    destination,
    view,
    sendBlocks,
    composing,
    setText(text) {
      write(text);
      replaced.emit(text);
    },
    restoreUnsent(text) {
      const now = draft.get().text;
      if (now === text) return;
      write(now === "" ? text : `${text}\n${now}`);
    },
    typed(text) {
      if (view.get()) return;
      write(text);
      typedListeners.emit(text);
    },
    commit(text, caretUtf16) {
      write(text);
      typedListeners.emit(text);
      if (view.get()) pendingCaret = caretUtf16;
      else nextFrame(() => placeCaret(caretUtf16));
    },
    setDestination: (next) => destination.set(next),
    setComposing: (next) => composing.set(next),
    showView: (next) => view.set(next),
    blockSend(id, blocked) {
      const now = sendBlocks.get();
      if (now.has(id) === blocked) return;
      const next = new Set(now);
      if (blocked) next.add(id);
      else next.delete(id);
      sendBlocks.set(next);
    },
    selection() {
      const length = draft.get().text.length;
      if (!field) return { start: length, end: length };
      return { start: field.selectionStart ?? length, end: field.selectionEnd ?? length };
    },
    focus(caretUtf16) {
      if (caretUtf16 === undefined) field?.focus();
      else placeCaret(caretUtf16);
    },
    onReplaced: replaced.add,
    onTyped: typedListeners.add,
    bindField(next) {
      field = next;
    },
  };
}
