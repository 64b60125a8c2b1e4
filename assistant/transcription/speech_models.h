// The speech models of one voice run: where the recogniser and the voice-activity model lie,
// the prepared-graph cache, and the slot that holds the loaded recogniser.
// Thread contract: shared by the session thread and its worker; `slot_mutex` guards `slot` and
// is held for a load and for each recognition.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assistant/transcription/graph_cache.h"
#include "assistant/transcription/parakeet.h"

namespace avno::transcription {

struct SpeechModels {
  std::shared_ptr<const OnnxRuntime> runtime;
  std::filesystem::path recognizer_dir;
  std::filesystem::path voice_activity_model;
  std::optional<VoiceGraphCache> cache;  // none when no cache folder is available
  std::mutex slot_mutex;
  std::optional<ParakeetRecognizer> slot;  // guarded by slot_mutex
};

// With the slot locked by the caller: the recogniser in the slot, loaded through the cache
// (rebuilding it when allowed) when the slot is empty.
std::expected<ParakeetRecognizer*, TranscriptionError> get_or_load_recognizer(SpeechModels& models, bool rebuild_allowed);

// Loads the recogniser into the slot; a recogniser folder that is no directory is
// "Transcription model is not downloaded".
std::expected<void, TranscriptionError> load_recognizer(SpeechModels& models);

}  // namespace avno::transcription

namespace avno::transcription {

class CaptureBuffer;

// Recognises one window with the slot's recogniser (loaded without rebuilding the cache):
// cancelled captures give `cancelled` before and after; a blank result of a window shorter than
// `target` samples is tried once more with up to 0.5 s of silence appended. Failures are
// wrapped with `stage`; words are window-relative sample ranges.
std::expected<std::vector<TimedWord>, voice::VoiceError> recognize_window(SpeechModels& models, std::span<const float> samples,
                                                                        std::size_t target, const CaptureBuffer& capture,
                                                                        std::string_view stage);

}  // namespace avno::transcription
