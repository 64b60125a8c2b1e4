// The running total of one asset download (all of its files) and the progress events built
// from it: "llm-download-progress" for a model, "voice-event" progress for the speech models of
// a voice session, "knowledge-download-progress" for a knowledge pack. The model kind also logs
// each completed file under "LLMDownload".
// Thread contract: no lock of its own; the asset installer calls it under its progress lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assistant/model/file_download_progress.h"
#include "libs/assets/asset_install.h"
#include "libs/sync/poison_mutex.h"
#include "shell/app.h"

namespace avno::desktop {

enum class FileState : std::uint8_t { waiting = 0, running = 1, finished = 2, failed = 3 };

struct ModelDownloadTarget {};
struct VoiceDownloadTarget {
  std::shared_ptr<const std::string> session_id;
};
struct KnowledgeDownloadTarget {
  std::string stable_id;
  std::function<void(std::int32_t)> on_percent;  // told each percent before it is sent; may be empty
};

struct DownloadProgressAggregate {
  std::vector<std::optional<model::FileDownloadProgress>> slots;
  std::vector<FileState> states;
  shell::AppHandle app;
  std::variant<ModelDownloadTarget, VoiceDownloadTarget, KnowledgeDownloadTarget> target;
};

// The totals over all files, as every kind of event reports them.
struct ProgressTotals {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // absent until every file's size is known
  double fraction = 0;                 // percent, 0 to 100
  bool queued = false;                 // some file waits and none runs
};
ProgressTotals total_progress(const DownloadProgressAggregate& aggregate);

// A percent truncated toward zero and kept within 0 to 99 (not-a-number gives 0).
std::int32_t whole_percent(double fraction);

DownloadProgressAggregate new_progress_aggregate(std::size_t files, shell::AppHandle app);
DownloadProgressAggregate new_voice_progress_aggregate(std::size_t files, shell::AppHandle app,
                                                       std::shared_ptr<const std::string> session_id);
DownloadProgressAggregate new_knowledge_progress_aggregate(std::size_t files, shell::AppHandle app,
                                                           std::string stable_id,
                                                           std::function<void(std::int32_t)> on_percent = {});

// Stores file i's state and publishes with its last record (an empty one when it has none).
void set_file_progress(DownloadProgressAggregate& aggregate, std::size_t file, FileState state);
// Totals all files and emits the aggregate's event; `record` is file i's newest record.
void publish_download_progress(DownloadProgressAggregate& aggregate, std::size_t file,
                               model::FileDownloadProgress record);

// The aggregate behind its progress lock, written by the asset installer: every state change
// and report is one locked update that publishes (a poisoned lock panics "progress lock").
class ProgressLock final : public assets::InstallProgress {
 public:
  explicit ProgressLock(DownloadProgressAggregate aggregate) : aggregate_(std::move(aggregate)) {}
  void set_state(std::size_t slot, assets::SlotState state) override;
  // `report_download_progress`: the slot's new record replaces the old one and is published.
  void report(std::size_t slot, const assets::ProgressEvent& event, assets::AssetTotal total,
              std::span<const assets::FileProgress> files) override;

 private:
  sync::PoisonMutex<DownloadProgressAggregate> aggregate_;
};

}  // namespace avno::desktop
