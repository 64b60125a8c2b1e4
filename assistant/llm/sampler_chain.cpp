/*
 * Copies a request's sampling values into SamplingSettings and builds a llama.cpp chain from them,
 * leaving out samplers that would change nothing. Samplers are first collected in a list and
 * joined at the end, and their order there is the order in which they act on the candidates.
 * Before generation, accept_prompt_tokens feeds the prompt to the chain, and sampler_allows_token
 * can probe one sampler for a single token.
 */
#include "assistant/llm/sampler_chain.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace avno::llm {

SamplingSettings sampling_settings_of(const records::ChatRequest& request) {
  SamplingSettings s;
  // A seed of -1 becomes 18446744073709551615, which is beyond 32 bits and ends up as 0 in
  // build_sampler_chain.
  if (request.seed) s.seed = static_cast<uint64_t>(*request.seed);
  s.grammar = request.grammar;
  s.temperature = request.temperature;
  s.top_p = request.top_p;
  s.top_k = request.top_k;
  s.repeat_penalty = request.repeat_penalty;
  s.frequency_penalty = request.frequency_penalty;
  s.presence_penalty = request.presence_penalty;
  return s;
}

std::expected<SamplerChain, GenerationError> build_sampler_chain(
    const llama_model* model, const SamplingSettings& settings, uint32_t context_size,
    const std::vector<llama_token>& banned) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  // Each part is owned here until the chain takes it, so a refused grammar frees the samplers
  // already made.
  std::vector<SamplerChain> parts;

  if (!banned.empty()) {
    std::vector<llama_logit_bias> biases;
    for (llama_token id : banned) biases.push_back({id, -std::numeric_limits<float>::infinity()});
    parts.emplace_back(llama_sampler_init_logit_bias(n_vocab, static_cast<int32_t>(biases.size()),
                                                     biases.data()));
  }

  // Absent, zero, negative and NaN values all fall back to the neutral 1.0, as NaN > 0 is false.
  const float repeat =
      settings.repeat_penalty && *settings.repeat_penalty > 0 ? *settings.repeat_penalty : 1.0f;
  // Negative values are clamped to 0; a NaN stays and adds the sampler.
  auto clamp = [](std::optional<float> v) { return v && *v < 0.0f ? 0.0f : v.value_or(0.0f); };
  const float frequency = clamp(settings.frequency_penalty);
  const float presence = clamp(settings.presence_penalty);
  if (std::fabs(repeat - 1.0f) > 1.1920929e-7f || frequency != 0.0f || presence != 0.0f) {
    parts.emplace_back(llama_sampler_init_penalties(n_vocab, static_cast<int32_t>(context_size), repeat,
                                                    frequency, presence));
  }

  if (settings.grammar) {
    const std::string& grammar = *settings.grammar;
    auto refuse = [](std::string_view reason) {
      return std::unexpected(GenerationError::InvalidInput(std::string("Invalid grammar: ") +
                                                           std::string(reason)));
    };
    // A plain text search that gives a clear message early; whether a rule of that name really
    // exists is left to the grammar parser.
    if (grammar.find("root") == std::string::npos) {
      return refuse("Grammar root not found in grammar string");
    }
    // The parser gets a C string, so anything after a nul would be dropped silently.
    if (grammar.find('\0') != std::string::npos) {
      return refuse("Grammar string or root contains null bytes");
    }
    llama_sampler* g = llama_sampler_init_grammar(vocab, grammar.c_str(), "root");
    if (!g) return refuse("Grammar call returned null");
    parts.emplace_back(g);
  }

  if (settings.top_k && *settings.top_k > 0) {
    parts.emplace_back(llama_sampler_init_top_k(*settings.top_k));
  }
  // Limits of 0 or below, 1 or above and NaN all add nothing. The final argument keeps at least
  // one candidate.
  if (settings.top_p && *settings.top_p > 0.0f && *settings.top_p < 1.0f) {
    parts.emplace_back(llama_sampler_init_top_p(*settings.top_p, 1));
  }
  // Written as a negated comparison so that NaN also counts as greedy. An absent temperature takes
  // the other branch with 1.0.
  if (settings.temperature && !(*settings.temperature > 0.0f)) {
    parts.emplace_back(llama_sampler_init_greedy());
  } else {
    parts.emplace_back(llama_sampler_init_temp(settings.temperature.value_or(1.0f)));
    // The sampler takes a 32-bit seed. A value of 4294967296 or more becomes 0 instead of being
    // cut to its low bits.
    const uint32_t seed = settings.seed && *settings.seed < (uint64_t{1} << 32)
                              ? static_cast<uint32_t>(*settings.seed)
                              : 0;
    parts.emplace_back(llama_sampler_init_dist(seed));
  }

  auto params = llama_sampler_chain_default_params();
  params.no_perf = false;
  SamplerChain chain(llama_sampler_chain_init(params));
  // The chain takes ownership of what is added and frees it with itself, hence release; keeping
  // the pointer would free it twice.
  for (auto& part : parts) llama_sampler_chain_add(chain.get(), part.release());
  return chain;
}

void accept_prompt_tokens(llama_sampler* chain, const std::vector<llama_token>& tokens) {
  const int n = llama_sampler_chain_n(chain);
  for (int i = 0; i < n; ++i) {
    llama_sampler* s = llama_sampler_chain_get(chain, i);
    if (std::string_view(llama_sampler_name(s)) == "grammar") continue;
    for (llama_token t : tokens) llama_sampler_accept(s, t);
  }
}

// Applies the sampler to a list with this one candidate and looks at whether its logit was pushed
// to minus infinity. Nothing is accepted, so a grammar's parse state does not advance. The logit
// passed in must be finite, or the answer is false regardless.
bool sampler_allows_token(llama_sampler* sampler, llama_token token, float logit) {
  llama_token_data candidate{token, logit, 0.0f};
  llama_token_data_array array{&candidate, 1, -1, false};
  llama_sampler_apply(sampler, &array);
  return std::isfinite(candidate.logit);
}

}  // namespace avno::llm
