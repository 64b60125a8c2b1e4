// Loading a GGUF model file into a shared, counted handle.
#pragma once

#include "assistant/records/llm_records.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "assistant/llm/generation_error.h"

struct llama_model;

namespace avno::llm {

// The arguments of a model load. An absent value keeps the library's default.
using ModelLoadParams = records::ModelLoadParams;

// A loaded model. Shared by the command state, the inference worker and its context; the last
// release frees the model. Constant after construction; any thread may hold it.
class ModelHandle {
 public:
  ModelHandle(llama_model* model, bool cpu_only) : model_(model), cpu_only_(cpu_only) {}
  ~ModelHandle();
  ModelHandle(const ModelHandle&) = delete;
  ModelHandle& operator=(const ModelHandle&) = delete;

  llama_model* get() const { return model_; }
  // True when the GPU-layer count in force is 0.
  bool cpu_only() const { return cpu_only_; }

 private:
  llama_model* model_;
  bool cpu_only_;
};

using SharedModel = std::shared_ptr<const ModelHandle>;

// Loads the model at `params.model_path` (after the back end is ready, see backend.h).
// Errors: `llm` "Failed to initialize backend: ..."; `invalid_input` "n_gpu_layers must be >= 0";
// `llm` "Failed to load model: <library reason>" for a missing, unreadable or unusable file or a
// path that is not valid UTF-8 text without NUL. Blocks while reading; any thread.
std::expected<SharedModel, GenerationError> load_model(ModelLoadParams params,
                                                       const std::filesystem::path& resource_dir);

// True when `text` is valid UTF-8 without a NUL byte.
bool is_passable_text(std::string_view text);

}  // namespace avno::llm
