// Which picked or dropped files count as images, what an attachment is called once the back end
// made it a JPEG, and the words for a failed attach or for files left out at the limit.
export const imageExtensions = ["png", "jpg", "jpeg", "webp", "gif", "bmp", "heic", "heif", "avif"] as const;
export const maxPendingImages = 2;
export const imageLimitText = { title: "Image limit reached", text: "You can attach up to 2 images per message." };

export function isSupportedImagePath(path: string): boolean {
  const lower = path.toLowerCase();
  return imageExtensions.some((ext) => lower.endsWith(`.${ext}`));
}

// The file as the person knows it: the path's last part (backslashes read as slashes, NUL
// characters removed, trimmed).
export function pickedFileName(path: string): string {
  const last = path.replace(/\\/g, "/").split("/").pop() ?? "";
  return last.replace(/\u0000/g, "").trim();
}

// The path's last part without its extension, as a ".jpg" name.
export function attachmentImageName(path: string): string {
  const clean = pickedFileName(path);
  const dot = clean.lastIndexOf(".");
  const stem = (dot > 0 ? clean.slice(0, dot) : dot === 0 ? "" : clean).trim();
  return `${stem || "image"}.jpg`;
}

type FailureKind = "image_too_large" | "image" | "io" | "other" | "not_picture";

// A file that is no picture by its name and could not be read as one either (a text file
// picked through "Add photos", or dropped with pictures) is said to be no picture, not a picture
// to convert.
export const notPictureCode = "not_picture";
const failureKind = (code: string | undefined, file = ""): FailureKind => {
  if (code === notPictureCode || (code === "image" && file !== "" && !isSupportedImagePath(file))) return "not_picture";
  return code === "image_too_large" || code === "image" || code === "io" ? code : "other";
};

// Each failure's title and what follows its subject, for one image and for several.
const failureTexts: Record<FailureKind, { title: string; one: string; several: string }> = {
  image_too_large: {
    title: "Image too large",
    one: "is too large for Avno to process. Try resizing it or exporting a smaller copy, then attach it again.",
    several: "are too large for Avno to process. Try resizing them or exporting smaller copies, then attach them again.",
  },
  image: {
    title: "Image could not be attached",
    one: "could not be decoded. Try converting it to a different image format, then attach it again.",
    several: "could not be decoded. Try converting them to a different image format, then attach them again.",
  },
  io: {
    title: "Image file could not be read",
    one: "could not be read. Check that the file still exists and try again.",
    several: "could not be read. Check that the files still exist and try again.",
  },
  other: {
    title: "Image could not be attached",
    one: "could not be processed. Try a different image or attach it again after resizing it.",
    several: "could not be processed. Try different images or attach them again after resizing them.",
  },
  not_picture: { title: "Image could not be attached", one: "is not a picture.", several: "are not pictures." },
};

// File names in a sentence: quoted, the first few only when there are many.
const namesShown = 3;
export function namedFiles(names: string[]): string {
  const quoted = names.slice(0, names.length > namesShown + 1 ? namesShown : names.length).map((n) => `\u201c${n}\u201d`);
  const more = names.length - quoted.length;
  if (more > 0) return `${quoted.join(", ")} and ${more} more`;
  return quoted.length < 2 ? (quoted[0] ?? "") : `${quoted.slice(0, -1).join(", ")} and ${quoted[quoted.length - 1]}`;
}

// `count`: how many images were processed; `files`: the names of those that failed this way,
// when known, which the text then names.
export function attachFailure(code: string | undefined, count: number, files: string[] = []): { title: string; text: string } {
  const kind = failureKind(code, files[0]);
  const texts = failureTexts[kind];
  if (kind === "not_picture") return { title: texts.title, text: `${namedFiles(files)} ${files.length > 1 ? texts.several : texts.one}` };
  if (files.length > 1) {
    const subject = files.length >= count ? "The selected images" : "Some of the selected images";
    return { title: texts.title, text: `${subject}, ${namedFiles(files)}, ${texts.several}` };
  }
  const subject = count === 1 ? "The selected image" : "One of the selected images";
  return { title: texts.title, text: files.length === 1 ? `${subject}, ${namedFiles(files)}, ${texts.one}` : `${subject} ${texts.one}` };
}

// What a person is told after a pick or drop of which some images were not attached: the
// files that failed, by kind, and the ones left out for the limit; nothing when all went in.
export function attachNotice(failed: { file: string; code: string | undefined }[], leftOut: string[], processed: number): { title: string; text: string } | undefined {
  const kinds = [...new Set(failed.map((f) => failureKind(f.code, f.file)))];
  const sentences = kinds.map((kind) => attachFailure(kind === "not_picture" ? notPictureCode : kind, processed, failed.filter((f) => failureKind(f.code, f.file) === kind).map((f) => f.file)));
  if (leftOut.length > 0) sentences.push({ ...imageLimitText, text: `${imageLimitText.text} ${namedFiles(leftOut)} ${leftOut.length === 1 ? "was" : "were"} not added.` });
  if (sentences.length === 0) return undefined;
  return { title: sentences[0]!.title, text: sentences.map((s) => s.text).join(" ") };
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

// Why pictures cannot be added just now: "Add photos" says it, and a drop meanwhile.
export const attachBlockedTexts = {
  attaching: "Wait until the pictures being added are in, then add more.",
  replying: "Pictures can be added when the reply has finished.",
  sending: "Pictures can be added once the message has been sent.",
  model: "Pictures can be added once the model is ready.",
  limit: imageLimitText.text,
} as const;
export type AttachBlock = keyof typeof attachBlockedTexts;
export const dropRefusedTitle = "Pictures not added";

// The first reason, in this order, that keeps pictures from being added now; none: they may be.
export function attachBlock(s: { attaching: boolean; generating: boolean; preparing: boolean; model: boolean; full: boolean }): AttachBlock | undefined {
  if (s.attaching) return "attaching";
  if (s.generating) return "replying";
  if (s.preparing) return "sending";
  if (s.model) return "model";
  return s.full ? "limit" : undefined;
}

// What a drop of these paths does, with this many images already waiting: the pictures to
// attach with the other files named as no pictures, or the reason nothing is taken.
export type DropOutcome = { attach: string[]; notPictures: string[] } | { refuse: { title: string; text: string } };

export function dropOutcome(paths: string[], pendingCount: number, blocked?: AttachBlock): DropOutcome {
  if (pendingCount >= maxPendingImages) return { refuse: imageLimitText };
  if (blocked) return { refuse: { title: dropRefusedTitle, text: attachBlockedTexts[blocked] } };
  const images = paths.filter(isSupportedImagePath);
  if (images.length === 0) return { refuse: { title: "No supported images", text: "Drop PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, or AVIF images." } };
  return { attach: images, notPictures: paths.filter((p) => !isSupportedImagePath(p)) };
}
