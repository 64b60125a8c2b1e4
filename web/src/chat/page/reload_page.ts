// A reload the person asks for (the logo; F5 or Ctrl+R, which the window hands to the page): the
// draft is kept already, a send still storing its message is waited for, and a reply being
// written is stored as Stop stores it, so the new page shows it.
import type { TurnController } from "../turn/turn_controller";

type ReloadTurn = Pick<TurnController, "state" | "isStarting" | "isGeneratingNow" | "handleStopGeneration" | "untilStopped">;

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

export async function reloadAskedFor(turn: ReloadTurn, reload: () => void = () => location.reload()): Promise<void> {
  await untilPrepared(turn);
  if (turn.isStarting() || turn.isGeneratingNow()) await turn.handleStopGeneration();
  await turn.untilStopped();
  reload();
}
