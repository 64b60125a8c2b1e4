import { Box, CircularProgress, Stack, Typography } from "@mui/material";

// The full-page loading indicator; given a text, a smaller spinner beside it.
export function LoadingIndicator({ text }: { text?: string }) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", minHeight: "100vh" }}>
      {text === undefined ? (
        <CircularProgress size={32} color="accent" />
      ) : (
        <Stack direction="row" spacing={2} sx={{ alignItems: "center" }}>
          <CircularProgress size={24} color="accent" />
          <Typography sx={{ color: "text.muted" }}>{text}</Typography>
        </Stack>
      )}
    </Box>
  );
}
