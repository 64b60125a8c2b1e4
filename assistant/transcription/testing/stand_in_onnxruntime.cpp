// A stand-in for the speech runtime library, for tests of how the program opens it: its
// `OrtGetApiBase` offers an API table with only what making an environment needs, and each call
// is recorded, with the telemetry variable as the library was loaded. `avno_stand_in_calls`
// answers the record, one call a line.
#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <string>

namespace {

// Written while the test's one thread opens the library; made on first use, since the load
// note below runs before the library's globals are constructed.
std::string& recorded() {
  static std::string calls;
  return calls;
}
struct StandInEnvironment {
} g_environment;

// Recorded as the library is loaded, before any of its functions can be called.
[[gnu::constructor]] void note_load() {
  const char* telemetry = std::getenv("ORT_DISABLE_TELEMETRY");
  recorded() += std::string("loaded with ORT_DISABLE_TELEMETRY=") + (telemetry != nullptr ? telemetry : "(unset)") + "\n";
}

OrtEnv* made() { return reinterpret_cast<OrtEnv*>(&g_environment); }

const OrtApi* api_table() {
  static const OrtApi api = [] {
    OrtApi table{};
    table.CreateEnvWithCustomLogger = [](OrtLoggingFunction, void*, OrtLoggingLevel, const char* logid,
                                         OrtEnv** out) noexcept -> OrtStatus* {
      recorded() += std::string("CreateEnvWithCustomLogger ") + logid + "\n";
      *out = made();
      return nullptr;
    };
    table.DisableTelemetryEvents = [](const OrtEnv* env) noexcept -> OrtStatus* {
      recorded() += env == made() ? "DisableTelemetryEvents of the environment made\n" : "DisableTelemetryEvents of another\n";
      return nullptr;
    };
    table.ReleaseEnv = [](OrtEnv*) noexcept { recorded() += "ReleaseEnv\n"; };
    return table;
  }();
  return &api;
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] const OrtApiBase* OrtGetApiBase() noexcept {
  static const OrtApiBase base{[](uint32_t version) noexcept { return version == ORT_API_VERSION ? api_table() : nullptr; },
                               []() noexcept { return "stand-in"; }};
  recorded() += "OrtGetApiBase\n";
  return &base;
}

[[gnu::visibility("default")]] const char* avno_stand_in_calls() { return recorded().c_str(); }

}  // extern "C"
