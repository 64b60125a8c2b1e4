import { Box } from "@mui/material";
import { useEffect, useMemo, useState } from "react";
import { useBaseContext } from "../frame/base_context";
import type { MessageActions } from "../chat/messages/MessageBubble";
import { MessageList } from "../chat/messages/MessageList";
import { navigateToSession, sessionFromAddress } from "../chat/page/session_address";
import { useChatMessages } from "../chat/page/use_chat_messages";
import { chatStore } from "../chat/store";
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
  const { showMiniDialog } = useBaseContext();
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
      onPrevBranch: (switcher) => chat.switchBranch(switcher, -1),
      onNextBranch: (switcher) => chat.switchBranch(switcher, 1),
    }),
    [chat, showMiniDialog],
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
          messages={chat.shown}
          switchers={chat.resolved.switchers}
          sessionKey={sessionUuid ?? ""}
          generating={false}
          previews={{}}
          actions={actions}
          stickRequest={0}
        />
      )}
    </Box>
  );
}
