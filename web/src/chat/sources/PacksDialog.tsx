// "Avno Packs": the catalogue with one card per pack, its download, update, cancel and switch.
// The back button and dismissing both lead back to where the dialog was opened from.
import { Box, Button, Dialog, DialogContent, DialogTitle, IconButton, LinearProgress, Stack, Switch, Typography, useMediaQuery, useTheme } from "@mui/material";
import { useEffect, useRef, type FocusEvent } from "react";
import { CollapseIcon } from "../../look/chat_icons";
import { criticalTextStyle } from "../../look/scheme_text";
import { formatPackSize } from "./pack_texts";
import type { Pack } from "./packs";
import { sourcesController } from "./sources_controller";
import { isInstalled } from "./sources_readiness";
import { useSources } from "./use_sources";

interface Props {
  open: boolean;
  backLabel: "Back to setup" | "Back to settings";
  onBack(): void;
  onOpenDetails(pack: Pack): void;
}

// The button that started or cancelled a download goes away with it: focus that was lost with
// it goes to the control in its place (Cancel, then the switch or the button again, once
// enabled), until the user moves the focus out of the card. Focus that fell to the page may meanwhile have been
// taken by the dialog itself (its focus trap), so it counts as lost while it is on the card or on
// anything around it, rather than on a control.
function useFocusFollowsDownload(downloading: boolean, status: Pack["status"], loading: boolean) {
  const card = useRef<HTMLElement>(null);
  const following = useRef(false);
  useEffect(() => {
    const active = document.activeElement;
    const lost = active === null || (card.current !== null && active.contains(card.current));
    if (!following.current || !lost) return;
    const find = (selector: string) => card.current?.querySelector<HTMLElement>(selector);
    (downloading ? find("[data-download-cancel]") : (find("[data-download-next] input") ?? find("[data-download-next]")))?.focus();
  }, [downloading, status, loading]);
  return {
    card,
    start: () => (following.current = true),
    onBlur: (e: FocusEvent<HTMLElement>) => {
      if (e.relatedTarget && !e.currentTarget.contains(e.relatedTarget)) following.current = false;
    },
  };
}

function PackCard({ pack, onOpenDetails }: { pack: Pack; onOpenDetails(pack: Pack): void }) {
  const { packs } = useSources();
  const catalogue = sourcesController.packs;
  const percent = packs.percents[pack.stableId];
  const downloading = percent !== undefined;
  const error = packs.errors[pack.stableId];
  const installed = isInstalled(pack);
  const switchLabel = `Use ${pack.label} for new messages`;
  const titleId = `pack-${pack.stableId}-title`;
  const focus = useFocusFollowsDownload(downloading, pack.status, packs.loading);
  const download = () => {
    focus.start();
    void catalogue.download(pack.stableId);
  };
  // A download followed since a reload was not started here: the focus follows from its Cancel.
  const cancel = () => {
    focus.start();
    void catalogue.cancel(pack.stableId);
  };
  return (
    <Box
      component="li"
      ref={focus.card}
      onBlur={focus.onBlur}
      aria-labelledby={titleId}
      data-pack={pack.stableId}
      sx={{ listStyle: "none", border: 1, borderColor: "divider", borderRadius: 2, p: 2 }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography id={titleId} variant="subtitle1" component="h3">{pack.label}</Typography>
          <Typography variant="body2" color="text.primary">
            {formatPackSize(pack.downloadSizeBytes)}
            {" · "}
            <Typography
              component="button"
              variant="body2"
              onClick={() => onOpenDetails(pack)}
              sx={{ border: 0, background: "none", p: 0, color: "primary.main", cursor: "pointer", textDecoration: "underline", font: "inherit" }}
            >
              {pack.attribution.licenseLabel || "Details"}
            </Typography>
          </Typography>
        </Box>
        {/* An installed pack keeps answering while its update downloads, so its switch stays. */}
        {installed && (
          <Switch
            data-download-next
            checked={sourcesController.isPackEnabled(pack.stableId)}
            disabled={packs.loading}
            onChange={(e) => sourcesController.setPackEnabled(pack.stableId, e.target.checked)}
            slotProps={{ input: { "aria-label": switchLabel } }}
          />
        )}
        {pack.status === "download" && !downloading && (
          <Button variant="contained" data-download-next disabled={packs.loading} onClick={download}>
            Download
          </Button>
        )}
      </Box>
      {downloading && (
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, mt: 1 }}>
          <LinearProgress
            variant="determinate"
            value={Math.min(100, Math.max(0, percent))}
            aria-label={`${pack.label} download`}
            sx={{ flex: 1, height: 6, borderRadius: 3 }}
          />
          <Button size="small" variant="text" color="inherit" data-download-cancel onClick={cancel} aria-label={`Cancel ${pack.label} download`}>
            Cancel
          </Button>
        </Box>
      )}
      {installed && pack.status === "updateAvailable" && !downloading && (
        <Button sx={{ mt: 1 }} variant="outlined" data-download-next disabled={packs.loading} onClick={download}>
          Update
        </Button>
      )}
      {error && (
        <Typography variant="body2" role="alert" sx={(theme) => ({ mt: 1, ...criticalTextStyle(theme) })}>
          {error}
        </Typography>
      )}
    </Box>
  );
}

export function PacksDialog({ open, backLabel, onBack, onOpenDetails }: Props) {
  const theme = useTheme();
  const small = useMediaQuery(theme.breakpoints.down("md"));
  const { packs } = useSources();
  // The switches settle once the catalogue has loaded; a failed load shows its error instead.
  const loading = packs.loading || (!packs.loaded && !packs.error);
  return (
    <Dialog open={open} onClose={onBack} fullScreen={small} fullWidth maxWidth="sm" aria-labelledby="packs-title" aria-describedby="packs-text">
      <DialogTitle id="packs-heading" sx={{ display: "flex", alignItems: "center", gap: 1, pl: 1 }}>
        <IconButton aria-label={backLabel} onClick={onBack}>
          <CollapseIcon />
        </IconButton>
        {/* The dialog is named by its title alone, not by the back button beside it (the
            heading takes an id of its own, else it would take the dialog's label id). */}
        <span id="packs-title">Avno Packs</span>
      </DialogTitle>
      <DialogContent>
        <Typography id="packs-text" variant="body2" sx={{ mb: 2 }}>
          Choose packs to use for your next messages in any chat.
        </Typography>
        {packs.error && (
          <Box sx={{ display: "flex", alignItems: "center", gap: 1, mb: 2 }}>
            <Typography variant="body2" role="alert" sx={(t) => ({ flex: 1, ...criticalTextStyle(t) })}>
              {packs.error}
            </Typography>
            <Button size="small" variant="outlined" onClick={() => void sourcesController.packs.refresh()}>
              Retry
            </Button>
          </Box>
        )}
        {loading && <LinearProgress aria-label="Loading Avno Packs" sx={{ mb: 2 }} />}
        <Stack component="ul" spacing={1.5} sx={{ p: 0, m: 0 }}>
          {packs.packs.map((p) => (
            <PackCard key={p.stableId} pack={p} onOpenDetails={onOpenDetails} />
          ))}
        </Stack>
      </DialogContent>
    </Dialog>
  );
}
