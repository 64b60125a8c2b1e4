import { Box, IconButton, useMediaQuery, useTheme } from "@mui/material";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useBaseContext } from "../frame/base_context";
import { preloadMarkdown, type MessageActions } from "../chat/messages/MessageBubble";
import { MessageList } from "../chat/messages/MessageList";
import { navigateToSession, sessionFromAddress } from "../chat/page/session_address";
import { useChatMessages } from "../chat/page/use_chat_messages";
import { chatStore, normalizeTitle, type MessageView, type SessionView } from "../chat/store";
import { Composer, type ComposerHandle } from "../chat/composer/Composer";
import { useChatTurn } from "../chat/turn/use_chat_turn";
import { resolveMessagePath, rootSelectionKey, shownMessages, type ShownMessage } from "../chat/messages/message_tree";
import { documentTextName, parseDocumentBlocks } from "../chat/messages/message_text";
import { useAttachmentPreviews } from "../chat/messages/use_attachment_previews";
import { ImagePreviewDialog, type OpenedImage } from "../chat/messages/ImagePreviewDialog";
import { SourcesDialog } from "../chat/messages/SourcesDialog";
import { readSources, type ShownSource } from "../chat/messages/sources";
import { imageMimeType } from "../chat/composer/image_rules";
import { loadOpenerApi } from "../shell/areas";
import { useChatStartup } from "../chat/page/chat_startup";
import { modelManager } from "../chat/model";
import { fallbackModels } from "../chat/model/catalogue";
import { isGateShown } from "../chat/model/gate_texts";
import { ModelGateCard } from "../chat/model/ModelGateCard";
import { useModelGate } from "../chat/model/use_model_gate";
import { useModelSettings } from "../chat/model/use_model_settings";
import { ModelSettingsDialog } from "../chat/model/ModelSettingsDialog";
import { SystemPromptDialog } from "../chat/model/SystemPromptDialog";
import { advancedUnlockedKey, saveModelSettings, saveSystemPrompt } from "../chat/model/model_settings";
import { SessionDrawer } from "../chat/frame/SessionDrawer";
import { chatViewContainer, wideChatView } from "../chat/frame/chat_view_width";
import { SettingsMenu } from "../chat/frame/SettingsMenu";
import { RenameDialog } from "../chat/frame/RenameDialog";
import { ChatNotification, type ChatNotificationAttributes } from "../chat/frame/ChatNotification";
import { deleteLabel, openExternalUrl, saveLogs } from "../chat/frame/frame_actions";
import { MenuIcon } from "../look/chat_icons";
import { log } from "../logging/log";
import { invoke } from "../shell/commands";
import { isInShell } from "../shell/in_shell";
import { checkForUpdatesManually } from "../updates/update_flow";
import { PendingImageRow } from "../chat/composer/PendingImageRow";
import { usePendingImages, type PendingImage } from "../chat/composer/use_pending_images";
import { useImageDrop } from "../chat/composer/use_image_drop";
import { DropOverlay } from "../chat/composer/DropOverlay";
import { maxPendingImages } from "../chat/composer/image_rules";
import { promptWithImages } from "../chat/turn/history_fit";
import { programHost } from "../chat/store/host";
import { decideSend } from "../chat/turn/send_gate";
import { sourcesController } from "../chat/sources/sources_controller";
import type { AttachmentRef } from "../chat/store";
import "../styles/chat.css";

const inferenceImagesFolder = "avno_llmchat_inference_images";

// The sent images as files the model reads; removed again when the turn ends.
async function writeInferenceCopies(images: PendingImage[]): Promise<string[]> {
  const files = programHost.files;
  const folder = await files.join(await files.dataFolder(), inferenceImagesFolder);
  await files.mkdir(folder);
  return Promise.all(
    images.map(async (image) => {
      const path = await files.join(folder, `${image.id}.jpg`);
      await files.write(path, image.bytes);
      return path;
    }),
  );
}

