import { Box } from "@mui/material";
import { useEffect } from "react";
import { log } from "../logging/log";
import { invoke } from "../shell/commands";
import "../styles/chat.css";

// The chat page's place in the frame. Its one native call shows that the page reaches the
// program; the chat screens replace it.
export default function ChatPage() {
  useEffect(() => {
    invoke("system_info", {}).then(
      (info) => log.info("Running on", info.platform),
      (e: unknown) => log.error("Failed to read system information", e),
    );
  }, []);
  return (
    <Box
      component="main"
      sx={{ display: "flex", alignItems: "center", justifyContent: "center", minHeight: "100vh", bgcolor: "background.default" }}
    >
      <h1 style={{ margin: 0 }}>
        <img src="/images/avno-logo.svg" alt="Avno" width={181} height={51} />
      </h1>
    </Box>
  );
}
