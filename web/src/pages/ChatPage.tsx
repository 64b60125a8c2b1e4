import { Box } from "@mui/material";
import { useEffect } from "react";
import { useChatStartup } from "../chat/page/chat_startup";
import { log } from "../logging/log";
import { invoke } from "../shell/commands";
import "../styles/chat.css";

// The chat page: nothing is shown until the chat key is settled.
export default function ChatPage() {
  const startup = useChatStartup();
  useEffect(() => {
    invoke("system_info", {}).then(
      (info) => log.info("Running on", info.platform),
      (e: unknown) => log.error("Failed to read system information", e),
    );
  }, []);
  if (startup.loading) return null;
  return (
    <Box
      component="main"
      data-persistence={startup.persistenceReady ? "ready" : "pending"}
      sx={{ display: "flex", alignItems: "center", justifyContent: "center", minHeight: "100vh", bgcolor: "background.default" }}
    >
      <h1 style={{ margin: 0 }}>
        <img src="/images/avno-logo.svg" alt="Avno" width={181} height={51} />
      </h1>
    </Box>
  );
}
