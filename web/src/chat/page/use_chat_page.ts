// The chat page's wiring: its long-lived model, start-up, model settings and gate, the shown
// chat and its path, the drawer, the pending images, sending and the message actions.
import { useMediaQuery, useTheme } from "@mui/material";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useBaseContext } from "../../frame/base_context";
import { log } from "../../logging/log";
import { listen } from "../../shell/events";
import { isInShell } from "../../shell/in_shell";
import { composerDestination } from "../composer/composer_api";
import { keepComposerDraft } from "../composer/draft_keeper";
import { attachBlock, maxPendingImages } from "../composer/image_rules";
import { useImageDrop } from "../composer/use_image_drop";
import { usePendingImages } from "../composer/use_pending_images";
import type { FeatureHost } from "../frame/FeatureSlots";
import { followTyping } from "../frame/held_input";
import { useStore } from "../frame/store";
import { resolveMessagePath, shownMessages } from "../messages/message_tree";
import { useAttachmentPreviews } from "../messages/use_attachment_previews";
import { modelManager } from "../model";
import { isGateShown } from "../model/gate_texts";
import { useModelGate } from "../model/use_model_gate";
import { useModelSettings } from "../model/use_model_settings";
import { chatStore, type AttachmentRef, type MessageView, type SessionView } from "../store";
import { createChatPageModel } from "./chat_page_model";
import { switchBranch } from "./branch_switch";
import { chatUnavailableDialog, useChatStartup } from "./chat_startup";
import { reloadAskedFor, unsavedTyping } from "./reload_page";
import { retryReply, sendMessage, type SendInputs } from "./send_message";
import { useChatMessages } from "./use_chat_messages";
import { useMessageActions } from "./use_message_actions";
import { useFirstPaint, usePageEffects } from "./use_page_effects";
import { useSessionSelection } from "./use_session_selection";

