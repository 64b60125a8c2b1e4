// What dictation says to the user, in one place.
import { shortfallSentence } from "../model/storage_shortfall";

export const voiceTexts = {
  checking: "Checking voice input…",
  unsupported: "This system webview does not support microphone capture.",
  unavailable: "Voice input is unavailable. Restart Avno and try again.",
  noMicrophone: "No microphone found. Connect a microphone to dictate.",
  noUsableMicrophone: "No usable microphone was found. Connect a microphone and select it in your system sound settings.",
  denied: "Microphone access was denied. Allow Avno to use your microphone in system settings and try again.",
  disconnected: "The microphone disconnected.",
  noTrack: "No microphone audio track is available.",
  processingFailed: "Microphone audio processing failed.",
  deliveryTimedOut: "Microphone audio delivery timed out.",
  interrupted: "Microphone capture was interrupted.",
  contextNotStarted: "The microphone audio context could not start.",
  sessionStarted: "Voice session already started",
  incomplete: "Only part of your recording could be transcribed. Review the inserted text.",
  noSpeech: "No speech detected. Try again.",
  preparing: "Preparing voice input…",
  listening: "Listening…",
  finishing: "Finishing…",
  cancelling: "Cancelling…",
  dictate: "Dictate message",
  finish: "Finish voice input",
  discard: "Discard voice input",
  replying: "Dictation is off while a reply is written. It comes back when the reply ends.",
  modelNotDownloaded: "The speech model could not be downloaded.",
  restarting: "Restarting the page's audio. Your text is kept; press the microphone again once the page is back.",
  restartWhileReplying:
    "The page's audio has to be restarted, which waits until the reply is written. Press the microphone again once it is done.",
  pressAgain: "Press the microphone again to dictate.",
  restartWhileEditing:
    "The page's audio has to be restarted, which would end this edit. Save or cancel the edit, then press the microphone again.",
} as const;

// What a person can do about each way the speech model's download fails (the back end's codes);
// the press of the microphone that follows starts the download again.
const downloadAdvice: Record<string, string> = {
  network: "Check your internet connection and try again.",
  http: "The download server didn't provide it just now. Try again later.",
  protocol: "The download server answered in a way the download can't use. Try again later.",
  size_mismatch: "The downloaded file didn't have the expected size. Try again.",
  validation: "The downloaded file couldn't be verified, so it can't be used. Try again.",
  storage_full: "There isn't enough free disk space for it. Free up some space and try again.",
  io: "It couldn't be saved on this computer. Check that the disk has space and can be written to, then try again.",
  json: "The download couldn't note its progress on this computer. Try again.",
  invalid_target: "Its download details aren't valid.",
};

// The words for a failed dictation: a failed speech-model download says so and what to do, with
// the back end's own text after it; every other failure is its own message.
export function voiceFailureText(error: Error): string {
  const shortfall = shortfallSentence(error, "It");
  if (shortfall) return `${voiceTexts.modelNotDownloaded} ${shortfall} Free up some space and try again.`;
  const advice = Object.hasOwn(downloadAdvice, error.name) ? downloadAdvice[error.name] : undefined;
  if (!advice) return error.message;
  const detail = error.message ? ` (${error.message})` : "";
  return `${voiceTexts.modelNotDownloaded} ${advice}${detail}`;
}
