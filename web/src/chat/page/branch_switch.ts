// A branch switch in the open chat: the chosen sibling shows at once, and a reply being made
// stays a branch of its question (the turn saves what was shown, as Stop does).
import { stepBranch, type BranchSwitcher } from "../messages/message_tree";
import type { TurnController } from "../turn/turn_controller";
import type { OpenChat } from "./open_chat";

export function switchBranch(openChat: OpenChat, turn: Pick<TurnController, "stopForBranchSwitch">, switcher: BranchSwitcher, step: 1 | -1): void {
  const target = stepBranch(switcher, step);
  const open = openChat.get().sessionUuid;
  if (!target || !open) return;
  turn.stopForBranchSwitch();
  openChat.selectBranch(open, switcher.selectionKey, target);
}
