// What the buttons of a shown message do: open an attachment, edit, copy, retry, open the
// sources, switch branches.
import { useMemo, useRef, useState } from "react";
import { log } from "../../logging/log";
import { loadOpenerApi } from "../../shell/areas";
import { imageMimeType } from "../composer/image_rules";
import type { PageServices } from "../frame/page_services";
import type { OpenedImage } from "../messages/ImagePreviewDialog";
import type { MessageActions } from "../messages/MessageBubble";
import { documentTextName, parseDocumentBlocks } from "../messages/message_text";
import type { BranchSwitcher, ShownMessage } from "../messages/message_tree";
import { readSources, type ShownSource } from "../messages/sources";
import { chatStore, type AttachmentRef } from "../store";
import { programHost } from "../store/host";

interface Options {
  page: PageServices;
  loadForEdit(attachments: AttachmentRef[], load: ((a: AttachmentRef) => Promise<Uint8Array>) | undefined): Promise<void>;
  // The draft being written is set aside while the message is edited.
  setAsideDraft(): void;
  retry(message: ShownMessage): void;
  switchBranch(switcher: BranchSwitcher, step: 1 | -1): void;
}

export function useMessageActions({ page, loadForEdit, setAsideDraft, retry, switchBranch }: Options) {
  const [openedImage, setOpenedImage] = useState<OpenedImage>();
  const [openedSources, setOpenedSources] = useState<ShownSource[]>();
  const openImage = (next: OpenedImage | undefined) =>
    setOpenedImage((previous) => {
      if (previous) URL.revokeObjectURL(previous.url);
      return next;
    });
  const dialog = (title: string, message: string) => page.showMiniDialog({ title, message, continue: {}, cancel: false });
  // The handlers read everything they need at the moment of the click.
  const latest = { loadForEdit, setAsideDraft, retry, switchBranch };
  const ref = useRef(latest);
  ref.current = latest;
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
          // A document opens in the system's text editor, as a text file in the private temporary
          // folder, which the program empties when it exits: no decrypted copy stays on disk.
          const folder = await programHost.files.tempFolder();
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
        ref.current.setAsideDraft();
        const key = chatStore.currentChatKey();
        void ref.current.loadForEdit(message.attachments, key ? (a) => chatStore.loadAttachment(a.id, key, message.sessionUuid) : undefined);
        page.state.patch({ editingMessage: message });
        page.composer.setText(parseDocumentBlocks(message.text).text);
        page.composer.focus();
      },
      onCopyMessage: (text) => {
        navigator.clipboard.writeText(text).then(
          () => page.showChatNotification({ title: "Copied to clipboard.", autoHideDuration: 2000 }),
          (e: unknown) => {
            log.error("Failed to copy message", e);
            page.showChatNotification({ title: "Copy failed.", color: "critical", autoHideDuration: 3000 });
          },
        );
      },
      onRetryMessage: (message) => ref.current.retry(message),
      onOpenSources: (sources) => setOpenedSources(readSources(sources)),
      onPrevBranch: (switcher) => ref.current.switchBranch(switcher, -1),
      onNextBranch: (switcher) => ref.current.switchBranch(switcher, 1),
    }),
    [page],
  );
  return { actions, openedImage, closeImage: () => openImage(undefined), openedSources, closeSources: () => setOpenedSources(undefined) };
}
