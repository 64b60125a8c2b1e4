// Where a pack's knowledge comes from: its credit, the changes made to it, and its source and
// licence.
import { Button, Dialog, DialogContent, DialogTitle, Divider, IconButton, Stack, Typography } from "@mui/material";
import { useBaseContext } from "../../frame/base_context";
import { CloseIcon } from "../../look/chat_icons";
import { openExternalUrl } from "../frame/frame_actions";
import { safeUrl } from "../messages/message_text";
import type { Pack } from "./packs";

function ExternalButton({ url, children }: { url: string; children: string }) {
  const safe = safeUrl(url);
  const { showMiniDialog } = useBaseContext();
  const dialog = (title: string, message: string) => showMiniDialog({ title, message, continue: {}, cancel: false });
  return (
    <Button variant="text" disabled={!safe} onClick={() => safe && void openExternalUrl(safe, dialog)} sx={{ px: 1 }}>
      {children}
    </Button>
  );
}

export function PackDetailsDialog({ pack, onClose }: { pack?: Pack; onClose(): void }) {
  return (
    <Dialog open={pack !== undefined} onClose={onClose} fullWidth maxWidth="xs" aria-labelledby="pack-details-title">
      <DialogTitle id="pack-details-heading" sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", pr: 1 }}>
        <span id="pack-details-title">{pack?.label}</span>
        <IconButton aria-label="Close pack details" onClick={onClose}>
          <CloseIcon />
        </IconButton>
      </DialogTitle>
      {pack && (
        <DialogContent>
          <Stack spacing={1}>
            <Typography variant="body2">{`From ${pack.attribution.credit}`}</Typography>
            {pack.attribution.modificationNotice && <Typography variant="body2">{pack.attribution.modificationNotice}</Typography>}
            <Stack direction="row" spacing={1} sx={{ ml: -1 }}>
              <ExternalButton url={pack.attribution.publicPackUrl}>Source ↗</ExternalButton>
              <ExternalButton url={pack.attribution.licenseUrl}>License ↗</ExternalButton>
            </Stack>
            <Divider />
            <Typography variant="body2" color="text.primary">
              Wikimedia and Avno are not affiliated. Wikimedia project names identify the source material only.
            </Typography>
          </Stack>
        </DialogContent>
      )}
    </Dialog>
  );
}
