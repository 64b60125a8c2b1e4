// `voice_run`: takes a created session, installs the speech models with progress in its
// events, claims the language-model permit for the whole dictation, frees the engine when
// memory is short, runs the session on the blocking pool and answers the final text.
// Thread contract: runs on a task-pool thread and blocks it; every voice lock is taken only
// inside the session operations.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/voice/voice_event_sink.h"
#include "desktop/commands/voice/voice_session.h"
#include "desktop/records/voice_records.h"
#include "shell/task.h"
#include "libs/assets/asset.h"
#include "libs/assets/asset_install.h"
#include "libs/assets/asset_store.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"

namespace avno::desktop::voice {

inline constexpr std::uint64_t kVoiceMemoryBudget = 2'415'919'104;  // 2.25 GiB available
inline constexpr std::uint64_t kVoiceMemoryFloor = 268'435'456;     // 256 MiB after the release

// What the command needs of the program beyond its states: the installation of assets with
// "voice-event" progress for the session (removing what it wrote when `discarded` answers true
// after a cancel), the emission of "voice-event" items, and the resource and local data folders.
struct VoiceRunServices {
  std::function<std::expected<void, assets::DownloadError>(const std::vector<assets::Asset>&, const assets::CancelToken&,
                                                           std::shared_ptr<const std::string> session_id,
                                                           const assets::Discarded& discarded)>
      install;
  VoiceEmitter emit;
  std::filesystem::path resource_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> local_data_dir;
};

// A task: it waits for the permit in arrival order without holding a thread.
shell::Task<std::expected<VoiceRunResult, CommandError>> voice_run(State& state, llm::State& llm,
                                                                   model::State& downloads, VoiceRunServices services,
                                                                   std::string window_label, std::string id,
                                                                   std::uint32_t sample_rate);

}  // namespace avno::desktop::voice
