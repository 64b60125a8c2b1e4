// Loads the CPU back end of ggml from the resource folder, prints llama.cpp's system info, then
// opens ONNX Runtime at run time and prints its version. Exit code 1 on any failure.
#include <dlfcn.h>

#include <cstdio>

#include "ggml-backend.h"
#include "libs/build_paths/build_paths.h"
#include "llama.h"
#include "onnxruntime_c_api.h"

int main() {
  ggml_backend_load_all_from_path((::avno::build_paths::resource_dir() / "ggml").c_str());
  llama_backend_init();
  std::printf("llama.cpp: %s\n", llama_print_system_info());
  const size_t devices = ggml_backend_dev_count();
  std::printf("ggml devices: %zu\n", devices);
  llama_backend_free();
  if (devices == 0) {
    std::fprintf(stderr, "no ggml back end was loaded from %s\n",
                 (::avno::build_paths::resource_dir() / "ggml").c_str());
    return 1;
  }

  void* ort = dlopen(::avno::build_paths::onnxruntime_library().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (ort == nullptr) {
    std::fprintf(stderr, "cannot open ONNX Runtime: %s\n", dlerror());
    return 1;
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(ort, "OrtGetApiBase"));
  if (get_api_base == nullptr) {
    std::fprintf(stderr, "ONNX Runtime has no OrtGetApiBase\n");
    return 1;
  }
  const OrtApiBase* base = get_api_base();
  std::printf("onnxruntime: %s\n", base->GetVersionString());
  if (base->GetApi(ORT_API_VERSION) == nullptr) {
    std::fprintf(stderr, "ONNX Runtime does not offer API version %d\n", ORT_API_VERSION);
    return 1;
  }
  return 0;
}
