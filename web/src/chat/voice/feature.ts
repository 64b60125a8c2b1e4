// Voice dictation in the composer.
import type { ChatFeature } from "../frame/feature_registry";
import { dictationKeptForReload, startPageDictation } from "./page_dictation";
import { MicrophoneControl, VoiceStripSlot } from "./VoiceParts";

export const voiceFeature: ChatFeature = {
  id: "voice",
  composerControls: [MicrophoneControl],
  composerStrips: [VoiceStripSlot],
  start: (page) => (page.inShell ? startPageDictation(page) : undefined),
  beforeReload: (page) => dictationKeptForReload(page),
};
