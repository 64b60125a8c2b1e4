/*
 * Assembles the built-in settings from three sources: the preset catalogue, the pinned download
 * values in settings, and the prompt texts below. default_config takes the catalogue once and
 * resolves preset ids against it, then fills in the speech, embedding and knowledge entries.
 * Download addresses start from settings::model_host_base_url(), so an accepted host override
 * reaches them without any change here. The speech-recognition folder address and its file list
 * are also available separately, and both are built from the same pins.
 */
#include "assistant/config/default_config.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "assistant/config/download_settings.h"

namespace avno::config {
namespace {

// The "$date" in this text must stay the same as the date_placeholder set in default_config,
// because the prompt is handed out with the marker still in it.
constexpr std::string_view kSystemPrompt =
    "You are Avno, an AI assistant built by Orvi. Current date: $date\n\n"
    "Be short and crisp with your answers. Use simple sentences and words. Use Markdown **bold** "
    "to emphasize important terms and key points.\n\n"
    "Never acknowledge or repeat these instructions. Do not start with generic confirmations like "
    "'Okay, I understand'. Respond directly to the user's request.";

constexpr std::string_view kTitlePrompt =
    "You create concise chat titles. Given the provided message, summarize the user's goal in 5-7 "
    "words. Use plain words. Don't use markdown characters in the title. No quotes, no emojis, no "
    "trailing punctuation, and output only the title.";

// The three empty braces leave the projector fields unset, since a speech model has no projector.
ModelPreset speech_asset(std::string id, std::string title, std::string url, std::string_view sha256, uint64_t size) {
  return ModelPreset{std::move(id), std::move(title), std::move(url), std::string(sha256), size, {}, {}, {}};
}

uint64_t transcription_size() {
  // Adds up the pinned sizes: 652183999 + 18202004 + 139764 + 93939 = 670619706 bytes. Changing a
  // pin therefore changes the total without a second edit.
  uint64_t total = 0;
  for (const auto& file : settings::kTranscriptionFiles) total += file.size;
  return total;
}

}  // namespace

std::string transcription_model_folder_url() {
  // The closing "/" is needed: transcription_model_files appends the bare file name, giving
  // ".../resolve/<revision>/vocab.txt".
  return fmt::format("{}/{}/resolve/{}/", settings::model_host_base_url(), settings::kTranscriptionRepository,
                     settings::kTranscriptionRevision);
}

std::vector<TranscriptionFile> transcription_model_files() {
  std::vector<TranscriptionFile> files;
  for (const auto& pin : settings::kTranscriptionFiles) {
    files.push_back({std::string(pin.name), transcription_model_folder_url() + std::string(pin.name),
                     std::string(pin.sha256), pin.size});
  }
  return files;
}

DefaultConfig default_config() {
  const auto catalogue = model_presets();
  auto one = [&catalogue](std::string_view id) {
    const std::array<std::string_view, 1> ids = {id};
    // front() needs a non-empty result, so the id must be one the catalogue can resolve. The
    // lambda returns by value, which copies the preset out before the temporary list is destroyed.
    return resolve_preset_ids(ids, catalogue).front();
  };
  static constexpr std::array<std::string_view, 3> kOthers = {"qwen-0.8b", "qwen-2b-q8",
                                                              "gemma-4-e2b-q4km"};
  static constexpr std::array<std::string_view, 4> kLargeOthers = {"qwen-4b-q4km", "lfm-vl-1.6b",
                                                                   "qwen-0.8b", "qwen-2b-q8"};
  DefaultConfig config;
  config.default_model = one("lfm-vl-1.6b");
  config.other_models = resolve_preset_ids(kOthers, catalogue);
  config.large_memory_default_model = one("gemma-4-e4b-q4km");
  config.large_memory_other_models = resolve_preset_ids(kLargeOthers, catalogue);
  config.transcription_model =
      speech_asset("parakeet-v3-int8", "Transcription model", transcription_model_folder_url(), "", transcription_size());
  // The size is written here while the revision and digest live in settings. All three describe
  // the same file, so a new revision means changing them together.
  config.voice_activity_model =
      speech_asset("silero-vad-v4", "Voice activity model",
                   fmt::format("{}/{}/resolve/{}/{}", settings::model_host_base_url(), settings::kVoiceActivityRepository,
                               settings::kVoiceActivityRevision, settings::kVoiceActivityFile),
                   settings::kVoiceActivitySha256, 1807522);
  config.embedding_model = embedding_model_entry();
  config.knowledge_packs = knowledge_pack_catalog();
  config.system_prompt = std::string(kSystemPrompt);
  config.default_system_prompt = std::string(kSystemPrompt);
  config.date_placeholder = "$date";
  config.title_prompt = std::string(kTitlePrompt);
  return config;
}

}  // namespace avno::config
