// The images waiting to be sent: 76 px tiles with a remove button, and the attaching spinner.
import { Box, CircularProgress, IconButton, Stack, Typography } from "@mui/material";
import { CloseIcon } from "../../look/chat_icons";
import { ImageOutlineIcon } from "../../look/ImageOutlineIcon";
import type { PendingImage } from "./use_pending_images";

interface Props {
  images: PendingImage[];
  previews: Record<string, string>;
  attaching: boolean;
  onRemove(id: string): void;
}

export function PendingImageRow({ images, previews, attaching, onRemove }: Props) {
  if (images.length === 0 && !attaching) return null;
  return (
    <Stack direction="row" spacing={1} sx={{ mb: 1, alignItems: "center" }} data-testid="pending-images">
      {images.map((image) => (
        <Box key={image.id} data-testid="pending-image" sx={{ position: "relative", width: 76, height: 76, borderRadius: 2, overflow: "hidden", bgcolor: "action.hover", display: "flex", alignItems: "center", justifyContent: "center" }}>
          {previews[image.id] ? <img src={previews[image.id]} alt={image.name} style={{ width: "100%", height: "100%", objectFit: "cover" }} /> : <ImageOutlineIcon aria-hidden="true" />}
          <IconButton
            size="small"
            aria-label="Remove image"
            onClick={() => onRemove(image.id)}
            sx={{ position: "absolute", top: 2, right: 2, p: 0.25, bgcolor: "rgba(0,0,0,0.6)", color: "#fff", "&:hover": { bgcolor: "rgba(0,0,0,0.8)" } }}
          >
            <CloseIcon sx={{ fontSize: 14 }} />
          </IconButton>
        </Box>
      ))}
      {attaching && (
        <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
          <CircularProgress size={18} aria-hidden="true" />
          <Typography variant="body2" color="text.primary">Attaching images...</Typography>
        </Stack>
      )}
    </Stack>
  );
}
