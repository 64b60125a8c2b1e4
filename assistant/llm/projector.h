// The multimodal projector ("mmproj" file) of the inference worker: loading it through mtmd, the
// one cached projector context per worker, and reading image files for it.
//
// Threads: everything here runs on the inference worker, inside a job. `multimodal_context` needs
// the caller to hold the worker's generation lock and takes the projector lock itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <llama.h>
#include <mtmd.h>

#include "assistant/llm/generation_error.h"

namespace avno::llm {

// A counted projector context; the last release frees it.
using ProjectorContext = std::shared_ptr<mtmd_context>;

// The cached projector of one worker and the key it was made with.
struct ProjectorCacheEntry {
  std::string path;
  std::string marker;
  int n_threads = 0;
  bool use_gpu = false;
  bool print_timings = false;
  ProjectorContext context;
};

// The worker's projector cache: empty at start, replaced when a request names another file or
// marker, never cleared by a failed load. Guarded by `lock`.
struct ProjectorCache {
  std::mutex lock;
  std::optional<ProjectorCacheEntry> entry;
};

// The library's default media marker, "<__media__>".
std::string default_media_marker();

// The projector context for `path` and `marker`, from the cache when its key matches, else newly
// loaded (on the CPU, no timing prints) and cached. Errors: `not_found` "mmproj file not found at
// <path>" (also for anything but a regular file), `invalid_input` "Invalid media marker: nul byte
// found in provided data at position: <n>", `llm` "Failed to initialize mmproj: <reason>",
// `unsupported` "Model does not support vision input".
std::expected<ProjectorContext, GenerationError> multimodal_context(ProjectorCache& cache,
                                                                    const llama_model* model,
                                                                    const std::string& path,
                                                                    const std::string& marker);

struct BitmapDeleter {
  void operator()(mtmd_bitmap* b) const { mtmd_bitmap_free(b); }
};
using Bitmap = std::unique_ptr<mtmd_bitmap, BitmapDeleter>;

// The image at `path`. It is opened once, without following into anything but a regular file
// (a device, a pipe or a folder is never read), and decoded from the bytes read. Errors:
// `not_found` "Image file not found at <path>", `llm` "Failed to load image: <reason>",
// `unsupported` "Audio inputs are not supported".
std::expected<Bitmap, GenerationError> load_image(const mtmd_context* projector,
                                                  const std::string& path);

struct ChunksDeleter {
  void operator()(mtmd_input_chunks* c) const { mtmd_input_chunks_free(c); }
};
using InputChunks = std::unique_ptr<mtmd_input_chunks, ChunksDeleter>;

// The prompt and its images as chunks. Errors: `llm` "Failed to tokenize multimodal input:
// <reason>", `invalid_input` "Prompt produced no tokens".
std::expected<InputChunks, GenerationError> tokenize_multimodal(mtmd_context* projector,
                                                                const std::string& prompt,
                                                                bool add_special,
                                                                const std::vector<Bitmap>& images);

// The text tokens of every text chunk, in chunk order (image chunks add nothing).
std::vector<llama_token> multimodal_text_tokens(const mtmd_input_chunks* chunks);

}  // namespace avno::llm
