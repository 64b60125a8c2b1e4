// One notes folder in the "Your Notes" dialog: its count, its switch, its progress, what it
// waits for, its errors and the one action that fits its state.
import { Box, Button, IconButton, LinearProgress, Stack, Switch, Tooltip, Typography } from "@mui/material";
import { DeleteIcon } from "../../look/chat_icons";
import { criticalTextStyle, readableMuted } from "../../look/scheme_text";
import type { ShownCollection } from "./notes_collections_controller";
import { activityText } from "./notes_texts";

const screenReaderOnly = { position: "absolute", width: "1px", height: "1px", overflow: "hidden", clip: "rect(0 0 0 0)", whiteSpace: "nowrap" } as const;

const updatedAtFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export function countLine(c: ShownCollection): string {
  if (c.activity === "starting" && c.indexedDocumentCount === 0) return "Preparing notes…";
  const count = `${c.indexedDocumentCount} ${c.indexedDocumentCount === 1 ? "note indexed" : "notes indexed"}`;
  return c.lastUpdatedAtMs === null ? count : `${count} · Updated at ${updatedAtFormat.format(new Date(c.lastUpdatedAtMs))}`;
}

// What the card shows, from the collection's status and activity.
export function cardState(c: ShownCollection) {
  const indexing = c.status === "indexing" || c.status === "updating";
  const starting = c.activity === "starting";
  const pendingUpdate = c.activity === "updateRequested" || c.activity === "updateScheduled";
  const failed = c.activity === "failed" || (!pendingUpdate && (c.status === "error" || c.status === "unavailable"));
  const updateNow = !indexing && !starting && !failed && pendingUpdate;
  const retry = !updateNow && !starting && !indexing && (failed || c.watcherError !== null) ? (failed ? "Try again" : "Refresh") : undefined;
  return { indexing, starting, failed, updateNow, retry };
}

interface Props {
  collection: ShownCollection;
  enabled: boolean;
  loading: boolean;
  showRemove: boolean;
  onEnabled(enabled: boolean): void;
  onRemove(): void;
  onIndex(): void;
}

export function NotesCollectionCard({ collection: c, enabled, loading, showRemove, onEnabled, onRemove, onIndex }: Props) {
  const { indexing, starting, failed, updateNow, retry } = cardState(c);
  const activity = activityText(c.activity);
  const progress = Math.round(c.indexingProgress ?? 0);
  const progressLabel = `Updating ${c.label}`;
  return (
    <Box component="li" sx={{ listStyle: "none", border: 1, borderColor: "divider", borderRadius: 2, p: 2 }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="subtitle1" component="h3" sx={{ overflowWrap: "anywhere" }}>
            {c.label}
          </Typography>
          <Typography variant="body2" sx={readableMuted}>
            {countLine(c)}
          </Typography>
        </Box>
        <Switch
          checked={enabled}
          disabled={loading}
          onChange={(e) => onEnabled(e.target.checked)}
          slotProps={{ input: { "aria-label": `Use ${c.label} for new messages` } }}
        />
        {showRemove && (
          <Tooltip title="Remove notes folder">
            <span>
              <IconButton aria-label={`Remove ${c.label}`} disabled={indexing || starting} onClick={onRemove}>
                <DeleteIcon />
              </IconButton>
            </span>
          </Tooltip>
        )}
      </Stack>
      {indexing && (
        <Stack direction="row" spacing={1} sx={{ alignItems: "center", mt: 1 }}>
          <LinearProgress variant="determinate" value={progress} aria-label={progressLabel} sx={{ flex: 1 }} />
          <Typography variant="body2" sx={readableMuted}>{`${progress}%`}</Typography>
        </Stack>
      )}
      {!indexing && starting && <LinearProgress aria-label={progressLabel} sx={{ mt: 1 }} />}
      {activity !== undefined && (
        <Typography
          variant="body2"
          role="status"
          sx={(theme) => ({ mt: 1, ...(updateNow || c.activity === "updateRequested" ? { color: "text.primary" } : readableMuted(theme)) })}
        >
          {activity}
        </Typography>
      )}
      {failed && c.lastError !== null && (
        <Typography variant="body2" sx={(theme) => ({ ...criticalTextStyle(theme), mt: 1, overflowWrap: "anywhere" })}>
          {c.lastError}
        </Typography>
      )}
      {failed && c.status === "unavailable" && c.lastError === null && (
        <Typography variant="body2" sx={(theme) => ({ ...criticalTextStyle(theme), mt: 1 })}>
          Folder unavailable
        </Typography>
      )}
      {c.watcherError !== null && (
        <Typography variant="body2" sx={(theme) => ({ ...readableMuted(theme), mt: 1, overflowWrap: "anywhere" })}>
          {c.watcherError}
        </Typography>
      )}
      {updateNow && (
        <Button size="small" variant="outlined" onClick={onIndex} sx={{ mt: 1 }}>
          {/* Named "Update <label> now" for screen readers, with the visible words in that name. */}
          <span>
            Update<Box component="span" sx={screenReaderOnly}>{` ${c.label}`}</Box>
            {" now"}
          </span>
        </Button>
      )}
      {retry !== undefined && (
        <Button size="small" variant="outlined" onClick={onIndex} sx={{ mt: 1 }}>
          {retry}
        </Button>
      )}
    </Box>
  );
}
