// Generation speed of the engine against a plain llama.cpp loop, on one model, with the same
// threads, in one run: prompt processing (the prompt decoded in batches) and token generation
// (one token per llama_decode, greedy). The engine's figures come from its whole worker path:
// rendering, prompt evaluation, sampler chain, detokenising, stop checks and the event hand-over
// to a consumer on another thread.
//
// The model (about 0.8 B parameters, Q4_0, random weights) is generated on the first run into
// the build folder (bench/models) and reused afterwards.
// Run: build/bench/avno_llm_generation_bench [threads] [generated tokens] [rounds] [model file]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/llm/chat_generation.h"
#include "assistant/llm/model.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "bench/median_time.h"
#include "libs/build_paths/build_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = avno::llm;

using ::avno::build_paths::resource_dir;
const std::filesystem::path kModelDir = ::avno::build_paths::binary_dir() / "bench/models";

constexpr uint32_t kContext = 1024;
constexpr uint32_t kBatch = 512;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rates {
  double prompt_tps = 0;
  double generation_tps = 0;
  int generated = 0;
};

std::string prompt_text(int round) {
  // A different first word each round, so that no run reuses the previous run's context memory.
  std::string text = "round " + std::to_string(round) + ":";
  while (text.size() < 600) text += " the quick brown fox jumps over the lazy dog and";
  return text;
}

std::string rendered_prompt(const std::string& content) {
  return "<|im_start|>user\n" + content + "<|im_end|>\n<|im_start|>assistant\n";
}

llama_context* reference_context(llama_model* model, int threads) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContext;
  params.n_batch = kBatch;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  return llama_init_from_model(model, params);
}

// The reference: tokenise, decode the prompt in batches, then one greedy token per decode. Like
// the engine's worker, it keeps one context and starts each run from an empty memory.
Rates reference_run(llama_context* ctx, llama_model* model, int max_tokens, int round) {
  llama_memory_clear(llama_get_memory(ctx), true);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const std::string prompt = rendered_prompt(prompt_text(round));
  std::vector<llama_token> tokens(prompt.size() + 8);
  const int n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()),
                               tokens.data(), static_cast<int32_t>(tokens.size()), true, true);
  tokens.resize(static_cast<std::size_t>(n));
  Rates rates;
  const auto pp_start = Clock::now();
  for (std::size_t at = 0; at < tokens.size(); at += kBatch) {
    const auto count = static_cast<int32_t>(std::min<std::size_t>(kBatch, tokens.size() - at));
    llama_batch batch = llama_batch_get_one(tokens.data() + at, count);
    if (llama_decode(ctx, batch) != 0) std::abort();
  }
  llama_get_logits(ctx);
  rates.prompt_tps = static_cast<double>(tokens.size()) / seconds_since(pp_start);

  llama_sampler* greedy = llama_sampler_init_greedy();
  const auto tg_start = Clock::now();
  for (int i = 0; i < max_tokens; ++i) {
    llama_token next = llama_sampler_sample(greedy, ctx, -1);
    ++rates.generated;
    if (llama_vocab_is_eog(vocab, next) || i + 1 == max_tokens) break;
    llama_batch batch = llama_batch_get_one(&next, 1);
    if (llama_decode(ctx, batch) != 0) std::abort();
  }
  rates.generation_tps = rates.generated / seconds_since(tg_start);
  llama_sampler_free(greedy);
  return rates;
}

// The engine: a generation job on the inference worker, timed from its own progress events.
Rates engine_run(const engine::SharedWorker& worker, int max_tokens, int round) {
  avno::records::ChatRequest request;
  request.messages = {{"user", prompt_text(round), {}}};
  request.max_tokens = max_tokens;
  request.temperature = 0.0f;
  Clock::time_point first_progress{}, prompt_done{};
  uint32_t evaluated = 0;
  const engine::StreamSink sink = [&](avno::records::GenerationStreamItem item) {
    if (auto* p = std::get_if<avno::records::PromptProgress>(&item)) {
      if (first_progress == Clock::time_point{}) {
        first_progress = Clock::now();
        evaluated = p->total - p->processed;
      }
      if (p->processed == p->total) prompt_done = Clock::now();
    }
  };
  auto summary = engine::run_generation_job(worker, std::move(request), sink);
  const auto end = Clock::now();
  if (!summary) {
    std::fprintf(stderr, "generation failed: %s\n", summary.error().message().c_str());
    std::exit(1);
  }
  Rates rates;
  rates.generated = summary->generated_tokens.value_or(0);
  rates.prompt_tps = evaluated / std::chrono::duration<double>(prompt_done - first_progress).count();
  rates.generation_tps = rates.generated / std::chrono::duration<double>(end - prompt_done).count();
  return rates;
}

