// The card that takes the composer's place while no usable model is present.
import { Box, Button, LinearProgress, Paper, Typography } from "@mui/material";
import { criticalTextStyle } from "../../look/scheme_text";
import { formatBytes } from "./format_bytes";
import { gateButtonEnabled, gateButtonLabel, gateStatusLine, isFetchingFiles } from "./gate_texts";
import type { ModelGate } from "./use_model_gate";

export function ModelGateCard({ gate }: { gate: ModelGate }) {
  const { status, progress, estimate, error, downloadFailed } = gate;
  const total = progress?.totalBytes;
  const knownTotal = status === "downloading" && total !== undefined && total > 0;
  return (
    <Box sx={{ width: "100%", maxWidth: 560, mx: "auto" }}>
      {knownTotal && (
        <Typography variant="body2" color="text.secondary" sx={{ mb: 1, textAlign: "center" }}>
          {`${formatBytes(progress?.bytesDownloaded ?? 0)} / ${formatBytes(total)}`}
        </Typography>
      )}
      <Paper variant="outlined" role="region" aria-label="Model download" sx={{ position: "relative", overflow: "hidden", p: 3, borderRadius: 3 }}>
        {status === "downloading" && (
          <LinearProgress
            aria-label="Model download progress"
            variant={knownTotal ? "determinate" : "indeterminate"}
            value={knownTotal ? Math.max(0, Math.min(100, progress?.percent ?? 0)) : undefined}
            sx={{ position: "absolute", top: 0, left: 0, right: 0, height: 3 }}
          />
        )}
        <Typography component="h2" variant="h6" sx={{ mb: 1 }}>
          Download to begin using the Chat
        </Typography>
        <Typography variant="body2" color="text.secondary" aria-live="polite" data-testid="gate-status">
          {gateStatusLine(status, progress, estimate, downloadFailed)}
        </Typography>
        {/* Announced once: by the message dialog when it showed the same text. */}
        {error && (
          <Typography variant="body2" sx={(theme) => ({ ...criticalTextStyle(theme), mt: 1 })} role={gate.errorInDialog ? undefined : "alert"}>
            {error}
          </Typography>
        )}
        <Box sx={{ mt: 2, display: "flex", gap: 1, alignItems: "center" }}>
          <Button variant="contained" disabled={!gateButtonEnabled(status)} onClick={() => void gate.downloadModel()}>
            {gateButtonLabel(status, progress)}
          </Button>
          {/* What arrived stays on disk: a later Download goes on from there. */}
          {isFetchingFiles(status, progress) && (
            <Button variant="text" onClick={gate.cancelDownload}>
              Cancel download
            </Button>
          )}
        </Box>
      </Paper>
    </Box>
  );
}
