import { Backdrop, CircularProgress } from "@mui/material";
import { useTranslation } from "react-i18next";

export function LoadingOverlay() {
  const { t } = useTranslation();
  return (
    <Backdrop
      open
      role="status"
      aria-busy="true"
      aria-label={t("loading")}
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
