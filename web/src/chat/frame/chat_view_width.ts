// The chat view is a size container, so that its own width (the window less the drawer) and not
// the window's decides the wide layout, where the header overlays the list.
import type { Theme } from "@mui/material";

export const chatViewContainer = "chatview";

export const wideChatView = (theme: Theme) => `@container ${chatViewContainer} (min-width: ${theme.breakpoints.values.lg}px)`;
