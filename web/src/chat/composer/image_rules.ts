// Which picked or dropped files count as images, what an attachment is called once the back end
// made it a JPEG, and the words for a failed attach.
export const imageExtensions = ["png", "jpg", "jpeg", "webp", "gif", "bmp", "heic", "heif", "avif"] as const;
export const maxPendingImages = 2;

export function isSupportedImagePath(path: string): boolean {
  const lower = path.toLowerCase();
  return imageExtensions.some((ext) => lower.endsWith(`.${ext}`));
}

// The path's last part without its extension, as a ".jpg" name.
export function attachmentImageName(path: string): string {
  const last = path.replace(/\\/g, "/").split("/").pop() ?? "";
  const clean = last.replace(/\u0000/g, "").trim();
  const dot = clean.lastIndexOf(".");
  const stem = (dot > 0 ? clean.slice(0, dot) : dot === 0 ? "" : clean).trim();
  return `${stem || "image"}.jpg`;
}

export function attachFailure(code: string | undefined, count: number): { title: string; text: string } {
  const subject = count === 1 ? "The selected image" : "One of the selected images";
  switch (code) {
    case "image_too_large":
      return { title: "Image too large", text: `${subject} is too large for Avno to process. Try resizing it or exporting a smaller copy, then attach it again.` };
    case "image":
      return { title: "Image could not be attached", text: `${subject} could not be decoded. Try converting it to a different image format, then attach it again.` };
    case "io":
      return { title: "Image file could not be read", text: `${subject} could not be read. Check that the file still exists and try again.` };
    default:
      return { title: "Image could not be attached", text: `${subject} could not be processed. Try a different image or attach it again after resizing it.` };
  }
}


// The MIME type of an attachment by its name's extension, for previews and edited images.
export function imageMimeType(name: string): string {
  const dot = name.lastIndexOf(".");
  switch (dot < 0 ? "" : name.slice(dot + 1).toLowerCase()) {
    case "png":
      return "image/png";
    case "webp":
      return "image/webp";
    case "gif":
      return "image/gif";
    case "jpeg":
    case "jpg":
      return "image/jpeg";
    default:
      return "image/*";
  }
}

// What a drop of these paths does, with this many images already waiting.
export type DropOutcome = { attach: string[] } | { refuse: { title: string; text: string } };

export const imageLimitText = { title: "Image limit reached", text: "You can attach up to 2 images per message." };

export function dropOutcome(paths: string[], pendingCount: number): DropOutcome {
  if (pendingCount >= maxPendingImages) return { refuse: imageLimitText };
  const images = paths.filter(isSupportedImagePath);
  if (images.length === 0) return { refuse: { title: "No supported images", text: "Drop PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, or AVIF images." } };
  return { attach: images };
}