double prompt_rate(const Rates& r) { return r.prompt_tps; }
double generation_rate(const Rates& r) { return r.generation_tps; }

// The best round of one side, which is the least disturbed by other load.
double best(const std::vector<Rates>& rounds, double (*figure)(const Rates&)) {
  double out = 0;
  for (const Rates& r : rounds) out = std::max(out, figure(r));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const int max_tokens = argc > 2 ? std::atoi(argv[2]) : 128;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  std::filesystem::create_directories(kModelDir);
  const std::filesystem::path path =
      argc > 4 ? std::filesystem::path(argv[4]) : kModelDir / "bench-chat-0.8b-q4_0.gguf";
  if (!std::filesystem::exists(path)) {
    std::printf("writing the benchmark model to %s ...\n", path.c_str());
    const auto start = Clock::now();
    if (auto written = avno::llm::testing::write_benchmark_chat_model(path); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    std::printf("written in %.1f s\n", seconds_since(start));
  }
  auto model = engine::load_model({path.string(), 0, {}, {}}, resource_dir());
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message().c_str());
    return 1;
  }
  std::printf("model: %.2f B parameters, %.0f MiB; threads %d; up to %d generated tokens; %d rounds\n",
              static_cast<double>(llama_model_n_params((*model)->get())) / 1e9,
              static_cast<double>(llama_model_size((*model)->get())) / (1 << 20), threads,
              max_tokens, rounds);
  auto worker = engine::start_inference_worker(
      *model, {static_cast<int32_t>(kContext), threads, {}, static_cast<int32_t>(kBatch)},
      resource_dir());
  if (!worker) {
    std::fprintf(stderr, "%s\n", worker.error().message().c_str());
    return 1;
  }
  llama_context* reference = reference_context((*model)->get(), threads);
  if (reference == nullptr) {
    std::fprintf(stderr, "cannot create the reference context\n");
    return 1;
  }
  // Warm-up of both paths (page cache, thread pools, compute buffers).
  reference_run(reference, (*model)->get(), 8, 0);
  engine_run(*worker, 8, 0);

  const auto measured = avno::bench::alternate_rounds(
      rounds, [&](int round) { return reference_run(reference, (*model)->get(), max_tokens, round); },
      [&](int round) { return engine_run(*worker, max_tokens, round); },
      [](int round, const Rates& ref, const Rates& eng) {
        std::printf("round %d: pp %.1f / %.1f t/s, tg %.2f / %.2f t/s (llama.cpp / engine), %d / %d tokens\n",
                    round, ref.prompt_tps, eng.prompt_tps, ref.generation_tps, eng.generation_tps,
                    ref.generated, eng.generated);
      });
  llama_free(reference);
  using avno::bench::median_of;
  const double ref_pp = median_of(measured.reference, prompt_rate), eng_pp = median_of(measured.run, prompt_rate);
  const double ref_tg = median_of(measured.reference, generation_rate);
  const double eng_tg = median_of(measured.run, generation_rate);
  const double best_ref_pp = best(measured.reference, prompt_rate), best_eng_pp = best(measured.run, prompt_rate);
  const double best_ref_tg = best(measured.reference, generation_rate);
  const double best_eng_tg = best(measured.run, generation_rate);
  // The median, and the best round of each side.
  std::printf("prompt processing: llama.cpp %.1f t/s, engine %.1f t/s, ratio %.3f (median); "
              "best %.1f / %.1f t/s, ratio %.3f\n",
              ref_pp, eng_pp, eng_pp / ref_pp, best_ref_pp, best_eng_pp, best_eng_pp / best_ref_pp);
  std::printf("token generation:  llama.cpp %.2f t/s, engine %.2f t/s, ratio %.3f (median); "
              "best %.2f / %.2f t/s, ratio %.3f (%d tokens)\n",
              ref_tg, eng_tg, eng_tg / ref_tg, best_ref_tg, best_eng_tg, best_eng_tg / best_ref_tg,
              measured.run.back().generated);
  return 0;
}
