// The "Your Notes" dialog: the user's notes folders, whether each is used for new messages,
// their indexing, and adding or removing a folder.
import { Box, Button, Dialog, DialogContent, DialogTitle, LinearProgress, Stack, Typography, useMediaQuery, useTheme } from "@mui/material";
import { CollapseIcon } from "../../look/chat_icons";
import { criticalTextStyle, readableMuted } from "../../look/scheme_text";
import type { NotesSnapshot } from "./notes_collections_controller";
import { NotesCollectionCard } from "./NotesCollectionCard";

interface Props {
  open: boolean;
  // Opened from the source introduction: "Back to setup" and no remove buttons.
  setup: boolean;
  notes: NotesSnapshot;
  isEnabled(id: string): boolean;
  onEnabled(id: string, enabled: boolean): void;
  onBack(): void;
  onRetry(): void;
  onAddFolder(): void;
  onRemove(id: string, label: string): void;
  onIndex(id: string): void;
}

export function NotesDialog(props: Props) {
  const { notes } = props;
  const theme = useTheme();
  const small = useMediaQuery(theme.breakpoints.down("md"));
  return (
    <Dialog
      open={props.open}
      onClose={props.onBack}
      aria-labelledby="notes-title"
      aria-describedby="notes-description"
      fullScreen={small}
      fullWidth
      slotProps={{ paper: { sx: { maxWidth: small ? undefined : 720 } } }}
    >
      <Box sx={{ px: 1, pt: 1 }}>
        <Button startIcon={<CollapseIcon />} onClick={props.onBack} color="inherit">
          {props.setup ? "Back to setup" : "Back to settings"}
        </Button>
      </Box>
      <DialogTitle id="notes-title" component="h2" sx={{ pt: 0.5 }}>
        Your Notes
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Typography id="notes-description">Choose notes to use for your next messages in any chat.</Typography>
          {notes.error !== undefined && (
            <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
              <Typography role="alert" variant="body2" sx={(t) => ({ ...criticalTextStyle(t), flex: 1 })}>
                {notes.error}
              </Typography>
              <Button size="small" variant="text" onClick={props.onRetry}>
                Retry
              </Button>
            </Stack>
          )}
          {notes.loading && <LinearProgress aria-label="Loading Your Notes" />}
          {notes.collections.length > 0 && (
            <Stack component="ul" spacing={1.5} sx={{ p: 0, m: 0 }}>
              {notes.collections.map((c) => (
                <NotesCollectionCard
                  key={c.id}
                  collection={c}
                  enabled={props.isEnabled(c.id)}
                  loading={notes.loading}
                  showRemove={!props.setup}
                  onEnabled={(enabled) => props.onEnabled(c.id, enabled)}
                  onRemove={() => props.onRemove(c.id, c.label)}
                  onIndex={() => props.onIndex(c.id)}
                />
              ))}
            </Stack>
          )}
          <Box>
            <Button variant="outlined" onClick={props.onAddFolder} disabled={notes.loading}>
              Add notes folder
            </Button>
          </Box>
          <Typography variant="body2" sx={readableMuted}>
            Avno reads and indexes markdown files in the selected folder. Source files are never modified.
          </Typography>
        </Stack>
      </DialogContent>
    </Dialog>
  );
}
