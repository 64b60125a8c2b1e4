// Indexing throughput on generated notes with the fixture embedding model: a first run (notes
// and chunks per second, and the embedding share, taken as what a full rescan that reuses every
// stored vector does not spend), then the time to re-index after one edit. The reference in the
// same run is reading and hashing every note file. Then a first run on a random-weight model of
// the built-in embedding model's shape (architecture, width, layers, vocabulary, quantisation),
// against a plain llama.cpp loop that embeds the same chunks in the same batches on a context
// made the same way (target: the run reaches at least 0.95 of the loop's speed, compared by the
// medians of rounds that alternate the loop and the run), and the first index of 10,000 notes
// that it predicts. Usage: avno_notes_indexing_bench [notes] [processors] [notes for the model of
// the built-in shape] [rounds] (defaults 10000, 2, 1000 and 5; 0 notes leaves that run out). The
// run keeps to that many processors, so the embedding worker gets processors - 1
// threads: on a shared machine a thread per core waits on the others at every step of the tiny
// fixture model and the figure measures the machine's load instead.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <llama.h>

#include "assistant/config/embedding_model.h"
#include "assistant/llm/backend.h"
#include "assistant/llm/embedding.h"
#include "assistant/llm/embedding_settings.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/notes/notes_collection_index.h"
#include "assistant/notes/notes_ids.h"
#include "bench/median_time.h"
#include "desktop/commands/notes/notes_embedding_worker.h"
#include "desktop/commands/notes/notes_indexing_run.h"
#include "desktop/commands/notes/notes_scan.h"
#include "libs/build_paths/build_paths.h"

namespace fs = std::filesystem;
using namespace avno::desktop::notes;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void write_note(const fs::path& path, int i, const char* extra = "") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "# Note " << i << "\n\nA short paragraph about subject " << i % 97 << " and its details.\n\n## Details\n\n";
  for (int k = 0; k < 1 + i % 4; ++k) out << "Line " << k << " of the details of note " << i << ".\n";
  out << extra;
}

constexpr const char* kCollection = "0f0e0d0c-0b0a-4908-8706-050403020100";

IndexRunRequest index_request(const fs::path& root, const fs::path& indexes, const fs::path& model,
                              const std::atomic<std::uint64_t>& epoch, bool rescan) {
  IndexRunRequest r;
  r.scanned = *scan_notes_folder(fs::canonical(root).string());
  r.index_root = indexes;
  r.collection_id = kCollection;
  r.root = fs::canonical(root).string();
  r.full_rescan = rescan;
  r.epoch = &epoch;
  r.embedding_model = model;
  r.resource_dir = ::avno::build_paths::resource_dir();
  return r;
}

// What the embedding worker is asked to embed for every chunk of the notes in `root`.
std::vector<std::string> chunk_prompts(const fs::path& root) {
  namespace an = avno::assistant::notes;
  std::vector<std::string> prompts;
  for (const auto& e : fs::directory_iterator(root)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto doc = an::prepare_notes_document(e.path().filename().string(), text);
    if (!doc) continue;
    for (const auto& chunk : doc->chunks) {
      prompts.push_back("title: " + an::chunk_embedding_title(*doc, chunk) + " | text: " + chunk.text);
    }
  }
  return prompts;
}

// The words of the notes, for the vocabulary of the model of the built-in shape (digits and
// punctuation stay one token each, as they are in the real vocabulary).
std::vector<std::string> note_words(const fs::path& root) {
  std::set<std::string> words{"title", "text"};
  for (const auto& e : fs::directory_iterator(root)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string word;
    for (char c; in.get(c);) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += c;
      } else {
        if (word.size() > 1) words.insert(word);
        word.clear();
      }
    }
  }
  return {words.begin(), words.end()};
}

