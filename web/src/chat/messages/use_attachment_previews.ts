// Preview addresses of the shown messages' images: each stored image is read and decrypted
// once, after the first paint and with a chat key; addresses of images no longer shown are
// released. Images the page just sent are shown from the bytes it sent.
import { useCallback, useEffect, useRef, useState } from "react";
import { log } from "../../logging/log";
import { imageMimeType } from "../composer/image_rules";
import type { AttachmentRef } from "../store";
import type { ShownMessage } from "./message_tree";

type Load = (attachment: AttachmentRef, sessionUuid: string) => Promise<Uint8Array>;

export interface SentImage {
  id: string;
  bytes: Uint8Array;
  type: string;
}

export function useAttachmentPreviews(messages: ShownMessage[], load: Load | undefined, active: boolean) {
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const loading = useRef(new Set<string>());
  const latest = useRef(previews);
  latest.current = previews;

  const shownIds = new Set(messages.flatMap((m) => m.attachments.filter((a) => a.kind === "image").map((a) => a.id)));
  const wanted = [...shownIds].sort().join(",");

  useEffect(() => {
    const gone = Object.keys(latest.current).filter((id) => !shownIds.has(id) && !loading.current.has(id));
    if (gone.length > 0) {
      setPreviews((p) => {
        const next = { ...p };
        for (const id of gone) {
          if (next[id] && !shownIds.has(id)) {
            URL.revokeObjectURL(next[id]);
            delete next[id];
          }
        }
        return next;
      });
    }
    if (!active || !load) return;
    for (const message of messages) {
      for (const a of message.attachments) {
        if (a.kind !== "image" || latest.current[a.id] || loading.current.has(a.id)) continue;
        loading.current.add(a.id);
        load(a, message.sessionUuid)
          .then(
            (bytes) => {
              const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: imageMimeType(a.name) }));
              setPreviews((p) => {
                if (p[a.id]) URL.revokeObjectURL(p[a.id]!);
                return { ...p, [a.id]: url };
              });
            },
            (e: unknown) => log.error("Failed to load image preview", e),
          )
          .finally(() => loading.current.delete(a.id));
      }
    }
    // The list of shown image ids stands for the messages.
  }, [wanted, active, load]);

  // The images just sent get addresses of their own, made from the bytes sent: the composer's
  // addresses are the composer's to release (leaving the chat while the send runs does). They
  // are made before the update, which React may run twice.
  const adopt = useCallback((sent: SentImage[]) => {
    if (sent.length === 0) return;
    const made = sent.map((image) => [image.id, URL.createObjectURL(new Blob([image.bytes as BlobPart], { type: image.type }))] as const);
    setPreviews((p) => {
      const next = { ...p };
      for (const [id, url] of made) {
        if (next[id] && next[id] !== url) URL.revokeObjectURL(next[id]!);
        next[id] = url;
      }
      return next;
    });
  }, []);

  useEffect(
    () => () => {
      for (const url of Object.values(latest.current)) URL.revokeObjectURL(url);
    },
    [],
  );
  return { previews, adopt };
}
