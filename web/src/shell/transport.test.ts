import { describe, expect, test, vi } from "vitest";
import { commandFailure, rawCall } from "./transport";

function answer(status: number, body: BodyInit, type: string): Response {
  return new Response(body, { status, headers: { "Content-Type": type } });
}

describe("rawCall", () => {
  test("a JSON command posts its arguments to its encoded name and answers the JSON", async () => {
    const fetchImpl = vi.fn(async () => answer(200, '{"platform":"linux"}', "application/json"));
    await expect(rawCall("plugin:fs|exists", { json: { path: "/x" } }, fetchImpl)).resolves.toEqual({ platform: "linux" });
    expect(fetchImpl).toHaveBeenCalledWith("/__ipc/plugin%3Afs%7Cexists", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: '{"path":"/x"}',
    });
  });

  test("a raw-body command sends bytes with its headers and answers bytes", async () => {
    const fetchImpl = vi.fn(async (_url: RequestInfo | URL, _init?: RequestInit) =>
      answer(200, new Uint8Array([7, 8]), "application/octet-stream"),
    );
    const bytes = new Uint8Array([1, 2, 3]);
    const result = await rawCall("voice_feed", { bytes, headers: { "x-voice-session": "s" } }, fetchImpl);
    expect(result).toEqual(new Uint8Array([7, 8]));
    const init = fetchImpl.mock.calls[0]?.[1];
    expect(init?.headers).toEqual({ "x-voice-session": "s", "Content-Type": "application/octet-stream" });
    expect(init?.body).toBe(bytes);
  });

  test.each([
    ["a command error", '{"message":"Voice input is still finishing","name":"voice_busy"}', "voice_busy", "Voice input is still finishing"],
    ["the bridge's refusal", '"Command plugin:process|exit not allowed by ACL"', "refused", "Command plugin:process|exit not allowed by ACL"],
  ])("status 400 with %s rejects with a named error", async (_, body, name, message) => {
    const fetchImpl = vi.fn(async () => answer(400, body, "application/json"));
    await expect(rawCall("x", { json: {} }, fetchImpl)).rejects.toMatchObject({ name, message });
  });

  test.each([
    ["an unreachable program", () => Promise.reject(new TypeError("Failed to fetch")), "did not reach the program"],
    ["another status", async () => answer(500, "oops", "text/plain"), "HTTP status 500"],
    ["an answer that is not JSON", async () => answer(200, "{", "application/json"), "not valid JSON"],
  ])("%s rejects as a transport error", async (_, impl, text) => {
    await expect(rawCall("x", { json: {} }, vi.fn(impl))).rejects.toMatchObject({ name: "transport", message: expect.stringContaining(text) });
  });

  test.each([
    ["a message without a code", { message: "unsupported operation: Conversation history omits an existing ancestor", name: null }, "Error", "unsupported operation: Conversation history omits an existing ancestor"],
    ["a code without a message", { name: "llm", message: null }, "llm", "The program answered with an error it did not describe."],
    ["an empty object", {}, "Error", "The program answered with an error it did not describe."],
    ["a number", 5, "Error", "The program answered with an error it did not describe."],
    ["null", null, "Error", "The program answered with an error it did not describe."],
  ])("an error value with %s is a sentence, never the value's JSON", (_, value, name, message) => {
    const error = commandFailure(value);
    expect(error).toMatchObject({ name, message });
    expect(error.message).not.toMatch(/[{}]/);
    expect(error.cause).toEqual(value);
  });
});
