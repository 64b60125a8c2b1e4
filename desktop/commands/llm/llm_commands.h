// The bodies of the inference back-end, model and context commands. The command table runs each
// as a task (never on the event loop, since they join a worker); those that need the permit are
// tasks that wait for it in arrival order without holding a thread, and take their arguments by
// value. Each answers its result as JSON or its failure as a command error. Engine work that panics answers "llm_panic" "<command> panicked: <text>" and is
// logged under "Panic". Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "assistant/llm/context_holder.h"
#include "assistant/llm/model.h"
#include "desktop/commands/llm/llm_state.h"
#include "shell/task.h"

namespace avno::desktop::llm {

// A command whose answer is JSON null.
using NullAnswer = std::monostate;
template <class T>
using CommandResult = std::expected<T, CommandError>;

// `resource_dir` is the program's resource folder; the CPU back-end variants sit in its "ggml".

// Initialises the back end once per process; a failure is answered again on every call ("llm"
// "Failed to initialize backend: ..."). Takes neither the permit nor a store.
CommandResult<NullAnswer> llm_init_backend(const std::filesystem::path& resource_dir);

// Loads the model (an absent GPU-layer count becomes 999), stores it and empties the context
// store. On failure the previous model and context stay.
shell::Task<CommandResult<NullAnswer>> llm_load_model(State& state, std::filesystem::path resource_dir,
                                                      engine::ModelLoadParams params);

// Empties both stores; raises the model-state epoch even when nothing was loaded.
shell::Task<CommandResult<NullAnswer>> llm_free_model(State& state);

// Starts a new inference worker on the stored model (an absent thread count becomes half the
// available processors, at least 1) and stores it; answers its context size. Errors:
// "llm_not_loaded" "Model not loaded", "lock", and the engine's errors.
shell::Task<CommandResult<uint32_t>> llm_create_context(State& state, std::filesystem::path resource_dir,
                                                        engine::ContextParams params);

// Drops the stored context; raises the model-state epoch even when there was none.
shell::Task<CommandResult<NullAnswer>> llm_free_context(State& state);

// Has the inference worker load the projector ahead of the first image. Errors: "llm_not_ready"
// "Model context not loaded", "lock", and the engine's errors.
shell::Task<CommandResult<NullAnswer>> llm_prewarm_multimodal_context(State& state, std::string mmproj_path,
                                                                      std::optional<std::string> media_marker);

// Sets the cancel flag of job `job_id`, or of every job (and raises the retrieval epoch) when it
// is below 1; answers once the work that held the permit, and every command that was already
// waiting for it, has had its turn.
shell::Task<CommandResult<NullAnswer>> llm_cancel(State& state, int64_t job_id);

// Half of `available` processors, at least 1; 1 when unknown or too large for 32 bits.
int32_t default_thread_count(std::optional<uint64_t> available);

// The processors this process may run on, when the system says.
std::optional<uint64_t> available_parallelism();

}  // namespace avno::desktop::llm
