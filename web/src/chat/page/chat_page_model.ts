// The chat page's long-lived parts, made once per page: its services for the features, the
// feature registry, the open chat and the chat turn wired to the registry's hooks.
import type { BaseContextValue } from "../../frame/base_context";
import { log } from "../../logging/log";
import { createComposerApi } from "../composer/composer_api";
import { DraftKeeper } from "../composer/draft_keeper";
import { chatFeatures } from "../features";
import { createFeatureRegistry, type FeatureRegistry } from "../frame/feature_registry";
import type { ChatNotificationAttributes } from "../frame/ChatNotification";
import { pageActivity } from "../frame/page_activity";
import { initialPageState, type PageServices } from "../frame/page_services";
import { createSettingsFlow } from "../frame/settings_flow";
import { createStore, type Store } from "../frame/store";
import type { ModelManager } from "../model/model_manager";
import { TurnController } from "../turn/turn_controller";
import type { OpenChat } from "./open_chat";
import { createPageOpenChat } from "./page_open_chat";
import { sessionFromAddress } from "./session_address";

export interface ChatNotificationState {
  attributes?: ChatNotificationAttributes;
  open: boolean;
  // Raised for every notification shown.
  serial: number;
}

export interface ChatPageModel {
  page: PageServices;
  registry: FeatureRegistry;
  turn: TurnController;
  openChat: OpenChat;
  notification: Store<ChatNotificationState>;
  // The new message's draft, kept across reloads and set aside during an edit.
  draftKeeper: DraftKeeper;
  // What the page's views drop when the open chat is left (the pending images, the drawer on
  // small screens); set by the page at every render.
  onLeave: () => void;
}

export function createChatPageModel(options: { inShell: boolean; manager: ModelManager; base: () => BaseContextValue }): ChatPageModel {
  const { inShell, manager, base } = options;
  const notification = createStore<ChatNotificationState>({ open: false, serial: 0 });
  const registry = createFeatureRegistry(chatFeatures, (what, e) => log.error(`Feature failed: ${what}`, e));
  const dialog = (title: string, message: string) => base().showMiniDialog({ title, message, continue: {}, cancel: false });
  // The page object exists before the turn, whose hooks read it.
  const page = {
    inShell,
    state: createStore(initialPageState),
    composer: createComposerApi(),
    activity: pageActivity,
    settingsFlow: createSettingsFlow(),
    models: manager,
    turnBusy: () => turn.isBusy(),
    showMiniDialog: (attributes) => base().showMiniDialog(attributes),
    onGenericError: (error) => base().onGenericError(error),
    showChatNotification: (attributes) => notification.set((n) => ({ attributes, open: true, serial: n.serial + 1 })),
  } as Omit<PageServices, "turn" | "openChat"> as PageServices;
  const turn = new TurnController({
    manager,
    dialog,
    beforeTurn: (start) => registry.beforeTurn(start, page),
    sources: registry.turnSources,
    afterReply: (reply) => registry.afterReply(reply, page),
    onActivity: () => pageActivity.reportActivity(),
  });
  page.turn = turn.state;
  page.composer.onTyped(() => pageActivity.reportActivity());
  const openChat = createPageOpenChat(page, turn, (emptied) => {
    // Nothing kept or set aside for an edit comes back in a new chat.
    if (emptied) model.draftKeeper.forget();
    model.onLeave();
  });
  page.openChat = openChat;
  const model: ChatPageModel = { page, registry, turn, openChat, notification, draftKeeper: new DraftKeeper(), onLeave: () => undefined };
  // A page loaded again over a new chat's draft opens the new chat again rather than the newest
  // one, which would take the draft's text and drop its pictures.
  if (sessionFromAddress() === undefined && model.draftKeeper.keptForNewChat()) openChat.state.patch({ newChatMode: true });
  return model;
}
