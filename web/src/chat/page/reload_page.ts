// A reload the person asks for (the logo; F5 or Ctrl+R, which the window hands to the page): the
// draft is kept already, and what a dictation heard goes into it first, as its Stop puts it there;
// a send still storing its message is waited for, and a reply being written is stored as Stop
// stores it, so the new page shows it. What the person typed that the new page would not have (a
// dialog's field, the edit of a sent message) is not dropped unasked: the page asks first.
import type { MiniDialogAttributes } from "../../dialogs/mini_dialog_state";
import type { ComposerApi } from "../composer/composer_api";
import { dialogHoldingTyping } from "../frame/held_input";
import type { PageState } from "../frame/page_services";
import type { Store } from "../frame/store";
import { parseDocumentBlocks } from "../messages/message_text";
import type { TurnController } from "../turn/turn_controller";

type ReloadTurn = Pick<TurnController, "state" | "isStarting" | "isGeneratingNow" | "handleStopGeneration" | "untilStopped">;

export interface ReloadSteps {
  turn: ReloadTurn;
  // What of the person's typing a reload would lose, in words; undefined when nothing.
  unsaved(): string | undefined;
  // Shows the question, whose main button reloads all the same.
  ask(question: MiniDialogAttributes): void;
  // Awaited first: what the page's features keep before a reload (the words a dictation heard).
  beforeReload(): Promise<void>;
  reload?: () => void;
}

function untilPrepared(turn: ReloadTurn): Promise<void> {
  return new Promise((resume) => {
    const check = () => {
      if (turn.state.get().isPreparingMessage) return false;
      stop?.();
      resume();
      return true;
    };
    let stop: (() => void) | undefined;
    if (check()) return;
    stop = turn.state.subscribe(() => void check());
  });
}

// What a reload would lose of what the person typed: a dialog's field they typed in, or the text
// of a sent message they changed in an edit.
export function unsavedTyping(state: Store<PageState>, composer: Pick<ComposerApi, "draft">): string | undefined {
  const dialog = dialogHoldingTyping();
  if (dialog !== undefined) {
    return `What you typed in ${dialog ? `"${dialog}"` : "the open dialog"} has not been saved, and a reload would lose it.`;
  }
  const editing = state.get().editingMessage;
  if (editing && composer.draft.get().text !== parseDocumentBlocks(editing.text).text) {
    return "Your changes to the message you are editing have not been sent, and a reload would lose them.";
  }
  return undefined;
}

async function reloadKeeping(steps: ReloadSteps): Promise<void> {
  const { turn } = steps;
  await untilPrepared(turn);
  if (turn.isStarting() || turn.isGeneratingNow()) await turn.handleStopGeneration();
  await turn.untilStopped();
  (steps.reload ?? (() => location.reload()))();
}

export async function reloadAskedFor(steps: ReloadSteps): Promise<void> {
  // Before the question: the words dictated into an edit are part of what it asks about.
  await steps.beforeReload();
  const unsaved = steps.unsaved();
  if (unsaved === undefined) return reloadKeeping(steps);
  // The safe answer comes first, and nothing has the focus that Enter would take as a yes.
  steps.ask({
    title: "Reload and lose what you typed?",
    message: unsaved,
    continue: { text: "Reload anyway", color: "critical", action: () => reloadKeeping(steps) },
    cancel: "Keep editing",
    buttonDirection: "row",
  });
}
