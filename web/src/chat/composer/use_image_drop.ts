// Images dropped onto the window: the shell reports file drags with their native paths; while
// images may be attached, a drag shows the drop overlay and a drop attaches what it can.
import { useEffect, useRef, useState } from "react";
import { log } from "../../logging/log";
import { loadWebviewApi } from "../../shell/areas";
import { dropOutcome } from "./image_rules";

interface Options {
  // Image attachments are offered at all (in the shell, with a model that reads images).
  offered: boolean;
  // A drop would be taken now.
  allowed: boolean;
  pendingCount: number;
  attach(paths: string[]): void;
  dialog(title: string, message: string): void;
}

export function useImageDrop({ offered, allowed, pendingCount, attach, dialog }: Options): { overlay: boolean } {
  const [overlay, setOverlay] = useState(false);
  const latest = useRef({ allowed, pendingCount, attach, dialog });
  latest.current = { allowed, pendingCount, attach, dialog };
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
            if (!now.allowed) return;
            const outcome = dropOutcome(event.paths, now.pendingCount);
            if ("refuse" in outcome) now.dialog(outcome.refuse.title, outcome.refuse.text);
            else now.attach(outcome.attach);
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
