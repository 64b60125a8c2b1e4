// The message field with its send and stop button; Enter sends, Shift+Enter breaks the line.
// While a sent message is being edited, a banner above the field names it.
import { Box, Button, IconButton, LinearProgress, Paper, TextField, Tooltip, Typography } from "@mui/material";
import { hasLongUnbrokenRun } from "./long_line";
import { ImageOutlineIcon } from "../../look/ImageOutlineIcon";
import { memo, useCallback, useRef, type ReactNode } from "react";
import { useStore } from "../frame/store";
import type { ComposerApi, ComposerView } from "./composer_api";
import { visuallyHidden } from "../../look/visually_hidden";

interface Props {
  api: ComposerApi;
  generating: boolean;
  // Sending is refused (the gate is not ready, a message is being prepared ...).
  disabled: boolean;
  placeholder?: string;
  editingText?: string;
  onCancelEdit(): void;
  onSend(text: string): Promise<boolean>;
  onStop(): void;
  attachments?: ReactNode;
  // Whether there is something to send besides the text (pending images).
  hasImages?: boolean;
  // "Add photos", shown only while images may be attached, and why it is off when it is.
  onAddPhotos?: () => void;
  addPhotosOff?: string | undefined;
  // A model download or load reporting progress: its percent, or none while it is unknown.
  progress?: { percent?: number };
  // The features' parts: above the card, inside it above the input row, and in the input row.
  strips?: ReactNode;
  lines?: ReactNode;
  controls?: ReactNode;
}

const accent = "#E66A28";
const addPhotosReasonId = "add-photos-off";

const selectText = (d: { text: string }) => d.text;
const selectBlocked = (blocks: ReadonlySet<string>) => blocks.size > 0;

interface FieldProps {
  api: ComposerApi;
  placeholder: string;
  shown: string;
  view: ComposerView | undefined;
  onEnter(): void;
}

// The growing field measures its text on every drawing, which makes the browser lay out the
// page at once: it is drawn again only when what it shows changes, not when the buttons beside
// it do (a reply ending, say).
const MessageField = memo(function MessageField({ api, placeholder, shown, view, onEnter }: FieldProps) {
  const bindField = useCallback((el: HTMLTextAreaElement | null) => api.bindField(el), [api]);
  // A very long run without blanks makes the growing field's layout slow: it keeps a fixed height.
  const longLine = hasLongUnbrokenRun(shown);
  return (
    <TextField
      inputRef={bindField}
      placeholder={placeholder}
      variant="standard"
      multiline
      fullWidth
      value={shown}
      onChange={(e) => api.typed(e.target.value)}
      onCompositionStart={() => api.setComposing(true)}
      onCompositionEnd={() => api.setComposing(false)}
      onKeyDown={(e) => {
        if (view) {
          if (e.key === "Escape") view.onEscape?.();
          return;
        }
        if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing && e.keyCode !== 229) {
          e.preventDefault();
          // During a reply the send explains why it waits.
          onEnter();
        }
      }}
      slotProps={{ htmlInput: { "aria-label": "Message", readOnly: view !== undefined } }}
      data-long-line={longLine ? "fixed" : undefined}
      sx={{
        "& .MuiInputBase-root": { fontSize: 15, lineHeight: 1.7, py: 0.75 },
        "& textarea": longLine
          ? { height: "8.5em !important", maxHeight: "8.5em", overflowY: "auto !important", fontKerning: "none", fontVariantLigatures: "none" }
          : { maxHeight: "8.5em", overflowY: "auto !important" },
        "& .MuiInput-underline:before, & .MuiInput-underline:after": { display: "none" },
      }}
    />
  );
});

