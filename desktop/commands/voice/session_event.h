// What the audio pipeline reports to the event sink. Kinds 0 to 14 are `Degraded`, numbered by
// the voice error they carry; the others are numbered from 15 (19 is unused).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "assistant/voice/voice_error.h"

namespace avno::desktop::voice {

struct DegradedEvent {
  avno::voice::VoiceError error;
  std::uint64_t committed = 0;
  bool model_ready = false;
};
struct StartedEvent {};
struct SpeechEvent {
  std::uint64_t start = 0;  // samples at 16 kHz
  std::uint64_t end = 0;
  bool speech = false;
};
struct HypothesisEvent {
  std::string text;
};
struct CommitEvent {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
struct CoveredEvent {
  std::uint64_t mark = 0;
};
struct IdleEvent {};
struct FinishRequestedEvent {};

using SessionEvent = std::variant<DegradedEvent, StartedEvent, SpeechEvent, HypothesisEvent, CommitEvent, CoveredEvent,
                                  IdleEvent, FinishRequestedEvent>;

// The kind number of an event.
std::uint64_t session_event_kind(const SessionEvent& event);

// The sink's answer to the pipeline, unless it answers an error.
enum class SinkControl : std::uint8_t { proceed = 0, finish = 1, cancel = 2 };

}  // namespace avno::desktop::voice
