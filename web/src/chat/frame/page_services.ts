// What the chat page offers its features: its state, the composer, the turn's state, the
// activity hub, the settings flow, the model manager and the page's dialogs.
import { createContext, useContext } from "react";
import type { MiniDialogAttributes } from "../../dialogs/mini_dialog_state";
import type { ComposerApi } from "../composer/composer_api";
import type { ModelManager } from "../model/model_manager";
import type { MessageView, SessionView } from "../store";
import type { OpenChat } from "../page/open_chat";
import type { TurnState } from "../turn/turn_types";
import type { ChatNotificationAttributes } from "./ChatNotification";
import type { PageActivity } from "./page_activity";
import type { SettingsFlow } from "./settings_flow";
import type { Store } from "./store";

export interface PageState {
  sessions: SessionView[];
  // Whether the chat list has loaded; "failed" while it never could (the list is then unknown,
  // not empty); "unavailable" when the start could not open the chat store (no key, or the
  // store refused it), so that no list is coming.
  sessionsState: "loading" | "loaded" | "failed" | "unavailable";
  // The sent message the composer is editing.
  editingMessage: MessageView | undefined;
  chatKey: string | undefined;
  // The chat list corrected the address since the key was set: it does so once per key.
  addressCorrected: boolean;
  persistenceReady: boolean;
  // The model gate's status ("ready" once a model is loaded).
  gateStatus: string;
  modelDownloading: boolean;
  // Below the "md" breakpoint.
  small: boolean;
}

export const initialPageState: PageState = {
  sessions: [],
  sessionsState: "loading",
  editingMessage: undefined,
  chatKey: undefined,
  addressCorrected: false,
  persistenceReady: false,
  gateStatus: "checking",
  modelDownloading: false,
  small: false,
};

export interface PageServices {
  inShell: boolean;
  state: Store<PageState>;
  // The open chat, its messages and its address.
  openChat: OpenChat;
  turn: Store<TurnState>;
  // A turn is starting, generating, or a stopped reply is still being saved.
  turnBusy(): boolean;
  composer: ComposerApi;
  activity: PageActivity;
  settingsFlow: SettingsFlow;
  models: ModelManager;
  showMiniDialog(attributes: MiniDialogAttributes): void;
  onGenericError(error: unknown): void;
  showChatNotification(attributes: ChatNotificationAttributes): void;
}

export const PageServicesContext = createContext<PageServices | undefined>(undefined);

export function usePageServices(): PageServices {
  const page = useContext(PageServicesContext);
  if (!page) throw new Error("usePageServices is used outside the chat page");
  return page;
}
