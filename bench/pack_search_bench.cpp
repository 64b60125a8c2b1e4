// Pack search against the bandwidth ceiling: an exact top-2 search over a 265,278 × 512 pack
// (the size of the largest built-in pack) compared, in the same run, with a plain sequential
// 1 MiB read-and-sum of the same vectors.i8 from the page cache. The ratio read time / search
// time is the figure to watch (target 0.8 or better). Also: every scoring kernel on an
// in-memory buffer, passage loading, and embedding throughput on the fixture model.
//
//   avno_pack_search_bench [rows]      (AVNO_SCORE_KERNEL=reference forces the portable kernel)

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
#include "assistant/retrieval/pack_search.h"
#include "assistant/retrieval/score_kernel.h"
#include "assistant/retrieval/testing/pack_builder.h"
#include "assistant/retrieval/testing/temp_folder.h"
#include "libs/build_paths/build_paths.h"

namespace {

using ::avno::bench::read_and_sum;

using Clock = std::chrono::steady_clock;
using namespace avno;

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void bench_embeddings() {
  const std::filesystem::path resources = ::avno::build_paths::resource_dir();
  auto model = llm::load_model({llm::testing::tiny_model_files().embedding.string(), 0, {}, {}}, resources);
  if (!model) return (void)std::printf("embedding model failed: %s\n", model.error().message().c_str());
  auto worker = llm::start_embedding_worker(*model, std::nullopt, resources);
  if (!worker) return (void)std::printf("embedding worker failed: %s\n", worker.error().message().c_str());
  const int n = 64;
  const double s = best_seconds(3, [&] {
    for (int i = 0; i < n; ++i) (void)llm::embed_query(**worker, "how do rivers form number " + std::to_string(i));
  });
  std::printf("embedding (fixture model, 768 wide, mean pooling): %.1f texts/s\n", n / s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 265278;
  retrieval::testing::TempFolder temp;
  retrieval::testing::PackContents pack;
  pack.passages = retrieval::testing::generated_passages(rows);
  auto built = retrieval::testing::write_pack(temp.path() / "simplewiki", pack);
  if (!built) return std::printf("pack build failed: %s\n", built.error().c_str()), 1;
  auto index = retrieval::load_pack_index(built->folder, built->entry);
  if (!index) return std::printf("pack open failed: %s\n", index.error().message().c_str()), 1;
  const auto vectors = built->folder / "vectors.i8";
  const double bytes = static_cast<double>(rows) * 512;
  volatile std::uint64_t sink = read_and_sum(vectors);  // into the page cache

  std::vector<float> query(512);
  for (std::size_t i = 0; i < query.size(); ++i) query[i] = static_cast<float>((i * 37) % 101) / 5000.0f - 0.01f;
  const double read_s = best_seconds(7, [&] { sink = sink + read_and_sum(vectors); });
  const double rank_s = best_seconds(7, [&] { (void)retrieval::rank_pack_rows(**index, query, 2, 0.0f); });
  const double search_s = best_seconds(7, [&] { (void)retrieval::search_pack_vectors(**index, query, 2, 0.0f); });
  std::printf("pack: %llu rows x 512 (%.1f MB), kernel %s\n", static_cast<unsigned long long>(rows), bytes / 1e6,
              std::string(retrieval::active_score_kernel().name).c_str());
  std::printf("read-and-sum:      %7.2f ms  %6.2f GB/s\n", read_s * 1e3, bytes / read_s / 1e9);
  std::printf("search scan:       %7.2f ms  %6.2f GB/s  %6.1f Mrows/s\n", rank_s * 1e3, bytes / rank_s / 1e9,
              rows / rank_s / 1e6);
  std::printf("search top-2+rows: %7.2f ms  %6.2f GB/s  %6.1f Mrows/s\n", search_s * 1e3, bytes / search_s / 1e9,
              rows / search_s / 1e6);
  std::printf("search/read ratio: %.2f (read time / search time; target >= 0.80)\n", read_s / search_s);

  // The kernels alone on one in-memory group of 2,048 rows, repeated.
  std::vector<std::int8_t> group = retrieval::testing::generated_vectors(2048, 512, 3);
  std::vector<float> scores(2048);
  for (const auto& k : retrieval::available_score_kernels()) {
    const double s = best_seconds(5, [&] {
      for (int rep = 0; rep < 20; ++rep) k.score_rows(group.data(), 2048, 512, query.data(), 127.0f, scores.data());
    });
    std::printf("kernel %-9s  %6.2f GB/s (in cache)\n", std::string(k.name).c_str(), 20 * 2048 * 512 / s / 1e9);
  }
  bench_embeddings();
  return 0;
}
