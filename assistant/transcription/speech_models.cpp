#include "assistant/transcription/speech_models.h"

#include "assistant/transcription/capture_buffer.h"

namespace avno::transcription {

std::expected<ParakeetRecognizer*, TranscriptionError> get_or_load_recognizer(SpeechModels& models, bool rebuild_allowed) {
  if (models.slot) return &*models.slot;
  std::optional<ParakeetRecognizer> loaded;
  const GraphCacheLoader loader{
      .load = [&](const std::filesystem::path& folder) -> std::expected<void, TranscriptionError> {
        auto r = load_parakeet_model(models.runtime, folder);
        if (!r) return std::unexpected(r.error());
        loaded = std::move(*r);
        return {};
      },
      .drop = [&] { loaded.reset(); },
      .optimise = [&](const std::filesystem::path& staging) {
        return optimise_recognizer_graphs(models.runtime, models.recognizer_dir, staging);
      }};
  auto outcome = load_through_graph_cache(models.recognizer_dir, models.cache, rebuild_allowed,
                                          onnx_runtime_build_info(*models.runtime), loader);
  if (!outcome) return std::unexpected(outcome.error());
  models.slot = std::move(loaded);
  return &*models.slot;
}

std::expected<void, TranscriptionError> load_recognizer(SpeechModels& models) {
  std::error_code error;
  if (!std::filesystem::is_directory(models.recognizer_dir, error)) {
    return std::unexpected(TranscriptionError{TranscriptionErrorKind::transcription_model_missing, {}});
  }
  std::lock_guard lock(models.slot_mutex);
  auto recognizer = get_or_load_recognizer(models, true);
  if (!recognizer) return std::unexpected(recognizer.error());
  return {};
}

}  // namespace avno::transcription

namespace avno::transcription {
namespace {

constexpr std::size_t kRetryPadding = 8000;

bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

}  // namespace

std::expected<std::vector<TimedWord>, voice::VoiceError> recognize_window(SpeechModels& models, std::span<const float> samples,
                                                                        std::size_t target, const CaptureBuffer& capture,
                                                                        std::string_view stage) {
  const auto cancelled = std::unexpected(voice::VoiceError::of(voice::VoiceErrorKind::cancelled));
  if (capture.cancelled()) return cancelled;
  std::expected<Recognition, TranscriptionError> recognition;
  {
    std::lock_guard lock(models.slot_mutex);
    auto recognizer = get_or_load_recognizer(models, false);
    if (!recognizer) return std::unexpected(with_transcription_stage("Load transcription model", recognizer.error()));
    if (capture.cancelled()) return cancelled;
    recognition = recognize_samples(**recognizer, samples);
    if (!recognition) return std::unexpected(with_transcription_stage(stage, recognition.error()));
    if (is_blank(recognition->text) && samples.size() < target) {
      std::vector<float> padded(samples.begin(), samples.end());
      padded.resize(samples.size() + std::min(target - samples.size(), kRetryPadding), 0.0f);
      if (auto retry = recognize_samples(**recognizer, padded)) recognition = std::move(retry);
    }
  }
  if (capture.cancelled()) return cancelled;
  return word_sample_ranges(std::move(*recognition), samples.size());
}

}  // namespace avno::transcription
