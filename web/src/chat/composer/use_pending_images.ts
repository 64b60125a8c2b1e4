// The composer's pending images: picked or dropped files made small JPEGs by the back end, or
// the stored images of a message being edited; at most two, with preview addresses; clearing
// drops attach work still in flight, a send takes only the images it stored. A pick or drop of
// which some files did not go in names them: those that failed and those left out for the limit.
import { useCallback, useEffect, useRef, useState } from "react";
import { log } from "../../logging/log";
import { invoke } from "../../shell/commands";
import { loadDialogApi } from "../../shell/areas";
import type { AttachmentRef } from "../store";
import { attachmentImageName, attachNotice, imageExtensions, imageMimeType, maxPendingImages, notPictureCode, pickedFileName } from "./image_rules";

export interface PendingImage {
  id: string;
  name: string;
  size: number;
  bytes: Uint8Array;
  type: string;
}

// Reads and decrypts one stored attachment.
export type LoadAttachment = (attachment: AttachmentRef) => Promise<Uint8Array>;

const previewOf = (image: PendingImage) => URL.createObjectURL(new Blob([image.bytes as BlobPart], { type: image.type }));

type Dialog = (title: string, message: string) => void;

// A picked file's name in what the person is told.
const shownName = (path: string) => pickedFileName(path) || path;

function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("The image was not made into a JPEG");
}

