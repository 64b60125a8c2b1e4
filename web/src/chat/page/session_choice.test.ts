// The open chat a fresh chat list chooses, and the address corrections it asks for.
import { describe, expect, test } from "vitest";
import type { SessionView } from "../store";
import { chooseSession, type ChoiceState } from "./session_choice";

const session = (sessionUuid: string): SessionView => ({ sessionUuid, title: sessionUuid, createdAt: 0, updatedAt: 0, lastMessagePreview: "" }) as SessionView;
const list = ["c", "b", "a"].map(session);
const state = (members: Partial<ChoiceState>): ChoiceState => ({ sessionUuid: undefined, newChatMode: false, pendingSession: undefined, addressCorrected: false, ...members });

describe("the chat a list opens", () => {
  test.each<[string, Partial<ChoiceState>, string | undefined, string, string | null]>([
    // what, state, address, open chat chosen, address written (null: none)
    ["the address's chat when listed, not the newest", {}, "a", "a", null],
    ["the address's chat over the open one", { sessionUuid: "b" }, "a", "a", null],
    ["an unknown address: the newest, corrected", {}, "gone", "c", "c"],
    ["no address: the newest, corrected", {}, undefined, "c", "c"],
    ["an unknown address keeps the open chat", { sessionUuid: "b" }, "gone", "b", "b"],
    ["corrected once per key: no second correction", { addressCorrected: true }, "gone", "c", null],
  ])("%s", (_, members, address, chosen, written) => {
    const choice = chooseSession(state(members), list, address);
    expect(choice.patch.sessionUuid).toBe(chosen);
    expect(choice.patch.newChatMode).toBe(false);
    expect(choice.correctTo?.sessionUuid ?? null).toBe(written);
    expect(choice.patch.addressCorrected).toBe(written === null ? undefined : true);
  });

  test("an empty list opens nothing and corrects the address to none", () => {
    const choice = chooseSession(state({ sessionUuid: "a" }), [], "a");
    expect(choice.patch).toMatchObject({ sessionUuid: undefined, addressCorrected: true });
    expect(choice.correctTo).toEqual({ sessionUuid: undefined });
    expect(chooseSession(state({}), [], undefined).correctTo).toBeUndefined();
  });

  test("a new chat keeps its mode, whatever the address names", () => {
    const choice = chooseSession(state({ newChatMode: true }), list, "a");
    expect(choice.patch.sessionUuid).toBeUndefined();
    expect(choice.patch.newChatMode).toBeUndefined();
    expect(choice.correctTo).toEqual({ sessionUuid: undefined });
  });

  test("a chat made moments ago stays open until a list holds it", () => {
    const made = state({ sessionUuid: "new", pendingSession: "new" });
    expect(chooseSession(made, list, "new")).toEqual({ patch: {} });
    expect(chooseSession(made, [], "new")).toEqual({ patch: {} });
    const held = chooseSession(made, [session("new"), ...list], "new");
    expect(held.patch).toMatchObject({ sessionUuid: "new", pendingSession: undefined });
    expect(held.correctTo).toBeUndefined();
  });
});
