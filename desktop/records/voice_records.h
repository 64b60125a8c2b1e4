#pragma once
// The voice command records: the dictation anchor of `voice_insert` (argument "anchor", open)
// and the answers of `voice_insert` and `voice_run`, written compactly, and the "voice-event"
// payload.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "libs/json/schema.h"

namespace avno::desktop {

// Where dictated text goes: a range, in UTF-16 code units, of one revision of a text field.
struct Insertion {
  std::string destination;
  std::uint64_t revision = 0;
  std::uint32_t start_utf16 = 0;
  std::uint32_t end_utf16 = 0;
};

struct VoiceInsertResult {
  std::string text;
  std::uint32_t caret_utf16 = 0;
};

struct VoiceRunResult {
  std::string text;
  bool incomplete = false;
  std::optional<std::string> warning;
};

struct VoiceCaptureEvent {
  std::string id;
  bool running = false;
};
struct VoiceProgressEvent {
  std::string id;
  double percent = 0;  // 0 to 99.0, fractions kept
  std::string status;
};
struct VoiceSnapshotEvent {
  std::string id;
  std::string phase;
  std::string text;
  std::string hypothesis;
  float level = 0;  // written as null when not finite
};
// "voice-event", tagged by "type": "capture", "progress" or "snapshot".
struct VoiceEvent {
  std::variant<VoiceCaptureEvent, VoiceProgressEvent, VoiceSnapshotEvent> event;
};

const json::RecordSchema& json_schema(json::Tag<Insertion>);
const json::RecordSchema& json_schema(json::Tag<VoiceCaptureEvent>);
const json::RecordSchema& json_schema(json::Tag<VoiceProgressEvent>);
const json::RecordSchema& json_schema(json::Tag<VoiceSnapshotEvent>);
const json::TaggedSchema& json_schema(json::Tag<VoiceEvent>);
const json::RecordSchema& json_schema(json::Tag<VoiceInsertResult>);
const json::RecordSchema& json_schema(json::Tag<VoiceRunResult>);

}  // namespace avno::desktop
