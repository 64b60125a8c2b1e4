// The prepared-graph cache of the speech recogniser: the first load optimises the three graphs
// for this machine into "<root>/ready" with a manifest of digests; later loads validate it and
// load from it. Whenever the cache cannot be used the model folder is loaded directly, so the
// cache never stops dictation. Another process holding "<root>/.lock" means a direct load with
// nothing under the root touched.
// Thread contract: callers serialise loads of one cache (the recogniser slot's lock); the
// cross-process lock is the ".lock" file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assistant/transcription/onnx_runtime.h"
#include "assistant/transcription/transcription_error.h"

namespace avno::transcription {

// The four files of a model folder and of a cache entry, in manifest order.
inline constexpr const char* kRecognizerFiles[] = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                                   "nemo128.onnx", "vocab.txt"};

struct VoiceGraphCache {
  std::filesystem::path root;  // <base>/avno-voice-onnx-v1
  std::string device;          // "desktop-linux-x86_64"
};

// The cache under `base` for this device.
VoiceGraphCache voice_runtime_dir(const std::filesystem::path& base, std::string device);

// "desktop-<os>-<arch>" of this build.
std::string voice_device_text();

// The recipe line the prepared graphs depend on, from the runtime's build information and the
// number of processors the process may use.
std::string graph_cache_recipe(const VoiceGraphCache& cache, std::string_view runtime_build, unsigned processors);

// What the cache does with a folder of the four files. `load` loads the recogniser from a
// folder (the caller keeps it) and `drop` forgets it again; `optimise` writes the optimised
// graphs of the model folder into a staging folder.
struct GraphCacheLoader {
  std::function<std::expected<void, TranscriptionError>(const std::filesystem::path& folder)> load;
  std::function<void()> drop;
  std::function<std::expected<void, TranscriptionError>(const std::filesystem::path& staging)> optimise;
};

// How a load went, for logs and tests.
enum class GraphCacheOutcome { direct, validated, rebuilt };

// Loads the recogniser of `model_dir` through the cache (directly when none is given). Only a
// missing source file and the direct load report errors.
std::expected<GraphCacheOutcome, TranscriptionError> load_through_graph_cache(
    const std::filesystem::path& model_dir, const std::optional<VoiceGraphCache>& cache, bool rebuild_allowed,
    std::string_view runtime_build, const GraphCacheLoader& loader);

// The optimisation pass with the runtime: each graph of `model_dir` through a session whose
// optimised model goes to the staging file of the same name.
std::expected<void, TranscriptionError> optimise_recognizer_graphs(std::shared_ptr<const OnnxRuntime> runtime,
                                                                   const std::filesystem::path& model_dir,
                                                                   const std::filesystem::path& staging);

// The runtime's build-information text.
std::string onnx_runtime_build_info(const OnnxRuntime& runtime);

}  // namespace avno::transcription
