// Notes scan and chunking throughput on a generated folder of 10,000 Markdown notes (100
// folders, 1 to 9 KB each, headings, fences, lists and non-ASCII text), next to the shell
// reading the same files: `find -name '*.md' -size -2M | xargs cat`. The "vs_find_cat" counter
// is our time over the reference's in the same run (1.0: as fast as reading the files).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "assistant/notes/note_chunk.h"
#include "desktop/commands/notes/notes_folder_checks.h"
#include "desktop/commands/notes/notes_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace avno;

constexpr int kNotes = 10000;
// Notes are dealt out by `i % kFolders`, which puts 100 in each folder.
constexpr int kFolders = 100;

// The generator is passed by reference and runs on from note to note, so a note's text depends on
// all the draws before it. Adding or removing one rng() call changes the rest of the folder.
std::string make_note(std::mt19937& rng, int n) {
  static const char* kWords[] = {"note", "idea", "Übung", "meeting", "日本語", "plan", "résumé", "todo", "café", "draft"};
  auto word = [&] { return std::string(kWords[rng() % 10]); };
  std::string text = "# Note " + std::to_string(n) + "\n\n";
  const int sections = 1 + static_cast<int>(rng() % 6);
  for (int s = 0; s < sections; ++s) {
    text += "## Section " + std::to_string(s) + " " + word() + "\n\n";
    const int paragraphs = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < paragraphs; ++p) {
      const int words = 20 + static_cast<int>(rng() % 180);
      // Breaks the line after every 17th word (w = 16, 33, ...), so paragraphs span several lines
      // as in hand-wrapped notes.
      for (int w = 0; w < words; ++w) text += word() + (w % 17 == 16 ? "\n" : " ");
      text += "\n\n";
    }
    // About a third of the sections get a fence holding a line that starts with `#`, which a
    // chunker has to tell from a real heading.
    if (rng() % 3 == 0) text += "```cpp\nint main() { return 0; }\n# not a heading\n```\n\n";
    if (rng() % 2 == 0) text += "- item one\n- item two\n\n";
  }
  return text;
}

struct Folder {
  // The process id keeps two benchmark runs at the same time out of each other's folder.
  fs::path root = fs::temp_directory_path() / ("avno-notes-bench-" + std::to_string(::getpid()));
  std::uint64_t bytes = 0;
  double reference_seconds = 0;

  Folder() {
    std::mt19937 rng(42);
    for (int i = 0; i < kNotes; ++i) {
      const fs::path dir = root / ("folder" + std::to_string(i % kFolders));
      fs::create_directories(dir);
      const std::string text = make_note(rng, i);
      // The temporary stream closes at the end of the statement, so the note is flushed before
      // anything reads it. Binary mode keeps the file's size equal to the text.size() added below.
      std::ofstream(dir / ("note" + std::to_string(i) + ".md"), std::ios::binary) << text;
      bytes += text.size();
    }
    // Warm the page cache for both sides, then take the reference's best of three runs.
    run_reference();
    reference_seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      run_reference();
      reference_seconds =
          std::min(reference_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  // Runs at normal exit, when the static in folder() is destroyed.
  ~Folder() { fs::remove_all(root); }

  void run_reference() const {
    // find rounds sizes up to whole MiB before comparing, so `-2M` matches files of up to 1 MiB; a
    // 9 KB note counts as 1 and passes. The time includes starting the shell, find, xargs and cat.
    const std::string command = "find '" + root.string() + "' -name '*.md' -size -2M -print0 | xargs -0 cat > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
  }
};

// The first call writes all the notes and times the reference, which is slow. Each benchmark
// therefore calls it before its loop, outside the measured time.
Folder& folder() {
  static Folder f;
  return f;
}

void report(benchmark::State& state, double seconds_per_run) {
  const auto& f = folder();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNotes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  // The numerator is a mean over all iterations, the denominator the best of three runs, so the
  // ratio leans slightly against us; even the reference's own benchmark can show a little over
  // 1.0. With a mean of 300 ms and a reference of 200 ms it is 1.5.
  state.counters["vs_find_cat"] = seconds_per_run / f.reference_seconds;
}

void BM_ScanReadAndChunk(benchmark::State& state) {
  const auto& f = folder();
  double total = 0;
  for (auto _ : state) {
    // Timed by hand next to the library's own clock, because the ratio needs the seconds while the
    // benchmark is still running.
    const auto start = std::chrono::steady_clock::now();
    auto notes = desktop::notes::scan_notes_folder(f.root.string());
    std::size_t chunks = 0;
    for (const auto& n : *notes) {
      auto doc = desktop::notes::read_note_document(f.root.string(), n.document_id);
      auto chunked = assistant::notes::chunk_note(n.document_id, doc->content);
      // The running sum uses every chunking result, so that none of the work can be optimised
      // away.
      chunks += chunked->chunks.size();
    }
    benchmark::DoNotOptimize(chunks);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScanReadAndChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan alone; its distance from the benchmark above is the cost of reading and chunking the
// notes.
void BM_ScanOnly(benchmark::State& state) {
  const auto& f = folder();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto notes = desktop::notes::scan_notes_folder(f.root.string());
    benchmark::DoNotOptimize(notes->size());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceFindCat(benchmark::State& state) {
  const auto& f = folder();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    f.run_reference();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, total / static_cast<double>(state.iterations()));
}
// Wall time matters most here: the work happens in child processes, whose CPU time is not counted
// as this process's. The other two use it as well, so that all three compare.
BENCHMARK(BM_ReferenceFindCat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
