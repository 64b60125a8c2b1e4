// What dictation needs of the program: the voice commands, the raw `voice_feed` and the
// "voice-event" stream. The page uses the real one; the logic tests give a small fake.
import { invoke, invokeRaw } from "../../shell/commands";
import { listen } from "../../shell/events";

export type VoiceCommand =
  | "voice_create"
  | "voice_run"
  | "voice_stop"
  | "voice_capture_failed"
  | "voice_insert"
  | "voice_unavailable_reason"
  | "voice_restart_page"
  | "voice_take_kept_draft"
  | "voice_sound_server_present";

export interface VoiceHost {
  call(command: VoiceCommand, args: Record<string, unknown>): Promise<unknown>;
  feed(id: string, sequence: number, pcm: Uint8Array): Promise<unknown>;
  listen(handler: (payload: unknown) => void): Promise<() => void>;
}

export const programVoiceHost: VoiceHost = {
  call: (command, args) => invoke(command, args),
  feed: (id, sequence, pcm) =>
    invokeRaw("voice_feed", pcm, { "x-voice-session": id, "x-voice-sequence": String(sequence) }),
  listen: (handler) => listen("voice-event", (e) => handler(e.payload)),
};

// The three kinds of "voice-event", checked.
export type VoiceEvent =
  | { type: "capture"; id: string; running: boolean }
  | { type: "progress"; id: string; percent: number; status: string }
  | { type: "snapshot"; id: string; phase: string; text: string; hypothesis: string; level: number };

export function readVoiceEvent(payload: unknown): VoiceEvent | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "string") return undefined;
  if (p.type === "capture" && typeof p.running === "boolean") return { type: "capture", id: p.id, running: p.running };
  if (p.type === "progress" && typeof p.percent === "number") {
    return { type: "progress", id: p.id, percent: p.percent, status: typeof p.status === "string" ? p.status : "" };
  }
  if (p.type === "snapshot" && typeof p.phase === "string") {
    return {
      type: "snapshot",
      id: p.id,
      phase: p.phase,
      text: typeof p.text === "string" ? p.text : "",
      hypothesis: typeof p.hypothesis === "string" ? p.hypothesis : "",
      level: typeof p.level === "number" && Number.isFinite(p.level) ? Math.min(1, Math.max(0, p.level)) : 0,
    };
  }
  return undefined;
}

export interface VoiceRunResult {
  text: string;
  incomplete: boolean;
  warning: string | null;
}

export function readRunResult(value: unknown): VoiceRunResult {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    text: typeof v.text === "string" ? v.text : "",
    incomplete: v.incomplete === true,
    warning: typeof v.warning === "string" ? v.warning : null,
  };
}

export interface VoiceInsertResult {
  text: string;
  caretUtf16: number;
}

export function readInsertResult(value: unknown): VoiceInsertResult {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  if (typeof v.text !== "string" || typeof v.caretUtf16 !== "number") {
    throw new Error("The dictated text could not be inserted: the answer was malformed");
  }
  return { text: v.text, caretUtf16: v.caretUtf16 };
}
