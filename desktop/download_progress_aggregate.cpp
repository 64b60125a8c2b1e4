/*
 * Adds up the per-file records of a download and turns each change into one event for the
 * aggregate's target. The installer enters through ProgressLock, which updates a slot or state
 * under the lock and then publishes. Publishing recomputes the totals from the slots and states
 * each time, so these must be updated first.
 */
#include "desktop/download_progress_aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/window_events.h"
#include "libs/log/backend_log.h"
#include "libs/log/panic.h"

namespace avno::desktop {

ProgressTotals total_progress(const DownloadProgressAggregate& a) {
  ProgressTotals t;
  const bool any_waiting = std::ranges::find(a.states, FileState::waiting) != a.states.end();
  const bool any_running = std::ranges::find(a.states, FileState::running) != a.states.end();
  // A download with one finished and one waiting file counts as queued too, since nothing is
  // running.
  t.queued = any_waiting && !any_running;
  for (const auto& slot : a.slots) {
    if (slot) t.downloaded += slot->downloaded;
  }
  // Starts at a known 0 and becomes absent at the first file of unknown size, which also ends the
  // loop. With no files it stays 0, and the fraction then stays 0 because of the check before the
  // division.
  std::optional<std::uint64_t> total = 0;
  const std::size_t n = std::min(a.slots.size(), a.states.size());
  for (std::size_t i = 0; i < n && total; ++i) {
    const auto& slot = a.slots[i];
    std::uint64_t add = 0;
    if (!slot) {
      // A finished file without a record adds 0 instead of hiding the total; in any other state a
      // missing record means its size is unknown.
      if (a.states[i] != FileState::finished) total.reset();
    } else if (!slot->total_size) {
      total.reset();
    } else {
      add = *slot->total_size;
    }
    // A sum that does not fit 64 bits is reported as unknown rather than as a wrapped, far too
    // small total.
    if (total && __builtin_add_overflow(*total, add, &*total)) total.reset();
  }
  t.total = total;
  if (t.total && *t.total > 0) {
    // The cap matters when more bytes arrive than were announced: 250 of 100 would otherwise give
    // 250 percent.
    t.fraction = std::min(100.0, static_cast<double>(t.downloaded) / static_cast<double>(*t.total) * 100.0);
  }
  return t;
}

std::int32_t whole_percent(double fraction) {
  if (std::isnan(fraction)) return 0;
  const double truncated = std::trunc(fraction);
  // Converting a double outside the int32 range is undefined, so the value is clamped before the
  // cast: 1e300 becomes 2147483647, then 99. Not-a-number has to be handled earlier because
  // clamping would let it through.
  const auto clamped = std::clamp(truncated, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                  static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return std::clamp(static_cast<std::int32_t>(clamped), 0, 99);
}

namespace {

DownloadProgressAggregate make(std::size_t files, shell::AppHandle app) {
  DownloadProgressAggregate a;
  a.slots.resize(files);
  a.states.assign(files, FileState::waiting);
  a.app = std::move(app);
  return a;
}

}  // namespace

DownloadProgressAggregate new_progress_aggregate(std::size_t files, shell::AppHandle app) {
  return make(files, std::move(app));
}

DownloadProgressAggregate new_voice_progress_aggregate(std::size_t files, shell::AppHandle app,
                                                       std::shared_ptr<const std::string> session_id) {
  auto a = make(files, std::move(app));
  a.target = VoiceDownloadTarget{std::move(session_id)};
  return a;
}

DownloadProgressAggregate new_knowledge_progress_aggregate(std::size_t files, shell::AppHandle app,
                                                           std::string stable_id,
                                                           std::function<void(std::int32_t)> on_percent) {
  auto a = make(files, std::move(app));
  a.target = KnowledgeDownloadTarget{std::move(stable_id), std::move(on_percent)};
  return a;
}

void set_file_progress(DownloadProgressAggregate& a, std::size_t file, FileState state) {
  a.states.at(file) = state;
  const auto& slot = a.slots.at(file);
  // The record is passed as a copy, so relabelling it while publishing leaves the stored slot as
  // it was. An index out of range has already thrown in at().
  publish_download_progress(a, file, slot ? *slot : model::FileDownloadProgress{});
}

void publish_download_progress(DownloadProgressAggregate& a, std::size_t file, model::FileDownloadProgress record) {
  // The byte counts come from the slots, not from the record passed in, so a caller with a new
  // record must store it in its slot before calling.
  const ProgressTotals t = total_progress(a);
  if (t.queued) {
    record.label = "Download queued";
  } else if (record.label.empty()) {
    record.label = "Preparing downloads";
  }
  // A knowledge pack reports only a percent, so it returns before any status text is built.
  if (std::holds_alternative<KnowledgeDownloadTarget>(a.target)) {
    const auto& k = std::get<KnowledgeDownloadTarget>(a.target);
    const std::int32_t percent = whole_percent(t.fraction);
    if (k.on_percent) k.on_percent(percent);
    (void)emit_knowledge_progress_payload(*a.app, "knowledge-download-progress", {k.stable_id, percent});
    return;
  }
  auto status = model::log_asset_file_complete(record, t.total.has_value(), t.total.value_or(0), file, t.downloaded,
                                               t.fraction, t.queued);
  if (const auto* voice = std::get_if<VoiceDownloadTarget>(&a.target)) {
    (void)emit_voice_event_payload(
        *a.app, "voice-event",
        VoiceEvent{VoiceProgressEvent{*voice->session_id, std::min(t.fraction, 99.0), std::move(status.status)}});
    return;
  }
  if (status.log_text) log::write_backend_log("LLMDownload", *status.log_text);
  (void)emit_download_progress_payload(
      *a.app, "llm-download-progress",
      {whole_percent(t.fraction), std::move(status.status), t.downloaded, t.total});
}

namespace {

template <class Mutex>
auto lock_progress(Mutex& m) {
  auto guard = m.lock();
  if (!guard) avno::panic("progress lock");
  // Hands the held guard to the caller, so the lock lasts until the caller's variable goes out of
  // scope and covers the publishing as well. Events therefore leave in the order of the updates.
  return std::move(*guard);
}

}  // namespace

void ProgressLock::set_state(std::size_t slot, assets::SlotState state) {
  auto a = lock_progress(aggregate_);
  // The cast carries the number over unchanged, so the values of SlotState must agree with those
  // of FileState.
  set_file_progress(*a, slot, static_cast<FileState>(state));
}

void ProgressLock::report(std::size_t slot, const assets::ProgressEvent& event, assets::AssetTotal total,
                          std::span<const assets::FileProgress> files) {
  model::FileDownloadProgress record = model::asset_progress_record(event, total, files);
  auto a = lock_progress(aggregate_);
  // Stored as a copy first because the record itself is moved into the publishing call.
  a->slots.at(slot) = record;
  publish_download_progress(*a, slot, std::move(record));
}

}  // namespace avno::desktop
