import { Backdrop, CircularProgress } from "@mui/material";
import { languageAttributes, useShownText } from "../i18n/shown_text";

export function LoadingOverlay() {
  const label = useShownText()("loading");
  return (
    <Backdrop
      open
      role="status"
      aria-busy="true"
      aria-label={label.text}
      {...languageAttributes(label)}
      sx={(theme) => ({
        zIndex: theme.zIndex.tooltip + 1,
        backgroundColor: theme.vars?.palette.backdrop.muted,
        backdropFilter: "blur(30px) opacity(95%)",
      })}
    >
      <CircularProgress size={32} color="accent" />
    </Backdrop>
  );
}
