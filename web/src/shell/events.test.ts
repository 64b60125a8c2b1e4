import { expect, test, vi } from "vitest";
import { emitToListeners, listen } from "./events";

test("listeners get the events of their name until they stop listening", async () => {
  const a = vi.fn();
  const b = vi.fn();
  const stopA = await listen("llm-event", a);
  await listen("todo-changed", b);
  emitToListeners("llm-event", 3, { type: "text" });
  stopA();
  emitToListeners("llm-event", 4, {});
  expect(a).toHaveBeenCalledExactlyOnceWith({ event: "llm-event", id: 3, payload: { type: "text" } });
  expect(b).not.toHaveBeenCalled();
});
