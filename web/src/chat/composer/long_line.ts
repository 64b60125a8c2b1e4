// The message field's long-line rule: a very long unbroken run makes a growing field's layout
// slow, so such a text gets a field of fixed height.

// More than this many visible ASCII characters in a row (no blank, no control character).
export const longRunLimit = 16384;

// One pass over the text: it runs on every change of the field.
export function hasLongUnbrokenRun(text: string): boolean {
  if (text.length <= longRunLimit) return false;
  let run = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    run = code >= 33 && code <= 126 ? run + 1 : 0;
    if (run > longRunLimit) return true;
  }
  return false;
}
