// The one raw call across the page-to-native channel. Both transports (the window's own scheme
// and the test relay in a plain browser) take the same same-origin request:
//   POST /__ipc/<encoded command>, a JSON argument object or raw bytes with string headers;
//   200 JSON or bytes; 400 with the error value as JSON.
import { newNamedError } from "../logging/named_error";

export type CallBody = { json: unknown } | { bytes: Uint8Array; headers: Record<string, string> };

// A refusal by the bridge itself (for example the access list) arrives as a plain text.
export const bridgeRefusalName = "refused";

// An error value without a code of its own; the page shows its message as it stands.
export const uncodedFailureName = "Error";
const undescribedFailure = "The program answered with an error it did not describe.";

// The page reads only the string fields of the error value (a code the back end gives no
// value, or a missing message, is left out); the value itself is kept as the cause.
export function commandFailure(value: unknown): Error {
  if (typeof value === "string") return newNamedError(bridgeRefusalName, value);
  const { name, message } = typeof value === "object" && value !== null ? (value as { name?: unknown; message?: unknown }) : {};
  return newNamedError(
    typeof name === "string" ? name : uncodedFailureName,
    typeof message === "string" && message.trim() !== "" ? message : undescribedFailure,
    { cause: value },
  );
}

export async function rawCall(command: string, body: CallBody, fetchImpl: typeof fetch = fetch): Promise<unknown> {
  const init: RequestInit =
    "json" in body
      ? { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body.json ?? {}) }
      : {
          method: "POST",
          headers: { ...body.headers, "Content-Type": "application/octet-stream" },
          body: body.bytes as BodyInit,
        };
  let response: Response;
  try {
    response = await fetchImpl(`/__ipc/${encodeURIComponent(command)}`, init);
  } catch (e) {
    throw newNamedError("transport", `The call ${command} did not reach the program`, { cause: e });
  }
  const type = response.headers.get("Content-Type") ?? "";
  if (response.status === 200) {
    if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
    return parseJson(command, await response.text());
  }
  if (response.status === 400) throw commandFailure(parseJson(command, await response.text()));
  throw newNamedError("transport", `The call ${command} failed with HTTP status ${response.status}`);
}

function parseJson(command: string, text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (e) {
    throw newNamedError("transport", `The answer to ${command} is not valid JSON`, { cause: e });
  }
}
