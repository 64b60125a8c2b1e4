// The chat page: a frame that places the chat's parts and what the features registered.
// Nothing is shown until the chat key and the model settings are settled.
import { Box, Typography } from "@mui/material";
import { Composer } from "../chat/composer/Composer";
import { composerPlaceholder } from "../chat/composer/composer_placeholder";
import { DropOverlay } from "../chat/composer/DropOverlay";
import { attachBlockedTexts, maxPendingImages } from "../chat/composer/image_rules";
import { PendingImageRow } from "../chat/composer/PendingImageRow";
import { ChatHeader } from "../chat/frame/ChatHeader";
import { ChatNotification } from "../chat/frame/ChatNotification";
import { chatViewContainer } from "../chat/frame/chat_view_width";
import { composerSlot, FeatureHostProvider, FeatureViews } from "../chat/frame/FeatureSlots";
import { RenameDialog } from "../chat/frame/RenameDialog";
import { SessionDrawer } from "../chat/frame/SessionDrawer";
import { SettingsDialogs } from "../chat/frame/SettingsDialogs";
import { useStore } from "../chat/frame/store";
import { ImagePreviewDialog } from "../chat/messages/ImagePreviewDialog";
import { MessageList } from "../chat/messages/MessageList";
import { parseDocumentBlocks } from "../chat/messages/message_text";
import { SourcesDialog } from "../chat/messages/SourcesDialog";
import { modelManager } from "../chat/model";
import { ModelGateCard } from "../chat/model/ModelGateCard";
import { useChatPage } from "../chat/page/use_chat_page";
import "../styles/chat.css";

export default function ChatPage() {
  const p = useChatPage();
  const { host, state, gate, turn, drawer, pending } = p;
  const { page, registry } = host;
  const notification = useStore(p.model.notification);
  if (!p.shown) return null;
  const drawerEntries = registry.drawerEntries(page).map((e) => ({ ...e, select: () => e.select(page) }));
  const { sessions, editingMessage } = state;
  const { sessionUuid, newChatMode } = p.chat;
  return (
    <FeatureHostProvider host={host}>
      <Box sx={{ display: "flex", height: "var(--avno-viewport-height, 100svh)", bgcolor: "background.default" }}>
        <SessionDrawer
          sessions={sessions}
          unavailable={state.sessionsState === "failed" || p.storeUnavailable}
          currentSessionUuid={newChatMode ? undefined : sessionUuid}
          small={drawer.small}
          open={drawer.open}
          collapsed={!drawer.small && drawer.collapsed}
          footerEntries={drawerEntries}
          onClose={drawer.close}
          onToggleCollapse={drawer.toggleCollapse}
          onSelect={p.selection.selectSession}
          onNewChat={p.selection.startNewChat}
          onRename={p.setRenaming}
          onDelete={p.selection.requestDelete}
          onOpenSettings={() => {
            drawer.close();
            page.settingsFlow.openMenu();
          }}
          onSearchChange={drawer.setSearching}
        />
        <Box
          component="main"
          data-persistence={state.persistenceReady ? "ready" : "pending"}
          data-sessions={state.sessionsState}
          data-gate={gate.status}
          data-messages={p.chatLoading || p.chat.failed ? "pending" : "loaded"}
          sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", position: "relative", containerType: "inline-size", containerName: chatViewContainer }}
        >
          {p.drop.overlay && <DropOverlay atLimit={pending.images.length >= maxPendingImages} />}
          <ChatHeader onOpenMenu={drawer.small || drawer.collapsed ? drawer.openMenu : undefined} onReload={p.reload} />
          {p.gateShown ? (
            <Box sx={{ flex: 1, display: "flex", alignItems: "center", px: 2 }}>
              <ModelGateCard gate={gate} />
            </Box>
          ) : p.unavailable ? (
            // An unreadable chat list or chat must not look like an empty history.
            <Box sx={{ flex: 1 }} data-testid="chat-unavailable" />
          ) : p.storeUnavailable ? (
            <Box role="status" data-testid="chat-store-unavailable" sx={{ flex: 1, mt: "150px", px: 2, textAlign: "center" }}>
              <Typography>Chat unavailable</Typography>
              <Typography color="text.secondary">Your chats could not be opened. Please refresh the page.</Typography>
            </Box>
          ) : (
            <MessageList
              messages={p.shownList}
              switchers={p.switchers}
              sessionKey={sessionUuid ?? ""}
              loading={p.chatLoading}
              generating={turn.isGenerating}
              generatingLabel={turn.preparationStatus}
              previews={p.previews}
              actions={p.messageActions.actions}
              stickRequest={p.stickRequest}
              streamedText={p.model.turn.streamedText}
            />
          )}
          {!p.gateShown && (
            <Composer
              api={page.composer}
              generating={turn.isGenerating}
              // Sending waits for images still being attached, for the message being stored and
              // for a stopped reply being saved (Stop stays available meanwhile).
              disabled={gate.status !== "ready" || gate.downloading || pending.attaching || turn.isPreparingMessage || turn.isStopping}
              placeholder={composerPlaceholder(gate)}
              editingText={editingMessage ? parseDocumentBlocks(editingMessage.text).text : undefined}
              onCancelEdit={p.cancelEdit}
              onSend={p.send}
              onStop={() => void p.model.turn.handleStopGeneration()}
              hasImages={pending.images.length > 0}
              progress={gate.progress && gate.progress.status !== "Ready" ? { percent: gate.progress.totalBytes ? gate.progress.percent : undefined } : undefined}
              attachments={<PendingImageRow images={pending.images} previews={pending.previews} attaching={pending.attaching} onRemove={pending.remove} />}
              strips={composerSlot(host, "composerStrips")}
              lines={composerSlot(host, "composerLines")}
              controls={composerSlot(host, "composerControls")}
              {...(p.showImageAttachment ? { onAddPhotos: () => void pending.openPhotoPicker(), addPhotosOff: p.addPhotosBlock && attachBlockedTexts[p.addPhotosBlock] } : {})}
            />
          )}
          <Box aria-live="polite" role="status" data-testid="reply-announcement" sx={{ position: "absolute", width: "1px", height: "1px", overflow: "hidden", clip: "rect(0 0 0 0)" }}>
            {turn.announcement}
          </Box>
        </Box>
        <SettingsDialogs
          host={host}
          modelSettings={p.modelSettings}
          manager={modelManager}
          loadedModelName={gate.loadedModelName}
          // Saved while a check waits for a reply, the change is taken when it ends, as the first
          // was; saved during a download, the download stops. Only a load in progress holds it.
          gateBusy={gate.status === "preloading"}
          onModelSettingsSaved={gate.markChecking}
        />
        <ImagePreviewDialog image={p.messageActions.openedImage} onClose={p.messageActions.closeImage} />
        <SourcesDialog sources={p.messageActions.openedSources} onClose={p.messageActions.closeSources} />
        <ChatNotification attributes={notification.attributes} open={notification.open} serial={notification.serial} onClose={p.closeNotification} />
        <RenameDialog open={p.renaming !== undefined} initialTitle={p.renaming?.title.trim() || "New chat"} onCancel={() => p.setRenaming(undefined)} onConfirm={p.confirmRename} />
        <FeatureViews />
      </Box>
    </FeatureHostProvider>
  );
}
