// The composer's microphone: "Dictate message" while idle, "Finish voice input" while the
// microphone records, a spinner otherwise. Pressing it leaves the focus in the text field.
import { Box, CircularProgress, IconButton, Tooltip } from "@mui/material";
import { useId } from "react";
import type { DictationView } from "./dictation_controller";
import { voiceTexts } from "./voice_texts";
import { visuallyHidden } from "../../look/visually_hidden";

interface Props {
  view: DictationView | undefined;
  // Why dictation cannot start now (also the tooltip), or none.
  blockingReason: string | undefined;
  // Other reasons the button is off: a composition, a reply, a model being prepared ...
  disabled: boolean;
  // Said for a button that `disabled` turned off (tooltip and description), when known.
  disabledReason?: string | undefined;
  onStart(): void;
  onFinish(): void;
}

const sendColour = "#E66A28";
// Read by assistive technology, not shown.
const keepFocus = (e: React.MouseEvent) => e.preventDefault();

function MicrophoneIcon() {
  return (
    <svg aria-hidden="true" width="20" height="20" viewBox="0 0 24 24" fill="currentColor">
      <path d="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.92V21h2v-3.08A7 7 0 0 0 19 11z" />
    </svg>
  );
}

export function MicrophoneButton({ view, blockingReason, disabled, disabledReason, onStart, onFinish }: Props) {
  const reasonId = useId();
  const square = { width: 44, height: 44, flexShrink: 0 };
  if (view && (view.phase === "listening" || view.phase === "countdown")) {
    return (
      <IconButton
        aria-label={voiceTexts.finish}
        onMouseDown={keepFocus}
        onClick={onFinish}
        sx={{ ...square, bgcolor: sendColour, color: "#fff", "&:hover": { bgcolor: "#c9561a" } }}
      >
        <svg aria-hidden="true" width="18" height="18" viewBox="0 0 24 24" fill="currentColor">
          <path d="M9 16.2 4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z" />
        </svg>
      </IconButton>
    );
  }
  if (view) {
    return (
      <Box sx={{ ...square, display: "flex", alignItems: "center", justifyContent: "center" }} data-testid="voice-busy">
        <CircularProgress size={20} aria-hidden="true" />
      </Box>
    );
  }
  const off = disabled || blockingReason !== undefined;
  const reason = blockingReason ?? (disabled ? disabledReason : undefined);
  return (
    <Tooltip title={reason ?? voiceTexts.dictate}>
      {/* A disabled button gets no pointer events: the tooltip sits on its wrapper. */}
      <span>
        <IconButton
          aria-label={voiceTexts.dictate}
          aria-describedby={reason ? reasonId : undefined}
          disabled={off}
          onMouseDown={keepFocus}
          onClick={onStart}
          sx={square}
        >
          <MicrophoneIcon />
        </IconButton>
        {reason && (
          <Box component="span" id={reasonId} sx={visuallyHidden}>
            {reason}
          </Box>
        )}
      </span>
    </Tooltip>
  );
}
