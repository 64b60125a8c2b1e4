// Where the frame places what the features registered.
import { createContext, useContext, type ComponentType } from "react";
import type { ShownMessage } from "../messages/message_tree";
import type { FeatureRegistry, FeatureViewProps } from "./feature_registry";
import { PageServicesContext, type PageServices } from "./page_services";

export interface FeatureHost {
  page: PageServices;
  registry: FeatureRegistry;
}

export const FeatureHostContext = createContext<FeatureHost | undefined>(undefined);

export function FeatureHostProvider({ host, children }: { host: FeatureHost; children: React.ReactNode }) {
  return (
    <FeatureHostContext.Provider value={host}>
      <PageServicesContext.Provider value={host.page}>{children}</PageServicesContext.Provider>
    </FeatureHostContext.Provider>
  );
}

function Each({ parts, page }: { parts: ComponentType<FeatureViewProps>[]; page: PageServices }) {
  return parts.map((Part, i) => <Part key={Part.displayName ?? Part.name ?? i} page={page} />);
}

// The features' dialogs and panels, mounted beside the frame.
export function FeatureViews() {
  const host = useContext(FeatureHostContext);
  return host ? <Each parts={host.registry.views} page={host.page} /> : null;
}

// One of the composer's slots; nothing when no feature fills it.
export function composerSlot(host: FeatureHost, slot: "composerControls" | "composerLines" | "composerStrips") {
  const parts = host.registry[slot];
  return parts.length > 0 ? <Each parts={parts} page={host.page} /> : undefined;
}

// The decorations under a saved assistant message (outside the chat page: none).
export function ReplyDecorations({ message }: { message: ShownMessage }) {
  const host = useContext(FeatureHostContext);
  if (!host || host.registry.replyDecorations.length === 0) return null;
  return host.registry.replyDecorations.map((Decoration, i) => (
    <Decoration key={Decoration.displayName ?? Decoration.name ?? i} page={host.page} message={message} sessionUuid={message.sessionUuid} />
  ));
}
