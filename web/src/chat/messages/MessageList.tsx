// The shown path of the chat, sticking to the bottom while a reply is made.
import { Box, Typography } from "@mui/material";
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { languageAttributes, useShownText } from "../../i18n/shown_text";
import { MessageBubble, type MessageActions } from "./MessageBubble";
import { wideChatView } from "../frame/chat_view_width";
import { useIsDark } from "../frame/dark_detection";
import type { BranchSwitcher, ShownMessage } from "./message_tree";
import type { Store } from "../frame/store";

const stickDistancePx = 120;

// A reply keeps its place in the list while it streams, once it is saved and when it is made
// again: the path holds one reply to each message, and the saved reply then updates the
// streamed one's elements instead of building them anew.
export function listKey(m: ShownMessage): string {
  return m.sender === "assistant" && !m.isSynthetic ? `reply-to:${m.parentMessageUuid ?? ""}` : m.messageUuid;
}

interface Props {
  messages: ShownMessage[];
  switchers: Map<string, BranchSwitcher>;
  sessionKey: string;
  // The chat's messages are still being read.
  loading: boolean;
  generating: boolean;
  generatingLabel?: string;
  previews: Record<string, string>;
  actions: MessageActions;
  stickRequest: number;
  // The text of the reply being streamed (the turn's), which the list follows while it grows.
  streamedText?: Store<string>;
}

export function MessageList({ messages, switchers, sessionKey, loading, generating, generatingLabel, previews, actions, stickRequest, streamedText }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const sticks = useRef(true);
  const dark = useIsDark();
  const loadingText = useShownText()("loading");
  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    sticks.current = el.scrollHeight - el.scrollTop - el.clientHeight <= stickDistancePx;
  }, []);
  const toBottom = useCallback(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);
  // A chat opens at its newest message: once when it is chosen and again when its messages
  // arrive.
  useLayoutEffect(() => {
    sticks.current = true;
    toBottom();
  }, [sessionKey, loading, stickRequest, toBottom]);
  // While a reply is made, the bottom stays in view as the list and the streamed text grow.
  useEffect(() => {
    if (!generating) return;
    let frame = 0;
    const follow = () => {
      if (!sticks.current) return;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(toBottom);
    };
    follow();
    const unsubscribe = streamedText?.subscribe(follow);
    return () => {
      unsubscribe?.();
      cancelAnimationFrame(frame);
    };
  }, [messages, generating, toBottom, streamedText]);

  return (
    <Box
      ref={scroller}
      onScroll={onScroll}
      data-testid="message-list"
      sx={(t) => ({
        flex: 1,
        minHeight: 0,
        overflowY: "auto",
        pt: 2,
        pb: 16,
        scrollPaddingBottom: t.spacing(16),
        "&::-webkit-scrollbar": { width: 8 },
        // Below the header that overlays a wide chat view.
        [wideChatView(t)]: { pt: 10 },
      })}
    >
      {loading && messages.length === 0 ? (
        <Box role="status" data-testid="messages-loading" sx={{ mt: "150px", textAlign: "center" }}>
          <Typography color="text.secondary" {...languageAttributes(loadingText)}>
            {loadingText.text}
          </Typography>
        </Box>
      ) : messages.length === 0 ? (
        <Box sx={{ mt: "150px", textAlign: "center" }}>
          <Typography component="h2" variant="h5">Welcome</Typography>
          <Typography color="text.secondary">Type a message to start chatting</Typography>
        </Box>
      ) : (
        <Box sx={{ maxWidth: 900, mx: "auto", px: 2, display: "flex", flexDirection: "column", gap: 3 }}>
          {messages.map((m, i) => (
            <MessageBubble
              key={listKey(m)}
              message={m}
              switcher={switchers.get(m.messageUuid)}
              isLast={i === messages.length - 1}
              generatingLabel={generatingLabel}
              previews={previews}
              actions={actions}
              dark={dark}
              streamedText={m.isStreaming ? streamedText : undefined}
            />
          ))}
          <Typography sx={{ fontSize: 12, textAlign: "center" }} color="text.secondary">
            Avno can make mistakes. Please double-check key details.
          </Typography>
        </Box>
      )}
    </Box>
  );
}
