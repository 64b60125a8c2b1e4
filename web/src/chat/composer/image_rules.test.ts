import { describe, expect, test } from "vitest";
import { attachFailure, attachmentImageName, dropOutcome, imageMimeType, isSupportedImagePath } from "./image_rules";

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
