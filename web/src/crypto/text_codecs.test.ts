import { describe, expect, test } from "vitest";
import { base64Decode, base64Encode, utf8Text } from "./text_codecs";

describe("base64 as the back end reads it", () => {
  test.each([
    ["", []],
    ["QQ==", [65]],
    ["QUI=", [65, 66]],
    ["QUJD", [65, 66, 67]],
    ["+/8=", [251, 255]],
  ])("%s decodes and encodes back", (text, bytes) => {
    expect([...base64Decode(text)]).toEqual(bytes);
    expect(base64Encode(Uint8Array.from(bytes))).toBe(text);
  });

  test.each([
    ["QU JD", "Invalid symbol 32, offset 2."],
    ["QUJD\n", "Invalid symbol 10, offset 4."],
    ["QU=D", "Invalid symbol 61, offset 2."],
    ["-_8=", "Invalid symbol 45, offset 0."],
    ["QUJDR", "Invalid input length: 5"],
    ["QUJDR===", "Invalid input length: 5"],
    ["QQ", "Invalid padding"],
    ["QQ=", "Invalid padding"],
    ["QUI==", "Invalid padding"],
    ["QR==", "Invalid last symbol 82, offset 1."],
    ["QUJ=", "Invalid last symbol 74, offset 2."],
    ["é===", "Invalid symbol 195, offset 0."],
  ])("%j is refused: %s", (text, message) => {
    expect(() => base64Decode(text)).toThrow(message);
  });
});

describe("UTF-8 as the back end reads it", () => {
  test.each([
    [[0x61, 0xc3], "incomplete utf-8 byte sequence from index 1"],
    [[0x80], "invalid utf-8 sequence of 1 bytes from index 0"],
    [[0xc0, 0x80], "invalid utf-8 sequence of 1 bytes from index 0"],
    [[0xe0, 0x80, 0x80], "invalid utf-8 sequence of 1 bytes from index 0"],
    [[0xed, 0xa0, 0x80], "invalid utf-8 sequence of 1 bytes from index 0"],
    [[0xe2, 0x82, 0x41], "invalid utf-8 sequence of 2 bytes from index 0"],
    [[0xf0, 0x9f, 0x91], "incomplete utf-8 byte sequence from index 0"],
    [[0xf4, 0x90, 0x80, 0x80], "invalid utf-8 sequence of 1 bytes from index 0"],
  ])("%j is refused: %s", (bytes, message) => {
    expect(() => utf8Text(Uint8Array.from(bytes))).toThrow(message);
  });

  test("valid text passes", () => {
    expect(utf8Text(new TextEncoder().encode("Grüße 👋"))).toBe("Grüße 👋");
  });
});
