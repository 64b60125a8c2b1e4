// The event sink of a running session: it keeps the phase and transcript, applies the timing
// policy and the in-session memory rule, watches that the microphone keeps delivering audio,
// and pushes "voice-event" items to the session's window.
// Thread contract: one sink per session, used only on the session thread; the session it
// points to has its own synchronisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/commands/voice/session_event.h"
#include "desktop/commands/voice/sound_server.h"
#include "desktop/commands/voice/voice_session.h"
#include "desktop/records/voice_records.h"

namespace avno::desktop::voice {

using Clock = std::chrono::steady_clock;

// Sends one "voice-event" item to the session's window; an error is the emission's text. Must
// not wait for the main thread (the snapshot goes out under the state lock).
using VoiceEmitter = std::function<std::expected<void, std::string>(const VoiceEvent&)>;

struct MemoryStatus {
  std::uint32_t load_percent = 0;  // of physical memory in use
  std::uint64_t available_bytes = 0;
};

struct VoiceEventSink {
  VoiceEmitter emit;
  SharedSession session;
  transcription::SharedCapture capture;
  // Drops the loaded language model and its context; an error is its message.
  std::function<std::expected<void, std::string>()> release_engine;
  std::function<std::optional<MemoryStatus>()> read_memory;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Whether the desktop's sound server answers: asked when the capture starts and when it stops.
  std::function<bool()> sound_server_present = [] { return voice::sound_server_present(); };
  bool sound_server_at_start = false;
  bool stop_seen = false;
  bool released = false;  // the engine was released for this session already
  Clock::time_point last_memory_check{};
  std::uint64_t fed_count = 0;
  Clock::time_point fed_changed{};
  std::optional<Clock::time_point> last_snapshot;
};

// A sink whose timers start now.
VoiceEventSink new_voice_event_sink(VoiceEmitter emit, SharedSession session, transcription::SharedCapture capture,
                                    std::function<std::expected<void, std::string>()> release_engine,
                                    std::function<std::optional<MemoryStatus>()> read_memory,
                                    std::function<Clock::time_point()> now = [] { return Clock::now(); });

// Applies one pipeline event; the answer tells the pipeline to go on, finish or cancel.
std::expected<SinkControl, VoiceError> handle_voice_event(VoiceEventSink& sink, const SessionEvent& event);

// The "capture" item; an emission failure is a runtime error with its text.
std::expected<void, VoiceError> emit_voice_event(const VoiceEmitter& emit, const DictationSession& session, bool running);

// The "snapshot" item; an emission failure is ignored.
void emit_voice_snapshot(const VoiceEmitter& emit, DictationSession& session);

// From now on a file in /proc/meminfo's format is read in its place: the headless program's
// tests simulate memory pressure with it. Only the two counts below are read from it.
void replace_memory_status_file(std::filesystem::path file);

// Physical memory from /proc/meminfo (or its replacement); none when MemTotal or MemAvailable is
// missing.
std::optional<MemoryStatus> read_memory_status();

}  // namespace avno::desktop::voice
