// The advanced system prompt: used as written, with "$date" for today's date.
import { Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle, TextField } from "@mui/material";
import { useEffect, useState } from "react";

interface Props {
  open: boolean;
  prompt: string;
  onClose(): void;
  onSave(text: string): void;
}

export function SystemPromptDialog({ open, prompt, onClose, onSave }: Props) {
  const [text, setText] = useState(prompt);
  useEffect(() => {
    if (open) setText(prompt);
  }, [open, prompt]);
  return (
    <Dialog open={open} onClose={onClose} aria-labelledby="system-prompt-title" fullWidth maxWidth="sm">
      <DialogTitle id="system-prompt-title">System Prompt</DialogTitle>
      <DialogContent>
        <DialogContentText color="text.primary">This prompt is used as-is. Use $date anywhere to insert the current date. Leave blank to use the default prompt.</DialogContentText>
        <TextField
          fullWidth
          multiline
          minRows={10}
          maxRows={18}
          margin="dense"
          label="Prompt text"
          slotProps={{ inputLabel: { sx: { color: "text.primary" } } }}
          placeholder="You are a concise assistant. Current date: $date"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </DialogContent>
      <DialogActions>
        <Button variant="text" onClick={() => onSave("")}>Use Default Prompt</Button>
        <Button variant="contained" onClick={() => onSave(text)}>Save</Button>
      </DialogActions>
    </Dialog>
  );
}
