/*
 * Runs the engine's model and context operations for the command table and publishes their results
 * in the shared State. A command that changes or uses a store first waits for the permit and keeps
 * it until it returns, so its engine work and its store update form one turn. Stores are locked
 * only around short reads and writes, not during engine work. Changes to them raise
 * `model_state_epoch`, while `llm_cancel` acts before it waits for its turn.
 */
#include "desktop/commands/llm/llm_commands.h"

#include "desktop/commands/llm/engine_step.h"

#include <fmt/format.h>
#include <sched.h>

#include <limits>
#include <thread>

#include "assistant/llm/backend.h"
#include "assistant/llm/generation_jobs.h"
#include "libs/log/backend_log.h"
#include "libs/log/panic.h"

namespace avno::desktop::llm {
namespace {

constexpr int32_t kDefaultGpuLayers = 999;

void log_llm(std::string_view message) { log::write_backend_log("LLM", message); }

// Gives "Some(4)" or "None"; the tests search the log for this spelling.
std::string optional_text(const std::optional<int32_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

}  // namespace

int32_t default_thread_count(std::optional<uint64_t> available) {
  // The range check must precede the cast: a count such as 2^40 does not fit in int32_t and would
  // be cut to an unrelated number.
  if (!available || *available > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return 1;
  // 8 gives 4 and 3 gives 1; 1 halves to 0, which the lower bound lifts to 1.
  return std::max<int32_t>(1, static_cast<int32_t>(*available / 2));
}

std::optional<uint64_t> available_parallelism() {
  cpu_set_t set;
  // The affinity mask can hold fewer processors than the machine has, for instance under taskset,
  // so it is asked first.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<uint64_t>(CPU_COUNT(&set));
  }
  // Fallback when the mask cannot be read; hardware_concurrency() answers 0 when it does not know,
  // which becomes nullopt.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? std::optional<uint64_t>(n) : std::nullopt;
}

CommandResult<NullAnswer> llm_init_backend(const std::filesystem::path& resource_dir) {
  log_llm("init backend requested");
  auto ready = run_engine_step<NullAnswer>("llm_init_backend",
                                           [&] { return engine::backend_ready(resource_dir); });
  if (ready) log_llm("init backend succeeded");
  return ready;
}

shell::Task<CommandResult<NullAnswer>> llm_load_model(State& state, std::filesystem::path resource_dir,
                                                      engine::ModelLoadParams params) {
  const auto permit = co_await state.permit.acquire_async();
  log_llm("load model requested model_path=" + params.model_path);
  if (!params.n_gpu_layers) params.n_gpu_layers = kDefaultGpuLayers;
  // The step may move `params` away, so the path is logged before it and `params` must not be read
  // after it.
  auto model = run_engine_step<engine::SharedModel>(
      "llm_load_model", [&] { return engine::load_model(std::move(params), resource_dir); });
  if (!model) co_return std::unexpected(model.error());
  // The null context goes in together with the model because the old worker was started on the
  // previous model. A failed load has returned above, so both stores are then untouched.
  if (auto stored = set_llm_model_and_context(state, std::move(*model), nullptr); !stored) {
    co_return std::unexpected(stored.error());
  }
  log_llm("load model succeeded");
  co_return NullAnswer{};
}

shell::Task<CommandResult<NullAnswer>> llm_free_model(State& state) {
  const auto permit = co_await state.permit.acquire_async();
  if (auto cleared = set_llm_model_and_context(state, nullptr, nullptr); !cleared) {
    co_return std::unexpected(cleared.error());
  }
  co_return NullAnswer{};
}

shell::Task<CommandResult<uint32_t>> llm_create_context(State& state, std::filesystem::path resource_dir,
                                                        engine::ContextParams params) {
  const auto permit = co_await state.permit.acquire_async();
  engine::SharedModel model;
  {
    auto store = state.model.lock();
    if (!store) co_return std::unexpected(CommandError{"Failed to lock LLM model store", "lock"});
    if (!**store) co_return std::unexpected(CommandError{"Model not loaded", "llm_not_loaded"});
    // Copied out so that the store is unlocked before the slow worker start below.
    model = **store;
  }
  // Filled in before logging, so the log shows the count really used.
  if (!params.n_threads) params.n_threads = default_thread_count(available_parallelism());
  log_llm(fmt::format("create context requested context_size={} n_threads={} n_batch={}",
                      optional_text(params.context_size), optional_text(params.n_threads),
                      optional_text(params.n_batch)));
  auto worker = run_engine_step<engine::SharedWorker>("llm_create_context", [&] {
    return engine::start_inference_worker(std::move(model), params, resource_dir);
  });
  if (!worker) co_return std::unexpected(worker.error());
  // Read now, because the worker is moved into the store below.
  const uint32_t context_size = (*worker)->facts().context_size;
  {
    auto store = state.context.lock();
    if (!store) co_return std::unexpected(CommandError{"Failed to lock LLM context store", "lock"});
    **store = LoadedContext{std::move(*worker), std::make_shared<ConversationCache>()};
    // Raised before the store is unlocked, so whoever locks it next finds the new context and the
    // new epoch together.
    state.model_state_epoch.fetch_add(1);
  }
  log_llm(fmt::format("create context succeeded context_size={}", context_size));
  co_return context_size;
}

shell::Task<CommandResult<NullAnswer>> llm_free_context(State& state) {
  const auto permit = co_await state.permit.acquire_async();
  // Declared after the permit and so destroyed before it: the store is unlocked before the next
  // waiter gets its turn.
  auto store = state.context.lock();
  if (!store) co_return std::unexpected(CommandError{"Failed to lock LLM context store", "lock"});
  (**store).reset();
  state.model_state_epoch.fetch_add(1);
  co_return NullAnswer{};
}

shell::Task<CommandResult<NullAnswer>> llm_prewarm_multimodal_context(State& state, std::string mmproj_path,
                                                                      std::optional<std::string> media_marker) {
  const auto permit = co_await state.permit.acquire_async();
  engine::SharedWorker worker;
  {
    auto store = state.context.lock();
    if (!store) co_return std::unexpected(CommandError{"Failed to lock LLM context store", "lock"});
    if (!**store) {
      co_return std::unexpected(CommandError{"Model context not loaded", "llm_not_ready"});
    }
    // The engine call uses this copy after the store is unlocked. The stored context is not
    // replaced, so the epoch stays as it is.
    worker = (**store)->worker;
  }
  log_llm("prewarm multimodal context requested mmproj_path=" + mmproj_path);
  auto prewarmed = run_engine_step<NullAnswer>("llm_prewarm_multimodal_context", [&] {
    return engine::prewarm_multimodal(*worker, std::move(mmproj_path), std::move(media_marker));
  });
  if (prewarmed) log_llm("prewarm multimodal context succeeded");
  co_return prewarmed;
}

shell::Task<CommandResult<NullAnswer>> llm_cancel(State& state, int64_t job_id) {
  // Cancelling comes before the wait because the permit's holder may be the very job to stop;
  // waiting first would let it run to its end. Ids 0 and -4 raise the retrieval epoch, id 7 does
  // not.
  if (job_id < 1) state.retrieval_epoch->fetch_add(1);
  engine::cancel_generation_job(job_id);
  // Answers only once the work holding the permit, and what queued before, has ended.
  const auto permit = co_await state.permit.acquire_async();
  co_return NullAnswer{};
}

}  // namespace avno::desktop::llm
