/*
 * Loads a model file into a shared handle and checks text for valid UTF-8. load_model goes from
 * the cheap refusals to the costly step: back end, layer count, path text, file type, and only
 * then the library's own load. The library returns just a null pointer on failure, so a log
 * capture around that call supplies the reason.
 */
#include "assistant/llm/model.h"

#include <llama.h>

#include "assistant/llm/backend.h"
#include "assistant/llm/library_log.h"

namespace avno::llm {
namespace {

constexpr std::string_view kLoadFailed = "Failed to load model";

// An absent flag counts as mmap on and mlock off, so mlock = true alone gives MMAP_MLOCK, and mmap
// = false alone gives NONE.
llama_load_mode load_mode(std::optional<bool> use_mmap, std::optional<bool> use_mlock) {
  const bool mmap = use_mmap.value_or(true);
  const bool mlock = use_mlock.value_or(false);
  if (mmap && mlock) return LLAMA_LOAD_MODE_MMAP_MLOCK;
  if (mmap) return LLAMA_LOAD_MODE_MMAP;
  if (mlock) return LLAMA_LOAD_MODE_MLOCK;
  return LLAMA_LOAD_MODE_NONE;
}

// Length of the UTF-8 sequence that starts with `lead`, or 0 when it cannot start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; leads above F4
  // would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

ModelHandle::~ModelHandle() { llama_model_free(model_); }

bool is_passable_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    const size_t n = sequence_length(lead);
    if (n == 0 || n > text.size() - i) return false;
    // The mask keeps the lead byte's payload bits: for n = 3 it is 0x0F, so E2 82 AC goes 0x2,
    // 0x82, 0x20AC.
    uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Two-byte overlongs need no test here, since sequence_length already refuses their lead
    // bytes.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::expected<SharedModel, GenerationError> load_model(ModelLoadParams params,
                                                       const std::filesystem::path& resource_dir) {
  if (auto ready = backend_ready(resource_dir); !ready) return std::unexpected(ready.error());
  llama_model_params mp = llama_model_default_params();
  if (params.n_gpu_layers) {
    if (*params.n_gpu_layers < 0) {
      return std::unexpected(GenerationError::InvalidInput("n_gpu_layers must be >= 0"));
    }
    mp.n_gpu_layers = *params.n_gpu_layers;
  }
  // With both flags absent the library's default load mode stays untouched.
  if (params.use_mmap || params.use_mlock)
    mp.load_mode = load_mode(params.use_mmap, params.use_mlock);
  // Must come before c_str() below, which would silently cut the path at a NUL and load another
  // file.
  if (!is_passable_text(params.model_path)) {
    return std::unexpected(
        GenerationError::Llm(kLoadFailed, "the model path is not valid UTF-8 text without NUL"));
  }
  // A folder or a pipe is no model, and opening a pipe would wait for a writer for ever; a
  // missing or unreadable file is left to the library, which names the reason.
  std::error_code ec;
  const auto status = std::filesystem::status(params.model_path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return std::unexpected(GenerationError::Llm(kLoadFailed, params.model_path + " is not a regular file"));
  }
  // Has to exist before the load starts, on the same thread, or the failure lines are missed.
  LibraryLogCapture capture;
  llama_model* model = llama_model_load_from_file(params.model_path.c_str(), mp);
  if (model == nullptr) return std::unexpected(GenerationError::Llm(kLoadFailed, capture.reason()));
  // Reads the parameters actually used, so an absent layer count is judged by the library's
  // default. From here the handle owns the model.
  return std::make_shared<const ModelHandle>(model, mp.n_gpu_layers == 0);
}

}  // namespace avno::llm