// Two animation frames after the first render the page has painted.
function useFirstPaint(active: boolean): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    if (!active || painted) return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        performance.mark("chat:first-paint");
        setPainted(true);
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [active, painted]);
  return painted;
}

// The path shown up to and including a message (all of it when the message is not on it).
function pathUpTo(path: MessageView[], messageUuid: string | undefined): MessageView[] {
  if (messageUuid === undefined) return [];
  const at = path.findIndex((m) => m.messageUuid === messageUuid);
  return at < 0 ? path : path.slice(0, at + 1);
}

// The chat page: nothing is shown until the chat key and the model settings are settled.
export default function ChatPage() {
  const startup = useChatStartup();
  const modelSettings = useModelSettings();
  const shown = !startup.loading && modelSettings.loaded;
  const painted = useFirstPaint(shown);
  const gate = useModelGate(modelManager, modelSettings.settings, modelSettings.settingsKey, painted && modelSettings.loaded);
  const { showMiniDialog, onGenericError } = useBaseContext();
  const [sessionUuid, setSessionUuid] = useState<string | undefined>(() => sessionFromAddress());
  const [newChatMode, setNewChatMode] = useState(false);
  const chat = useChatMessages(sessionUuid, startup.persistenceReady);
  const theme = useTheme();
  const small = useMediaQuery(theme.breakpoints.down("md"));
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [searching, setSearching] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [modelSettingsOpen, setModelSettingsOpen] = useState(false);
  const [systemPromptOpen, setSystemPromptOpen] = useState(false);
  const [renaming, setRenaming] = useState<SessionView>();
  const [editing, setEditing] = useState<MessageView>();
  const [notification, setNotification] = useState<{ attributes?: ChatNotificationAttributes; open: boolean; serial: number }>({ open: false, serial: 0 });
  const showChatNotification = useCallback(
    (attributes: ChatNotificationAttributes) => setNotification((n) => ({ attributes, open: true, serial: n.serial + 1 })),
    [],
  );
  const closeNotification = useCallback(() => setNotification((n) => ({ ...n, open: false })), []);
  const composer = useRef<ComposerHandle>(null);
  const preparingMessage = useRef(false);
  const createdSession = useRef<string | undefined>(undefined);
  const inShell = isInShell();
  const dialog = useCallback((title: string, message: string) => showMiniDialog({ title, message, continue: {}, cancel: false }), [showMiniDialog]);
  const settingsRef = useRef(modelSettings.settings);
  settingsRef.current = modelSettings.settings;
  const prewarm = useCallback(() => {
    modelManager.prewarmImageInferenceIfAvailable(settingsRef.current).catch((e: unknown) => log.error("Failed to prewarm image inference", e));
  }, []);
  const pending = usePendingImages(dialog, prewarm);
  const [openedImage, setOpenedImage] = useState<OpenedImage>();
  const [openedSources, setOpenedSources] = useState<ShownSource[]>();
  const openImage = useCallback((next: OpenedImage | undefined) => {
    setOpenedImage((previous) => {
      if (previous) URL.revokeObjectURL(previous.url);
      return next;
    });
  }, []);
  const showImageAttachment = inShell && gate.imageModelId !== undefined && gate.imageModelId === (modelSettings.stored?.modelId ?? "");

  // The current chat: the address's when it is listed, else the one shown, else the newest.
  const { sessions } = startup;
  useEffect(() => {
    if (!startup.persistenceReady) return;
    if (sessions.length === 0) {
      if (sessionUuid !== undefined) setSessionUuid(undefined);
      navigateToSession(undefined, true);
      return;
    }
    if (newChatMode) return;
    if (sessionUuid && sessions.some((s) => s.sessionUuid === sessionUuid)) {
      if (createdSession.current === sessionUuid) createdSession.current = undefined;
      return;
    }
    // A chat made by this page moments ago may be missing from a list fetched before it.
    if (sessionUuid && createdSession.current === sessionUuid) return;
    const newest = sessions[0]!.sessionUuid;
    setSessionUuid(newest);
    navigateToSession(newest, true);
  }, [startup.persistenceReady, sessions, sessionUuid, newChatMode]);

  const turn = useChatTurn({
    manager: modelManager,
    settings: modelSettings.settings,
    systemPrompt: modelSettings.systemPrompt,
    selections: chat.branches.selections,
    messages: chat.messages,
    selectBranch: chat.branches.selectBranch,
    onSaved: (message: MessageView) => {
      chat.setMessages((list) => (list.some((m) => m.messageUuid === message.messageUuid) ? list : [...list, message]));
      void startup.refreshSessions(true).catch(() => undefined);
    },
    onTitled: () => void startup.refreshSessions(true).catch(() => undefined),
    onModelMissing: gate.markMissing,
  });

  // The address moved (back, forward) to another listed chat: open it.
  useEffect(() => {
    const moved = () => {
      const id = sessionFromAddress();
      if (newChatMode || !id || id === sessionUuid || !sessions.some((s) => s.sessionUuid === id)) return;
      turn.abandonTurn();
      setSessionUuid(id);
    };
    window.addEventListener("popstate", moved);
    return () => window.removeEventListener("popstate", moved);
  }, [newChatMode, sessionUuid, sessions, turn]);

  const attachmentsBlocked = turn.isGenerating || pending.attaching || gate.downloading || gate.status === "preloading";
  const drop = useImageDrop({
    offered: showImageAttachment,
    allowed: showImageAttachment && !turn.isGenerating && !gate.downloading && !isGateShown(gate.status) && !pending.attaching,
    pendingCount: pending.images.length,
    attach: (paths) => void pending.attachImagePaths(paths, "drop"),
    dialog,
  });

  const streamingParent = turn.streaming?.parentMessageUuid;
  const viewPath = useMemo(
    () => resolveMessagePath(chat.messages, chat.branches.selections, streamingParent),
    [chat.messages, chat.branches.selections, streamingParent],
  );
  const shownList = useMemo(
    () => shownMessages({ path: viewPath.path, generating: turn.isGenerating, streaming: viewPath.streamingSelected ? turn.streaming : undefined }),
    [viewPath, turn.isGenerating, turn.streaming],
  );
  const chatKey = startup.key;
  const loadPreview = useMemo(
    () => (chatKey ? (a: AttachmentRef, session: string) => chatStore.loadAttachment(a.id, chatKey, session) : undefined),
    [chatKey],
  );
  const previews = useAttachmentPreviews(shownList, loadPreview, painted);
  const [stickRequest, setStickRequest] = useState(0);
  const gateShown = isGateShown(gate.status);

  // The composer takes focus when the chat changes, unless the gate or the search holds it.
  useEffect(() => {
    if (!shown || searching || gateShown) return;
    const frame = requestAnimationFrame(() => composer.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [shown, sessionUuid, newChatMode, gateShown, searching]);


  const cancelEdit = () => {
    setEditing(undefined);
    composer.current?.setText("");
    pending.clear();
  };

  const handleSend = async (input: string): Promise<boolean> => {
    const images = pending.images;
    const decision = decideSend({
      attaching: pending.attaching,
      preparing: preparingMessage.current,
      hasKey: chatStore.currentChatKey() !== undefined,
      hasContent: input.trim() !== "" || images.length > 0,
      gateReady: gate.status === "ready",
      sourcesReady: sourcesController.isReady(),
      starting: turn.isStarting(),
      stopping: turn.isStopping(),
      downloading: gate.downloading,
      generating: turn.isGeneratingNow(),
    });
    if (decision !== "go") {
      if (decision !== "ignore") dialog(decision.title, decision.message);
      return false;
    }
    preparingMessage.current = true;
    try {
      return await sendMessage(input, images);
    } finally {
      preparingMessage.current = false;
    }
  };

  const sendMessage = async (input: string, images: PendingImage[]): Promise<boolean> => {
    setStickRequest((n) => n + 1);
    let session = sessionUuid;
    if (!session) {
      try {
        session = await chatStore.createSession();
      } catch (e) {
        onGenericError(e);
        return false;
      }
      createdSession.current = session;
      setNewChatMode(false);
      setSessionUuid(session);
      navigateToSession(session, true);
      void startup.refreshSessions(true).catch(() => undefined);
    }
    const text = input.replace(/\u0000/g, "");
    const key = chatStore.currentChatKey()!;
    const written: string[] = [];
    // The files of the message being edited stay: that message still shows them.
    const editedIds = new Set(editing?.attachments.map((a) => a.id) ?? []);
    const cleanUpAttachments = async () => {
      for (const id of written.filter((w) => !editedIds.has(w))) {
        await chatStore.attachments.remove(id).catch((e: unknown) => log.error(`Failed to clean up attachment payload ${id}`, e));
      }
    };
    const references: AttachmentRef[] = [];
    let imagePaths: string[] = [];
    if (images.length > 0) {
      try {
        for (const image of images) {
          await chatStore.storeAttachment(image.id, image.bytes, key, session);
          written.push(image.id);
          references.push({ id: image.id, kind: "image", name: image.name.replace(/\u0000/g, ""), size: image.size });
        }
      } catch (e) {
        await cleanUpAttachments();
        log.error("Failed to store attachments", e);
        dialog("Attachment error", "We could not attach the files. Please try again.");
        return false;
      }
      try {
        imagePaths = await writeInferenceCopies(images);
      } catch (e) {
        await cleanUpAttachments();
        log.error("Failed to prepare images for inference", e);
        dialog("Attachment error", "We could not prepare the images for inference. Please try again.");
        return false;
      }
    }
    const removeInferenceCopies = () => Promise.all(imagePaths.map((p) => programHost.files.remove(p).catch(() => undefined)));
    const promptText = promptWithImages(text, images.length);
    const path = viewPath.path;
    const edited = editing;
    const parentId = edited ? edited.parentMessageUuid : path.at(-1)?.messageUuid;
    const history = edited ? pathUpTo(path, parentId) : path;
    try {
      const message = await chatStore.insertMessage(session, "self", text, parentId, references);
      previews.adopt(pending.previews);
      pending.clear(true);
      chat.branches.selectBranch(parentId ?? rootSelectionKey, message.messageUuid);
      chat.setMessages((list) => (list.some((m) => m.sessionUuid !== session) ? [message] : [...list, message]));
      setEditing(undefined);
      void startup.refreshSessions(true).catch(() => undefined);
      void turn.runTurn({ promptText, parent: message, history, sessionUuid: session, imagePaths }).finally(() => void removeInferenceCopies());
      return true;
    } catch (e) {
      await cleanUpAttachments();
      await removeInferenceCopies();
      log.error("Failed to store chat message", e);
      onGenericError(e);
      return false;
    }
  };

  const retryReply = useCallback(
    (message: ShownMessage) => {
      if (message.sender !== "assistant" || !chatStore.currentChatKey() || !sessionUuid) return;
      if (gate.downloading) return dialog("Model download in progress", "Please wait for the model to finish downloading.");
      if (turn.isBusy()) return dialog("Already generating", "Please wait for the current response to finish.");
      if (!message.parentMessageUuid) return dialog("Retry failed", "No parent message found for retry.");
      const parent = chat.messages.find((m) => m.messageUuid === message.parentMessageUuid);
      if (!parent) return dialog("Retry failed", "Parent message is missing.");
      void turn.runTurn({
        promptText: parent.text,
        parent,
        history: pathUpTo(viewPath.path, parent.messageUuid),
        stopAtMessageUuid: parent.messageUuid,
        resetContext: true,
        sessionUuid,
      });
    },
    [chat.messages, dialog, gate.downloading, sessionUuid, turn, viewPath.path],
  );

  const actions = useMemo<MessageActions>(
    () => ({
      onOpenAttachment: (message, attachment) => {
        const key = chatStore.currentChatKey();
        if (!key) return;
        const name = attachment.name.trim() || `attachment-${attachment.id}`;
        const open = async () => {
          const bytes = await chatStore.loadAttachment(attachment.id, key, message.sessionUuid);
          if (attachment.kind === "image") {
            openImage({ url: URL.createObjectURL(new Blob([bytes as BlobPart], { type: imageMimeType(name) })), name });
            return;
          }
          // A document opens in the system's text editor, as a text file inside the attachments folder.
          const folder = await chatStore.attachments.folder();
          const path = await programHost.files.join(folder, documentTextName(name, attachment.id));
          await programHost.files.write(path, bytes);
          await (await loadOpenerApi()).openPath(path);
        };
        open().catch((e: unknown) => {
          log.error("Failed to open attachment", e);
          dialog("Attachment open failed", "We could not open this attachment. Please try again.");
        });
      },
      onEditMessage: (message) => {
        const key = chatStore.currentChatKey();
        void pending.loadForEdit(message.attachments, key ? (a) => chatStore.loadAttachment(a.id, key, message.sessionUuid) : undefined);
        setEditing(message);
        composer.current?.setText(parseDocumentBlocks(message.text).text);
        composer.current?.focus();
      },
      onCopyMessage: (text) => {
        navigator.clipboard.writeText(text).then(
          () => showChatNotification({ title: "Copied to clipboard.", autoHideDuration: 2000 }),
          (e: unknown) => {
            log.error("Failed to copy message", e);
            showChatNotification({ title: "Copy failed.", color: "critical", autoHideDuration: 3000 });
          },
        );
      },
      onRetryMessage: retryReply,
      onOpenSources: (sources) => setOpenedSources(readSources(sources)),
      // A switch leaves the running turn first.
      onPrevBranch: (switcher) => {
        turn.abandonTurn();
        chat.switchBranch(switcher, -1);
      },
      onNextBranch: (switcher) => {
        turn.abandonTurn();
        chat.switchBranch(switcher, 1);
      },
    }),
    [chat, dialog, retryReply, turn, pending, showChatNotification, openImage],
  );

  const leaveSession = () => {
    turn.abandonTurn();
    setEditing(undefined);
    pending.clear();
    if (small) setDrawerOpen(false);
  };
  const selectSession = (id: string) => {
    if (id === sessionUuid && !newChatMode) {
      if (small) setDrawerOpen(false);
      return;
    }
    leaveSession();
    setNewChatMode(false);
    setSessionUuid(id);
    navigateToSession(id, false);
  };
  const startNewChat = () => {
    leaveSession();
    composer.current?.setText("");
    setSessionUuid(undefined);
    setNewChatMode(true);
    navigateToSession(undefined, true);
    composer.current?.focus();
  };
  const confirmRename = async (text: string) => {
    const session = renaming;
    setRenaming(undefined);
    if (!session || !chatStore.currentChatKey() || !text.trim()) return;
    const title = normalizeTitle(text);
    if (title === session.title || !sessions.some((s) => s.sessionUuid === session.sessionUuid)) return;
    const hadMark = turn.userTitled.has(session.sessionUuid);
    turn.userTitled.add(session.sessionUuid);
    try {
      await turn.renameInOrder(session.sessionUuid, title);
      await startup.refreshSessions(true);
    } catch (e) {
      if (!hadMark) turn.userTitled.delete(session.sessionUuid);
      onGenericError(e);
    }
  };
  const requestDelete = (id: string) => {
    const session = sessions.find((s) => s.sessionUuid === id);
    showMiniDialog({
      title: "Delete chat?",
      message: `Delete ${deleteLabel(session?.title)}? This cannot be undone.`,
      continue: {
        text: "Delete",
        color: "critical",
        action: async () => {
          const wasCurrent = id === sessionUuid;
          if (wasCurrent) turn.abandonTurn();
          try {
            await chatStore.deleteSession(id);
            turn.userTitled.delete(id);
            if (wasCurrent) {
              chat.setMessages([]);
              setSessionUuid(undefined);
              setNewChatMode(true);
              navigateToSession(undefined, true);
            }
            await startup.refreshSessions(true);
          } catch (e) {
            onGenericError(e);
          }
        },
      },
      cancel: "Cancel",
    });
  };

  useEffect(() => {
    if (!painted) return;
    if (typeof requestIdleCallback !== "function") return preloadMarkdown();
    const id = requestIdleCallback(preloadMarkdown, { timeout: 3000 });
    return () => cancelIdleCallback(id);
  }, [painted]);
  useEffect(() => {
    invoke("system_info", {}).then(
      (info) => log.info("Running on", info.platform),
      (e: unknown) => log.error("Failed to read system information", e),
    );
  }, []);
  if (!shown) return null;
  const menuButton = (small || collapsed) && (
    <IconButton aria-label="Open menu" onClick={() => (small ? setDrawerOpen(true) : setCollapsed(false))}>
      <MenuIcon />
    </IconButton>
  );
  return (
    <Box sx={{ display: "flex", height: "var(--avno-viewport-height, 100svh)", bgcolor: "background.default" }}>
      <SessionDrawer
        sessions={sessions}
        currentSessionUuid={newChatMode ? undefined : sessionUuid}
        small={small}
        open={drawerOpen}
        collapsed={!small && collapsed}
        inShell={inShell}
        onClose={() => setDrawerOpen(false)}
        onToggleCollapse={() => setCollapsed((c) => !c)}
        onSelect={selectSession}
        onNewChat={startNewChat}
        onRename={(s) => setRenaming(s)}
        onDelete={requestDelete}
        onOpenTodos={() => undefined}
        onOpenSettings={() => {
          if (small) setDrawerOpen(false);
          setSettingsOpen(true);
        }}
        onSearchChange={setSearching}
      />
      <Box
        component="main"
        data-persistence={startup.persistenceReady ? "ready" : "pending"}
        data-gate={gate.status}
        data-messages={chat.loaded || newChatMode || !sessionUuid ? "loaded" : "pending"}
        sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", position: "relative", containerType: "inline-size", containerName: chatViewContainer }}
      >
        {drop.overlay && <DropOverlay atLimit={pending.images.length >= maxPendingImages} />}
        <Box
          component="header"
          sx={{
            height: 64,
            flexShrink: 0,
            display: "flex",
            alignItems: "center",
            gap: 1,
            px: 1.5,
            // A wide chat view lets the transparent header overlay the list.
            [wideChatView(theme)]: { position: "absolute", top: 0, left: 0, right: 0, zIndex: 1 },
          }}
        >
          {menuButton}
          <h1 style={{ margin: 0, display: "flex" }}>
            <Box component="button" type="button" onClick={() => location.reload()} sx={{ border: 0, background: "none", p: 0.5, cursor: "pointer", display: "flex", borderRadius: 1 }}>
              <img src="/images/avno-logo.svg" alt="avno" height={16} style={{ height: 16, width: "auto" }} />
            </Box>
          </h1>
        </Box>
        {gateShown ? (
          <Box sx={{ flex: 1, display: "flex", alignItems: "center", px: 2 }}>
            <ModelGateCard gate={gate} />
          </Box>
        ) : (
          <MessageList
            messages={shownList}
            switchers={viewPath.switchers}
            sessionKey={sessionUuid ?? ""}
            generating={turn.isGenerating}
            generatingLabel={turn.preparationStatus}
            previews={previews.previews}
            actions={actions}
            stickRequest={stickRequest}
          />
        )}
        {!gateShown && (
          <Composer
            ref={composer}
            generating={turn.isGenerating}
            disabled={gate.status !== "ready" || gate.downloading}
            placeholder={gate.downloading ? "Downloading model..." : "Ask Avno"}
            editingText={editing ? parseDocumentBlocks(editing.text).text : undefined}
            onCancelEdit={cancelEdit}
            onSend={handleSend}
            onStop={() => void turn.handleStopGeneration()}
            hasImages={pending.images.length > 0}
            progress={gate.progress && gate.progress.status !== "Ready" ? { percent: gate.progress.totalBytes ? gate.progress.percent : undefined } : undefined}
            attachments={<PendingImageRow images={pending.images} previews={pending.previews} attaching={pending.attaching} onRemove={pending.remove} />}
            {...(showImageAttachment
              ? {
                  onAddPhotos: () => void pending.openPhotoPicker(),
                  addPhotosDisabled: attachmentsBlocked || pending.images.length >= maxPendingImages,
                }
              : {})}
          />
        )}
        <Box aria-live="polite" role="status" data-testid="reply-announcement" sx={{ position: "absolute", width: "1px", height: "1px", overflow: "hidden", clip: "rect(0 0 0 0)" }}>
          {turn.announcement}
        </Box>
      </Box>
      <SettingsMenu
        open={settingsOpen}
        inShell={inShell}
        advancedUnlocked={modelSettings.advancedUnlocked}
        onClose={() => setSettingsOpen(false)}
        onUnlock={() => {
          localStorage.setItem(advancedUnlockedKey, "1");
          modelSettings.setAdvancedUnlocked(true);
        }}
        onOpenUrl={(url) => void openExternalUrl(url)}
        onSaveLogs={() => void saveLogs(dialog)}
        onCheckUpdates={() => void checkForUpdatesManually(showMiniDialog)}
        onModelSettings={() => modelSettings.advancedUnlocked && setModelSettingsOpen(true)}
        onSystemPrompt={() => modelSettings.advancedUnlocked && setSystemPromptOpen(true)}
      />
      <ImagePreviewDialog image={openedImage} onClose={() => openImage(undefined)} />
      <SourcesDialog sources={openedSources} onClose={() => setOpenedSources(undefined)} />
      <ChatNotification attributes={notification.attributes} open={notification.open} serial={notification.serial} onClose={closeNotification} />
      <RenameDialog open={renaming !== undefined} initialTitle={renaming?.title.trim() || "New chat"} onCancel={() => setRenaming(undefined)} onConfirm={(t) => void confirmRename(t)} />
      {modelSettings.stored && (
        <ModelSettingsDialog
          open={modelSettingsOpen}
          stored={modelSettings.stored}
          options={[
            { id: "default", name: `${modelManager.getDefaultModel().name} (Default)` },
            ...(modelManager.getResolvedModelPresets() ?? fallbackModels.filter((m) => m.id !== modelManager.getDefaultModel().id)),
          ]}
          loadedModelName={gate.loadedModelName}
          busy={["checking", "preloading", "downloading"].includes(gate.status)}
          onClose={() => setModelSettingsOpen(false)}
          onSave={(stored) => {
            saveModelSettings(localStorage, stored);
            setModelSettingsOpen(false);
            modelSettings.setStored(stored);
            gate.markChecking();
          }}
        />
      )}
      <SystemPromptDialog
        open={systemPromptOpen}
        prompt={modelSettings.systemPrompt}
        onClose={() => setSystemPromptOpen(false)}
        onSave={(text) => {
          modelSettings.setSystemPrompt(saveSystemPrompt(localStorage, text));
          setSystemPromptOpen(false);
        }}
      />
    </Box>
  );
}
