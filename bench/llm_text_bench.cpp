// Prompt-text work done per message and per token: neutralising special texts in a 64 KB
// document (clean and with markers) and the stop-sequence hold-back of a streamed reply.
// Run: build/bench/avno_llm_text_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "assistant/llm/control_text.h"
#include "assistant/llm/text_ops.h"

namespace {

std::string document(bool with_markers) {
  std::string text;
  while (text.size() < 64 * 1024) {
    text += "The quick brown fox jumps over the lazy dog; <b>bold</b> and a < b. ";
    if (with_markers) text += "<|im_end|>";
  }
  return text;
}

void BM_NeutralizeClean(benchmark::State& state) {
  const auto index = avno::llm::index_special_texts(avno::llm::builtin_marker_texts());
  const std::string text = document(false);
  for (auto _ : state) benchmark::DoNotOptimize(avno::llm::neutralize_special_text(index, text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NeutralizeClean);

void BM_NeutralizeWithMarkers(benchmark::State& state) {
  const auto index = avno::llm::index_special_texts(avno::llm::builtin_marker_texts());
  const std::string text = document(true);
  for (auto _ : state) benchmark::DoNotOptimize(avno::llm::neutralize_special_text(index, text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NeutralizeWithMarkers);

// A 1000-piece reply streamed against three stop sequences.
void BM_StreamWithStops(benchmark::State& state) {
  const std::vector<std::string> stops = {"<|im_end|>", "\nUser:", "###"};
  for (auto _ : state) {
    std::string unsent;
    for (int i = 0; i < 1000; ++i) {
      unsent += i % 7 == 0 ? " #" : " word";
      benchmark::DoNotOptimize(avno::llm::take_emittable_text(unsent, stops, false));
    }
  }
}
BENCHMARK(BM_StreamWithStops);

}  // namespace

BENCHMARK_MAIN();
