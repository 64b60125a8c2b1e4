// The small notification pill at the foot of the screen; it closes by itself after a while,
// when its close button is used, or when the pill itself is clicked.
import { Box, IconButton, Paper, Typography, useMediaQuery, useTheme } from "@mui/material";
import { useEffect } from "react";
import { languageAttributes, shownText } from "../../i18n/shown_text";
import { CloseIcon } from "../../look/chat_icons";

export interface ChatNotificationAttributes {
  title: string;
  color?: "critical";
  autoHideDuration?: number;
}

interface Props {
  attributes?: ChatNotificationAttributes;
  open: boolean;
  // Raised for every notification shown, so that the same text shown twice restarts its timer.
  serial: number;
  onClose(): void;
}

export function ChatNotification({ attributes, open, serial, onClose }: Props) {
  const theme = useTheme();
  const small = useMediaQuery(theme.breakpoints.down("md"));
  const duration = attributes?.autoHideDuration;
  useEffect(() => {
    if (!open || duration === undefined) return;
    const timer = setTimeout(onClose, duration);
    return () => clearTimeout(timer);
  }, [open, duration, serial, onClose]);
  if (!open || !attributes) return null;
  const close = shownText("close");
  return (
    <Box role="status" sx={{ position: "fixed", zIndex: theme.zIndex.snackbar, bottom: small ? 96 : 24, ...(small ? { left: 16 } : { right: 24 }) }}>
      <Paper
        elevation={6}
        data-testid="chat-notification"
        onClick={onClose}
        sx={{ display: "flex", alignItems: "center", gap: 1, pl: 2, pr: 0.5, py: 0.5, borderRadius: 999, cursor: "pointer", bgcolor: "background.paper", color: "text.primary", border: 2, borderColor: attributes.color === "critical" ? "critical.main" : "transparent" }}
      >
        <Typography variant="body2">{attributes.title}</Typography>
        <IconButton
          size="small"
          aria-label={close.text}
          {...languageAttributes(close)}
          color="inherit"
          onClick={(e) => {
            e.stopPropagation();
            onClose();
          }}
        >
          <CloseIcon fontSize="small" />
        </IconButton>
      </Paper>
    </Box>
  );
}
