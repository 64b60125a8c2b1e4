// The chat view's header: the menu button when the drawer is hidden, and the logo that reloads
// the page. A wide chat view lets the transparent header overlay the list.
import { Box, IconButton, useTheme } from "@mui/material";
import { MenuIcon } from "../../look/chat_icons";
import { wideChatView } from "./chat_view_width";
import { useIsDark } from "./dark_detection";

export function ChatHeader({ onOpenMenu, onReload }: { onOpenMenu?: () => void; onReload: () => void }) {
  const theme = useTheme();
  // The logo is drawn light; on a light background it is inverted.
  const dark = useIsDark();
  return (
    <Box
      component="header"
      sx={{
        height: 64,
        flexShrink: 0,
        display: "flex",
        alignItems: "center",
        gap: 1,
        px: 1.5,
        [wideChatView(theme)]: { position: "absolute", top: 0, left: 0, right: 0, zIndex: 1 },
      }}
    >
      {onOpenMenu && (
        <IconButton aria-label="Open menu" onClick={onOpenMenu}>
          <MenuIcon />
        </IconButton>
      )}
      <h1 style={{ margin: 0, display: "flex" }}>
        <Box component="button" type="button" onClick={onReload} sx={{ border: 0, background: "none", p: 0.5, cursor: "pointer", display: "flex", borderRadius: 1 }}>
          <img src="/images/avno-logo.svg" alt="avno" height={16} data-inverted={dark ? undefined : "true"} style={{ height: 16, width: "auto", filter: dark ? undefined : "invert(1)" }} />
        </Box>
      </h1>
    </Box>
  );
}
