import { Box } from "@mui/material";
import { useEffect, useState } from "react";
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
  useEffect(() => {
    invoke("system_info", {}).then(
      (info) => log.info("Running on", info.platform),
      (e: unknown) => log.error("Failed to read system information", e),
    );
  }, []);
  if (!shown) return null;
  return (
    <Box
      component="main"
      data-persistence={startup.persistenceReady ? "ready" : "pending"}
      data-gate={gate.status}
      sx={{ display: "flex", flexDirection: "column", gap: 3, alignItems: "center", justifyContent: "center", minHeight: "100vh", bgcolor: "background.default", px: 2 }}
    >
      <h1 style={{ margin: 0 }}>
        <img src="/images/avno-logo.svg" alt="Avno" width={181} height={51} />
      </h1>
      {isGateShown(gate.status) && <ModelGateCard gate={gate} />}
    </Box>
  );
}
