// Sending the composer's text (a new message, or a sibling of the edited one) and retrying a
// reply: checks, the new chat made by the first message, the images stored and copied for the
// model, the user's message stored, then the turn.
import { log } from "../../logging/log";
import type { PendingImage } from "../composer/use_pending_images";
import type { PageServices } from "../frame/page_services";
import { rootSelectionKey, type ShownMessage } from "../messages/message_tree";
import type { SentImage } from "../messages/use_attachment_previews";
import { chatStore, type AttachmentRef, type MessageView } from "../store";
import { programHost } from "../store/host";
import { promptWithImages } from "../turn/history_fit";
import type { TurnController } from "../turn/turn_controller";
import { decideSend } from "../turn/send_gate";
import type { OpenChat } from "./open_chat";

const inferenceImagesFolder = "avno_llmchat_inference_images";

// The sent images as files the model reads, in the private temporary folder (never the data
// folder: they are decrypted). The back end removes them when their generation ends, so a
// second generation of the turn writes them again; the page removes them when the turn ends.
// When one cannot be written, those that were are removed before the failure is answered: no
// caller knows their paths then.
async function writeInferenceCopies(images: { id: string; bytes: Uint8Array }[]): Promise<string[]> {
  const files = programHost.files;
  const folder = await files.join(await files.tempFolder(), inferenceImagesFolder);
  await files.mkdir(folder);
  const written = await Promise.allSettled(
    images.map(async (image) => {
      const path = await files.join(folder, `${image.id}.jpg`);
      await files.write(path, image.bytes);
      return path;
    }),
  );
  const failed = written.find((w) => w.status === "rejected");
  const paths = written.flatMap((w) => (w.status === "fulfilled" ? [w.value] : []));
  if (!failed) return paths;
  await Promise.all(paths.map((p) => files.remove(p).catch(() => undefined)));
  throw failed.reason;
}

// The path shown up to and including a message (all of it when the message is not on it).
export function pathUpTo(path: MessageView[], messageUuid: string | undefined): MessageView[] {
  if (messageUuid === undefined) return [];
  const at = path.findIndex((m) => m.messageUuid === messageUuid);
  return at < 0 ? path : path.slice(0, at + 1);
}

// What sending reads at the moment of the send.
export interface SendInputs {
  page: PageServices;
  turn: TurnController;
  gateStatus: string;
  downloading: boolean;
  pending: { images: PendingImage[]; attaching: boolean; removeSent(ids: string[]): void };
  // The message view shows the sent images from their bytes.
  adoptPreviews(images: SentImage[]): void;
  // The open chat, and the path of it that is shown.
  openChat: OpenChat;
  path: MessageView[];
  refreshSessions(fresh?: boolean): Promise<unknown>;
  stickToBottom(): void;
  // Asks whether the chosen model reads pictures (it has its picture reader); so when not told.
  picturesReadable?: () => Promise<boolean>;
}

const dialogOf = (page: PageServices) => (title: string, message: string) => page.showMiniDialog({ title, message, continue: {}, cancel: false });

const isStorageFull = (error: unknown) => typeof error === "object" && error !== null && (error as { name?: unknown }).name === "storage_full";

// A question the chat store could not keep for lack of disk space is said in words; the send
// answers false, so its text goes back into the field for a send once there is room.
function storeFailed(page: PageServices, error: unknown): void {
  if (isStorageFull(error)) {
    dialogOf(page)("Message not saved", "The disk is full, so your message could not be saved. Free up some space, then send it again.");
  } else {
    page.onGenericError(error);
  }
}

export async function sendMessage(input: string, i: SendInputs): Promise<boolean> {
  const decision = decideSend({
    attaching: i.pending.attaching,
    preparing: i.turn.isPreparingMessage(),
    // The key, and the store opened with it.
    hasKey: chatStore.currentChatKey() !== undefined && i.page.state.get().persistenceReady,
    hasContent: input.trim() !== "" || i.pending.images.length > 0,
    gateReady: i.gateStatus === "ready",
    sourcesReady: i.turn.sourcesReady(),
    starting: i.turn.isStarting(),
    stopping: i.turn.isStopping(),
    messagesKnown: i.openChat.get().messagesState !== "loading" && i.openChat.get().messagesState !== "failed",
    downloading: i.downloading,
    generating: i.turn.isGeneratingNow(),
  });
  if (decision !== "go") {
    if (decision !== "ignore") dialogOf(i.page)(decision.title, decision.message);
    return false;
  }
  i.turn.setPreparingMessage(true);
  // The field is free for the next message at once; a send that fails gives its text back.
  i.page.composer.setText("");
  try {
    return await storeAndRun(input, i);
  } finally {
    i.turn.setPreparingMessage(false);
  }
}

