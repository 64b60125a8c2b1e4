/*
 * Opens the speech runtime once per process and wraps its C interface in types that release what
 * they own. create_onnx_environment loads the library, makes the environment and stores the shared
 * runtime, which loaded_onnx_runtime hands out later. Sessions are created from that runtime with
 * a recipe for threads and optimisation, and keep it alive while they exist. A run passes the
 * callers' tensors to the runtime without copying them and copies the outputs into tensors of our
 * own. Failed runtime calls go through check, which turns the status into an error and frees it.
 */
#include "assistant/transcription/onnx_runtime.h"

#include <dlfcn.h>
#include <sched.h>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "libs/log/backend_log.h"

namespace avno::transcription {
namespace {

std::mutex g_runtime_mutex;
// Set once, after everything has succeeded. A failed attempt leaves it null, so a later call tries
// again.
std::shared_ptr<const OnnxRuntime> g_runtime;  // guarded by g_runtime_mutex

// The runtime's own log lines go into the backend log under the libraries' target.
void on_runtime_log(void*, OrtLoggingLevel severity, const char*, const char*, const char*, const char* message) {
  // Fatal lies above error and is logged as error; info and verbose become debug.
  const auto level = severity >= ORT_LOGGING_LEVEL_ERROR     ? log::Level::error
                     : severity == ORT_LOGGING_LEVEL_WARNING ? log::Level::warn
                                                             : log::Level::debug;
  log::log_library_record(level, "onnxruntime", message != nullptr ? message : "");
}

// Turns a runtime status into our error and releases it; null is success.
std::expected<void, TranscriptionError> check(const OrtApi& api, OrtStatus* status) {
  if (status == nullptr) return {};
  // Copied before the release, because the text belongs to the status.
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return std::unexpected(TranscriptionError::runtime(std::move(message)));
}

std::expected<void, TranscriptionError> apply_recipe(const OrtApi& api, OrtSessionOptions* options, SessionRecipe recipe,
                                                     const std::optional<std::filesystem::path>& optimized_out) {
  if (auto r = check(api, api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_LAYOUT)); !r) return r;
  // This recipe returns early: it stays on one thread and does not use optimized_out.
  if (recipe == SessionRecipe::voice_activity) {
    if (auto r = check(api, api.SetIntraOpNumThreads(options, 1)); !r) return r;
    return check(api, api.SetInterOpNumThreads(options, 1));
  }
  if (auto r = check(api, api.SetSessionExecutionMode(options, ORT_PARALLEL)); !r) return r;
  // The runtime's own default sizes the pools for every processor of the machine, not the ones
  // this process may use, and its threads spin between the many small runs of a recognition.
  // Beside the session thread, the feeds on the main loop and the page's own processes, that
  // spinning took both processors of a two-processor machine and left the feeds waiting.
  const int threads = static_cast<int>(usable_processors());
  if (auto r = check(api, api.SetIntraOpNumThreads(options, threads)); !r) return r;
  if (auto r = check(api, api.SetInterOpNumThreads(options, threads)); !r) return r;
  if (auto r = check(api, api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")); !r) return r;
  if (auto r = check(api, api.AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0")); !r) return r;
  if (auto r = check(api, api.DisableCpuMemArena(options)); !r) return r;
  // With this path set, creating the session also writes the optimised graph to the file.
  if (optimized_out) return check(api, api.SetOptimizedModelFilePath(options, optimized_out->c_str()));
  return {};
}

// The release goes through the runtime's function table, so each pointer carries the table with
// it.
struct ValueDeleter {
  const OrtApi* api;
  void operator()(OrtValue* v) const { api->ReleaseValue(v); }
};
using ValuePtr = std::unique_ptr<OrtValue, ValueDeleter>;

// Copies the data out of the runtime's value, so that the tensor stays valid after the value is
// released.
std::expected<Tensor, TranscriptionError> read_tensor(const OrtApi& api, const std::string& name, OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto r = check(api, api.GetTensorTypeAndShape(value, &info)); !r) return std::unexpected(r.error());
  Tensor tensor;
  tensor.name = name;
  ONNXTensorElementDataType type{};
  std::size_t dims = 0, count = 0;
  // Each following step runs only if the one before it succeeded. That leaves a single place to
  // release the info, whichever step fails.
  auto status = check(api, api.GetTensorElementType(info, &type));
  if (status) status = check(api, api.GetDimensionsCount(info, &dims));
  if (status) {
    // Sized to the number of dimensions before they are filled in. A scalar has none, and its
    // element count is 1.
    tensor.shape.resize(dims);
    status = check(api, api.GetDimensions(info, tensor.shape.data(), dims));
  }
  // The product of the dimensions: a shape of 2 by 3 gives 6 elements to copy.
  if (status) status = check(api, api.GetTensorShapeElementCount(info, &count));
  api.ReleaseTensorTypeAndShapeInfo(info);
  if (!status) return std::unexpected(status.error());
  void* data = nullptr;
  if (auto r = check(api, api.GetTensorMutableData(value, &data)); !r) return std::unexpected(r.error());
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    tensor.type = Tensor::Type::float32;
    const auto* p = static_cast<const float*>(data);
    tensor.floats.assign(p, p + count);
  } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    tensor.type = Tensor::Type::int64;
    const auto* p = static_cast<const std::int64_t*>(data);
    tensor.int64s.assign(p, p + count);
  } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32) {
    tensor.type = Tensor::Type::int32;
    const auto* p = static_cast<const std::int32_t*>(data);
    tensor.int32s.assign(p, p + count);
  } else {
    // Other element types keep their name and shape but carry no data; this is not an error.
    tensor.type = Tensor::Type::other;
  }
  return tensor;
}

}  // namespace

