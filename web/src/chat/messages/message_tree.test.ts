import { describe, expect, test } from "vitest";
import type { MessageView } from "../store";
import { documentTextName, formatTime, parseDocumentBlocks, safeUrl, streamingBlocks, stripHiddenParts } from "./message_text";
import { resolveMessagePath, shownMessages, stepBranch } from "./message_tree";

const s = 1_000_000;
function msg(id: string, parent: string | undefined, sender: "self" | "assistant", createdAt: number, text = id): MessageView {
  const m: MessageView = { messageUuid: id, sessionUuid: "s", sender, text, createdAt, attachments: [], sources: [] };
  if (parent) m.parentMessageUuid = parent;
  return m;
}
const ids = (list: { messageUuid: string }[]) => list.map((m) => m.messageUuid);

describe("resolveMessagePath", () => {
  const q = msg("q", undefined, "self", 0);
  const replies = [msg("a1", "q", "assistant", 1 * s), msg("a2", "q", "assistant", 2 * s), msg("a3", "q", "assistant", 3 * s)];

  test("three replies show the newest as 3/3; next on the third wraps to the first, previous on the first to the third", () => {
    const { path, switchers } = resolveMessagePath([q, ...replies], {});
    expect(ids(path)).toEqual(["q", "a3"]);
    const switcher = switchers.get("a3")!;
    expect(switcher).toEqual({ selectionKey: "q", currentIndex: 2, total: 3, targets: ["a1", "a2", "a3"] });
    expect(stepBranch(switcher, 1)).toBe("a1");
    const first = resolveMessagePath([q, ...replies], { q: "a1" }).switchers.get("a1")!;
    expect(first.currentIndex).toBe(0);
    expect(stepBranch(first, -1)).toBe("a3");
    expect(stepBranch({ selectionKey: "q", currentIndex: 0, total: 1, targets: ["a1"] }, 1)).toBeUndefined();
  });

  test.each([
    [1 * s, ["q", "u1"], false],
    [3 * s, ["q", "u2"], true],
  ])("identical user messages %i µs apart: path %j, branches %s", (gap, expected, branches) => {
    const a = msg("a", "q", "assistant", 0);
    const u1 = msg("u1", "a", "self", 10 * s, "same");
    const u2 = msg("u2", "a", "self", 10 * s + gap, "same");
    const { path, switchers } = resolveMessagePath([msg("q", undefined, "self", 0), a, u1, u2], {});
    expect(ids(path).filter((id) => id.startsWith("u") || id === "q")).toEqual(expected);
    expect(switchers.size > 0).toBe(branches);
  });

  test("several roots get a root switcher; a selection that is gone falls back to the newest", () => {
    const r1 = msg("r1", undefined, "self", 0);
    const r2 = msg("r2", undefined, "self", 5 * s);
    expect(resolveMessagePath([r1, r2], { __root__: "r1" }).switchers.get("r1")).toMatchObject({ selectionKey: "__root__", currentIndex: 0, total: 2 });
    expect(ids(resolveMessagePath([r1, r2], { __root__: "gone" }).path)).toEqual(["r2"]);
    expect(resolveMessagePath([], {}).path).toEqual([]);
  });

  test("while streaming, the reply being made is the newest candidate; choosing an older one shows it", () => {
    const a1 = replies[0]!;
    const streaming = resolveMessagePath([q, a1], {}, "q");
    expect(ids(streaming.path)).toEqual(["q"]);
    expect(streaming.streamingSelected).toBe(true);
    expect(streaming.switchers.get("__streaming__")).toMatchObject({ currentIndex: 1, total: 2, targets: ["a1", "__streaming__"] });
    const older = resolveMessagePath([q, a1], { q: "a1" }, "q");
    expect(ids(older.path)).toEqual(["q", "a1"]);
    expect(older.streamingSelected).toBe(false);
  });

  test("a cycle in stored parents ends the walk", () => {
    const loop = [msg("x", undefined, "self", 0), msg("y", "x", "assistant", 1), { ...msg("x2", "y", "self", 2), messageUuid: "x" }];
    expect(ids(resolveMessagePath(loop, {}).path).length).toBeLessThanOrEqual(3);
  });
});

