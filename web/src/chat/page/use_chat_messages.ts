// The open chat as the view reads it: its id, its messages and their state, its branch
// selections.
import { useStore } from "../frame/store";
import type { OpenChat, OpenChatState } from "./open_chat";

const selectSession = (s: OpenChatState) => s.sessionUuid;
const selectNewChat = (s: OpenChatState) => s.newChatMode;
const selectMessages = (s: OpenChatState) => s.messages;
const selectState = (s: OpenChatState) => s.messagesState;
const selectSelections = (s: OpenChatState) => s.selections;

export function useChatMessages(openChat: OpenChat) {
  const sessionUuid = useStore(openChat.state, selectSession);
  const newChatMode = useStore(openChat.state, selectNewChat);
  const messages = useStore(openChat.state, selectMessages);
  const messagesState = useStore(openChat.state, selectState);
  const selections = useStore(openChat.state, selectSelections);
  return {
    sessionUuid,
    newChatMode,
    messages,
    selections,
    // Messages still being read: the chat must not look empty, nor take a message.
    loading: messagesState === "loading",
    failed: messagesState === "failed",
  };
}
