// The page's way of running a dictation: while it runs the page counts a voice operation (notes
// indexing pauses and waits for quiet afterwards), running replies are cancelled, and the model
// manager lends the model exclusively to it.
import { log } from "../../logging/log";
import type { WithVoiceInput } from "./dictation_controller";

export interface VoiceActivity {
  voiceOperationStarted(): void;
  voiceOperationEnded(): void;
}

export interface VoiceModelLender {
  cancelGeneration(jobId: number): Promise<void>;
  withVoiceInput<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T>;
}

export function pageWithVoiceInput(activity: VoiceActivity, models: VoiceModelLender): WithVoiceInput {
  return async (task, signal) => {
    activity.voiceOperationStarted();
    try {
      await models.cancelGeneration(-1).catch((e: unknown) => log.warn("Failed to cancel generation before dictation", e));
      return await models.withVoiceInput(task, signal);
    } finally {
      activity.voiceOperationEnded();
    }
  };
}
