// Which chat a fresh chat list opens: the address's chat when it is listed, else the open one,
// else the newest; and the address corrected (in place) when it names another, once per key.
import type { SessionView } from "../store";
import type { OpenChatState } from "./open_chat";

// The open chat as far as the choice reads it, and whether the address was corrected since the
// key was set.
export type ChoiceState = Pick<OpenChatState, "sessionUuid" | "newChatMode" | "pendingSession"> & { addressCorrected: boolean };

export interface SessionChoice {
  // A `sessionUuid` member names the chat to open (none: nothing to open).
  patch: Partial<ChoiceState>;
  // The address to write in place of the current one; absent when it stays.
  correctTo?: { sessionUuid: string | undefined };
}

// `sessions` is the list newest first; `addressSession` the chat the address names.
export function chooseSession(state: ChoiceState, sessions: SessionView[], addressSession: string | undefined): SessionChoice {
  const listed = (id: string | undefined): id is string => id !== undefined && sessions.some((s) => s.sessionUuid === id);
  const choose = (members: Partial<ChoiceState>, address: string | undefined): SessionChoice => {
    const patch = { ...members, pendingSession: undefined };
    if (state.addressCorrected || address === addressSession) return { patch };
    return { patch: { ...patch, addressCorrected: true }, correctTo: { sessionUuid: address } };
  };
  // A chat this page made moments ago stays open until a list holds it.
  const pending = !state.newChatMode && state.pendingSession === state.sessionUuid ? state.pendingSession : undefined;
  if (pending !== undefined && !listed(pending)) return { patch: {} };
  if (sessions.length === 0) return choose({ sessionUuid: undefined }, undefined);
  if (state.newChatMode) return choose({}, undefined);
  const chosen = listed(addressSession) ? addressSession : listed(state.sessionUuid) ? state.sessionUuid : sessions[0]!.sessionUuid;
  return choose({ sessionUuid: chosen, newChatMode: false }, chosen);
}
