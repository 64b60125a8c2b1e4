// Download and verify throughput on loopback, next to the curl and openssl commands on the same
// file: the ranged transfer against `curl -o`, the file hash against `openssl dgst -sha256`, and
// the whole download task (transfer, hash, rename; in four parts, and as one stream from a server
// without ranges) against curl followed by openssl. Then how soon a cancel ends a download: the
// time from the cancel to the download's return, median and worst of 50 cancels mid-transfer,
// while bytes flow and while every part waits on a stalled reply (target: under 100 ms at the
// worst, since a cancel is to end a download at once).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <benchmark/benchmark.h>

#include "libs/assets/file_digest.h"
#include "libs/assets/file_download.h"
#include "libs/assets/ranged_download.h"
#include "libs/assets/testing/test_http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace avno::assets;

constexpr std::size_t kFileBytes = 256u << 20;

struct Bench {
  fs::path dir = fs::temp_directory_path() / ("avno-download-bench-" + std::to_string(::getpid()));
  std::string body = testing::make_content(kFileBytes);
  std::string sha = testing::sha256_hex(body);
  testing::TestHttpServer server;
  std::shared_ptr<HttpClient> client = *HttpClient::create({});
  fs::path hashed = dir / "hashed.bin";

  Bench() {
    fs::create_directories(dir);
    server.put("/file.bin", testing::Resource{std::make_shared<const std::string>(body)});
    testing::Resource plain{std::make_shared<const std::string>(body)};
    plain.accept_ranges.reset();
    server.put("/stream.bin", plain);
    FILE* f = std::fopen(hashed.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  ~Bench() { fs::remove_all(dir); }

  DownloadTarget target(const std::string& path) const {
    return DownloadTarget{"file.bin", server.url(path), sha, dir / "staging" / "file.bin", body.size()};
  }
  void clean() const {
    fs::remove_all(dir / "staging");
    fs::remove(dir / "curl.bin");
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void run_command(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_RangedTransfer(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    b.clean();
    fs::create_directories(b.dir / "staging");
    state.ResumeTiming();
    auto r = download_ranges(b.target("/file.bin"), std::nullopt, *b.client, CancelToken(), {});
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlTransfer(benchmark::State& state) {
  Bench& b = bench();
  std::string cmd = "curl -s -o '" + (b.dir / "curl.bin").string() + "' '" + b.server.url("/file.bin") + "'";
  for (auto _ : state) {
    state.PauseTiming();
    b.clean();
    state.ResumeTiming();
    run_command(state, cmd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_DownloadTaskSingleStream(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    b.clean();
    state.ResumeTiming();
    auto r = download_file_task({b.target("/stream.bin")}, *b.client, {}, CancelToken());
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_HashFile(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto digest = hash_file_sha256(b.hashed);
    if (!digest || *digest != b.sha) state.SkipWithError("wrong digest");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_OpensslDgst(benchmark::State& state) {
  Bench& b = bench();
  std::string cmd = "openssl dgst -sha256 '" + b.hashed.string() + "' >/dev/null";
  for (auto _ : state) run_command(state, cmd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_DownloadTask(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    b.clean();
    state.ResumeTiming();
    auto r = download_file_task({b.target("/file.bin")}, *b.client, {}, CancelToken());
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlThenOpenssl(benchmark::State& state) {
  Bench& b = bench();
  std::string file = (b.dir / "curl.bin").string();
  std::string cmd = "curl -s -o '" + file + "' '" + b.server.url("/file.bin") + "' && openssl dgst -sha256 '" +
                    file + "' >/dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    b.clean();
    state.ResumeTiming();
    run_command(state, cmd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

constexpr int kCancels = 50;
constexpr double kCancelTargetMs = 100;
constexpr std::uint64_t kStallBytes = 4u << 20;  // per part, of its 64 MiB

// The milliseconds from a cancel to the download's return; none when the download was not
// mid-transfer at the cancel (it ended first) or did not end as cancelled.
using CancelTime = std::optional<double>;

// Downloads from `server`, calls `mid_transfer` to wait until the transfer is under way (false:
// it never was), cancels and times the return.
template <class Wait>
CancelTime cancel_once(Bench& b, const testing::TestHttpServer& server, const ProgressSink& sink, Wait mid_transfer) {
  b.clean();
  CancelToken cancel;
  DownloadTarget target = b.target("/file.bin");
  target.url = server.url("/file.bin");
  auto task = std::async(std::launch::async, [&] { return download_file_task({target}, *b.client, sink, cancel); });
  const bool under_way = mid_transfer();
  const auto t0 = std::chrono::steady_clock::now();
  cancel.request_cancel();
  auto r = task.get();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!under_way || r || r.error().text() != "Download cancelled") return std::nullopt;
  return ms;
}

// While bytes flow: the cancel follows the first progress report of a part still receiving.
CancelTime cancel_while_bytes_flow(Bench& b) {
  std::mutex mutex;
  std::condition_variable reported;
  bool under_way = false;
  const ProgressSink sink = [&](const ProgressEvent& event, AssetTotal, std::span<const FileProgress> files) {
    if (event.kind != ProgressKind::File || event.file_complete || files.empty()) return;
    if (files[0].transferred == 0 || files[0].transferred >= kFileBytes) return;
    std::lock_guard lock(mutex);
    under_way = true;
    reported.notify_all();
  };
  return cancel_once(b, b.server, sink, [&] {
    std::unique_lock lock(mutex);
    return reported.wait_for(lock, std::chrono::seconds(30), [&] { return under_way; });
  });
}

// While stalled: each of the four parts got its first 4 MiB and waits for more that does not
// come. A server of its own each time, so no stall of an earlier run is counted.
CancelTime cancel_while_stalled(Bench& b) {
  testing::TestHttpServer server;
  server.put("/file.bin", testing::Resource{std::make_shared<const std::string>(b.body)});
  server.set_fault([](const testing::RecordedRequest& r, std::size_t, testing::ReplyPlan& plan) {
    if (r.method == "GET") plan.stall_after = kStallBytes;
  });
  return cancel_once(b, server, {}, [&] { return server.wait_for_stall(std::chrono::seconds(30), 4); });
}

void cancel_figures(benchmark::State& state, CancelTime (*one)(Bench&)) {
  Bench& b = bench();
  std::vector<double> times;
  for (auto _ : state) {
    for (int tries = 0; times.size() < kCancels && tries < 3 * kCancels; ++tries) {
      if (auto ms = one(b)) times.push_back(*ms);
    }
  }
  if (times.size() < kCancels) return state.SkipWithError("too few downloads were cancelled mid-transfer");
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["worst_ms"] = times.back();
  state.counters["target_worst_ms"] = kCancelTargetMs;
  state.SetLabel(times.back() < kCancelTargetMs ? "worst under target" : "worst OVER target");
}

void BM_CancelWhileBytesFlow(benchmark::State& state) { cancel_figures(state, cancel_while_bytes_flow); }
void BM_CancelWhileStalled(benchmark::State& state) { cancel_figures(state, cancel_while_stalled); }

BENCHMARK(BM_RangedTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadTaskSingleStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CurlTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadTask)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CurlThenOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CancelWhileBytesFlow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CancelWhileStalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
