// Indexing throughput on generated notes with the fixture embedding model: a first run (notes
// and chunks per second, and the embedding share, taken as what a full rescan that reuses every
// stored vector does not spend), then the time to re-index after one edit. The reference in the
// same run is reading and hashing every note file. Usage: avno_notes_indexing_bench [notes]
// [processors] (defaults 10000 and 2). The run keeps to that many processors, so the embedding
// worker gets processors - 1 threads: on a shared machine a thread per core waits on the others
// at every step of the tiny fixture model and the figure measures the machine's load instead.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/notes/notes_ids.h"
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

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int processors = argc > 2 ? std::atoi(argv[2]) : 2;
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
    IndexRunRequest r;
    r.scanned = *scan_notes_folder(fs::canonical(root).string());
    r.index_root = indexes;
    r.collection_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
    r.root = fs::canonical(root).string();
    r.full_rescan = rescan;
    r.epoch = &epoch;
    r.embedding_model = avno::llm::testing::tiny_model_files().embedding;
    r.resource_dir = ::avno::build_paths::resource_dir();
    return r;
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
    std::ifstream in(indexes / "0f0e0d0c-0b0a-4908-8706-050403020100" / "manifest.json");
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
  fs::remove_all(base);
  return 0;
}
