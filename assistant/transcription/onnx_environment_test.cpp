// How the program opens the speech runtime and makes its environment, against a stand-in library
// that records what is asked of it. A binary of its own: the environment is made once a process.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "assistant/transcription/onnx_runtime.h"

namespace avno::transcription {
namespace {

// The variable keeps the runtime's uploader from starting only if it is there as the library
// loads; the environment's own switch keeps events from being collected at all.
TEST(OnnxEnvironment, TheEnvironmentMadeHasTheRuntimesTelemetryOff) {
  ::unsetenv(kRuntimeTelemetryOff);
  auto runtime = create_onnx_environment(AVNO_STAND_IN_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error().detail;
  EXPECT_EQ((*runtime)->version(), "stand-in");
  void* library = ::dlopen(AVNO_STAND_IN_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto calls = reinterpret_cast<const char* (*)()>(::dlsym(library, "avno_stand_in_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(std::string(calls()),
            "loaded with ORT_DISABLE_TELEMETRY=1\n"
            "OrtGetApiBase\n"
            "CreateEnvWithCustomLogger avno\n"
            "DisableTelemetryEvents of the environment made\n");
  ::dlclose(library);
}

}  // namespace
}  // namespace avno::transcription
