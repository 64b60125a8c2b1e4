// The composer's line while the sources are not known yet, with "Retry" after a failed load.
import { Box, Button, Typography } from "@mui/material";
import { sourcesController } from "./sources_controller";
import { useSources } from "./use_sources";

export function SourcesLine() {
  const { readiness } = useSources();
  if (readiness.ready || !readiness.status) return null;
  return (
    <Box role="status" data-testid="sources-line" sx={{ display: "flex", alignItems: "center", gap: 1, pb: 0.5 }}>
      <Typography variant="caption" color="text.primary" sx={{ flex: 1 }}>{readiness.status}</Typography>
      {readiness.retryOffered && (
        <Button size="small" variant="text" onClick={() => sourcesController.retrySources()}>
          Retry
        </Button>
      )}
    </Box>
  );
}
