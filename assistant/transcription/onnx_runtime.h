// ONNX Runtime, loaded at run time: the library is opened with dlopen, its API table taken from
// `OrtGetApiBase` at the version of our headers, and one environment is kept for the process.
// Sessions are created from graph files with the session recipes of the speech models and run
// with named float32 and int64 tensors.
// Thread contract: the runtime and its environment are process-wide and immutable once made;
// an `OnnxSession` may be run from one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/transcription/transcription_error.h"

struct OrtApi;
struct OrtEnv;
struct OrtSession;

namespace avno::transcription {

// The library and its one environment. Obtained through `create_onnx_environment`.
class OnnxRuntime {
 public:
  const OrtApi& api() const { return *api_; }
  OrtEnv* env() const { return env_; }
  std::string version() const { return version_; }
  std::uint32_t api_version() const;

  OnnxRuntime(const OrtApi* api, OrtEnv* env, std::string version) : api_(api), env_(env), version_(std::move(version)) {}

 private:
  const OrtApi* api_;
  OrtEnv* env_;  // lives for the process
  std::string version_;
};

// The runtime's usage telemetry (a device identifier and an event store in the user's cache,
// and uploads to its maker) is off only when this variable is 1 as the library loads, before any
// environment exists.
inline constexpr const char* kRuntimeTelemetryOff = "ORT_DISABLE_TELEMETRY";

// Sets that variable to 1 unless it is. It changes the process environment: call it before any
// other thread runs (the program sets it at its start); `create_onnx_environment` calls it too,
// for programs that did not.
void keep_runtime_telemetry_off();

// Opens `library` (first call only; later calls answer the same runtime whatever the path) and
// creates the environment, with the runtime's telemetry off (see above). Failures are runtime errors; nothing is kept, so a later call tries
// again. Any thread.
std::expected<std::shared_ptr<const OnnxRuntime>, TranscriptionError> create_onnx_environment(
    const std::filesystem::path& library);

// The runtime when it was created already.
std::shared_ptr<const OnnxRuntime> loaded_onnx_runtime();

// The processors the calling thread may run on (1 when that cannot be read).
unsigned usable_processors();

enum class SessionRecipe {
  voice_activity,  // one intra- and one inter-operation thread
  recognizer,      // parallel, a thread per usable processor without spinning, CPU provider without arena
};

struct Tensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> floats;         // float32 tensors
  std::vector<std::int64_t> int64s;  // int64 tensors
  std::vector<std::int32_t> int32s;  // int32 tensors
  enum class Type { float32, int64, int32, other } type = Type::float32;
};

class OnnxSession {
 public:
  // Creates a session from a graph file. Runtime errors carry the runtime's message.
  static std::expected<OnnxSession, TranscriptionError> create(std::shared_ptr<const OnnxRuntime> runtime,
                                                               const std::filesystem::path& graph, SessionRecipe recipe,
                                                               const std::optional<std::filesystem::path>& optimized_out = {});
  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;
  ~OnnxSession();

  // Runs with the given inputs and answers the outputs named in `outputs` that the graph has
  // (in the same order; an output the graph lacks is answered as absent).
  std::expected<std::vector<std::optional<Tensor>>, TranscriptionError> run(std::span<const Tensor> inputs,
                                                                            std::span<const std::string> outputs);

 private:
  OnnxSession(std::shared_ptr<const OnnxRuntime> runtime, OrtSession* session) : runtime_(std::move(runtime)), session_(session) {}
  std::shared_ptr<const OnnxRuntime> runtime_;
  OrtSession* session_;
  std::vector<std::string> output_names_;
};

}  // namespace avno::transcription
