// Voice dictation in the composer.
import type { ChatFeature } from "../frame/feature_registry";

export const voiceFeature: ChatFeature = { id: "voice" };