export function useChatPage() {
  const base = useBaseContext();
  const baseRef = useRef(base);
  baseRef.current = base;
  const [model] = useState(() => createChatPageModel({ inShell: isInShell(), manager: modelManager, base: () => baseRef.current }));
  const { page, registry } = model;
  const host = useMemo<FeatureHost>(() => ({ page, registry }), [page, registry]);
  const state = useStore(page.state);
  const startup = useChatStartup(page.state, model.openChat);
  const modelSettings = useModelSettings();
  const shown = !startup.loading && modelSettings.loaded;
  const painted = useFirstPaint(shown);
  const turnState = useStore(model.turn.state);
  const replyRunning = turnState.isGenerating || turnState.isStopping || turnState.isPreparingMessage;
  const gate = useModelGate(modelManager, modelSettings.settings, modelSettings.settingsKey, painted && modelSettings.loaded, replyRunning);
  const gateShown = isGateShown(gate.status);
  const { openChat } = model;
  const chat = useChatMessages(openChat);
  // An unreadable chat list or open chat must not look empty. Sending is refused meanwhile, and
  // while the chat list or the open chat's messages are still being read: it would start a chat
  // beside the one the address names, or a message with no parent in a chat that has some.
  const unavailable = state.sessionsState === "failed" || chat.failed;
  const chatLoading = state.sessionsState === "loading" || chat.loading;
  // A start that could not open the chat store: the view says so, and Send explains it.
  const storeUnavailable = state.sessionsState === "unavailable";
  useEffect(() => page.composer.blockSend("chatData", unavailable || chatLoading), [page, unavailable, chatLoading]);
  useEffect(() => {
    if (chat.failed) baseRef.current.showMiniDialog(chatUnavailableDialog);
  }, [chat.failed]);
  const theme = useTheme();
  const small = useMediaQuery(theme.breakpoints.down("md"));
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [searching, setSearching] = useState(false);
  const [renaming, setRenaming] = useState<SessionView>();
  const [stickRequest, setStickRequest] = useState(0);
  const dialog = useCallback((title: string, message: string) => base.showMiniDialog({ title, message, continue: {}, cancel: false }), [base]);
  const settingsRef = useRef(modelSettings.settings);
  settingsRef.current = modelSettings.settings;
  const prewarm = useCallback(() => {
    modelManager.prewarmImageInferenceIfAvailable(settingsRef.current).catch((e: unknown) => log.error("Failed to prewarm image inference", e));
  }, []);
  const pending = usePendingImages(dialog, prewarm);
  const keeper = model.draftKeeper;
  const restoreImages = useRef(pending.restore);
  restoreImages.current = pending.restore;
  useEffect(() => keepComposerDraft(page.composer, keeper, (images) => restoreImages.current(images)), [page, keeper]);
  useEffect(() => keeper.noteImages(pending.images), [keeper, pending.images]);
  // An edit that ended (cancelled, sent, or left with its chat) gives the draft set aside back to
  // the emptied field; its pictures wait again only in their own chat.
  const editing = state.editingMessage;
  const wasEditing = useRef(editing);
  useEffect(() => {
    const ended = wasEditing.current !== undefined && editing === undefined;
    wasEditing.current = editing;
    if (!ended) return;
    const back = keeper.giveBack(composerDestination(openChat.get().sessionUuid, undefined));
    if (!back) return;
    if (back.text && page.composer.draft.get().text === "") page.composer.setText(back.text);
    if (back.images.length > 0) restoreImages.current(back.images);
  }, [page, keeper, openChat, editing]);
  const showImageAttachment = page.inShell && gate.imageModelId !== undefined && gate.imageModelId === (modelSettings.stored?.modelId ?? "");

  useEffect(() => {
    page.state.patch({ gateStatus: gate.status, modelDownloading: gate.downloading, small });
  }, [page, gate.status, gate.downloading, small]);

  const turnController = model.turn;
  turnController.context = {
    settings: modelSettings.settings,
    systemPrompt: modelSettings.systemPrompt,
    selectionsOf: (id) => openChat.selectionsOf(id),
    messagesOf: (id) => openChat.messagesOf(id),
    selectBranch: (id, key, target, save) => openChat.selectBranch(id, key, target, save),
    onSaved: (message: MessageView) => {
      openChat.addMessage(message);
      void startup.refreshSessions(true).catch(() => undefined);
    },
    onTitled: () => void startup.refreshSessions(true).catch(() => undefined),
    onModelMissing: gate.markMissing,
  };
  const turn = turnState;
  const reload = useCallback(
    () =>
      void reloadAskedFor({
        turn: turnController,
        unsaved: () => unsavedTyping(page.state, page.composer),
        ask: (question) => page.showMiniDialog(question),
        beforeReload: () => registry.beforeReload(page),
      }),
    [turnController, page, registry],
  );
  useEffect(() => followTyping(), []);
  // F5 and Ctrl+R in the window: the window leaves the reload to this page while it listens.
  useEffect(() => {
    let ended = false;
    let stop: (() => void) | undefined;
    listen("page-reload-asked", reload).then(
      (unlisten) => {
        if (ended) unlisten();
        else stop = unlisten;
      },
      (e: unknown) => log.error("Failed to follow the window's reload keys", e),
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [reload]);

  const closeDrawer = () => small && setDrawerOpen(false);
  model.onLeave = () => {
    pending.clear();
    closeDrawer();
  };
  const selection = useSessionSelection({ page, turn: turnController, refreshSessions: startup.refreshSessions, closeDrawer });

  // Why "Add photos" is off, and why a drop is not taken (which the limit decides by itself).
  const addPhotosBlock = attachBlock({
    attaching: pending.attaching,
    generating: turn.isGenerating,
    preparing: turn.isPreparingMessage,
    model: gate.downloading || gate.status === "preloading",
    full: pending.images.length >= maxPendingImages,
  });
  const drop = useImageDrop({
    offered: showImageAttachment,
    blocked: attachBlock({ attaching: pending.attaching, generating: turn.isGenerating, preparing: false, model: gate.downloading || gateShown, full: false }),
    pendingCount: pending.images.length,
    attach: (paths, notPictures) => void pending.attachImagePaths(paths, "drop", notPictures),
    dialog,
  });

  const streamingParent = turn.streaming?.parentMessageUuid;
  const viewPath = useMemo(() => resolveMessagePath(chat.messages, chat.selections, streamingParent), [chat.messages, chat.selections, streamingParent]);
  const shownList = useMemo(
    () => shownMessages({ path: viewPath.path, generating: turn.isGenerating, streaming: viewPath.streamingSelected ? turn.streaming : undefined }),
    [viewPath, turn.isGenerating, turn.streaming],
  );
  const chatKey = state.chatKey;
  const loadPreview = useMemo(() => (chatKey ? (a: AttachmentRef, session: string) => chatStore.loadAttachment(a.id, chatKey, session) : undefined), [chatKey]);
  const previews = useAttachmentPreviews(shownList, loadPreview, painted);

  const sendInputs = (): SendInputs => ({
    page,
    turn: turnController,
    gateStatus: gate.status,
    downloading: gate.downloading,
    pending,
    adoptPreviews: previews.adopt,
    openChat,
    path: viewPath.path,
    refreshSessions: startup.refreshSessions,
    stickToBottom: () => setStickRequest((n) => n + 1),
    picturesReadable: async () => page.inShell && (await modelManager.readsPictures(settingsRef.current)),
  });
  const messageActions = useMessageActions({
    page,
    loadForEdit: pending.loadForEdit,
    setAsideDraft: () => keeper.setAside(),
    retry: (message) => void retryReply(message, sendInputs()),
    switchBranch: (switcher, step) => switchBranch(openChat, turnController, switcher, step),
  });

  usePageEffects({ host, shown, painted, searching, gateShown });

  return {
    model,
    host,
    state,
    shown,
    gate,
    gateShown,
    turn,
    pending,
    drop,
    modelSettings,
    showImageAttachment,
    addPhotosBlock,
    selection,
    messageActions,
    shownList,
    switchers: viewPath.switchers,
    previews: previews.previews,
    stickRequest,
    chat,
    chatLoading,
    unavailable,
    storeUnavailable,
    renaming,
    setRenaming,
    confirmRename: (text: string) => {
      const session = renaming;
      setRenaming(undefined);
      if (session) void selection.confirmRename(session, text);
    },
    send: (input: string) => sendMessage(input, sendInputs()),
    // The edit's text and pictures go; the draft set aside comes back once the edit has ended.
    cancelEdit: () => {
      page.composer.setText("");
      pending.clear();
      page.state.patch({ editingMessage: undefined });
    },
    reload,
    closeNotification: useCallback(() => model.notification.set((n) => ({ ...n, open: false })), [model]),
    drawer: {
      small,
      open: drawerOpen,
      collapsed,
      close: () => setDrawerOpen(false),
      openMenu: () => (small ? setDrawerOpen(true) : setCollapsed(false)),
      toggleCollapse: () => setCollapsed((c) => !c),
      setSearching,
    },
  };
}