std::uint32_t OnnxRuntime::api_version() const { return ORT_API_VERSION; }

// Counts the processors this process may run on, not those of the machine: 2 when an 8-processor
// machine restricts it to two. It never returns 0, as a failed or empty query gives 1. The number
// sizes the session's thread pools and is also part of the graph cache's recipe, so changing how
// it is counted invalidates stored entries.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Must run before the library is loaded. A value other than "1" is replaced, not respected.
void keep_runtime_telemetry_off() {
  // Written only when it would change, so that the program, which set it at its start, never
  // writes the environment while other threads read it.
  if (const char* value = std::getenv(kRuntimeTelemetryOff); value == nullptr || std::strcmp(value, "1") != 0) {
    ::setenv(kRuntimeTelemetryOff, "1", 1);
  }
}

std::expected<std::shared_ptr<const OnnxRuntime>, TranscriptionError> create_onnx_environment(
    const std::filesystem::path& library) {
  // Held for the whole creation, so a second caller waits and then gets the same runtime instead
  // of making another environment.
  std::lock_guard lock(g_runtime_mutex);
  // Once a runtime exists, the library path passed in is ignored.
  if (g_runtime) return g_runtime;
  keep_runtime_telemetry_off();
  // The library stays loaded for the life of the process, as the environment does.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(TranscriptionError::runtime("Open the speech runtime: " + std::string(why ? why : "")));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    dlclose(handle);
    return std::unexpected(TranscriptionError::runtime("The speech runtime has no OrtGetApiBase"));
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base->GetApi(ORT_API_VERSION);
  // Read before the check below, so that the error can name the version found. GetApi gives null
  // when the library is older than the interface this program was built against.
  const std::string version = base->GetVersionString();
  if (api == nullptr) {
    dlclose(handle);
    return std::unexpected(TranscriptionError::runtime("The speech runtime " + version + " does not offer API version " +
                                                       std::to_string(ORT_API_VERSION)));
  }
  OrtEnv* env = nullptr;
  if (auto r = check(*api, api->CreateEnvWithCustomLogger(on_runtime_log, nullptr, ORT_LOGGING_LEVEL_WARNING, "avno", &env));
      !r) {
    return std::unexpected(r.error());
  }
  // Besides the variable, which keeps the uploader and its stores from starting, the
  // environment's own switch, so that no event is even collected.
  if (auto r = check(*api, api->DisableTelemetryEvents(env)); !r) {
    // No object owns the environment yet, so it is released by hand. A runtime whose telemetry
    // cannot be turned off is refused altogether.
    api->ReleaseEnv(env);
    return std::unexpected(TranscriptionError::runtime("The speech runtime's telemetry could not be turned off: " +
                                                       r.error().detail));
  }
  // From here the shared object carries the environment, and other callers can see it.
  g_runtime = std::make_shared<const OnnxRuntime>(api, env, version);
  return g_runtime;
}

// Null until an environment has been made; it does not open the library itself.
std::shared_ptr<const OnnxRuntime> loaded_onnx_runtime() {
  std::lock_guard lock(g_runtime_mutex);
  return g_runtime;
}

std::expected<OnnxSession, TranscriptionError> OnnxSession::create(std::shared_ptr<const OnnxRuntime> runtime,
                                                                   const std::filesystem::path& graph, SessionRecipe recipe,
                                                                   const std::optional<std::filesystem::path>& optimized_out) {
  // Still used after the runtime is moved into the session object below, which keeps it alive.
  const OrtApi& api = runtime->api();
  OrtSessionOptions* options = nullptr;
  if (auto r = check(api, api.CreateSessionOptions(&options)); !r) return std::unexpected(r.error());
  auto applied = apply_recipe(api, options, recipe, optimized_out);
  OrtSession* session = nullptr;
  // Skipped when a setting failed, so that the options are released in one place on both paths.
  if (applied) applied = check(api, api.CreateSession(runtime->env(), graph.c_str(), options, &session));
  api.ReleaseSessionOptions(options);
  if (!applied) return std::unexpected(applied.error());
  // The object owns the session from here, so the early returns below release it.
  OnnxSession out(std::move(runtime), session);
  std::size_t count = 0;
  if (auto r = check(api, api.SessionGetOutputCount(session, &count)); !r) return std::unexpected(r.error());
  OrtAllocator* allocator = nullptr;
  if (auto r = check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !r) return std::unexpected(r.error());
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto r = check(api, api.SessionGetOutputName(session, i, allocator, &name)); !r) return std::unexpected(r.error());
    // Copied first, because the name was allocated by the runtime and goes back to the same
    // allocator on the next line.
    out.output_names_.emplace_back(name);
    const auto freed = check(api, api.AllocatorFree(allocator, name));
    if (!freed) return std::unexpected(freed.error());
  }
  return out;
}

