// Bodies of the small synchronous commands that read only the shell or a counter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/records/command_error.h"
#include "libs/json/schema.h"

namespace avno::model {
struct State;
}

namespace avno::desktop {

struct SystemInfo {
  std::string platform;
  std::optional<std::uint64_t> total_memory_bytes;
};
const json::RecordSchema& json_schema(json::Tag<SystemInfo>);

// {"platform":"linux","totalMemoryBytes":N}; N absent when the memory query fails or says 0.
SystemInfo system_info();
// The total physical memory in bytes, or nothing when it cannot be read.
std::optional<std::uint64_t> total_physical_memory();

std::uint64_t llm_model_state_epoch(const llm::State& state);
std::uint64_t llm_retrieval_epoch(const llm::State& state);
void llm_cancel_model_download(model::State& state);
void knowledge_cancel_pack_download(knowledge::State& state, const std::string& stable_id);

}  // namespace avno::desktop
