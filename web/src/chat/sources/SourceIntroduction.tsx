// The first-run introduction: what packs and notes add, with a way into each.
import { Box, Button, Dialog, DialogContent, DialogTitle, Stack, Typography } from "@mui/material";

interface Props {
  open: boolean;
  onSetUpPacks(): void;
  onSetUpNotes(): void;
  onClose(): void;
}

function SetupCard({ title, text, onSetUp }: { title: string; text: string; onSetUp(): void }) {
  const id = `intro-${title.replace(/\s+/g, "-").toLowerCase()}`;
  return (
    <Box component="section" aria-labelledby={id} sx={{ flex: 1, border: 1, borderColor: "divider", borderRadius: 2, p: 2, display: "flex", flexDirection: "column", gap: 1 }}>
      <Typography id={id} variant="subtitle1" component="h3">{title}</Typography>
      <Typography variant="body2" sx={{ flex: 1 }}>{text}</Typography>
      <Button variant="contained" size="large" onClick={onSetUp} aria-label={`Set up ${title}`}>
        Set up
      </Button>
    </Box>
  );
}

export function SourceIntroduction({ open, onSetUpPacks, onSetUpNotes, onClose }: Props) {
  return (
    <Dialog open={open} onClose={onClose} fullWidth maxWidth="sm" aria-labelledby="source-intro-title" aria-describedby="source-intro-text">
      <DialogTitle id="source-intro-title">Give Avno more context</DialogTitle>
      <DialogContent>
        <Typography id="source-intro-text" variant="body2" sx={{ mb: 2 }}>
          Add a knowledge pack or your notes to help Avno answer accurately.
        </Typography>
        <Stack direction={{ xs: "column", sm: "row" }} spacing={1.5}>
          <SetupCard title="Avno Packs" text="Knowledge from Wikipedia to help Avno get factual questions right." onSetUp={onSetUpPacks} />
          <SetupCard title="Your Notes" text="Use a local Markdown notes folder to chat with your own knowledge base." onSetUp={onSetUpNotes} />
        </Stack>
        <Box sx={{ textAlign: "center", mt: 2 }}>
          <Button variant="text" color="inherit" onClick={onClose}>Not now</Button>
          <Typography variant="body2" color="text.primary" sx={{ mt: 0.5 }}>
            You can set up Avno Packs and Your Notes later from Settings.
          </Typography>
        </Box>
      </DialogContent>
    </Dialog>
  );
}
