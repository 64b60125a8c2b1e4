/*
 * Runs inference steps on a context whose threads, micro-batch and offload can be changed by a
 * request while work is going on. A request sits in a shared cell with an epoch; code reads both
 * together, works, and compares the epoch again to learn whether a newer request came in. Changing
 * settings means making a new context, so the evaluated state is either copied across or, when it
 * is too large, rebuilt by replaying images and token history. Free memory is checked against a
 * floor around these steps, and failures that leave the state in doubt release the context.
 */
#include "assistant/llm/execution.h"

#include <fmt/format.h>
#include <mtmd-helper.h>

#include <algorithm>

#include "assistant/llm/backend.h"
#include "assistant/llm/prompt_eval.h"

namespace avno::llm {
namespace {

// Applies where a request wants offload: always when a released context is revived, and in derived
// settings when offload is not allowed.
constexpr uint32_t kOffloadMicroBatchCap = 32;

// For these models, positions cannot simply be removed to undo a step, so their state has to be
// saved and put back.
bool recurrent_or_hybrid(const llama_model* model) {
  return llama_model_is_recurrent(model) || llama_model_is_hybrid(model);
}

std::string size_mismatch(std::size_t expected, std::size_t actual) {
  return fmt::format("state seq size mismatch: expected {}, actual {}", expected, actual);
}

uint64_t epoch_of(const ContextHolder& holder) {
  return read_execution_request(holder.cell()).first;
}

// One pass of the rebuild: recreate, then evaluate the images and the history. Answers false
// when the cell's epoch moved and the pass must start again.
std::expected<bool, GenerationError> rebuild_pass(ContextHolder& holder, MemoryProbe& probe,
                                                  const ReplaySource& replay,
                                                  bool offload_allowed) {
  // A null flag means that the rebuild cannot be cancelled.
  const auto cancelled = [&] { return replay.cancel != nullptr && replay.cancel->load(); };
  if (cancelled()) return std::unexpected(GenerationError::Cancelled());
  if (probe.available_bytes() < kMemoryFloor) {
    return std::unexpected(GenerationError::InsufficientMemory());
  }
  // Epoch and request come from one locked read, so the settings derived here belong to exactly
  // this epoch.
  const auto [epoch, request] = read_execution_request(holder.cell());
  const ExecutionSettings settings = derive_execution_settings(holder, request, offload_allowed);
  // No state is passed, so a pass starts from an empty context and a restart cannot inherit half a
  // replay.
  if (auto made = recreate_inference_context(holder, settings, nullptr); !made) {
    return std::unexpected(made.error());
  }
  const uint32_t chunk = std::min(settings.micro_batch, holder.batch_size());
  // The replay loop advances by this amount and would never end with 0.
  if (chunk == 0) {
    return std::unexpected(GenerationError::InvalidInput("Rebuild chunk size is 0"));
  }
  constexpr std::string_view kContext = "Failed to rebuild inference state";
  // First position of the token history. It stays 0 without images; otherwise the helper sets it
  // to the position after the last image chunk.
  llama_pos start = 0;
  if (replay.projector != nullptr && replay.chunks != nullptr) {
    if (cancelled()) return std::unexpected(GenerationError::Cancelled());
    const int32_t rc = mtmd_helper_eval_chunks(replay.projector, holder.context(), replay.chunks,
                                               0, 0, static_cast<int32_t>(chunk), true, &start);
    if (rc != 0) {
      return std::unexpected(
          GenerationError::Llm(kContext, fmt::format("Eval failed with code: {}", rc)));
    }
    // Reading the logits makes the library wait for pending work, so the epoch and memory checks
    // that follow see a finished evaluation.
    if (settings.offload) llama_get_logits(holder.context());
    if (cancelled()) return std::unexpected(GenerationError::Cancelled());
    if (epoch_of(holder) != epoch) return false;
    if (probe.available_bytes() < kMemoryFloor) {
      return std::unexpected(GenerationError::InsufficientMemory());
    }
  }
  const std::vector<llama_token>& history = *replay.history;
  // With 70 tokens and a chunk of 32 the slices are 0 to 31, 32 to 63 and 64 to 69, placed at
  // start, start + 32 and start + 64.
  for (std::size_t at = 0; at < history.size(); at += chunk) {
    if (cancelled()) return std::unexpected(GenerationError::Cancelled());
    if (epoch_of(holder) != epoch) return false;
    const std::size_t end = std::min(history.size(), at + chunk);
    auto batch = build_token_batch(std::span(history).subspan(at, end - at),
                                   start + static_cast<llama_pos>(at), true, kContext);
    if (!batch) return std::unexpected(batch.error());
    if (const int32_t rc = llama_decode(holder.context(), batch->get()); rc != 0) {
      return std::unexpected(GenerationError::Llm(kContext, decode_error_text(rc)));
    }
    if (settings.offload) llama_get_logits(holder.context());
    // Checked after the decode too, so a request that came in during the last chunk still restarts
    // the pass.
    if (epoch_of(holder) != epoch) return false;
    if (probe.available_bytes() < kMemoryFloor) {
      return std::unexpected(GenerationError::InsufficientMemory());
    }
  }
  return true;
}

}  // namespace

std::pair<uint64_t, std::optional<ExecutionSettings>> read_execution_request(
    const std::shared_ptr<ExecutionCell>& cell) {
  // Without a cell there is nothing to request changes, and the constant epoch 0 never looks
  // changed.
  if (!cell) return {0, std::nullopt};
  std::lock_guard lock(cell->mutex);
  return {cell->epoch, cell->request};
}

// Fits the requested settings, or the current ones if there is no request, to what this context
// can have. Take a request for offload with a micro-batch of 512 on a context created with 2048:
// it stays as it is when offload is allowed, and becomes 32 without offload when it is not. A
// holder that keeps its creation micro-batch gets 2048 both times. Thread counts pass through
// unchanged.
ExecutionSettings derive_execution_settings(const ContextHolder& holder,
                                            const std::optional<ExecutionSettings>& request,
                                            bool offload_allowed) {
  const ExecutionSettings& r = request ? *request : holder.settings();
  const uint32_t creation = holder.created_with().n_ubatch;
  ExecutionSettings derived = r;
  if (holder.keeps_creation_micro_batch()) {
    derived.micro_batch = creation;
  } else {
    derived.micro_batch = std::min(r.micro_batch, creation);
    if (r.offload && !offload_allowed) {
      derived.micro_batch = std::min(derived.micro_batch, kOffloadMicroBatchCap);
    }
  }
  derived.offload = r.offload && offload_allowed;
  return derived;
}

// Answers false when a context is already there and true when a new one was made. The new one is
// empty, so true also tells the caller that earlier evaluated state is gone.
std::expected<bool, GenerationError> revive_inference_context(ContextHolder& holder) {
  if (holder.context()) return false;
  std::optional<ExecutionSettings> request;
  if (const auto& cell = holder.cell()) {
    if (cell->probe && cell->probe->available_bytes() < kMemoryFloor) {
      return std::unexpected(GenerationError::InsufficientMemory());
    }
    request = read_execution_request(cell).second;
  }
  ExecutionSettings settings = request ? *request : holder.settings();
  const uint32_t creation = holder.created_with().n_ubatch;
  if (holder.keeps_creation_micro_batch()) {
    settings.micro_batch = creation;
  } else {
    settings.micro_batch = std::min(settings.micro_batch, creation);
    // Has to come before offload is cleared below, since the cap depends on what was asked for.
    if (settings.offload) settings.micro_batch = std::min(settings.micro_batch, kOffloadMicroBatchCap);
  }
  // Revival itself never offloads; run_guarded_step compares these settings with the request and
  // switches if needed.
  settings.offload = false;
  if (auto made = recreate_inference_context(holder, settings, nullptr); !made) {
    return std::unexpected(made.error());
  }
  return true;
}

std::expected<void, GenerationError> recreate_inference_context(
    ContextHolder& holder, const ExecutionSettings& settings, const PreservedState* state) {
  // The old context goes first, so the two never take up memory together. The price is that after
  // an error below the holder has no context, and a state to carry over must have been copied out
  // before the call.
  holder.release();
  // The holder exists, so the one-time initialisation ran: this only reads its outcome.
  if (auto ready = backend_ready({}); !ready) return std::unexpected(ready.error());
  // Starting from the creation parameters keeps everything that is not overridden here, such as
  // the context size.
  llama_context_params params = holder.created_with();
  params.n_ubatch = settings.micro_batch;
  params.n_threads = static_cast<int32_t>(settings.generation_threads);
  params.n_threads_batch = static_cast<int32_t>(settings.batch_threads);
  params.op_offload = settings.offload;
  // Cache offload can be switched off with the rest, but not on if the context was created without
  // it.
  params.offload_kqv = settings.offload && holder.created_with().offload_kqv;
  llama_context* context = llama_init_from_model(holder.shared_model()->get(), params);
  if (context == nullptr) {
    return std::unexpected(GenerationError::Llm(
        state ? "Failed to switch inference execution" : "Failed to recreate inference context",
        "null reference from llama.cpp"));
  }
  if (state) {
    const std::size_t loaded = llama_state_seq_set_data_ext(
        context, state->bytes.data(), state->bytes.size(), state->sequence, state->flags);
    // The library reports the bytes it read, 0 on failure. Anything short of the full size would
    // leave a partly restored context.
    if (loaded != state->bytes.size()) {
      // The holder does not own the new context yet, so it has to be freed here.
      llama_free(context);
      return std::unexpected(GenerationError::Llm("Failed to restore inference state",
                                                  size_mismatch(state->bytes.size(), loaded)));
    }
  }
  // Settings are stored with the context because later steps compare them with the request to
  // decide whether to switch.
  holder.install(context, settings);
  return {};
}

// Copies the evaluated state into a buffer of its own that outlives the context. There are three
// results: the state, nothing when it is larger than the memory floor, or an error when memory is
// short or the copy is incomplete.
std::expected<std::optional<PreservedState>, GenerationError> preserve_inference_state(
    ContextHolder& holder, MemoryProbe& probe, bool partial) {
  llama_context* context = holder.context();
  if (context == nullptr) {
    return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
  }
  PreservedState state;
  // Sequence and flags are kept with the bytes because the restoring call must be given the same
  // pair.
  state.sequence = partial || recurrent_or_hybrid(holder.model()) ? 0 : -1;
  state.flags = partial ? LLAMA_STATE_SEQ_FLAGS_PARTIAL_ONLY : 0;
  const std::size_t size = llama_state_seq_get_size_ext(context, state.sequence, state.flags);
  if (size > kMemoryFloor) return std::nullopt;  // too large to keep: the caller rebuilds
  const uint64_t available = probe.available_bytes();
  // The first comparison protects the unsigned subtraction: with 100 available and a size of 300
  // the difference would wrap to a huge number and pass.
  if (available < size || available - size < kMemoryFloor) {
    return std::unexpected(GenerationError::InsufficientMemory());
  }
  state.bytes.assign(size, 0);
  const std::size_t copied =
      llama_state_seq_get_data_ext(context, state.bytes.data(), size, state.sequence, state.flags);
  if (copied != size) {
    return std::unexpected(
        GenerationError::Llm("Failed to preserve inference state", size_mismatch(size, copied)));
  }
  return state;
}

std::expected<void, GenerationError> rebuild_inference_state(ContextHolder& holder,
                                                             MemoryProbe& probe,
                                                             const ReplaySource& replay,
                                                             bool offload_allowed) {
  // With nothing to replay, the result is an empty context under the derived settings.
  if (replay.history == nullptr) {
    if (probe.available_bytes() < kMemoryFloor) {
      return std::unexpected(GenerationError::InsufficientMemory());
    }
    const auto request = read_execution_request(holder.cell()).second;
    return recreate_inference_context(
        holder, derive_execution_settings(holder, request, offload_allowed), nullptr);
  }
  // A pass that answers false met a newer request, so the next one reads the cell again and starts
  // over with the new settings.
  for (;;) {
    auto pass = rebuild_pass(holder, probe, replay, offload_allowed);
    if (!pass) {
      // The context may hold just part of the history at this point, which must not be taken for
      // the full state.
      holder.release();
      return std::unexpected(pass.error());
    }
    if (*pass) return {};
  }
}

namespace {

class NoProbe : public MemoryProbe {
 public:
  // The largest value passes all comparisons with the floor, so without a probe no step is refused
  // for lack of memory.
  uint64_t available_bytes() override { return UINT64_MAX; }
};

MemoryProbe& probe_of(const ContextHolder& holder) {
  // Static, because a reference to it is handed out.
  static NoProbe unlimited;
  const auto& cell = holder.cell();
  return cell && cell->probe ? *cell->probe : unlimited;
}

std::expected<void, GenerationError> run_direct(ContextHolder& holder, const GuardedStep& step,
                                                uint32_t micro_batch) {
  // The flag is true only for a step started by run_watched. The micro-batch is held to the batch
  // size, the most one decode call accepts.
  return step(std::min(micro_batch, holder.batch_size()), false);
}

// The step when a request arrived while it ran: undo it and run it again under the new settings.
std::expected<void, GenerationError> rerun_after_new_request(
    ContextHolder& holder, const ReplaySource& replay, bool offload_allowed,
    const GuardedStep& step, const std::optional<PreservedState>& saved, llama_pos noted) {
  MemoryProbe& probe = probe_of(holder);
  // Read again, since the request the step started under has been replaced.
  const auto request = read_execution_request(holder.cell()).second;
  // Nonzero flags mark a partial state, which is not enough to fill a new context. It is put back
  // into the live context, the positions added by the step are removed, and the whole state is
  // then copied from there.
  if (saved && saved->flags != 0) {
    llama_context* ctx = holder.context();
    const std::size_t loaded = ctx == nullptr ? 0
                                              : llama_state_seq_set_data_ext(
                                                    ctx, saved->bytes.data(), saved->bytes.size(),
                                                    saved->sequence, saved->flags);
    if (loaded != saved->bytes.size()) {
      holder.release();
      return std::unexpected(GenerationError::Llm("Failed to restore inference state",
                                                  size_mismatch(saved->bytes.size(), loaded)));
    }
    // Removes from noted + 1 to the end: if the last position was 99 before the step, everything
    // from 100 on goes. An empty sequence has noted -1, so removal starts at 0.
    if (!llama_memory_seq_rm(llama_get_memory(ctx), 0, noted + 1, -1)) {
      holder.release();
      return std::unexpected(GenerationError::Unsupported("Failed to roll back inference state"));
    }
    auto whole = preserve_inference_state(holder, probe, false);
    if (!whole) return std::unexpected(whole.error());
    // Nothing here means that the whole state is too large to copy, which leaves the replay, done
    // with offload off.
    if (*whole) {
      auto made = recreate_inference_context(
          holder, derive_execution_settings(holder, request, offload_allowed), &**whole);
      if (!made) return made;
    } else if (auto rebuilt = rebuild_inference_state(holder, probe, replay, false); !rebuilt) {
      return rebuilt;
    }
  } else if (saved) {
    // A whole state needs no rollback: the old context is dropped along with what the step added
    // to it.
    auto made = recreate_inference_context(
        holder, derive_execution_settings(holder, request, offload_allowed), &*saved);
    if (!made) return made;
  } else if (auto rebuilt = rebuild_inference_state(holder, probe, replay, false); !rebuilt) {
    return rebuilt;
  }
  // The settings are read after the switch, so the step gets the new micro-batch. This run is not
  // watched; a further request is picked up by the next guarded step.
  return run_direct(holder, step, holder.settings().micro_batch);
}

std::expected<void, GenerationError> run_watched(ContextHolder& holder, const ReplaySource& replay,
                                                 bool offload_allowed, const GuardedStep& step,
                                                 uint64_t epoch) {
  MemoryProbe& probe = probe_of(holder);
  llama_context* ctx = holder.context();
  if (ctx == nullptr) {
    return std::unexpected(GenerationError::Unsupported("Inference context is unavailable"));
  }
  // Taken before the step, as the mark to which a rollback returns.
  const llama_pos noted = llama_memory_seq_pos_max(llama_get_memory(ctx), 0);
  std::optional<PreservedState> saved;
  // Without a history nothing is saved, and a request that arrives during the step then leads to a
  // rerun on an empty context.
  if (replay.history != nullptr) {
    auto kept = preserve_inference_state(holder, probe, recurrent_or_hybrid(holder.model()));
    if (!kept) return std::unexpected(kept.error());
    saved = std::move(*kept);
  }
  // A state that was skipped as too large, or never asked for, has not been through the memory
  // check, so it is made up for here.
  if (!saved && probe.available_bytes() < kMemoryFloor) {
    return std::unexpected(GenerationError::InsufficientMemory());
  }
  auto result = step(std::min(holder.settings().micro_batch, holder.batch_size()), true);
  const bool low = probe.available_bytes() < kMemoryFloor;
  // The epoch did not move, so the result stands unless memory ran low; in that case even a
  // successful step is given up and the context released.
  if (epoch_of(holder) == epoch) {
    if (low) {
      holder.release();
      return std::unexpected(GenerationError::InsufficientMemory());
    }
    // An error from the library leaves the state of the context uncertain. Errors of other kinds
    // keep it.
    if (!result && result.error().kind() == GenerationError::Kind::llm) holder.release();
    return result;
  }
  // The result is dropped here, success or failure, because the step runs again under the new
  // settings.
  return rerun_after_new_request(holder, replay, offload_allowed, step, saved, noted);
}

}  // namespace

// Brings the context in line with the latest request, then runs the step. Each round reads the
// request afresh and ends when the wanted settings equal the current ones; a switch leads to
// another round, so a request that arrives during the switch is honoured as well. Without a
// request the step runs at once with the full batch size.
std::expected<void, GenerationError> run_guarded_step(ContextHolder& holder,
                                                      const ReplaySource& replay,
                                                      bool offload_allowed,
                                                      const GuardedStep& step) {
  for (;;) {
    const auto [epoch, request] = read_execution_request(holder.cell());
    if (!request) return step(holder.batch_size(), false);
    const ExecutionSettings wanted = derive_execution_settings(holder, request, offload_allowed);
    const ExecutionSettings& current = holder.settings();
    if (wanted == current) {
      // Without offload the step runs unwatched, with no copy of the state made beforehand.
      if (!wanted.offload) return run_direct(holder, step, wanted.micro_batch);
      return run_watched(holder, replay, offload_allowed, step, epoch);
    }
    MemoryProbe& probe = probe_of(holder);
    if (replay.history != nullptr) {
      auto saved = preserve_inference_state(holder, probe, false);
      if (!saved) return std::unexpected(saved.error());
      if (*saved) {
        if (auto made = recreate_inference_context(holder, wanted, &**saved); !made) return made;
        continue;
      }
      // Reached when the state is too large to copy. If the context already runs what the request
      // itself asks for, and differs only from the derived settings, the step goes ahead as it is
      // instead of replaying the history. An example is a current and requested micro-batch of 512
      // with offload, while offload is not allowed and 32 was derived.
      const bool same_shape = current.offload && request->offload &&
                              request->batch_threads == current.batch_threads &&
                              request->generation_threads == current.generation_threads &&
                              request->micro_batch == current.micro_batch;
      if (same_shape) return run_watched(holder, replay, offload_allowed, step, epoch);
    }
    // Replays the history into a new context, or makes an empty one if there is no history; the
    // loop then compares the settings again.
    if (auto rebuilt = rebuild_inference_state(holder, probe, replay, offload_allowed); !rebuilt) {
      return rebuilt;
    }
  }
}

}  // namespace avno::llm
