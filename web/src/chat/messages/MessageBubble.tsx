// One message: the user's in a bubble on the right, the reply as Markdown on the left, with
// its actions, time and branch switcher underneath.
import { Box, Button, Chip, IconButton, Stack, Typography } from "@mui/material";
import { lazy, memo, Suspense } from "react";
import type { AttachmentRef } from "../store";
import { createStore, useStore, type Store } from "../frame/store";
import { ReplyActions, ReplyDecorations, useRetryAllowed } from "../frame/FeatureSlots";
import { GeneratingIndicator } from "./GeneratingIndicator";
import { ImageTile } from "./ImageTile";
import { chipLabel, readSources } from "./sources";
import { formatTime, parseDocumentBlocks, stripHiddenParts } from "./message_text";
import { mathsErrorStyle } from "../../look/scheme_text";
import type { BranchSwitcher, ShownMessage } from "./message_tree";

export interface MessageActions {
  onOpenAttachment(message: ShownMessage, attachment: AttachmentRef): void;
  onEditMessage(message: ShownMessage): void;
  onCopyMessage(text: string): void;
  onRetryMessage(message: ShownMessage): void;
  onPrevBranch(switcher: BranchSwitcher): void;
  onNextBranch(switcher: BranchSwitcher): void;
  onOpenSources(sources: unknown[]): void;
}

// The Markdown renderer (with maths) is a chunk of its own, fetched with the first reply.
const loadMarkdown = () => import("./MarkdownContent");
const LazyMarkdown = lazy(() => loadMarkdown().then((m) => ({ default: m.MarkdownContent })));

// Fetched while the page is idle, so that the first streamed reply does not wait for it.
export function preloadMarkdown(): void {
  loadMarkdown().catch(() => undefined);
}

function MarkdownContent({ text, cursor }: { text: string; cursor?: boolean }) {
  return (
    <Suspense fallback={<Box sx={{ whiteSpace: "pre-wrap" }}>{text}</Box>}>
      <LazyMarkdown text={text} cursor={cursor} />
    </Suspense>
  );
}

export function shownText(message: ShownMessage, raw = message.text): string {
  const text = message.sender === "self" ? parseDocumentBlocks(raw).text : stripHiddenParts(raw);
  if (!text && message.attachments.some((a) => a.kind === "image")) return "Attached images";
  return text;
}

// Quiet text buttons: the actions should not outweigh the message.
const actionButton = { size: "small", variant: "text", color: "inherit", sx: { color: "text.primary", fontWeight: 500, minWidth: 0, px: 1, textTransform: "none" } } as const;

interface Props {
  message: ShownMessage;
  switcher?: BranchSwitcher;
  isLast: boolean;
  generatingLabel?: string;
  previews: Record<string, string>;
  actions: MessageActions;
  // The page's dark detection, which picks the user bubble's background.
  dark: boolean;
  // The text of the reply being streamed, for that reply's view only.
  streamedText?: Store<string>;
}

const noText = createStore("");

function Switcher({ switcher, actions }: { switcher: BranchSwitcher; actions: MessageActions }) {
  return (
    <Stack direction="row" spacing={0.5} sx={{ alignItems: "center" }}>
      <IconButton size="small" aria-label="Previous branch" onClick={() => actions.onPrevBranch(switcher)}>
        <span aria-hidden="true">‹</span>
      </IconButton>
      <Typography variant="caption" data-testid="branch-position">{`${switcher.currentIndex + 1}/${switcher.total}`}</Typography>
      <IconButton size="small" aria-label="Next branch" onClick={() => actions.onNextBranch(switcher)}>
        <span aria-hidden="true">›</span>
      </IconButton>
    </Stack>
  );
}

