// The sampler chain of one chat generation, built from the request's optional sampling settings.
// Runs on the inference worker thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/llm/generation_error.h"
#include "assistant/records/llm_records.h"

namespace avno::llm {

struct SamplingSettings {
  std::optional<uint64_t> seed;
  std::optional<std::string> grammar;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<int32_t> top_k;
  std::optional<float> repeat_penalty;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
};

// The sampling members of `request` (a negative seed is read as its unsigned bit pattern).
SamplingSettings sampling_settings_of(const records::ChatRequest& request);

struct SamplerDeleter {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using SamplerChain = std::unique_ptr<llama_sampler, SamplerDeleter>;

// In order: a minus-infinity bias on `banned` tokens, penalties (window `context_size`) unless
// neutral, the grammar, top-k, top-p, then greedy (temperature <= 0) or temperature and dist.
// Errors: `invalid_input` "Invalid grammar: " and "Grammar root not found in grammar string",
// "Grammar string or root contains null bytes" or "Grammar call returned null".
std::expected<SamplerChain, GenerationError> build_sampler_chain(
    const llama_model* model, const SamplingSettings& settings, uint32_t context_size,
    const std::vector<llama_token>& banned);

// Reports the prompt's tokens to every sampler of `chain` except the grammar, whose parse state
// starts with the reply (a prompt that is not in the grammar's language would break it).
void accept_prompt_tokens(llama_sampler* chain, const std::vector<llama_token>& tokens);

// True when `sampler` leaves `token` (with `logit`) possible.
bool sampler_allows_token(llama_sampler* sampler, llama_token token, float logit);

}  // namespace avno::llm
