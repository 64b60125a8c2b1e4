// Base64 and UTF-8 exactly as the back end's chat crypto reads them, with the same refusals and
// texts, so that the in-page module fails where the native commands fail and says the same.
// Base64: the standard alphabet, always padded on output, decoded strictly.
const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const notSymbol = 0xff;
const decodeTable = new Uint8Array(256).fill(notSymbol);
for (let i = 0; i < alphabet.length; i++) decodeTable[alphabet.charCodeAt(i)] = i;
const equals = 0x3d;

export class CodecError extends Error {}

export function base64Encode(bytes: Uint8Array): string {
  let out = "";
  let i = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out += alphabet[v >> 18]! + alphabet[(v >> 12) & 63]! + alphabet[(v >> 6) & 63]! + alphabet[v & 63]!;
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const v = bytes[i]! << 16;
    out += `${alphabet[v >> 18]}${alphabet[(v >> 12) & 63]}==`;
  } else if (rest === 2) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8);
    out += `${alphabet[v >> 18]}${alphabet[(v >> 12) & 63]}${alphabet[(v >> 6) & 63]}=`;
  }
  return out;
}

// The text's bytes (as the back end sees the text: UTF-8), checked in the back end's order.
export function base64Decode(text: string): Uint8Array {
  const input = new TextEncoder().encode(text);
  let symbols = input.length;
  while (symbols > 0 && input[symbols - 1] === equals) symbols--;
  for (let i = 0; i < symbols; i++) {
    if (decodeTable[input[i]!] === notSymbol) throw new CodecError(`Invalid symbol ${input[i]}, offset ${i}.`);
  }
  const rest = symbols % 4;
  if (rest === 1) throw new CodecError(`Invalid input length: ${symbols}`);
  if (input.length - symbols !== (4 - rest) % 4) throw new CodecError("Invalid padding");
  if (rest !== 0) {
    const last = input[symbols - 1]!;
    if ((decodeTable[last]! & (rest === 2 ? 0x0f : 0x03)) !== 0) throw new CodecError(`Invalid last symbol ${last}, offset ${symbols - 1}.`);
  }
  const out = new Uint8Array(((symbols / 4) | 0) * 3 + (rest === 0 ? 0 : rest - 1));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < symbols; i++) {
    acc = (acc << 6) | decodeTable[input[i]!]!;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
      acc &= (1 << bits) - 1;
    }
  }
  return out;
}

const isContinuation = (b: number) => (b & 0xc0) === 0x80;

function sequenceWidth(lead: number): number {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
function secondByteFits(lead: number, b: number): boolean {
  switch (lead) {
    case 0xe0:
      return b >= 0xa0 && b <= 0xbf;
    case 0xed:
      return b >= 0x80 && b <= 0x9f;
    case 0xf0:
      return b >= 0x90 && b <= 0xbf;
    case 0xf4:
      return b >= 0x80 && b <= 0x8f;
    default:
      return isContinuation(b);
  }
}

// The bytes as text; a fault is refused with its place, as the back end words it.
export function utf8Text(bytes: Uint8Array): string {
  let i = 0;
  while (i < bytes.length) {
    const lead = bytes[i]!;
    if (lead < 0x80) {
      i++;
      continue;
    }
    const width = sequenceWidth(lead);
    if (width === 0) throw new CodecError(`invalid utf-8 sequence of 1 bytes from index ${i}`);
    for (let k = 1; k < width; k++) {
      if (i + k >= bytes.length) throw new CodecError(`incomplete utf-8 byte sequence from index ${i}`);
      const b = bytes[i + k]!;
      if (!(k === 1 ? secondByteFits(lead, b) : isContinuation(b))) throw new CodecError(`invalid utf-8 sequence of ${k} bytes from index ${i}`);
    }
    i += width;
  }
  return new TextDecoder().decode(bytes);
}
