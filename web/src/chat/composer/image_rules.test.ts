import { describe, expect, test } from "vitest";
import { attachFailure, attachmentImageName, attachNotice, dropOutcome, imageMimeType, isSupportedImagePath } from "./image_rules";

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
  ])("a pick with %s is told so", (_what, failed, leftOut, processed, title, text) => {
    expect(attachNotice(failed, leftOut, processed)).toEqual({ title, text });
  });

  test("a pick that all went in is told nothing", () => {
    expect(attachNotice([], [], 2)).toBeUndefined();
  });

  test.each([
    ["three supported images with none waiting", ["/a.png", "/b.JPG", "/c.webp"], 0, { attach: ["/a.png", "/b.JPG", "/c.webp"] }],
    ["a text file among images", ["/notes.txt", "/b.heic"], 1, { attach: ["/b.heic"] }],
    ["only a text file", ["/notes.txt"], 0, { refuse: { title: "No supported images", text: "Drop PNG, JPG, WebP, GIF, BMP, HEIC, HEIF, or AVIF images." } }],
    ["one more at the limit", ["/d.png"], 2, { refuse: { title: "Image limit reached", text: "You can attach up to 2 images per message." } }],
  ])("a drop of %s", (_what, paths, pending, outcome) => {
    expect(dropOutcome(paths, pending)).toEqual(outcome);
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
