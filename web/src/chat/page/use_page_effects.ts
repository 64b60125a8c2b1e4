// The chat page's small duties: the first-paint mark, the idle preload of the Markdown renderer,
// the platform log line, the composer's focus and destination, and the features' start.
import { useEffect, useState } from "react";
import { log } from "../../logging/log";
import { invoke } from "../../shell/commands";
import { composerDestination } from "../composer/composer_api";
import type { FeatureHost } from "../frame/FeatureSlots";
import { preloadMarkdown } from "../messages/MessageBubble";
import { installViewportRules } from "../frame/page_viewport";

// Two animation frames after the first render the page has painted.
export function useFirstPaint(active: boolean): boolean {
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

interface Options {
  host: FeatureHost;
  shown: boolean;
  painted: boolean;
  searching: boolean;
  gateShown: boolean;
}

export function usePageEffects({ host, shown, painted, searching, gateShown }: Options): void {
  const { page, registry } = host;
  const { editingMessage } = page.state.get();
  const { sessionUuid, newChatMode } = page.openChat.get();

  useEffect(() => registry.start(page), [registry, page]);
  useEffect(() => installViewportRules(), []);

  useEffect(() => {
    page.composer.setDestination(composerDestination(sessionUuid, editingMessage?.messageUuid));
  }, [page, sessionUuid, editingMessage]);

  // The composer takes focus when the chat changes, unless the gate or the search holds it.
  useEffect(() => {
    if (!shown || searching || gateShown) return;
    const frame = requestAnimationFrame(() => page.composer.focus());
    return () => cancelAnimationFrame(frame);
  }, [page, shown, sessionUuid, newChatMode, gateShown, searching]);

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
}
