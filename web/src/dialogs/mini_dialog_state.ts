// The one message dialog of the frame: attributes and the host's state transitions.
import type { ReactNode } from "react";
import type { ShownText } from "../i18n/shown_text";

// A caller's own (English) text, or a shared one shown with its language.
export type DialogText = string | ShownText;

export interface MiniDialogContinue {
  text?: string;
  color?: "accent" | "critical" | "primary" | "secondary";
  autoFocus?: boolean;
  action?: () => void | Promise<void>;
}

export interface MiniDialogAttributes {
  title?: DialogText;
  message?: ReactNode | ShownText;
  icon?: ReactNode;
  kind?: string;
  continue?: MiniDialogContinue;
  cancel?: false | string | { text: string; action: () => void };
  buttonDirection?: "row" | "column";
  // Takes the focus once the dialog has closed when the control it was opened from is gone
  // (its action removed it), so that the focus does not fall to the page's body.
  focusFallback?: () => void;
}

export interface MiniDialogState {
  open: boolean;
  id: number;
  attributes: MiniDialogAttributes;
}

export type MiniDialogTransition = { type: "show"; attributes: MiniDialogAttributes } | { type: "close"; id: number };

export const initialMiniDialogState: MiniDialogState = { open: false, id: 0, attributes: {} };

// A dialog already open is replaced, never queued; a close from a replaced dialog does nothing.
export function miniDialogReducer(state: MiniDialogState, transition: MiniDialogTransition): MiniDialogState {
  switch (transition.type) {
    case "show":
      return { open: true, id: state.id + 1, attributes: transition.attributes };
    case "close":
      return transition.id === state.id && state.open ? { ...state, open: false } : state;
  }
}

export interface ResolvedButtons {
  main?: { text: DialogText; color: string; autoFocus: boolean; action?: () => void | Promise<void> };
  cancel?: { text: DialogText; action?: () => void };
}

// Which buttons a dialog shows, with the localised default labels.
export function resolveButtons(attributes: MiniDialogAttributes, texts: { ok: ShownText; cancel: ShownText }): ResolvedButtons {
  const resolved: ResolvedButtons = {};
  if (attributes.continue) {
    const c = attributes.continue;
    resolved.main = { text: c.text ?? texts.ok, color: c.color ?? "accent", autoFocus: c.autoFocus ?? false };
    if (c.action) resolved.main.action = c.action;
  }
  const cancel = attributes.cancel;
  if (cancel === undefined) resolved.cancel = { text: texts.cancel };
  else if (typeof cancel === "string") resolved.cancel = { text: cancel };
  else if (cancel !== false) resolved.cancel = { text: cancel.text, action: cancel.action };
  return resolved;
}
