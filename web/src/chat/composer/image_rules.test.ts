import { describe, expect, test } from "vitest";
import { attachFailure, attachmentImageName, isSupportedImagePath } from "./image_rules";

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
});