describe("shown messages", () => {
  test("a user message without a reply gets the interrupted placeholder, except the last one while generating; the stream comes last", () => {
    const path = [msg("q1", undefined, "self", 0), msg("q2", "q1", "self", 1)];
    expect(ids(shownMessages({ path, generating: false }))).toEqual(["q1", "interrupted-placeholder-q1", "q2", "interrupted-placeholder-q2"]);
    const streaming = shownMessages({ path, generating: true, streaming: { parentMessageUuid: "q2", sessionUuid: "s", startedAt: 9 } });
    expect(ids(streaming)).toEqual(["q1", "interrupted-placeholder-q1", "q2", "__streaming__"]);
    expect(streaming[1]).toMatchObject({ text: "Response was interrupted", sender: "assistant", isSynthetic: true, parentMessageUuid: "q1" });
    // After Stop, while the reply is saved, it answers its question: no placeholder beside it.
    const stopped = shownMessages({ path, generating: false, streaming: { parentMessageUuid: "q2", sessionUuid: "s", startedAt: 9 } });
    expect(ids(stopped)).toEqual(["q1", "interrupted-placeholder-q1", "q2", "__streaming__"]);
    expect(stopped.at(-1)).toMatchObject({ isStreaming: true, isStopped: true });
  });
});

describe("message text", () => {
  test.each([
    ["<think>x</think>Answer", "Answer"],
    ["Before<think>never closed", "Before"],
    ["<think>a</todo_list>b</think>Shown", "Shown"],
    ["<todo_list>[1]</todo_list> Done \u0000", "Done"],
    ["</think>kept", "kept"],
  ])("%j shows %j", (text, shown) => {
    expect(stripHiddenParts(text)).toBe(shown);
  });

  test("document blocks are taken out; an unmatched begin line stays", () => {
    const text = "Look:\r\n----- BEGIN DOCUMENT: a.txt -----\r\nbody é\r\n----- END DOCUMENT: a.txt -----\r\n\r\n\r\n\r\nthanks";
    const parsed = parseDocumentBlocks(text);
    expect(parsed.text).toBe("Look:\n\nthanks");
    expect(parsed.documents).toMatchObject([{ name: "a.txt", text: "body é", size: 7 }]);
    const unmatched = "----- BEGIN DOCUMENT: b -----\nno end";
    expect(parseDocumentBlocks(unmatched)).toMatchObject({ text: unmatched, documents: [] });
    expect(parseDocumentBlocks("----- BEGIN DOCUMENT:   -----\nx\n----- END DOCUMENT:   -----").documents[0]?.name).toBe("Document");
  });

  test("times use a 12-hour clock", () => {
    const at = (h: number, m: number) => new Date(2026, 0, 1, h, m).getTime() * 1000;
    expect([at(0, 0), at(12, 0), at(9, 5), at(23, 59)].map(formatTime)).toEqual(["12:00 AM", "12:00 PM", "9:05 AM", "11:59 PM"]);
  });

  test.each([
    ["https://example.org/a b", "https://example.org/a%20b"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["javascript:alert(1)", undefined],
    ["data:text/html,x", undefined],
    ["/relative", undefined],
    ["file:///etc/passwd", undefined],
  ])("safeUrl(%j) is %j", (address, safe) => {
    expect(safeUrl(address)).toBe(safe);
  });

  test.each([
    ["report.pdf", "report.txt"],
    ["notes", "notes.txt"],
    ["Read.TXT", "Read.TXT"],
    ["../../etc/passwd", "passwd.txt"],
    ["..", "attachment-a1.txt"],
    ["  ", "attachment-a1.txt"],
  ])("a document named %j opens as %j", (name, file) => {
    expect(documentTextName(name, "a1")).toBe(file);
  });
});

describe("streaming blocks", () => {
  test.each([
    ["one\n\ntwo", ["one", "two"]],
    ["a\n\n\n\nb\n", ["a", "b"]],
    ["```\ncode\n\nmore\n```\n\nafter", ["```\ncode\n\nmore\n```", "after"]],
    ["$$\nx\n\ny\n$$\n\nz", ["$$\nx\n\ny\n$$", "z"]],
    ["", [""]],
    ["still open ```\n\n", ["still open ```"]],
  ])("%j", (text, blocks) => {
    expect(streamingBlocks(text)).toEqual(blocks);
  });
});
