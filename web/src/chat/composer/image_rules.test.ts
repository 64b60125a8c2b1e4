import { describe, expect, test } from "vitest";
import { attachBlock, attachFailure, attachmentImageName, attachNotice, dropOutcome, imageMimeType, isSupportedImagePath, notPictureCode } from "./image_rules";

describe("image attachments", () => {
  test.each([
    ["/home/u/Photo.HEIC", "Photo.jpg"],
    ["C:\\Users\\u\\shot.final.png", "shot.final.jpg"],
    ["/tmp/.png", "image.jpg"],
    ["/tmp/noext", "noext.jpg"],
    ["/tmp/ a\u0000b .webp", "ab.jpg"],
  ])("%j is attached as %j", (path, name) => {
    expect(attachmentImageName(path)).toBe(name);
  });

  test("only the listed extensions count, in any case", () => {
    expect(["a.PNG", "b.jpeg", "c.avif", "d.txt", "e.png.txt", "png"].map(isSupportedImagePath)).toEqual([true, true, true, false, false, false]);
  });

  test("failures name one image or one of several", () => {
    expect(attachFailure("io", 1)).toEqual({ title: "Image file could not be read", text: "The selected image could not be read. Check that the file still exists and try again." });
    expect(attachFailure("db", 2).text.startsWith("One of the selected images could not be processed.")).toBe(true);
  });

  const q = (name: string) => `\u201c${name}\u201d`;
  test.each([
    ["one too large of one", [{ file: "big.tif", code: "image_too_large" }], [], 1, "Image too large", `The selected image, ${q("big.tif")}, is too large for Avno to process. Try resizing it or exporting a smaller copy, then attach it again.`],
    ["two too large of two", [{ file: "a.tif", code: "image_too_large" }, { file: "b.tif", code: "image_too_large" }], [], 2, "Image too large", `The selected images, ${q("a.tif")} and ${q("b.tif")}, are too large for Avno to process. Try resizing them or exporting smaller copies, then attach them again.`],
    ["two unreadable of three", [{ file: "a.png", code: "io" }, { file: "b.png", code: "io" }], [], 3, "Image file could not be read", `Some of the selected images, ${q("a.png")} and ${q("b.png")}, could not be read. Check that the files still exist and try again.`],
    ["two kinds: each has its sentence, the first its title", [{ file: "a.png", code: "io" }, { file: "b.png", code: "transport" }], [], 2, "Image file could not be read", `One of the selected images, ${q("a.png")}, could not be read. Check that the file still exists and try again. One of the selected images, ${q("b.png")}, could not be processed. Try a different image or attach it again after resizing it.`],
    ["many left out: the first three named, the rest counted", [], ["c.png", "d.png", "e.png", "f.png", "g.png", "h.png"], 2, "Image limit reached", `You can attach up to 2 images per message. ${q("c.png")}, ${q("d.png")}, ${q("e.png")} and 3 more were not added.`],
    ["four left out: all four named", [], ["c.png", "d.png", "e.png", "f.png"], 2, "Image limit reached", `You can attach up to 2 images per message. ${q("c.png")}, ${q("d.png")}, ${q("e.png")} and ${q("f.png")} were not added.`],
    ["a text file picked with a picture", [{ file: "notes.txt", code: "image" }], [], 2, "Image could not be attached", `${q("notes.txt")} is not a picture.`],
    ["a picture that does not decode", [{ file: "broken.png", code: "image" }], [], 1, "Image could not be attached", `The selected image, ${q("broken.png")}, could not be decoded. Try converting it to a different image format, then attach it again.`],
    ["two files of a drop that are no pictures", [{ file: "notes.txt", code: notPictureCode }, { file: "tone.wav", code: notPictureCode }], [], 1, "Image could not be attached", `${q("notes.txt")} and ${q("tone.wav")} are not pictures.`],
  ])("a pick with %s is told so", (_what, failed, leftOut, processed, title, text) => {
    expect(attachNotice(failed, leftOut, processed)).toEqual({ title, text });
  });

  test("a pick that all went in is told nothing", () => {
    expect(attachNotice([], [], 2)).toBeUndefined();
  });

  test.each([
    ["three supported images with none waiting", ["/a.png", "/b.JPG", "/c.webp"], 0, undefined, { attach: ["/a.png", "/b.JPG", "/c.webp"], notPictures: [] }],
    ["a text file among images", ["/notes.txt", "/b.heic", "/tone.wav"], 1, undefined, { attach: ["/b.heic"], notPictures: ["/notes.txt", "/tone.wav"] }],
    ["only a text file", ["/notes.txt"], 0, undefined, { refuse: { title: "No supported images", text: "Drop PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, or AVIF images." } }],
    ["one more at the limit", ["/d.png"], 2, undefined, { refuse: { title: "Image limit reached", text: "You can attach up to 2 images per message." } }],
    ["a picture while another is added", ["/d.png"], 0, "attaching", { refuse: { title: "Pictures not added", text: "Wait until the pictures being added are in, then add more." } }],
    ["a picture during a reply", ["/d.png"], 1, "replying", { refuse: { title: "Pictures not added", text: "Pictures can be added when the reply has finished." } }],
    ["a picture while the model is not ready", ["/d.png"], 0, "model", { refuse: { title: "Pictures not added", text: "Pictures can be added once the model is ready." } }],
  ] as const)("a drop of %s", (_what, paths, pending, blocked, outcome) => {
    expect(dropOutcome([...paths], pending, blocked)).toEqual(outcome);
  });

  test("the first reason that keeps pictures out is the one told", () => {
    const none = { attaching: false, generating: false, preparing: false, model: false, full: false };
    expect(attachBlock(none)).toBeUndefined();
    expect(attachBlock({ ...none, full: true, model: true })).toBe("model");
    expect(attachBlock({ ...none, full: true })).toBe("limit");
    expect(attachBlock({ ...none, generating: true, preparing: true })).toBe("replying");
    expect(attachBlock({ ...none, attaching: true, generating: true })).toBe("attaching");
    expect(attachBlock({ ...none, preparing: true })).toBe("sending");
  });

  test("previews and edited images take the MIME type of their name's extension", () => {
    expect(["a.png", "b.WEBP", "c.gif", "d.jpeg", "e.JPG", "f.bmp", "g"].map(imageMimeType)).toEqual([
      "image/png",
      "image/webp",
      "image/gif",
      "image/jpeg",
      "image/jpeg",
      "image/*",
      "image/*",
    ]);
  });
});