// The source is left with a null session, so its destructor releases nothing and the session is
// freed only once.
OnnxSession::OnnxSession(OnnxSession&& other) noexcept
    : runtime_(std::move(other.runtime_)), session_(std::exchange(other.session_, nullptr)),
      output_names_(std::move(other.output_names_)) {}

OnnxSession& OnnxSession::operator=(OnnxSession&& other) noexcept {
  if (this != &other) {
    // The old session needs its own runtime for the release, so this comes before runtime_ is
    // replaced.
    if (session_ != nullptr) runtime_->api().ReleaseSession(session_);
    runtime_ = std::move(other.runtime_);
    session_ = std::exchange(other.session_, nullptr);
    output_names_ = std::move(other.output_names_);
  }
  return *this;
}

OnnxSession::~OnnxSession() {
  // The runtime member is destroyed after this body, so its functions can still be called here.
  if (session_ != nullptr) runtime_->api().ReleaseSession(session_);
}

// The answer has one place for each requested name, in the order asked for; a name the graph does
// not produce gives an empty place, not an error.
std::expected<std::vector<std::optional<Tensor>>, TranscriptionError> OnnxSession::run(std::span<const Tensor> inputs,
                                                                                       std::span<const std::string> outputs) {
  const OrtApi& api = runtime_->api();
  OrtMemoryInfo* memory = nullptr;
  if (auto r = check(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)); !r) {
    return std::unexpected(r.error());
  }
  std::vector<ValuePtr> input_values;
  std::vector<const char*> input_names;
  std::expected<void, TranscriptionError> status;
  for (const auto& t : inputs) {
    void* data = nullptr;
    std::size_t bytes = 0;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    if (t.type == Tensor::Type::int64) {
      // The value only points at the caller's vector, so the inputs must stay alive and unchanged
      // until the run is over. The cast is needed because the C interface takes a non-const
      // pointer. The length is in bytes: three 64-bit numbers are 24.
      data = const_cast<std::int64_t*>(t.int64s.data()), bytes = t.int64s.size() * 8, type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    } else if (t.type == Tensor::Type::int32) {
      data = const_cast<std::int32_t*>(t.int32s.data()), bytes = t.int32s.size() * 4, type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    } else {
      data = const_cast<float*>(t.floats.data()), bytes = t.floats.size() * 4;
    }
    OrtValue* value = nullptr;
    status = check(api, api.CreateTensorWithDataAsOrtValue(memory, data, bytes, t.shape.data(), t.shape.size(), type, &value));
    // Leaves the loop instead of returning, so that the memory info is released below on failure
    // too.
    if (!status) break;
    input_values.emplace_back(value, ValueDeleter{&api});
    input_names.push_back(t.name.c_str());
  }
  api.ReleaseMemoryInfo(memory);
  if (!status) return std::unexpected(status.error());

  std::vector<const char*> wanted;
  for (const auto& name : outputs) {
    // Unknown names are left out here because the runtime fails the whole run if it is asked for
    // an output that the graph lacks.
    if (std::ranges::find(output_names_, name) != output_names_.end()) wanted.push_back(name.c_str());
  }
  std::vector<OrtValue*> raw_inputs;
  for (auto& v : input_values) raw_inputs.push_back(v.get());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> produced(wanted.size(), nullptr);
  if (auto r = check(api, api.Run(session_, nullptr, input_names.data(), raw_inputs.data(), raw_inputs.size(), wanted.data(),
                                  wanted.size(), produced.data()));
      !r) {
    return std::unexpected(r.error());
  }
  std::vector<ValuePtr> owned;
  // Takes ownership before the outputs are read, so that an error in one of them still releases
  // the rest.
  for (auto* v : produced) owned.emplace_back(v, ValueDeleter{&api});
  std::vector<std::optional<Tensor>> answer;
  std::size_t next = 0;
  for (const auto& name : outputs) {
    // wanted is outputs without the unknown names, in the same order, so one index is enough to
    // line them up. For a, x, b with x unknown, wanted is a, b: a takes the first value, x stays
    // empty and b takes the second.
    if (next < wanted.size() && name == wanted[next]) {
      auto tensor = read_tensor(api, name, owned[next].get());
      if (!tensor) return std::unexpected(tensor.error());
      answer.emplace_back(std::move(*tensor));
      ++next;
    } else {
      answer.emplace_back(std::nullopt);
    }
  }
  return answer;
}

}  // namespace avno::transcription