async function storeAndRun(input: string, i: SendInputs): Promise<boolean> {
  const dialog = dialogOf(i.page);
  const images = i.pending.images;
  i.page.activity.reportActivity();
  i.stickToBottom();
  const { state } = i.page;
  // A send belongs to the chat open when it was pressed: when the person opens another one
  // meanwhile, the message is still stored in its own chat, but its reply is not asked for
  // (as leaving a chat abandons a running reply), and nothing of it shows in the other chat.
  const visit = i.openChat.get().visit;
  let session = i.openChat.get().sessionUuid;
  if (!session) {
    try {
      session = await chatStore.createSession();
    } catch (e) {
      storeFailed(i.page, e);
      return false;
    }
    if (i.openChat.get().visit === visit) i.openChat.switchTo(session, "created");
    void i.refreshSessions(true).catch(() => undefined);
  }
  const sessionUuid = session;
  const stillOpen = () => i.openChat.isCurrent(sessionUuid, visit);
  const text = input.replace(/\u0000/g, "");
  const key = chatStore.currentChatKey()!;
  const written: string[] = [];
  const editing = state.get().editingMessage;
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
      if (isStorageFull(e)) storeFailed(i.page, e);
      else dialog("Attachment error", "We could not attach the files. Please try again.");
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
  const parentId = editing ? editing.parentMessageUuid : i.path.at(-1)?.messageUuid;
  const history = editing ? pathUpTo(i.path, parentId) : i.path;
  try {
    const message = await chatStore.insertMessage(session, "self", text, parentId, references);
    const sentIds = images.map((image) => image.id);
    i.adoptPreviews(images);
    i.pending.removeSent(sentIds);
    i.openChat.selectBranch(sessionUuid, parentId ?? rootSelectionKey, message.messageUuid);
    i.openChat.addMessage(message);
    void i.refreshSessions(true).catch(() => undefined);
    if (!stillOpen()) {
      await removeInferenceCopies();
      return true;
    }
    state.patch({ editingMessage: undefined });
    const rewriteImages = () => writeInferenceCopies(images).then(() => undefined);
    void i.turn.runTurn({ promptText, parent: message, history, sessionUuid: session, imagePaths, rewriteImages }).finally(() => void removeInferenceCopies());
    return true;
  } catch (e) {
    await cleanUpAttachments();
    await removeInferenceCopies();
    log.error("Failed to store chat message", e);
    storeFailed(i.page, e);
    return false;
  }
}

// Retry answers the question as it was asked: a question sent with pictures is asked again with
// its stored pictures, read from the store and copied for the model as the first send copied them.
export async function retryReply(message: ShownMessage, i: SendInputs): Promise<void> {
  const dialog = dialogOf(i.page);
  const sessionUuid = i.openChat.get().sessionUuid;
  const key = chatStore.currentChatKey();
  if (message.sender !== "assistant" || !key || !sessionUuid || i.turn.isPreparingMessage()) return;
  if (i.downloading) return dialog("Model download in progress", "Please wait for the model to finish downloading.");
  if (i.turn.isStarting() || i.turn.isGeneratingNow()) return dialog("Already generating", "Please wait for the current response to finish.");
  if (!message.parentMessageUuid) return dialog("Retry failed", "No parent message found for retry.");
  const visit = i.openChat.get().visit;
  const stillOpen = () => i.openChat.isCurrent(sessionUuid, visit);
  // A reply just stopped shows its Retry while the stop still ends (its cancel answered, the
  // reply saved): the retry runs once that is over, unless the chat was left or a turn began.
  if (i.turn.isStopping()) {
    await i.turn.untilStopped();
    if (!stillOpen() || i.turn.isBusy() || i.turn.isPreparingMessage()) return;
  }
  const parent = i.openChat.messagesOf(sessionUuid).find((m) => m.messageUuid === message.parentMessageUuid);
  if (!parent) return dialog("Retry failed", "Parent message is missing.");
  const stored = parent.attachments.filter((a) => a.kind === "image");
  // A model without a picture reader answers the question's words alone, as a first send to it
  // would be answered. The model is asked, not the gate, which may not have checked it yet (just
  // after a start, or after a settings change); meanwhile Send and a second Retry wait.
  let pictures = stored;
  if (stored.length > 0 && i.picturesReadable) {
    i.turn.setPreparingMessage(true);
    let readable = true;
    try {
      readable = await i.picturesReadable();
    } catch (e) {
      // The turn itself then says what is wrong with the model.
      log.error("Failed to learn whether the model reads pictures", e);
    } finally {
      i.turn.setPreparingMessage(false);
    }
    if (!stillOpen() || i.turn.isBusy()) return;
    if (!readable) pictures = [];
  }
  if (stored.length > 0 && pictures.length === 0 && !parent.text.trim()) {
    return dialog("Retry failed", "This question is only pictures, and the chosen model cannot read pictures.");
  }
  i.page.activity.reportActivity();
  let imagePaths: string[] = [];
  let rewriteImages: (() => Promise<void>) | undefined;
  if (pictures.length > 0) {
    // Reading the pictures counts as preparing the message: Send and a second Retry wait.
    i.turn.setPreparingMessage(true);
    try {
      const images = await Promise.all(pictures.map(async (a) => ({ id: a.id, bytes: await chatStore.loadAttachment(a.id, key, sessionUuid) })));
      imagePaths = await writeInferenceCopies(images);
      rewriteImages = () => writeInferenceCopies(images).then(() => undefined);
    } catch (e) {
      log.error("Failed to prepare images for inference", e);
      return dialog("Retry failed", "The pictures of this question could not be read, so it was not asked again.");
    } finally {
      i.turn.setPreparingMessage(false);
    }
  }
  const removeInferenceCopies = () => Promise.all(imagePaths.map((p) => programHost.files.remove(p).catch(() => undefined)));
  if (!stillOpen() || i.turn.isBusy()) return void (await removeInferenceCopies());
  await i.turn
    .runTurn({
      promptText: promptWithImages(parent.text, pictures.length),
      parent,
      history: pathUpTo(i.path, parent.messageUuid),
      stopAtMessageUuid: parent.messageUuid,
      resetContext: true,
      sessionUuid,
      imagePaths,
      rewriteImages,
    })
    .finally(() => void removeInferenceCopies());
}
