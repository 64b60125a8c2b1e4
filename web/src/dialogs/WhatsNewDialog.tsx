import { Button, Dialog, DialogContent, DialogTitle, Stack, Typography } from "@mui/material";
import { useId } from "react";
import type { WhatsNewEntry } from "./whats_new";

export function WhatsNewDialog({ open, entries, onClose }: { open: boolean; entries: WhatsNewEntry[]; onClose: () => void }) {
  const titleId = useId();
  return (
    <Dialog open={open} onClose={onClose} maxWidth="xs" fullWidth aria-labelledby={titleId}>
      <DialogTitle id={titleId}>What's new</DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          {entries.map((entry) => (
            <Stack key={entry.title} spacing={1}>
              <Typography variant="h6" component="h3">
                {entry.title}
              </Typography>
              <Typography sx={{ color: "text.muted" }}>{entry.description}</Typography>
            </Stack>
          ))}
          <Button variant="contained" fullWidth onClick={onClose}>
            Continue
          </Button>
        </Stack>
      </DialogContent>
    </Dialog>
  );
}