export const MessageBubble = memo(function MessageBubble({ message, switcher, isLast, generatingLabel, previews, actions, dark, streamedText }: Props) {
  const mine = message.sender === "self";
  const retryAllowed = useRetryAllowed(message.messageUuid);
  const streaming = message.isStreaming === true;
  const streamed = useStore(streamedText ?? noText);
  const text = shownText(message, streaming ? streamed : message.text);
  const images = message.attachments.filter((a) => a.kind === "image");
  const footer = !streaming && !message.isSynthetic;
  const time = <Typography variant="caption" color="text.secondary">{formatTime(message.createdAt)}</Typography>;
  const branch = switcher && switcher.total > 1 ? <Switcher switcher={switcher} actions={actions} /> : null;
  return (
    <Box
      component="article"
      data-sender={message.sender}
      data-message-id={message.messageUuid}
      sx={{ display: "flex", flexDirection: "column", alignItems: mine ? "flex-end" : "flex-start", alignSelf: mine ? "flex-end" : "flex-start", maxWidth: { xs: "100%", sm: "min(85%, 720px)" }, ml: mine ? { sm: 10 } : 0, mr: mine ? 0 : { sm: 10 } }}
    >
      {images.length > 0 && (
        <Stack direction="row" spacing={1} sx={{ mb: 1, flexWrap: "wrap" }}>
          {images.map((a) => (
            <ImageTile key={a.id} attachment={a} preview={previews[a.id]} onOpen={() => actions.onOpenAttachment(message, a)} />
          ))}
        </Stack>
      )}
      {mine ? (
        <Box sx={{ borderRadius: "18px", p: "12px", whiteSpace: "pre-wrap", wordBreak: "break-word", bgcolor: dark ? "rgba(255,255,255,0.1)" : "rgba(0,0,0,0.05)" }}>
          {text}
        </Box>
      ) : message.isSynthetic ? (
        <Typography color="text.secondary" sx={{ fontStyle: "italic" }}>{text}</Typography>
      ) : (
        // The same elements while the reply streams and once it is saved, so that saving it
        // keeps what was drawn.
        <Box sx={(theme) => ({ width: "100%", wordBreak: "break-word", ...mathsErrorStyle(theme) })}>
          <Box data-testid={streaming ? "streamed-text" : undefined}>{text.trim() && <MarkdownContent text={text} cursor={streaming && !message.isStopped} />}</Box>
          {streaming && !message.isStopped && <GeneratingIndicator label={generatingLabel} />}
        </Box>
      )}
      {!streaming && (
        <Stack direction="row" spacing={1} sx={{ mt: 0.5 }}>
          {message.isSynthetic ? (
            isLast && <Button {...actionButton} onClick={() => actions.onRetryMessage(message)}>Retry</Button>
          ) : mine ? (
            <>
              <Button {...actionButton} onClick={() => actions.onEditMessage(message)}>Edit</Button>
              <Button {...actionButton} onClick={() => actions.onCopyMessage(text)}>Copy</Button>
            </>
          ) : (
            <>
              <Button {...actionButton} onClick={() => actions.onCopyMessage(stripHiddenParts(message.text))}>Copy</Button>
              <ReplyActions message={message} />
              {retryAllowed && <Button {...actionButton} onClick={() => actions.onRetryMessage(message)}>Retry</Button>}
            </>
          )}
        </Stack>
      )}
      {footer && (
        <Stack direction="row" spacing={1} sx={{ alignItems: "center", mt: 0.25 }}>
          {mine ? (
            <>
              {branch}
              {time}
            </>
          ) : (
            <>
              {time}
              {branch}
            </>
          )}
        </Stack>
      )}
      {!mine && !streaming && !message.isSynthetic && <SourceChips sources={message.sources} onOpen={() => actions.onOpenSources(message.sources)} />}
      {!mine && !streaming && !message.isSynthetic && <ReplyDecorations message={message} />}
    </Box>
  );
});

function SourceChips({ sources, onOpen }: { sources: unknown[]; onOpen(): void }) {
  const list = readSources(sources);
  const packs = list.filter((s) => s.type === "avnoPack");
  const notes = list.filter((s) => s.type === "localNote");
  if (packs.length === 0 && notes.length === 0) return null;
  return (
    <Stack direction="row" spacing={1} sx={{ mt: 0.5 }}>
      {packs.length > 0 && <Chip size="small" onClick={onOpen} label={chipLabel(packs, (s) => s.datasetLabel ?? "")} />}
      {notes.length > 0 && <Chip size="small" onClick={onOpen} label={chipLabel(notes, (s) => s.collectionLabel || "Your Notes")} />}
    </Stack>
  );
}
