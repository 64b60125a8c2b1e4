// The dictation's parts of the composer: the microphone button in the input row and the voice
// strip above the card. Both read the page's one dictation controller.
import { useEffect, useSyncExternalStore } from "react";
import type { FeatureViewProps } from "../frame/feature_registry";
import { useStore } from "../frame/store";
import { MicrophoneButton } from "./MicrophoneButton";
import { pageDictation } from "./page_dictation";
import { VoiceStrip } from "./VoiceStrip";
import { voiceTexts } from "./voice_texts";

// Another feature holds sending back (the sources are loading).
const sendHeld = (blocks: ReadonlySet<string>) => blocks.size > 0;

// Dictation is offered only in the application's window; elsewhere nothing asks the back end or
// follows the devices.
export function MicrophoneControl({ page }: FeatureViewProps) {
  return page.inShell ? <ShellMicrophoneControl page={page} /> : null;
}

function ShellMicrophoneControl({ page }: FeatureViewProps) {
  const { controller, availability, composerShown } = pageDictation(page);
  const dictation = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const available = useSyncExternalStore(availability.subscribe, availability.getSnapshot);
  const composing = useStore(page.composer.composing);
  const held = useStore(page.composer.sendBlocks, sendHeld);
  const turn = useStore(page.turn);
  const state = useStore(page.state);
  useEffect(() => {
    const stopFollowing = availability.start();
    const gone = composerShown();
    return () => {
      stopFollowing();
      gone();
    };
  }, [availability, composerShown]);
  const disabled =
    composing ||
    turn.isGenerating ||
    turn.preparationStatus !== undefined ||
    state.gateStatus !== "ready" ||
    state.modelDownloading ||
    held;
  const replying = turn.isGenerating || turn.preparationStatus !== undefined;
  return (
    <MicrophoneButton
      view={dictation.view}
      blockingReason={available.blockingReason}
      disabled={disabled}
      disabledReason={replying ? voiceTexts.replying : undefined}
      onStart={() => {
        page.composer.focus();
        void controller.start();
      }}
      onFinish={() => controller.finish()}
    />
  );
}

export function VoiceStripSlot({ page }: FeatureViewProps) {
  const { controller } = pageDictation(page);
  const dictation = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  if (!page.inShell) return null;
  return <VoiceStrip view={dictation.view} error={dictation.error} onDiscard={() => controller.discard()} />;
}
