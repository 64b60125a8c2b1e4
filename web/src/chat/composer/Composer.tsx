// The message field with its send and stop button; Enter sends, Shift+Enter breaks the line.
import { Box, Button, TextField } from "@mui/material";
import { forwardRef, useState } from "react";

interface Props {
  generating: boolean;
  disabled: boolean;
  onSend(text: string): Promise<boolean>;
  onStop(): void;
}

export const Composer = forwardRef<HTMLTextAreaElement, Props>(function Composer({ generating, disabled, onSend, onStop }, ref) {
  const [text, setText] = useState("");
  const send = async () => {
    if (!text.trim() || disabled) return;
    const sent = text;
    setText("");
    if (!(await onSend(sent))) setText(sent);
  };
  return (
    <Box component="form" onSubmit={(e) => { e.preventDefault(); void send(); }} sx={{ display: "flex", gap: 1, alignItems: "flex-end", maxWidth: 900, width: "100%", mx: "auto", p: 2 }}>
      <TextField
        inputRef={ref}
        label="Message"
        sx={{ "& .MuiInputLabel-root:not(.Mui-focused)": { color: "text.primary" } }}
        multiline
        maxRows={8}
        fullWidth
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            if (!generating) void send();
          }
        }}
      />
      {generating ? (
        <Button variant="contained" type="button" onClick={onStop}>Stop</Button>
      ) : (
        <Button variant="contained" type="submit" disabled={disabled || !text.trim()}>Send</Button>
      )}
    </Box>
  );
});
