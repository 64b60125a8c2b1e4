/*
 * Turns optional context arguments into llama.cpp parameters and manages the lifetime of the
 * context made from them. The parameters are checked first, then create() makes the context and
 * hands it to a holder that also shares ownership of the model. release() frees the context early;
 * install() puts a new one in its place.
 */
#include "assistant/llm/context_holder.h"

#include "assistant/llm/library_log.h"

namespace avno::llm {

std::expected<llama_context_params, GenerationError> inference_context_params(
    const ContextParams& params) {
  llama_context_params cp = llama_context_default_params();
  if (params.context_size) {
    if (*params.context_size <= 0) {
      return std::unexpected(GenerationError::InvalidInput("context_size must be > 0"));
    }
    // The cast comes after the check, since a negative value would wrap to a huge unsigned size.
    cp.n_ctx = static_cast<uint32_t>(*params.context_size);
  }
  if (params.n_threads) {
    if (*params.n_threads <= 0) {
      return std::unexpected(GenerationError::InvalidInput("n_threads must be > 0"));
    }
    cp.n_threads = *params.n_threads;
    cp.n_threads_batch = *params.n_threads;
  }
  // Must follow the n_threads block, which writes both counts. With n_threads 6 and
  // n_threads_generation 2, batch work keeps 6 and generation gets 2.
  if (params.n_threads_generation) {
    if (*params.n_threads_generation <= 0) {
      return std::unexpected(GenerationError::InvalidInput("n_threads_generation must be > 0"));
    }
    cp.n_threads = *params.n_threads_generation;
  }
  if (params.n_batch) {
    if (*params.n_batch <= 0) {
      return std::unexpected(GenerationError::InvalidInput("n_batch must be > 0"));
    }
    cp.n_batch = static_cast<uint32_t>(*params.n_batch);
  }
  return cp;
}

std::expected<std::unique_ptr<ContextHolder>, GenerationError> ContextHolder::create(
    SharedModel model, const llama_context_params& created_with, std::string_view failed_step) {
  // Has to exist before the library call, so that it can supply the reason if that call fails.
  LibraryLogCapture capture;
  llama_context* context = llama_init_from_model(model->get(), created_with);
  if (context == nullptr) {
    return std::unexpected(GenerationError::Llm(failed_step, capture.reason()));
  }
  // The constructor is private, so std::make_unique cannot be used here.
  return std::unique_ptr<ContextHolder>(new ContextHolder(context, std::move(model), created_with));
}

ContextHolder::ContextHolder(llama_context* context, SharedModel model,
                             const llama_context_params& params)
    : context_(context),
      model_(std::move(model)),
      created_with_(params),
      n_ctx_(llama_n_ctx(context)),
      n_batch_(llama_n_batch(context)),
      settings_{static_cast<uint32_t>(params.n_threads_batch),
                static_cast<uint32_t>(params.n_threads), params.n_ubatch, params.op_offload} {}

void ContextHolder::install(llama_context* context, const ExecutionSettings& settings) {
  release();
  context_ = context;
  settings_ = settings;
}

// The body runs before the members are destroyed, so the context is freed while `model_` still
// holds its model.
ContextHolder::~ContextHolder() { release(); }

int32_t ContextHolder::generation_threads() const {
  return context_ != nullptr ? llama_n_threads(context_) : created_with_.n_threads;
}

int32_t ContextHolder::batch_threads() const {
  return context_ != nullptr ? llama_n_threads_batch(context_) : created_with_.n_threads_batch;
}

// Clearing the pointer makes a second call do nothing. `settings_` is left alone, so it still
// describes the last context.
void ContextHolder::release() {
  if (context_ != nullptr) llama_free(context_);
  context_ = nullptr;
}

}  // namespace avno::llm
