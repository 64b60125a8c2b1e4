// The chat turn's types that the page's services, the feature registry and the turn itself
// share: the turn's observable state, a turn about to run, the sources it searches and a reply
// it saved. They live apart from the turn's controller so that none of the three imports
// another through them.
import type { MessageView } from "../store";

// The reply being streamed; its text is in the turn's `streamedText`, which only the streamed
// reply's view reads, so that a new piece of text does not draw the whole page again.
export interface StreamingState {
  parentMessageUuid: string;
  sessionUuid: string;
  startedAt: number;
}

export interface TurnState {
  streaming: StreamingState | undefined;
  // From Send until the user's message is stored and its turn started.
  isPreparingMessage: boolean;
  isGenerating: boolean;
  isStreamingOutro: boolean;
  // A chat title is being generated.
  isTitling: boolean;
  // A stopped or abandoned reply is still being cleaned up (a stopped one saved).
  isStopping: boolean;
  preparationStatus: string | undefined;
  announcement: string;
}

// A turn about to run.
export interface TurnStart {
  sessionUuid: string;
  parent: MessageView;
  promptText: string;
  // A retry of an existing reply rather than a new message.
  retry: boolean;
  // Image turns are not prepared by the back end.
  withImages: boolean;
  isCurrent(): boolean;
}

// The sources a turn searches, from the feature that owns them: whether they are known yet
// (no turn starts before), and which packs and notes collections are switched on and usable.
export interface TurnSources {
  isReady(): boolean;
  enabled(): { packIds: string[]; noteCollectionIds: string[] };
}

// A reply saved by the back end (`chat_db_finish_reply`) or by the page.
export interface FinishedReply {
  sessionUuid: string;
  message: MessageView;
  // The back end's tool turn of a prepared reply, else undefined.
  toolTurn: unknown;
}
