// Whether Send may go on. A send that cannot start yet is ignored; a model download or a reply
// still generating is explained in a dialog. The generating check comes after the others and
// must not be folded into them, or its dialog could never show.
export interface SendState {
  attaching: boolean;
  preparing: boolean;
  hasKey: boolean;
  hasContent: boolean;
  gateReady: boolean;
  sourcesReady: boolean;
  starting: boolean;
  stopping: boolean;
  // The open chat's messages are known (loaded, or none to load): a message sent before would
  // get no parent, or one from another chat.
  messagesKnown: boolean;
  downloading: boolean;
  generating: boolean;
}

export type SendDecision = "go" | "ignore" | { title: string; message: string };

export function decideSend(s: SendState): SendDecision {
  if (s.attaching || s.preparing || !s.messagesKnown) return "ignore";
  if (!s.hasKey) return { title: "Chat unavailable", message: "Encryption is still initializing. Please try again in a moment." };
  if (!s.hasContent || !s.gateReady || !s.sourcesReady || s.starting || s.stopping) return "ignore";
  if (s.downloading) return { title: "Model download in progress", message: "Please wait for the model to finish downloading." };
  if (s.generating) return { title: "Already generating", message: "Please wait for the current response to finish." };
  return "go";
}
