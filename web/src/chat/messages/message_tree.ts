// A chat is a tree; the view shows one path through it, chosen by the branch selections, the
// newest branch by default.
import type { BranchSelections, MessageView } from "../store";

export const rootSelectionKey = "__root__";
export const streamingMessageId = "__streaming__";
const duplicateWindowUs = 2_000_000;

export interface BranchSwitcher {
  selectionKey: string;
  currentIndex: number;
  total: number;
  targets: string[];
}

export interface ShownMessage extends MessageView {
  isSynthetic?: boolean;
  isStreaming?: boolean;
  // The streamed reply after Stop, while it is saved: its text, no longer growing.
  isStopped?: boolean;
}

export interface ResolvedPath {
  path: MessageView[];
  switchers: Map<string, BranchSwitcher>;
  streamingSelected: boolean;
}

function attachmentSet(m: MessageView): string {
  return m.attachments
    .map((a) => `${a.id}\u0000${a.name}`)
    .sort()
    .join("\u0001");
}

// A repeat of the sibling kept just before it: a double send, not a branch.
export function isDuplicateOf(previous: MessageView, m: MessageView): boolean {
  return (
    m.sender === previous.sender &&
    m.sender !== "assistant" &&
    m.text === previous.text &&
    m.attachments.length === previous.attachments.length &&
    attachmentSet(m) === attachmentSet(previous) &&
    Math.abs(m.createdAt - previous.createdAt) <= duplicateWindowUs
  );
}

function groupByParent(messages: MessageView[]): Map<string | undefined, MessageView[]> {
  const groups = new Map<string | undefined, MessageView[]>();
  for (const m of messages) {
    const key = m.parentMessageUuid;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key)!.push(m);
  }
  for (const [key, group] of groups) {
    group.sort((a, b) => a.createdAt - b.createdAt);
    const kept: MessageView[] = [];
    for (const m of group) if (kept.length === 0 || !isDuplicateOf(kept[kept.length - 1]!, m)) kept.push(m);
    groups.set(key, kept);
  }
  return groups;
}

function choose(ids: string[], selected: string | undefined): number {
  const index = selected === undefined ? -1 : ids.indexOf(selected);
  return index >= 0 ? index : ids.length - 1;
}

export function resolveMessagePath(messages: MessageView[], selections: BranchSelections, streamingParent?: string): ResolvedPath {
  const groups = groupByParent(messages);
  const switchers = new Map<string, BranchSwitcher>();
  const path: MessageView[] = [];
  const roots = groups.get(undefined) ?? [];
  if (roots.length === 0) return { path, switchers, streamingSelected: false };
  const rootIds = roots.map((m) => m.messageUuid);
  const rootIndex = choose(rootIds, selections[rootSelectionKey]);
  if (roots.length > 1) switchers.set(rootIds[rootIndex]!, { selectionKey: rootSelectionKey, currentIndex: rootIndex, total: roots.length, targets: rootIds });
  const byId = new Map(messages.map((m) => [m.messageUuid, m]));
  const visited = new Set<string>();
  let current: MessageView | undefined = roots[rootIndex];
  let streamingSelected = false;
  while (current && !visited.has(current.messageUuid)) {
    visited.add(current.messageUuid);
    path.push(current);
    const id = current.messageUuid;
    const children = groups.get(id) ?? [];
    const childIds = children.map((m) => m.messageUuid);
    if (id === streamingParent) {
      const candidates = [...childIds, streamingMessageId];
      const index = choose(candidates, selections[id]);
      const chosen = candidates[index]!;
      switchers.set(chosen, { selectionKey: id, currentIndex: index, total: candidates.length, targets: candidates });
      if (chosen === streamingMessageId) {
        streamingSelected = true;
        break;
      }
      current = byId.get(chosen);
      continue;
    }
    if (children.length === 0) break;
    if (children.length === 1) {
      current = children[0];
      continue;
    }
    const index = choose(childIds, selections[id]);
    switchers.set(childIds[index]!, { selectionKey: id, currentIndex: index, total: children.length, targets: childIds });
    current = children[index];
  }
  return { path, switchers, streamingSelected };
}

export interface ShownListInput {
  path: MessageView[];
  generating: boolean;
  // The reply being streamed, whose text its view reads from the turn.
  streaming?: { parentMessageUuid: string; sessionUuid: string; startedAt: number };
}

// The path with placeholders for replies that never came, and the reply being streamed last
// (also after Stop while it is saved: its question is answered by it, not interrupted).
export function shownMessages({ path, generating, streaming }: ShownListInput): ShownMessage[] {
  const shown: ShownMessage[] = [];
  path.forEach((m, i) => {
    shown.push(m);
    const next = path[i + 1];
    const isLast = i === path.length - 1;
    if (m.sender === "self" && (!next || next.sender !== "assistant") && !(isLast && (generating || streaming))) {
      shown.push({
        messageUuid: `interrupted-placeholder-${m.messageUuid}`,
        sessionUuid: m.sessionUuid,
        parentMessageUuid: m.messageUuid,
        sender: "assistant",
        text: "Response was interrupted",
        createdAt: m.createdAt,
        attachments: [],
        sources: [],
        isSynthetic: true,
      });
    }
  });
  if (streaming) {
    shown.push({
      messageUuid: streamingMessageId,
      sessionUuid: streaming.sessionUuid,
      parentMessageUuid: streaming.parentMessageUuid,
      sender: "assistant",
      text: "",
      createdAt: streaming.startedAt,
      attachments: [],
      sources: [],
      isStreaming: true,
      isStopped: !generating,
    });
  }
  return shown;
}

export function stepBranch(switcher: BranchSwitcher, step: 1 | -1): string | undefined {
  if (switcher.total <= 1) return undefined;
  return switcher.targets[(switcher.currentIndex + step + switcher.total) % switcher.total];
}
