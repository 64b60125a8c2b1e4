// The frame script every page loads.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppFrame } from "./frame/AppFrame";
import { initRoutes } from "./frame/routes";
import { setupLocalisation } from "./i18n/setup";
import "./shell/events";
import "./styles/global.css";

const root = document.getElementById("root");
if (root) {
  initRoutes();
  // Before the first render, so that no component asks for texts before the library knows its
  // instance; the frame reports a failure.
  setupLocalisation().catch(() => undefined);
  createRoot(root).render(
    <StrictMode>
      <AppFrame />
    </StrictMode>,
  );
}
