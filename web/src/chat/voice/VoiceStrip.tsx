// Shown above the composer while a dictation runs: discard, the status (a live region), the
// level bars while listening and the progress while preparing. The error line, when set, stands
// above everything as an alert, also after the dictation ended.
import { Box, Button, LinearProgress, Typography } from "@mui/material";
import { criticalTextStyle } from "../../look/scheme_text";
import type { DictationView } from "./dictation_controller";
import { voiceTexts } from "./voice_texts";

interface Props {
  view: DictationView | undefined;
  error: string | undefined;
  onDiscard(): void;
}

function LevelBars({ levels }: { levels: number[] }) {
  return (
    <Box aria-hidden="true" data-testid="voice-levels" sx={{ display: "flex", alignItems: "center", gap: "2px", height: 28 }}>
      {levels.map((level, i) => (
        <Box
          key={i}
          sx={{ width: 3, height: Math.max(3, 28 * Math.sqrt(Math.max(0, level))), borderRadius: 1, bgcolor: "accent.main" }}
        />
      ))}
    </Box>
  );
}

export function VoiceStrip({ view, error, onDiscard }: Props) {
  if (!view && !error) return null;
  const listening = view?.phase === "listening" || view?.phase === "countdown";
  const percent = view?.percent;
  return (
    <Box data-testid="voice-strip" sx={{ mb: 1, display: "flex", flexDirection: "column", gap: 0.5 }}>
      {error && (
        <Typography role="alert" variant="body2" sx={(theme) => ({ ...criticalTextStyle(theme), px: 1 })}>
          {error}
        </Typography>
      )}
      {view && (
        <Box
          sx={{ display: "flex", alignItems: "center", gap: 1.5, px: 1.5, py: 0.75, borderRadius: "14px", bgcolor: "background.paper", border: 1, borderColor: "divider" }}
        >
          <Button
            size="small"
            variant="outlined"
            color="inherit"
            disabled={view.phase === "cancelling"}
            onMouseDown={(e) => e.preventDefault()}
            onClick={onDiscard}
          >
            {voiceTexts.discard}
          </Button>
          <Typography role="status" aria-live="polite" variant="body2" sx={{ flexShrink: 0 }}>
            {view.status}
          </Typography>
          {listening && <LevelBars levels={view.levels} />}
          {view.phase === "preparing" && (
            <LinearProgress
              aria-label={voiceTexts.preparing}
              variant={percent !== undefined && percent < 100 ? "determinate" : "indeterminate"}
              value={percent !== undefined && percent < 100 ? percent : undefined}
              sx={{ flex: 1, minWidth: 60 }}
            />
          )}
        </Box>
      )}
    </Box>
  );
}