export function usePendingImages(dialog: Dialog, onAttached: () => void) {
  const [images, setImages] = useState<PendingImage[]>([]);
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const [attaching, setAttaching] = useState(false);
  const counter = useRef(0);
  const current = useRef<PendingImage[]>([]);
  current.current = images;

  const release = (ids: string[]) =>
    setPreviews((p) => {
      const next = { ...p };
      for (const id of ids) {
        if (next[id]) URL.revokeObjectURL(next[id]);
        delete next[id];
      }
      return next;
    });

  const clear = useCallback(() => {
    counter.current++;
    release(current.current.map((i) => i.id));
    setImages([]);
    setAttaching(false);
  }, []);

  // The images a send stored leave the list (the message view shows them from their bytes).
  // Images picked or dropped while it ran, and attach work still under way, stay for the next
  // message.
  const removeSent = useCallback((ids: string[]) => {
    const sent = new Set(ids);
    release(ids);
    setImages((list) => list.filter((i) => !sent.has(i.id)));
  }, []);

  const remove = useCallback((id: string) => {
    release([id]);
    setImages((list) => list.filter((i) => i.id !== id));
  }, []);

  const attachImagePaths = useCallback(
    // `notPictures`: files of the same drop that are no pictures, named with what did not go in.
    async (paths: string[], source: "picker" | "drop", notPictures: string[] = []) => {
      if (paths.length === 0) return;
      const how = source === "picker" ? "selected" : "dropped";
      const free = () => maxPendingImages - current.current.length;
      const tell = (notice: { title: string; text: string } | undefined) => notice && dialog(notice.title, notice.text);
      const refused = notPictures.map((path) => ({ file: shownName(path), code: notPictureCode }));
      if (free() <= 0) {
        tell(attachNotice(refused, paths.map(shownName), 0));
        return;
      }
      const mine = counter.current;
      setAttaching(true);
      try {
        // As many files as there is room for are made at once; one that fails leaves its place
        // to the next, so the good pictures of a pick are attached wherever they stand in it.
        const waiting = [...paths];
        const made: { file: string; name: string; bytes: Uint8Array }[] = [];
        const failed: { file: string; code: string | undefined }[] = [...refused];
        let processed = 0;
        while (waiting.length > 0 && made.length < free()) {
          const batch = waiting.splice(0, free() - made.length);
          processed += batch.length;
          const results = await Promise.allSettled(batch.map(async (path) => bytesOf(await invoke("chat_db_compress_attachment_image_file", { path }))));
          if (mine !== counter.current) return;
          results.forEach((result, i) => {
            const path = batch[i]!;
            if (result.status === "fulfilled") {
              made.push({ file: shownName(path), name: attachmentImageName(path), bytes: result.value });
              return;
            }
            const { name, message } = (result.reason ?? {}) as { name?: string; message?: string };
            const detail = name === "io" ? "io: selected image file could not be read" : name && message ? `${name}: ${message}` : (message ?? String(result.reason));
            log.error(`Failed to process ${how} image attachment: ${detail}`);
            failed.push({ file: shownName(path), code: name });
          });
        }
        if (made.length > 0) log.info(`Compressed ${how} image attachments`, made.length, made.reduce((n, m) => n + m.bytes.length, 0));
        const added = made
          .slice(0, Math.max(0, free()))
          .map((m) => ({ id: crypto.randomUUID(), name: m.name, size: m.bytes.length, bytes: m.bytes, type: "image/jpeg" }));
        if (added.length > 0) {
          // Made here, not in the update, which strict mode may run twice.
          const shown = Object.fromEntries(added.map((a) => [a.id, previewOf(a)]));
          setImages((list) => [...list, ...added]);
          setPreviews((p) => ({ ...p, ...shown }));
          onAttached();
        }
        const leftOut = [...made.slice(added.length).map((m) => m.file), ...waiting.map(shownName)];
        tell(attachNotice(failed, leftOut, processed));
      } finally {
        if (mine === counter.current) setAttaching(false);
      }
    },
    [dialog, onAttached],
  );

  const openPhotoPicker = useCallback(async () => {
    if (current.current.length >= maxPendingImages) return;
    try {
      const paths = await (await loadDialogApi()).pickFiles([{ name: "Images", extensions: [...imageExtensions] }]);
      if (paths && paths.length > 0) await attachImagePaths(paths, "picker");
    } catch (e) {
      log.error("Failed to open image picker", e);
      dialog("Image picker unavailable", "Could not open the image picker. Please try again.");
    }
  }, [attachImagePaths, dialog]);

  // Pictures the page kept (across a reload of the page, or set aside during an edit) wait again,
  // unless others wait already.
  const restore = useCallback((kept: PendingImage[]) => {
    if (kept.length === 0 || current.current.length > 0) return;
    const back = kept.slice(0, maxPendingImages);
    setImages(back);
    setPreviews((p) => ({ ...p, ...Object.fromEntries(back.map((image) => [image.id, previewOf(image)])) }));
  }, []);

  // The images of a message being edited come back as its pending images, under their ids.
  const loadForEdit = useCallback(
    async (attachments: AttachmentRef[], load: LoadAttachment | undefined) => {
      clear();
      const stored = attachments.filter((a) => a.kind === "image");
      if (stored.length === 0) return;
      if (!load) {
        dialog("Attachment error", "Attachments are unavailable until encryption is ready.");
        return;
      }
      const mine = counter.current;
      setAttaching(true);
      try {
        const loaded = await Promise.all(
          stored.map(async (a) => {
            const bytes = await load(a);
            const name = a.name.trim() || `image-${a.id}`;
            return { id: a.id, name, size: bytes.length, bytes, type: imageMimeType(name) };
          }),
        );
        if (mine !== counter.current) return;
        setImages(loaded);
        setPreviews(Object.fromEntries(loaded.map((image) => [image.id, previewOf(image)])));
      } catch (e) {
        if (mine !== counter.current) return;
        log.error("Failed to load attachment contents", e);
        dialog("Attachment error", "We could not load attachment contents for editing.");
      } finally {
        if (mine === counter.current) setAttaching(false);
      }
    },
    [clear, dialog],
  );

  // An update after the unmount is never run: the addresses last shown are released directly,
  // and attach work still under way is dropped, so that it makes no address nobody releases.
  const shownPreviews = useRef(previews);
  shownPreviews.current = previews;
  useEffect(
    () => () => {
      counter.current++;
      Object.values(shownPreviews.current).forEach((url) => URL.revokeObjectURL(url));
    },
    [],
  );

  return { images, previews, attaching, clear, removeSent, remove, restore, attachImagePaths, openPhotoPicker, loadForEdit };
}
