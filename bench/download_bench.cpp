// Download and verify throughput on loopback, next to the curl and openssl commands on the same
// file: the ranged transfer against `curl -o`, the file hash against `openssl dgst -sha256`, and
// the whole download task (transfer, hash, rename; in four parts, and as one stream from a server
// without ranges) against curl followed by openssl.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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

BENCHMARK(BM_RangedTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadTaskSingleStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CurlTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadTask)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CurlThenOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
