import { Box } from "@mui/material";
import { useEffect, useMemo, useState } from "react";
import { useBaseContext } from "../frame/base_context";
import type { MessageActions } from "../chat/messages/MessageBubble";
import { MessageList } from "../chat/messages/MessageList";
import { navigateToSession, sessionFromAddress } from "../chat/page/session_address";
import { useChatMessages } from "../chat/page/use_chat_messages";
import { chatStore, type MessageView } from "../chat/store";
import { Composer } from "../chat/composer/Composer";
import { useChatTurn } from "../chat/turn/use_chat_turn";
import { resolveMessagePath, shownMessages } from "../chat/messages/message_tree";
import { useChatStartup } from "../chat/page/chat_startup";
import { modelManager } from "../chat/model";
import { isGateShown } from "../chat/model/gate_texts";
import { ModelGateCard } from "../chat/model/ModelGateCard";
import { useModelGate } from "../chat/model/use_model_gate";
import { useModelSettings } from "../chat/model/use_model_settings";
import { log } from "../logging/log";
import { invoke } from "../shell/commands";
import "../styles/chat.css";

// Two animation frames after the first render the page has painted.
function useFirstPaint(active: boolean): boolean {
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

// The chat page: nothing is shown until the chat key and the model settings are settled.
export default function ChatPage() {
  const startup = useChatStartup();
  const modelSettings = useModelSettings();
  const shown = !startup.loading && modelSettings.loaded;
  const painted = useFirstPaint(shown);
  const gate = useModelGate(modelManager, modelSettings.settings, modelSettings.settingsKey, painted && modelSettings.loaded);
  const { showMiniDialog, onGenericError } = useBaseContext();
  const [sessionUuid, setSessionUuid] = useState<string | undefined>(() => sessionFromAddress());
  const chat = useChatMessages(sessionUuid, startup.persistenceReady);

  // An unknown or missing session in the address opens the newest chat, replacing the address once.
  const { sessions } = startup;
  useEffect(() => {
    if (!startup.persistenceReady || sessions.length === 0) return;
    if (sessionUuid && sessions.some((s) => s.sessionUuid === sessionUuid)) return;
    const newest = sessions[0]!.sessionUuid;
    setSessionUuid(newest);
    navigateToSession(newest, true);
  }, [startup.persistenceReady, sessions, sessionUuid]);

  const turn = useChatTurn({
    manager: modelManager,
    settings: modelSettings.settings,
    systemPrompt: modelSettings.systemPrompt,
    selections: chat.branches.selections,
    selectBranch: chat.branches.selectBranch,
    onSaved: (message: MessageView) => {
      chat.setMessages((list) => [...list, message]);
      void startup.refreshSessions().catch(() => undefined);
    },
    onModelMissing: gate.markMissing,
  });
  const streamingParent = turn.streaming?.parentMessageUuid;
  const viewPath = useMemo(
    () => resolveMessagePath(chat.messages, chat.branches.selections, streamingParent),
    [chat.messages, chat.branches.selections, streamingParent],
  );
  const shownList = useMemo(
    () => shownMessages({ path: viewPath.path, generating: turn.isGenerating, streaming: viewPath.streamingSelected ? turn.streaming : undefined }),
    [viewPath, turn.isGenerating, turn.streaming],
  );
  const [stickRequest, setStickRequest] = useState(0);

  const handleSend = async (input: string): Promise<boolean> => {
    const key = chatStore.currentChatKey();
    if (!key) {
      showMiniDialog({ title: "Chat unavailable", message: "Encryption is still initializing. Please try again in a moment.", continue: {}, cancel: false });
      return false;
    }
    if (gate.status !== "ready") return false;
    if (gate.downloading && gate.status !== "ready") {
      showMiniDialog({ title: "Model download in progress", message: "Please wait for the model to finish downloading.", continue: {}, cancel: false });
      return false;
    }
    if (turn.isGenerating) {
      showMiniDialog({ title: "Already generating", message: "Please wait for the current response to finish.", continue: {}, cancel: false });
      return false;
    }
    setStickRequest((n) => n + 1);
    let session = sessionUuid;
    if (!session) {
      try {
        session = await chatStore.createSession();
      } catch (e) {
        onGenericError(e);
        return false;
      }
      setSessionUuid(session);
      navigateToSession(session, true);
      void startup.refreshSessions().catch(() => undefined);
    }
    const text = input.replace(/\u0000/g, "");
    const path = chat.resolved.path;
    const parent = path.at(-1);
    try {
      const message = await chatStore.insertMessage(session, "self", text, parent?.messageUuid);
      chat.branches.selectBranch(parent?.messageUuid ?? "__root__", message.messageUuid);
      chat.setMessages((list) => (list.some((m) => m.sessionUuid !== session) ? [message] : [...list, message]));
      void startup.refreshSessions().catch(() => undefined);
      void turn.runTurn({ promptText: text, parent: message, history: path, sessionUuid: session });
      return true;
    } catch (e) {
      log.error("Failed to store chat message", e);
      onGenericError(e);
      return false;
    }
  };

  const actions = useMemo<MessageActions>(
    () => ({
      onOpenAttachment: (message, attachment) => {
        const key = chatStore.currentChatKey();
        if (!key) return;
        chatStore.loadAttachment(attachment.id, key, message.sessionUuid).catch((e: unknown) => {
          log.error("Failed to open attachment", e);
          showMiniDialog({ title: "Attachment open failed", message: "We could not open this attachment. Please try again.", continue: {}, cancel: false });
        });
      },
      onEditMessage: () => undefined,
      onCopyMessage: (text) => {
        navigator.clipboard.writeText(text).catch((e: unknown) => log.error("Failed to copy message", e));
      },
      onRetryMessage: () => undefined,
      // A switch leaves the running turn first.
      onPrevBranch: (switcher) => {
        turn.abandonTurn();
        chat.switchBranch(switcher, -1);
      },
      onNextBranch: (switcher) => {
        turn.abandonTurn();
        chat.switchBranch(switcher, 1);
      },
    }),
    [chat, showMiniDialog, turn],
  );
  useEffect(() => {
    invoke("system_info", {}).then(
      (info) => log.info("Running on", info.platform),
      (e: unknown) => log.error("Failed to read system information", e),
    );
  }, []);
  if (!shown) return null;
  const gateShown = isGateShown(gate.status);
  return (
    <Box
      component="main"
      data-persistence={startup.persistenceReady ? "ready" : "pending"}
      data-gate={gate.status}
      data-messages={chat.loaded ? "loaded" : "pending"}
      sx={{ display: "flex", flexDirection: "column", height: "var(--avno-viewport-height, 100svh)", bgcolor: "background.default" }}
    >
      <Box component="header" sx={{ display: "flex", justifyContent: "center", py: 1.5 }}>
        <h1 style={{ margin: 0 }}>
          <img src="/images/avno-logo.svg" alt="Avno" width={181} height={51} />
        </h1>
      </Box>
      {gateShown ? (
        <Box sx={{ flex: 1, display: "flex", alignItems: "center", px: 2 }}>
          <ModelGateCard gate={gate} />
        </Box>
      ) : (
        <MessageList
          messages={shownList}
          switchers={viewPath.switchers}
          sessionKey={sessionUuid ?? ""}
          generating={turn.isGenerating}
          previews={{}}
          actions={actions}
          stickRequest={stickRequest}
        />
      )}
      {!gateShown && <Composer generating={turn.isGenerating} disabled={gate.status !== "ready"} onSend={handleSend} onStop={() => void turn.handleStopGeneration()} />}
      <Box aria-live="polite" role="status" data-testid="reply-announcement" sx={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}>
        {turn.announcement}
      </Box>
    </Box>
  );
}
