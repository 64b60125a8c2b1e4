// Images dropped onto the window: the shell reports file drags with their native paths; while
// images may be attached, a drag shows the drop overlay and a drop attaches what it can.
import { useEffect, useRef, useState } from "react";
import { log } from "../../logging/log";
import { loadWebviewApi } from "../../shell/areas";
import { dropOutcome, type AttachBlock } from "./image_rules";

interface Options {
  // Image attachments are offered at all (in the shell, with a model that reads images).
  offered: boolean;
  // Why a drop would not be taken now (a drop meanwhile says so); none: it would be.
  blocked: AttachBlock | undefined;
  pendingCount: number;
  // The pictures of a drop, and its other files, which are named as no pictures.
  attach(paths: string[], notPictures: string[]): void;
  dialog(title: string, message: string): void;
}

export function useImageDrop({ offered, blocked, pendingCount, attach, dialog }: Options): { overlay: boolean } {
  const [overlay, setOverlay] = useState(false);
  const allowed = blocked === undefined;
  const latest = useRef({ allowed, blocked, pendingCount, attach, dialog });
  latest.current = { allowed, blocked, pendingCount, attach, dialog };
  useEffect(() => {
    if (!offered) return;
    let stop: (() => void) | undefined;
    let ended = false;
    loadWebviewApi()
      .then((api) =>
        api.onDragDropEvent((event) => {
          const now = latest.current;
          if (event.type === "enter" || event.type === "over") setOverlay(now.allowed);
          else if (event.type === "leave") setOverlay(false);
          else {
            setOverlay(false);
            const outcome = dropOutcome(event.paths, now.pendingCount, now.blocked);
            if ("refuse" in outcome) now.dialog(outcome.refuse.title, outcome.refuse.text);
            else now.attach(outcome.attach, outcome.notPictures);
          }
        }),
      )
      .then(
        (unlisten) => {
          if (ended) unlisten();
          else stop = unlisten;
        },
        (e: unknown) => log.error("Failed to follow dropped files", e),
      );
    return () => {
      ended = true;
      stop?.();
      setOverlay(false);
    };
  }, [offered]);
  return { overlay: overlay && offered && allowed };
}
