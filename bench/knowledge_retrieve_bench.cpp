// `knowledge_retrieve`'s task on a 200,000-passage pack, split by stage: the embedding model's
// load and worker start, the query embedding, the exact search (scan and top-2), the passage
// loading of the hits, and building the excerpts, candidates and block; then the whole task.
// The reference, in the same run, is one sequential 1 MiB read-and-sum of the pack's vectors.i8
// from the page cache: the search stage's ratio to it is the figure to watch.
//
//   avno_knowledge_retrieve_bench [rows]

#include "bench/read_and_sum.h"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assistant/llm/embedding.h"
#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/retrieval/pack_index.h"
#include "assistant/retrieval/pack_search.h"
#include "assistant/retrieval/testing/pack_builder.h"
#include "assistant/retrieval/testing/temp_folder.h"
#include "desktop/commands/knowledge/knowledge_retrieve.h"
#include "libs/build_paths/build_paths.h"

namespace {

using ::avno::bench::read_and_sum;

using Clock = std::chrono::steady_clock;
using namespace avno;

// Keeps the fastest run rather than the median, since other load on the machine can only add time.
// `f` runs in full each time, so whatever it stores outside holds the result of its last run.
template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// Returns the exit code, so that main can report and leave in one statement.
int fail(const std::string& text) {
  std::printf("%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace knowledge = desktop::knowledge;
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  // Declared before the index and the job, so it is destroyed after them and outlives whatever
  // they keep open in it.
  retrieval::testing::TempFolder temp;
  retrieval::testing::PackContents pack;
  pack.passages = retrieval::testing::generated_passages(rows);
  auto built = retrieval::testing::write_pack(temp.path() / "simplewiki", pack);
  if (!built) return fail("pack build failed: " + built.error());
  auto index = retrieval::load_pack_index(built->folder, built->entry);
  if (!index) return fail("pack open failed: " + index.error().message());

  knowledge::RetrievalJob job;
  job.resource_dir = ::avno::build_paths::resource_dir();
  job.embedding_model = llm::testing::tiny_model_files().embedding;
  job.query = "How do rivers form in mountain valleys?";
  job.packs = {built->entry};
  job.packs[0].min_score = 0.0f;  // random vectors: let the two best rows through
  job.epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  job.loaded_packs = std::make_shared<sync::PoisonMutex<knowledge::LoadedPacks>>();
  // Places the opened pack in the job under the name that the lookup below uses. The move empties
  // `index`, so the later stages reach the pack through `opened`.
  job.loaded_packs->lock_ignoring_poison()->emplace(
      "simplewiki", knowledge::LoadedPack{std::shared_ptr<retrieval::PackIndex>(std::move(*index)), built->folder});
  job.hits_per_pack = 2;
  job.context_byte_cap = 6000;
  job.max_context_bytes = 6000;
  // The lock is held for this statement only, while the reference lives on: it stays valid as long
  // as the map keeps this entry.
  retrieval::PackIndex& opened = *job.loaded_packs->lock_ignoring_poison()->at("simplewiki").index;

  const auto vectors = built->folder / "vectors.i8";
  // Being volatile, the sink forces the compiler to keep the sums and so the reads. This first
  // pass is untimed; the seven below then measure memory traffic rather than the disk.
  volatile std::uint64_t sink = read_and_sum(vectors);  // into the page cache
  const double read_ms = best_ms(7, [&] { sink = sink + read_and_sum(vectors); });

  std::optional<llm::SharedWorker> worker;
  // Each run first lets go of the previous worker, so runs two and three also time that release,
  // while the first has none to drop. The last worker started stays in `worker` for the query
  // embedding.
  const double start_ms = best_ms(3, [&] {
    worker.reset();
    auto started = knowledge::start_retrieval_embedding_worker(job);
    if (started) worker = std::move(*started);
  });
  if (!worker) return fail("embedding worker failed");
  std::vector<float> query;
  const double embed_ms = best_ms(7, [&] {
    auto v = llm::embed_query(**worker, job.query);
    if (v) query = std::move(*v);
  });
  // 512 is the vector length of the pack's rows. A failed embedding leaves `query` empty, so this
  // one test catches both a failure and a model of another size.
  if (query.size() != 512) return fail("query embedding failed");
  std::vector<retrieval::SearchCandidate> ranked;
  // The limit of 2 and the 0.0 threshold repeat the job's hits_per_pack and min_score. Change them
  // together, or the scan figure no longer describes a part of the stage below.
  const double scan_ms = best_ms(7, [&] {
    auto r = retrieval::rank_pack_rows(opened, query, 2, 0.0f);
    if (r) ranked = std::move(*r);
  });
  // Loads the rows that the last scan left in `ranked`, so it has to come after the scan.
  const double load_ms = best_ms(7, [&] { (void)retrieval::read_pack_rows(opened, ranked); });
  std::vector<retrieval::PackSearchHit> hits;
  const double search_ms = best_ms(7, [&] {
    auto h = knowledge::search_loaded_packs(job, query);
    if (h) hits = std::move(*h);
  });
  bool answered = false;
  // Two things must hold for an answer: the call succeeded, and it produced a block. A success
  // without a block would time an early way out, not the work.
  const double finish_ms = best_ms(7, [&] {
    auto r = knowledge::finish_retrieval(job, hits, {});
    answered = r && r->has_value();
  });
  if (!answered) return fail("no knowledge block");
  worker.reset();  // the task starts its own
  std::string task_error;
  // Only three runs, because each repeats the worker start as well. An error from any run stays in
  // task_error, since a later success does not clear it.
  const double task_ms = best_ms(3, [&] {
    auto r = knowledge::run_knowledge_retrieval(job);
    if (!r) task_error = r.error().message;
  });
  if (!task_error.empty()) return fail("retrieval task failed: " + task_error);

  // One byte per vector component: 200,000 x 512 / 1e6 gives 102.4 MB.
  std::printf("knowledge_retrieve task: %llu passages x 512 (%.1f MB vectors)\n",
              static_cast<unsigned long long>(rows), static_cast<double>(rows) * 512 / 1e6);
  std::printf("reference read-and-sum of vectors.i8: %8.2f ms\n", read_ms);
  std::printf("embedding model load + worker start:  %8.2f ms\n", start_ms);
  std::printf("query embedding:                      %8.2f ms\n", embed_ms);
  // The reference is divided by the stage, so higher is better: a 10 ms read against a 20 ms scan
  // prints 0.50, and 1.00 means the scan keeps up with plain reading.
  std::printf("search scan (top-2 rows):             %8.2f ms  (reference/scan %.2f)\n", scan_ms, read_ms / scan_ms);
  std::printf("passage loading (2 hits):             %8.2f ms\n", load_ms);
  std::printf("pack search stage (scan + passages):  %8.2f ms  (reference/stage %.2f)\n", search_ms,
              read_ms / search_ms);
  std::printf("excerpts, candidates and block:       %8.2f ms\n", finish_ms);
  std::printf("whole task:                           %8.2f ms  (reference/task %.2f)\n", task_ms, read_ms / task_ms);
  return 0;
}
