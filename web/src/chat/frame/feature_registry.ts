// The registry through which a feature adds itself to the chat page: settings and drawer
// entries, dialogs and panels, composer controls and status lines, decorations under replies,
// and hooks into the chat turn. The frame places what is registered and knows no feature.
import type { ComponentType } from "react";
import type { ShownMessage } from "../messages/message_tree";
import type { FinishedReply, TurnSources, TurnStart } from "../turn/turn_types";
import type { PageServices } from "./page_services";

// An entry of the settings menu or of the drawer's footer; absent while `shown` says no.
export interface FeatureEntry {
  id: string;
  label: string;
  // Place among the frame's own entries (settings: About 10, Check for updates 40, Save logs 50,
  // Sign In to Backup 60, Privacy Policy 70, Terms of Service 80; drawer: Settings 100).
  order: number;
  icon?: ComponentType;
  shown?(page: PageServices): boolean;
  // The settings menu closes right after this runs.
  select(page: PageServices): void;
}

export interface FeatureViewProps {
  page: PageServices;
}

export interface ReplyDecorationProps {
  page: PageServices;
  // A saved assistant message of the shown chat.
  message: ShownMessage;
  sessionUuid: string;
}

// Whether saved replies may be retried; every feature's gate must allow it. `subscribe` tells
// of changes, so that the replies' actions follow.
export interface RetryGate {
  subscribe(listener: () => void): () => void;
  allowsRetry(messageUuid: string): boolean;
}

export interface ChatFeature {
  id: string;
  settingsEntries?: FeatureEntry[];
  drawerEntries?: FeatureEntry[];
  // Mounted beside the frame for the page's whole life; each renders its own dialog or nothing.
  views?: ComponentType<FeatureViewProps>[];
  // In the composer's input row, between the text field and the send button.
  composerControls?: ComponentType<FeatureViewProps>[];
  // Inside the composer's card, above the input row (the sources line).
  composerLines?: ComponentType<FeatureViewProps>[];
  // Above the composer's card (the voice strip).
  composerStrips?: ComponentType<FeatureViewProps>[];
  // Under every saved assistant message.
  replyDecorations?: ComponentType<ReplyDecorationProps>[];
  // In a saved assistant message's row of actions, between "Copy" and "Retry".
  replyActions?: ComponentType<ReplyDecorationProps>[];
  retryGate?: RetryGate;
  // Awaited before a turn starts (a running to-do action).
  beforeTurn?(turn: TurnStart, page: PageServices): Promise<void>;
  // The sources a turn searches; the first feature that offers them is used.
  turnSources?: TurnSources;
  // Called once a reply is saved.
  afterReply?(reply: FinishedReply, page: PageServices): void;
  // Awaited before a reload the person asked for: what the feature keeps for the new page.
  beforeReload?(page: PageServices): Promise<void>;
  // Runs when the chat page starts; the answer, when a function, runs when it goes away.
  start?(page: PageServices): (() => void) | void;
}

export interface FeatureRegistry {
  features: readonly ChatFeature[];
  settingsEntries(page: PageServices): FeatureEntry[];
  drawerEntries(page: PageServices): FeatureEntry[];
  views: ComponentType<FeatureViewProps>[];
  composerControls: ComponentType<FeatureViewProps>[];
  composerLines: ComponentType<FeatureViewProps>[];
  composerStrips: ComponentType<FeatureViewProps>[];
  replyDecorations: ComponentType<ReplyDecorationProps>[];
  replyActions: ComponentType<ReplyDecorationProps>[];
  retryGates: RetryGate[];
  beforeTurn(turn: TurnStart, page: PageServices): Promise<void>;
  // Without a feature that offers them: always ready, with none.
  turnSources: TurnSources;
  afterReply(reply: FinishedReply, page: PageServices): void;
  beforeReload(page: PageServices): Promise<void>;
  start(page: PageServices): () => void;
}

// The members of a feature that are lists.
type ListKey = { [K in keyof ChatFeature]-?: NonNullable<ChatFeature[K]> extends unknown[] ? K : never }[keyof ChatFeature];

const noSources: TurnSources = { isReady: () => true, enabled: () => ({ packIds: [], noteCollectionIds: [] }) };

const byOrder = (a: FeatureEntry, b: FeatureEntry) => a.order - b.order;

export function createFeatureRegistry(features: readonly ChatFeature[], onHookError: (what: string, error: unknown) => void): FeatureRegistry {
  const ids = new Set<string>();
  for (const f of features) {
    if (ids.has(f.id)) throw new Error(`Feature ${f.id} is registered twice`);
    ids.add(f.id);
  }
  const all = <K extends ListKey>(key: K): NonNullable<ChatFeature[K]> => features.flatMap((f) => (f[key] ?? []) as unknown[]) as NonNullable<ChatFeature[K]>;
  const entries = (list: FeatureEntry[], page: PageServices) => list.filter((e) => e.shown?.(page) ?? true).sort(byOrder);
  // A hook that fails must not keep the turn, or the reload, from going on.
  const awaitEach = async (hook: (f: ChatFeature) => Promise<void> | undefined, what: string) => {
    await Promise.all(features.map((f) => hook(f)?.catch((e: unknown) => onHookError(`${f.id} ${what}`, e))));
  };
  const settings = all("settingsEntries");
  const drawer = all("drawerEntries");
  return {
    features,
    settingsEntries: (page) => entries(settings, page),
    drawerEntries: (page) => entries(drawer, page),
    views: all("views"),
    composerControls: all("composerControls"),
    composerLines: all("composerLines"),
    composerStrips: all("composerStrips"),
    replyDecorations: all("replyDecorations"),
    replyActions: all("replyActions"),
    retryGates: features.flatMap((f) => (f.retryGate ? [f.retryGate] : [])),
    beforeTurn: (turn, page) => awaitEach((f) => f.beforeTurn?.(turn, page), "before a turn"),
    beforeReload: (page) => awaitEach((f) => f.beforeReload?.(page), "before a reload"),
    turnSources: features.find((f) => f.turnSources)?.turnSources ?? noSources,
    afterReply(reply, page) {
      for (const f of features) {
        try {
          f.afterReply?.(reply, page);
        } catch (e) {
          onHookError(`${f.id} after a reply`, e);
        }
      }
    },
    start(page) {
      const stops = features.flatMap((f) => {
        try {
          const stop = f.start?.(page);
          return typeof stop === "function" ? [stop] : [];
        } catch (e) {
          onHookError(`${f.id} start`, e);
          return [];
        }
      });
      return () => {
        for (const stop of stops.reverse()) stop();
      };
    },
  };
}
