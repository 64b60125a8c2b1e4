import { describe, expect, test } from "vitest";
import { pageWithVoiceInput } from "./page_voice_input";

function recorder(cancelFails = false) {
  const steps: string[] = [];
  const activity = {
    voiceOperationStarted: () => steps.push("voice started"),
    voiceOperationEnded: () => steps.push("voice ended"),
  };
  const models = {
    cancelGeneration: async (jobId: number) => {
      steps.push(`cancel ${jobId}`);
      if (cancelFails) throw new Error("bridge down");
    },
    withVoiceInput: async <T,>(task: () => Promise<T>, signal?: AbortSignal) => {
      steps.push("model lent");
      signal?.throwIfAborted();
      return task();
    },
  };
  return { steps, run: pageWithVoiceInput(activity, models) };
}

describe("the page's voice input", () => {
  test("counts the operation around cancelling replies and borrowing the model", async () => {
    const { steps, run } = recorder();
    expect(await run(async () => (steps.push("dictation"), 7), new AbortController().signal)).toBe(7);
    expect(steps).toEqual(["voice started", "cancel -1", "model lent", "dictation", "voice ended"]);
  });

  test("the count falls also when the dictation fails or was aborted, and a failed cancel does not stop it", async () => {
    const failed = recorder(true);
    await expect(failed.run(async () => Promise.reject(new Error("no")), new AbortController().signal)).rejects.toThrow("no");
    expect(failed.steps).toEqual(["voice started", "cancel -1", "model lent", "voice ended"]);
    const aborted = recorder();
    const abort = new AbortController();
    abort.abort();
    await expect(aborted.run(async () => 1, abort.signal)).rejects.toThrow();
    expect(aborted.steps.at(-1)).toBe("voice ended");
  });
});
