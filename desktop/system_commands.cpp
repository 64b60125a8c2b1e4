/*
 * Answers small queries and cancel requests synchronously: it asks the kernel for the memory size,
 * loads two atomic counters, and requests cancellation of downloads found in shared state. The
 * cancel functions look up and signal the download under the lock of that state, and do nothing
 * when there is no matching download.
 */
#include "desktop/system_commands.h"

#include <sys/sysinfo.h>

#include "libs/assets/asset_store.h"

namespace avno::desktop {

const json::RecordSchema& json_schema(json::Tag<SystemInfo>) {
  static const json::RecordSchema schema{
      .name = "SystemInfo",
      .fields = {json::field<&SystemInfo::platform>("platform"),
                 json::field<&SystemInfo::total_memory_bytes>("totalMemoryBytes")},
  };
  return schema;
}

std::optional<std::uint64_t> total_physical_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes: 1000000 units of 4096 make 4096000000 bytes. The
  // 128-bit product cannot wrap, so the next line can still see a total too large for 64 bits.
  const unsigned __int128 total = static_cast<unsigned __int128>(info.totalram) * info.mem_unit;
  if (total == 0 || total > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

SystemInfo system_info() { return {"linux", total_physical_memory()}; }

std::uint64_t llm_model_state_epoch(const llm::State& state) {
  return state.model_state_epoch.load(std::memory_order_acquire);
}

std::uint64_t llm_retrieval_epoch(const llm::State& state) {
  return state.retrieval_epoch->load(std::memory_order_acquire);
}

void llm_cancel_model_download(model::State& state) {
  std::lock_guard guard(state.model_download_mutex);
  if (state.model_download) state.model_download->request_cancel();
}

void knowledge_cancel_pack_download(knowledge::State& state, const std::string& stable_id) {
  auto downloads = state.downloads.lock_ignoring_poison();
  if (auto it = downloads->find(stable_id); it != downloads->end()) it->second.token.request_cancel();
}

}  // namespace avno::desktop
