// The "Rename chat" dialog: one field of at most 40 characters.
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, TextField } from "@mui/material";
import { useEffect, useState } from "react";

interface Props {
  open: boolean;
  initialTitle: string;
  onCancel(): void;
  onConfirm(title: string): void;
}

export function RenameDialog({ open, initialTitle, onCancel, onConfirm }: Props) {
  const [title, setTitle] = useState(initialTitle);
  useEffect(() => {
    if (open) setTitle(initialTitle);
  }, [open, initialTitle]);
  const blank = !title.trim();
  return (
    <Dialog open={open} onClose={onCancel} aria-labelledby="rename-title" fullWidth maxWidth="xs">
      <DialogTitle id="rename-title">Rename chat</DialogTitle>
      <DialogContent>
        <TextField
          autoFocus
          fullWidth
          margin="dense"
          label="Chat name"
          value={title}
          slotProps={{ htmlInput: { maxLength: 40 } }}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing && !blank) {
              e.preventDefault();
              onConfirm(title);
            }
          }}
        />
      </DialogContent>
      <DialogActions>
        <Button variant="text" onClick={onCancel}>Cancel</Button>
        <Button variant="contained" disabled={blank} onClick={() => onConfirm(title)}>Rename</Button>
      </DialogActions>
    </Dialog>
  );
}
