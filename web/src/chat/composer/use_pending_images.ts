// The composer's pending images: picked or dropped files made small JPEGs by the back end, or
// the stored images of a message being edited; at most two, with preview addresses; clearing
// drops attach work still in flight, a send takes only the images it stored.
import { useCallback, useEffect, useRef, useState } from "react";
import { log } from "../../logging/log";
import { invoke } from "../../shell/commands";
import { loadDialogApi } from "../../shell/areas";
import type { AttachmentRef } from "../store";
import { attachFailure, attachmentImageName, imageExtensions, imageMimeType, maxPendingImages } from "./image_rules";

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
    async (paths: string[], source: "picker" | "drop") => {
      const room = maxPendingImages - current.current.length;
      if (room <= 0 || paths.length === 0) return;
      const chosen = paths.slice(0, room);
      const mine = counter.current;
      const how = source === "picker" ? "selected" : "dropped";
      setAttaching(true);
      try {
        const made = await Promise.all(
          chosen.map(async (path) => ({ name: attachmentImageName(path), bytes: bytesOf(await invoke("chat_db_compress_attachment_image_file", { path })) })),
        );
        if (mine !== counter.current) return;
        log.info(`Compressed ${how} image attachments`, made.length, made.reduce((n, m) => n + m.bytes.length, 0));
        const free = maxPendingImages - current.current.length;
        const added = made
          .slice(0, Math.max(0, free))
          .map((m) => ({ id: crypto.randomUUID(), name: m.name, size: m.bytes.length, bytes: m.bytes, type: "image/jpeg" }));
        setImages((list) => [...list, ...added]);
        setPreviews((p) => ({ ...p, ...Object.fromEntries(added.map((a) => [a.id, previewOf(a)])) }));
        onAttached();
      } catch (e) {
        if (mine !== counter.current) return;
        const { name, message } = (e ?? {}) as { name?: string; message?: string };
        const detail = name === "io" ? "io: selected image file could not be read" : name && message ? `${name}: ${message}` : (message ?? String(e));
        log.error(`Failed to process ${how} image attachment: ${detail}`);
        const failure = attachFailure(name, chosen.length);
        dialog(failure.title, failure.text);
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

  useEffect(() => () => release(current.current.map((i) => i.id)), []);

  return { images, previews, attaching, clear, removeSent, remove, attachImagePaths, openPhotoPicker, loadForEdit };
}
