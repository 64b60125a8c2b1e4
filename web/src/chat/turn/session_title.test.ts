import { describe, expect, test } from "vitest";
import type { MessageView } from "../store/views";
import { finalTitle, firstWords, planSessionTitle, titleSystemPrompt } from "./session_title";
import { pathTo, retrievalQuestion } from "./turn_inputs";

const m = (id: string, sender: "self" | "assistant", text: string, parent?: string): MessageView => ({
  messageUuid: id, sessionUuid: "s", sender, text, createdAt: 0, sources: [], attachments: [], ...(parent ? { parentMessageUuid: parent } : {}),
});

describe("chat titles", () => {
  test.each([
    ["  Hello,\tworld!\r\n  (again) ", 7, "Hello world again"],
    ["one two three four five six seven eight", 7, "one two three four five six seven"],
    ["\u0000«Zürich» — ... 2026?", 3, "Zürich 2026"],
    ["", 7, ""],
  ])("firstWords(%j, %i)", (text, n, words) => {
    expect(firstWords(text, n)).toBe(words);
  });

  test("the first reply of a chat with a default or derived title gets a title, a user's title never", () => {
    const messages = [m("u", "self", "Plan a trip to the mountains next weekend please"), m("a", "assistant", "<think>x</think>Sure")];
    const plan = planSessionTitle("New chat", messages, "a");
    expect(plan?.fallback).toBe("Plan a trip to the mountains next");
    expect(plan?.messages).toEqual([
      { role: "system", content: titleSystemPrompt },
      { role: "user", content: "User: Plan a trip to the mountains next weekend please\nAssistant: Sure" },
    ]);
    expect(planSessionTitle(undefined, messages, "a")).toBeDefined();
    expect(planSessionTitle("Plan a trip to the mountains next weeke…", messages, "a")).toBeDefined();
    expect(planSessionTitle("My holiday", messages, "a")).toBeUndefined();
    expect(planSessionTitle("New chat", [...messages, m("b", "assistant", "again")], "b")).toBeUndefined();
    expect(planSessionTitle("New chat", messages, "other")).toBeUndefined();
  });

  test("the generated title is cut to seven words and falls back when empty", () => {
    expect(finalTitle('"Trip planning for the next long weekend now please."', "x")).toBe("Trip planning for the next long weekend");
    expect(finalTitle("Planning a mountain holiday for everybody soon", "x")).toBe("Planning a mountain holiday for everybo…");
    expect(finalTitle("  ...  ", "Fallback")).toBe("Fallback");
  });
});

describe("turn inputs", () => {
  test("the question leaves out document blocks, media markers and image notes", () => {
    expect(retrievalQuestion("What is this?\n\n[2 image attachments provided]\n<__media__>\n<__media__>")).toBe("What is this?");
    expect(retrievalQuestion("[1 IMAGE ATTACHMENT PROVIDED]")).toBe("");
  });

  test("the path runs from the root to the message and stops at a repeated id", () => {
    const list = [m("1", "self", "a"), m("2", "assistant", "b", "1"), m("3", "self", "c", "2")];
    expect(pathTo(m("4", "assistant", "d", "3"), list)).toEqual(["1", "2", "3", "4"]);
    expect(pathTo(m("x", "self", "new"), list)).toEqual(["x"]);
    const loop = [m("a", "self", "", "b"), m("b", "assistant", "", "a")];
    expect(pathTo(loop[0]!, loop)).toEqual(["b", "a"]);
  });
});