// The reference: a plain llama.cpp loop that loads the model, makes a context as the embedding
// worker does (the same sizes, pooling and thread count) and embeds each prompt in one batch.
// Seconds, or a negative value when a step failed.
double plain_llama_embedding_seconds(const fs::path& model_path, const std::vector<std::string>& prompts) {
  const auto t = std::chrono::steady_clock::now();
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  mp.load_mode = LLAMA_LOAD_MODE_MMAP;
  llama_model* model = llama_model_load_from_file(model_path.c_str(), mp);
  if (model == nullptr) return -1;
  const auto entry = avno::config::embedding_model_entry();
  auto params = avno::llm::embedding_context_params(avno::llm::embedding_settings(entry, notes_embedding_threads()));
  llama_context* ctx = params ? llama_init_from_model(model, *params) : nullptr;
  if (ctx == nullptr) return llama_model_free(model), -1;
  const llama_vocab* vocab = llama_model_get_vocab(model);
  llama_batch batch = llama_batch_init(static_cast<int32_t>(entry.batch_size), 0, 1);
  std::vector<llama_token> tokens;
  bool ok = true;
  for (const auto& prompt : prompts) {
    tokens.resize(prompt.size() + 2);
    const int32_t n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                                     static_cast<int32_t>(tokens.size()), true, true);
    if (n <= 0 || static_cast<uint32_t>(n) > entry.batch_size) continue;  // left out by the run as well
    llama_memory_clear(llama_get_memory(ctx), true);
    for (int32_t i = 0; i < n; ++i) {
      batch.token[i] = tokens[static_cast<std::size_t>(i)];
      batch.pos[i] = i;
      batch.n_seq_id[i] = 1;
      batch.seq_id[i][0] = 0;
      batch.logits[i] = true;
    }
    batch.n_tokens = n;
    const float* pooled = llama_encode(ctx, batch) == 0 ? llama_get_embeddings_seq(ctx, 0) : nullptr;
    const std::span<const float> values(pooled, pooled == nullptr ? 0 : entry.source_dim);
    if (pooled == nullptr || !avno::llm::normalize_embedding(values, entry.source_dim, entry.dim)) {
      ok = false;
      break;
    }
  }
  llama_batch_free(batch);
  llama_free(ctx);
  llama_model_free(model);
  return ok ? seconds_since(t) : -1;
}

// Seconds of one first run of the notes in `root` into a new index at `indexes`, or a negative
// value when the run failed.
double first_run_seconds(const fs::path& root, const fs::path& indexes, const fs::path& model) {
  fs::remove_all(indexes);
  std::atomic<std::uint64_t> epoch{0};
  auto request = index_request(root, indexes, model, epoch, false);
  const auto t = std::chrono::steady_clock::now();
  auto run = run_notes_indexing(std::move(request));
  const double seconds = seconds_since(t);
  if (!run) return std::fprintf(stderr, "indexing failed: %s\n", run.error().message.c_str()), -1;
  return seconds;
}