export function Composer({ api, generating, disabled, placeholder = "Ask Avno", editingText, onCancelEdit, onSend, onStop, attachments, hasImages = false, onAddPhotos, addPhotosOff, progress, strips, lines, controls }: Props) {
  const text = useStore(api.draft, selectText);
  const view = useStore(api.view);
  const blocked = useStore(api.sendBlocks, selectBlocked);
  const blank = !text.trim() && !hasImages;
  // The send empties the field once it goes ahead; whatever is typed meanwhile stays.
  const send = async () => {
    if (blank || disabled || blocked || view) return;
    const sent = text;
    if (!(await onSend(sent))) api.restoreUnsent(sent);
  };
  const sendRef = useRef(send);
  sendRef.current = send;
  const sendOnEnter = useCallback(() => void sendRef.current(), []);
  const sendDisabled = generating ? false : disabled || blank || blocked || view !== undefined;
  const shown = view ? view.text : text;
  return (
    <Box
      component="form"
      aria-label="Composer"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
      // Escape ends an edit as it closes a dialog: the edited message stays as it was. During a
      // dictation the field's own Escape ends the dictation first.
      onKeyDown={(e) => {
        if (e.key !== "Escape" || e.nativeEvent.isComposing || editingText === undefined || view) return;
        if (!e.currentTarget.contains(e.target as Node)) return;
        onCancelEdit();
      }}
      sx={{ maxWidth: 900, width: "100%", mx: "auto", px: 2, pb: 2 }}
    >
      {strips}
      {attachments}
      {/* The card's edge shows that the field has the focus, as the theme's ring does for controls. */}
      <Paper variant="outlined" sx={{ position: "relative", overflow: "hidden", borderRadius: "20px", px: 1.5, py: 1, bgcolor: "background.paper", "&:has(textarea:focus)": { borderColor: "stroke.base" } }}>
        {progress && (
          <LinearProgress
            aria-label="Model progress"
            variant={progress.percent === undefined ? "indeterminate" : "determinate"}
            value={progress.percent}
            sx={{ position: "absolute", top: 0, left: 0, right: 0, height: 3 }}
          />
        )}
        {editingText !== undefined && (
          <Box sx={{ display: "flex", alignItems: "center", gap: 1, pb: 0.5 }} data-testid="editing-banner">
            <Typography variant="caption" color="text.primary" sx={{ flexShrink: 0 }}>Editing:</Typography>
            <Typography variant="caption" noWrap sx={{ flex: 1, minWidth: 0 }}>{editingText}</Typography>
            <Button size="small" variant="text" color="inherit" onClick={onCancelEdit}>Cancel edit</Button>
          </Box>
        )}
        {lines}
        <Box sx={{ display: "flex", alignItems: "flex-end", gap: 1 }}>
          {onAddPhotos && (
            <Tooltip title={addPhotosOff ?? ""}>
              {/* A disabled button gets no pointer events: the tooltip sits on its wrapper. */}
              <Box component="span" sx={{ flexShrink: 0 }}>
                <IconButton
                  aria-label="Add photos"
                  aria-describedby={addPhotosOff ? addPhotosReasonId : undefined}
                  onClick={onAddPhotos}
                  disabled={addPhotosOff !== undefined || view !== undefined}
                  sx={{ width: 44, height: 44 }}
                >
                  <ImageOutlineIcon />
                </IconButton>
                {addPhotosOff && (
                  <Box component="span" id={addPhotosReasonId} sx={visuallyHidden}>
                    {addPhotosOff}
                  </Box>
                )}
              </Box>
            </Tooltip>
          )}
          <MessageField api={api} placeholder={placeholder} shown={shown} view={view} onEnter={sendOnEnter} />
          {controls}
          <IconButton
            type={generating ? "button" : "submit"}
            aria-label={generating ? "Stop" : "Send message"}
            disabled={sendDisabled}
            onClick={generating ? onStop : undefined}
            sx={{ width: 44, height: 44, flexShrink: 0, bgcolor: accent, color: "#fff", "&:hover": { bgcolor: "#c9561a" }, "&.Mui-disabled": { bgcolor: accent, opacity: 0.45, color: "#fff" } }}
          >
            <svg aria-hidden="true" width="20" height="20" viewBox="0 0 24 24" fill="currentColor">
              {generating ? <rect x="6" y="6" width="12" height="12" rx="2" /> : <path d="M12 4l7 7-1.4 1.4L13 7.8V20h-2V7.8l-4.6 4.6L5 11z" />}
            </svg>
          </IconButton>
        </Box>
      </Paper>
    </Box>
  );
}
