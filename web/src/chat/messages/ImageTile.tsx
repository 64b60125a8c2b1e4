// An image attachment as a tile sized by the image's shape.
import { ImageOutlineIcon as ImageIcon } from "../../look/ImageOutlineIcon";
import { ButtonBase } from "@mui/material";
import { useState } from "react";
import type { AttachmentRef } from "../store";

type Shape = "landscape" | "portrait" | "square";
const sizes: Record<Shape, { xs: [number, number]; sm: [number, number] }> = {
  landscape: { xs: [148, 112], sm: [164, 124] },
  portrait: { xs: [112, 148], sm: [124, 164] },
  square: { xs: [132, 132], sm: [140, 140] },
};

export function ImageTile({ attachment, preview, onOpen }: { attachment: AttachmentRef; preview?: string; onOpen: () => void }) {
  const [shape, setShape] = useState<Shape>("landscape");
  const size = sizes[shape];
  return (
    <ButtonBase
      onClick={onOpen}
      aria-label={attachment.name || "Open image attachment"}
      data-testid="image-tile"
      sx={{
        width: { xs: size.xs[0], sm: size.sm[0] },
        height: { xs: size.xs[1], sm: size.sm[1] },
        borderRadius: 2,
        overflow: "hidden",
        bgcolor: "action.hover",
      }}
    >
      {preview ? (
        <img
          src={preview}
          alt={attachment.name || "Image attachment"}
          style={{ width: "100%", height: "100%", objectFit: "cover" }}
          onLoad={(e) => {
            const { naturalWidth: w, naturalHeight: h } = e.currentTarget;
            setShape(w === h ? "square" : w > h ? "landscape" : "portrait");
          }}
        />
      ) : (
        <ImageIcon aria-hidden="true" />
      )}
    </ButtonBase>
  );
}
