// The card shown over the chat view while files are dragged onto it.
import { Box, Paper, Typography } from "@mui/material";
import { imageLimitText } from "./image_rules";

export function DropOverlay({ atLimit }: { atLimit: boolean }) {
  const { title, text } = atLimit ? imageLimitText : { title: "Drop images to attach", text: "PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, AVIF" };
  return (
    <Box
      data-testid="drop-overlay"
      sx={{ position: "absolute", inset: 0, zIndex: 5, pointerEvents: "none", display: "flex", alignItems: "center", justifyContent: "center", bgcolor: "rgba(0,0,0,0.45)", backdropFilter: "blur(10px)" }}
    >
      <Paper sx={{ px: 4, py: 3, borderRadius: 3, textAlign: "center" }}>
        <Typography variant="h6" component="p">{title}</Typography>
        <Typography color="text.secondary">{text}</Typography>
      </Paper>
    </Box>
  );
}
