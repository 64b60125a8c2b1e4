// One llama.cpp context with the parameters it was made from. Owned by the worker thread that
// created it; no other thread touches it.
#pragma once

#include "assistant/records/llm_records.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <llama.h>

#include "assistant/llm/generation_error.h"
#include "assistant/llm/model.h"

namespace avno::llm {

// The arguments of an inference context. An absent value keeps the library's default.
using ContextParams = records::ContextParams;

// The library's context parameters for `params`, checked in this order: "context_size must be
// > 0", "n_threads must be > 0", "n_threads_generation must be > 0", "n_batch must be > 0"
// (`invalid_input`). n_threads sets both thread counts; n_threads_generation then overrides the
// generation count. Pure.
std::expected<llama_context_params, GenerationError> inference_context_params(
    const ContextParams& params);

// The thread and micro-batch settings a live context runs with. Compared field by field.
struct ExecutionSettings {
  uint32_t batch_threads = 0;
  uint32_t generation_threads = 0;
  uint32_t micro_batch = 0;
  bool offload = false;  // host-operation offload; key/value offload follows it
  friend bool operator==(const ExecutionSettings&, const ExecutionSettings&) = default;
};

// Measures the memory still available to the process, in bytes.
class MemoryProbe {
 public:
  virtual ~MemoryProbe() = default;
  virtual uint64_t available_bytes() = 0;
};

// A shared request to run a context with other execution settings. Any thread may post one under
// `mutex` (with a new epoch); the worker reads it under the same mutex and never holds it while
// evaluating. No part of the program attaches a cell yet; the holder then runs every step as is.
struct ExecutionCell {
  std::shared_ptr<MemoryProbe> probe;
  std::mutex mutex;
  uint64_t epoch = 0;                         // guarded by mutex
  std::optional<ExecutionSettings> request;  // guarded by mutex
};

class ContextHolder {
 public:
  // Creates a context on `model` with `created_with`. Errors: `llm` "<failed_step>: <library
  // reason>". The holder keeps a reference to the model.
  static std::expected<std::unique_ptr<ContextHolder>, GenerationError> create(
      SharedModel model, const llama_context_params& created_with,
      std::string_view failed_step = "Failed to create context");
  ~ContextHolder();
  ContextHolder(const ContextHolder&) = delete;
  ContextHolder& operator=(const ContextHolder&) = delete;

  // The live context, or null once released.
  llama_context* context() const { return context_; }
  const llama_model* model() const { return model_->get(); }
  const SharedModel& shared_model() const { return model_; }
  const llama_context_params& created_with() const { return created_with_; }
  // As the library reports them after creation.
  uint32_t context_size() const { return n_ctx_; }
  uint32_t batch_size() const { return n_batch_; }
  // The thread counts the live context runs with (as created once released).
  int32_t generation_threads() const;
  int32_t batch_threads() const;
  uint32_t micro_batch_size() const { return created_with_.n_ubatch; }

  // Frees the context to give its memory back; the holder keeps what it needs to recreate it.
  void release();

  // The settings of the live context (of the last one once released).
  const ExecutionSettings& settings() const { return settings_; }
  // When set, derived settings always keep the creation micro-batch size.
  bool keeps_creation_micro_batch() const { return keep_creation_micro_batch_; }
  void set_keep_creation_micro_batch(bool keep) { keep_creation_micro_batch_ = keep; }
  const std::shared_ptr<ExecutionCell>& cell() const { return cell_; }
  void attach_cell(std::shared_ptr<ExecutionCell> cell) { cell_ = std::move(cell); }

  // Takes ownership of `context`, created from the creation parameters with `settings`, in place
  // of the current one (which must have been released).
  void install(llama_context* context, const ExecutionSettings& settings);

 private:
  ContextHolder(llama_context* context, SharedModel model, const llama_context_params& params);

  llama_context* context_;
  SharedModel model_;
  llama_context_params created_with_;
  uint32_t n_ctx_;
  uint32_t n_batch_;
  ExecutionSettings settings_;
  bool keep_creation_micro_batch_ = false;
  std::shared_ptr<ExecutionCell> cell_;
};

}  // namespace avno::llm
