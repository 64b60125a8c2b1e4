import { describe, expect, test, vi } from "vitest";
import type { MessageView } from "../store";
import { estimateTokens, fitHistory, promptWithImages } from "./history_fit";
import { StreamBuffer } from "./stream_buffer";

const m = (id: string, sender: "self" | "assistant", text: string, attachments = 0): MessageView => ({
  messageUuid: id, sessionUuid: "s", sender, text, createdAt: 0, sources: [],
  attachments: Array.from({ length: attachments }, (_, i) => ({ id: `a${i}`, kind: "image" as const, name: "x.jpg", size: 1 })),
});

describe("history fitting", () => {
  test("token estimates count media markers", () => {
    expect([estimateTokens(""), estimateTokens("abcde"), estimateTokens("<__media__>")]).toEqual([0, 2, 3 + 768]);
  });

  test("the history is cut at the stop message, notes attachments, hides reply parts and drops the oldest first", () => {
    const history = [m("1", "self", "a".repeat(400)), m("2", "assistant", "<think>t</think>b".repeat(1)), m("3", "self", "c", 2), m("4", "assistant", "d")];
    expect(fitHistory(history, "", "q", 10000, "4")).toEqual([
      { role: "user", content: "a".repeat(400) },
      { role: "assistant", content: "b" },
      { role: "user", content: "c\n\n[2 attachments attached]" },
    ]);
    const fitted = fitHistory(history, "", "q", 80);
    expect(fitted.map((x) => x.content)).toEqual(["b", "c\n\n[2 attachments attached]", "d"]);
    expect(fitHistory(history, "s".repeat(400), "q", 80)).toEqual([]);
  });

  test("a single message too big for the room is cut to its end", () => {
    const fitted = fitHistory([m("1", "self", `${"x".repeat(1000)}END`)], "", "", 20);
    expect(fitted).toHaveLength(1);
    expect(fitted[0]!.content.endsWith("END")).toBe(true);
    expect(fitted[0]!.content.length).toBe(80);
  });

  test("image prompts", () => {
    expect(promptWithImages("  ", 1)).toBe("Describe the attached images.\n\n[1 image attachment provided]\n<__media__>");
    expect(promptWithImages("Look", 2)).toBe("Look\n\n[2 image attachments provided]\n<__media__>\n<__media__>");
    expect(promptWithImages("Plain", 0)).toBe("Plain");
  });
});

test("the stream buffer shows at most one flush per 100 ms and flushes on demand", () => {
  vi.useFakeTimers();
  try {
    const shown: string[] = [];
    const buffer = new StreamBuffer((t) => shown.push(t));
    buffer.push("He");
    buffer.push("l");
    vi.advanceTimersByTime(99);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(["Hel"]);
    buffer.push("lo");
    expect(buffer.flush()).toBe("Hello");
    vi.advanceTimersByTime(500);
    expect(shown).toEqual(["Hel", "Hello"]);
  } finally {
    vi.useRealTimers();
  }
});