// First runs on the model of the built-in shape, against the plain loop, in alternating rounds.
int built_in_shape_run(const fs::path& base, int count, int rounds) {
  const fs::path root = base / "shape-src", indexes = base / "shape-indexes", model = base / "shape-embedding.gguf";
  fs::create_directories(root);
  for (int i = 0; i < count; ++i) write_note(root / ("n" + std::to_string(i) + ".md"), i);
  avno::llm::testing::BenchmarkEmbeddingShape shape;
  shape.words = note_words(root);
  if (auto written = avno::llm::testing::write_benchmark_embedding_model(model, shape); !written) {
    return std::fprintf(stderr, "%s\n", written.error().c_str()), 1;
  }
  if (!avno::llm::backend_ready(::avno::build_paths::resource_dir())) return std::fprintf(stderr, "no back end\n"), 1;
  const std::vector<std::string> prompts = chunk_prompts(root);
  std::printf("model of the built-in shape (gemma-embedding, 768 wide, 24 layers, %u tokens, Q8_0), %d threads, "
              "%d notes, %zu chunks, %d rounds:\n",
              shape.n_vocab, notes_embedding_threads(), count, prompts.size(), rounds);
  bool failed = false;
  const auto measured = avno::bench::alternate_rounds(
      rounds, [&](int) { return plain_llama_embedding_seconds(model, prompts); },
      [&](int) { return first_run_seconds(root, indexes, model); },
      [&](int round, double plain, double indexing) {
        failed = failed || plain < 0 || indexing < 0;
        std::printf("round %d: reference %.2f s, first run %.2f s, run speed / reference %.3f\n", round, plain,
                    indexing, plain / indexing);
      });
  if (failed) return std::fprintf(stderr, "a round failed\n"), 1;
  auto seconds = [](double s) { return s; };
  const double plain = avno::bench::median_of(measured.reference, seconds);
  const double indexing = avno::bench::median_of(measured.run, seconds);
  const double ratio = plain / indexing;
  std::printf("first run (median): %.2f s: %.1f notes/s, %.1f chunks/s\n", indexing, count / indexing,
              prompts.size() / indexing);
  std::printf("reference plain llama.cpp loop over the same chunks (median): %.2f s; "
              "run speed / reference = %.3f (target >= 0.95, %s)\n",
              plain, ratio, ratio >= 0.95 ? "met" : "MISSED");
  std::printf("estimated first index of 10,000 such notes: %.1f min\n", indexing * 10000.0 / count / 60.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int processors = argc > 2 ? std::atoi(argv[2]) : 2;
  const int shape_notes = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);
  cpu_set_t allowed, kept;
  CPU_ZERO(&kept);
  if (processors > 0 && ::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept), ++taken;
    }
    ::sched_setaffinity(0, sizeof kept, &kept);
  }
  const fs::path base = fs::temp_directory_path() / ("avno-notes-indexing-bench-" + std::to_string(::getpid()));
  const fs::path root = base / "src", indexes = base / "indexes";
  fs::create_directories(root);
  for (int i = 0; i < count; ++i) write_note(root / ("n" + std::to_string(i) + ".md"), i);

  std::atomic<std::uint64_t> epoch{0};
  auto request = [&](bool rescan) {
    return index_request(root, indexes, avno::llm::testing::tiny_model_files().embedding, epoch, rescan);
  };

  auto t = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    bytes += avno::assistant::notes::sha256_hex(text).size();
  }
  const double reference = seconds_since(t);

  t = std::chrono::steady_clock::now();
  auto first = run_notes_indexing(request(false));
  const double full = seconds_since(t);
  if (!first) return std::fprintf(stderr, "indexing failed: %s\n", first.error().message.c_str()), 1;
  std::uint64_t chunks = 0;
  {
    std::ifstream in(indexes / kCollection / "manifest.json");
    std::string m{std::istreambuf_iterator<char>(in), {}};
    for (std::size_t p = 0; (p = m.find("\"chunk_count\": ", p)) != std::string::npos; p += 15) {
      chunks += std::strtoull(m.c_str() + p + 15, nullptr, 10);
    }
  }
  t = std::chrono::steady_clock::now();
  auto rescan = run_notes_indexing(request(true));
  const double reuse = seconds_since(t);

  write_note(root / "n0.md", 0, "\nAn edited line.\n");
  t = std::chrono::steady_clock::now();
  auto edited = run_notes_indexing(request(false));
  const double one_edit = seconds_since(t);

  std::printf("embedding threads=%d\n", notes_embedding_threads());
  std::printf("notes=%d chunks=%llu indexed=%llu\n", count, static_cast<unsigned long long>(chunks),
              static_cast<unsigned long long>(first->indexed));
  std::printf("first run: %.2f s, %.1f notes/s, %.1f chunks/s, embedding share %.1f%%\n", full, count / full,
              chunks / full, full > 0 ? 100.0 * (full - reuse) / full : 0.0);
  std::printf("full rescan reusing vectors: %.2f s (%s)\n", reuse, rescan ? "ok" : "failed");
  std::printf("re-index after one edit: %.3f s (%s)\n", one_edit, edited ? "ok" : "failed");
  std::printf("reference read+hash of every note: %.3f s; first run / reference = %.0fx\n", reference,
              reference > 0 ? full / reference : 0.0);
  (void)bytes;
  const int shape_result = shape_notes > 0 ? built_in_shape_run(base, shape_notes, rounds) : 0;
  fs::remove_all(base);
  return shape_result;
}
