// The frame script every page loads.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppFrame } from "./frame/AppFrame";
import { initRoutes } from "./frame/routes";
import "./shell/events";
import "./styles/global.css";

const root = document.getElementById("root");
if (root) {
  initRoutes();
  createRoot(root).render(
    <StrictMode>
      <AppFrame />
    </StrictMode>,
  );
}
