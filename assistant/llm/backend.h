// The llama.cpp back end: initialised once per process by its first user; the outcome holds for
// the life of the process and a failure is never retried.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "assistant/llm/generation_error.h"

namespace avno::llm {

// The first call anywhere in the process routes the library log, loads the CPU back-end variants
// from `<resource_dir>/ggml` and initialises llama.cpp; concurrent first callers wait for it.
// Every call returns the stored outcome: success or the error text. Later calls ignore
// `resource_dir`. Thread-safe.
std::expected<void, std::string> init_backend_once(const std::filesystem::path& resource_dir);

// The outcome as an engine error: `llm` "Failed to initialize backend: <stored text>".
// Model loading and context creation read it the same way. Thread-safe.
std::expected<void, GenerationError> backend_ready(const std::filesystem::path& resource_dir);

}  // namespace avno::llm
