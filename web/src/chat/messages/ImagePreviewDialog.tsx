// An opened image attachment over a near-black backdrop; a click beside the image closes it.
import { Box, Dialog, IconButton, useMediaQuery, useTheme } from "@mui/material";
import { CloseIcon } from "../../look/chat_icons";

export interface OpenedImage {
  url: string;
  name: string;
}

export function ImagePreviewDialog({ image, onClose }: { image?: OpenedImage; onClose(): void }) {
  const theme = useTheme();
  const small = useMediaQuery(theme.breakpoints.down("md"));
  const label = image?.name || "Image preview";
  return (
    <Dialog
      open={image !== undefined}
      onClose={onClose}
      fullScreen={small}
      maxWidth={false}
      slotProps={{
        // The theme's muted backdrop would win over a class: the near-black one is set inline.
        backdrop: { style: { backgroundColor: "rgba(0,0,0,0.94)" } },
        paper: { "aria-label": label, sx: { bgcolor: "transparent", boxShadow: "none", m: 0, maxWidth: "100vw", maxHeight: "100vh", overflow: "hidden" } },
      }}
    >
      <Box onClick={onClose} data-testid="image-preview" sx={{ width: small ? "100%" : "100vw", height: small ? "100%" : "100vh", display: "flex", alignItems: "center", justifyContent: "center", p: 2, boxSizing: "border-box" }}>
        {image && <img src={image.url} alt={label} onClick={(e) => e.stopPropagation()} style={{ maxWidth: "100%", maxHeight: "100%", objectFit: "contain" }} />}
      </Box>
      <IconButton aria-label="Close image preview" onClick={onClose} sx={{
          position: "fixed",
          top: 12,
          right: 12,
          color: "#fff",
          bgcolor: "rgba(255,255,255,0.12)",
          "&:hover": { bgcolor: "rgba(255,255,255,0.24)" },
          // The theme's ring is the body colour, dark in the light scheme: on this backdrop it
          // is white in both.
          "&.Mui-focusVisible": { outlineColor: "#fff" },
        }}>
        <CloseIcon />
      </IconButton>
    </Dialog>
  );
}
