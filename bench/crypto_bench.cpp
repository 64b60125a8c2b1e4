// Sealing and opening blobs through the at-rest formats, against libsodium's secret stream called
// directly on the same input: the difference is the cost of our layer (checks and buffers).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "libs/core/chat_crypto.h"

namespace {

// A fixed pattern keeps runs comparable. The cast keeps the low byte, so the values repeat every
// 256 bytes.
std::vector<std::uint8_t> input(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

// 32 bytes is the key length that libsodium's secret stream requires.
const std::vector<std::uint8_t> kKey(32, 0x42);

void BM_EncryptBlob(benchmark::State& state) {
  const auto plain = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(avno::core::encrypt_blob(plain, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Sealing happens once before the loop, so only opening is timed. value() throws if the sealing
// failed, so the loop never starts without a blob.
void BM_DecryptBlob(benchmark::State& state) {
  const auto plain = input(static_cast<std::size_t>(state.range(0)));
  const auto blob = avno::core::encrypt_blob(plain, kKey).value();
  for (auto _ : state) benchmark::DoNotOptimize(avno::core::decrypt_blob(blob, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The baseline for BM_EncryptBlob. It allocates its output in each pass and seals the whole input
// as one message.
void BM_RawSecretStreamSeal(benchmark::State& state) {
  const auto plain = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The 41 extra bytes are the stream's 24-byte header and the 17 bytes added to a message, so
    // 1024 bytes of input need 1065.
    std::vector<std::uint8_t> blob(plain.size() + 41);
    crypto_secretstream_xchacha20poly1305_state st;
    // Writes a new random header into the first 24 bytes on each pass, so the cost of the random
    // bytes and key setup is included.
    crypto_secretstream_xchacha20poly1305_init_push(&st, blob.data(), kKey.data());
    crypto_secretstream_xchacha20poly1305_push(&st, blob.data() + 24, nullptr, plain.data(),
                                               plain.size(), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_FINAL);
    benchmark::DoNotOptimize(blob.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Opens a blob made by encrypt_blob with bare library calls, which relies on that blob being the
// 24-byte header followed by a single sealed message. A change to that layout has to be followed
// here.
void BM_RawSecretStreamOpen(benchmark::State& state) {
  const auto plain = input(static_cast<std::size_t>(state.range(0)));
  const auto blob = avno::core::encrypt_blob(plain, kKey).value();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(plain.size());
    crypto_secretstream_xchacha20poly1305_state st;
    unsigned char tag = 0;
    crypto_secretstream_xchacha20poly1305_init_pull(&st, blob.data(), kKey.data());
    crypto_secretstream_xchacha20poly1305_pull(&st, out.data(), nullptr, &tag, blob.data() + 24,
                                               blob.size() - 24, nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EncryptField(benchmark::State& state) {
  const auto plain = input(static_cast<std::size_t>(state.range(0)));
  // Views the same bytes as text without copying, so `plain` must outlive the loop.
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  for (auto _ : state) benchmark::DoNotOptimize(avno::core::encrypt_field(text, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each size, 1 KiB and 1 MiB, runs for both the layer and the raw calls, registered next to each
// other so the report shows them together. The small size brings out fixed costs, the large one
// throughput.
BENCHMARK(BM_EncryptBlob)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_RawSecretStreamSeal)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_DecryptBlob)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_RawSecretStreamOpen)->Arg(1 << 10)->Arg(1 << 20);
// Fields are measured at 1 KiB only and have no raw counterpart.
BENCHMARK(BM_EncryptField)->Arg(1 << 10);

BENCHMARK_MAIN();
