#include "assistant/transcription/speech_models.h"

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
