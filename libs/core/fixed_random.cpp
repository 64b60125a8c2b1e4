/*
 * Swaps libsodium's process-wide random source for a numbered, seeded sequence while a
 * FixedRandomSource lives. The seed and draw counter are globals, so a nested instance would
 * restart the outer one's sequence.
 */
#include "libs/core/fixed_random.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace avno::core::testing {
namespace {

std::array<unsigned char, randombytes_SEEDBYTES> g_seed{};
std::uint64_t g_draw = 0;

const char* fixed_name() { return "fixed"; }

// Each draw takes fresh bytes from the stream of (seed, draw number).
void fixed_buf(void* const buf, const size_t size) {
  auto seed = g_seed;
  // The draw number fills bytes 1 to 8, leaving byte 0 to the caller's seed.
  std::memcpy(seed.data() + 1, &g_draw, sizeof g_draw);
  ++g_draw;
  randombytes_buf_deterministic(buf, size, seed.data());
}

std::uint32_t fixed_random() {
  std::uint32_t v = 0;
  fixed_buf(&v, sizeof v);
  return v;
}

void fixed_stir() {}

randombytes_implementation g_fixed = {fixed_name, fixed_random, fixed_stir, nullptr, fixed_buf,
                                      nullptr};

}  // namespace

FixedRandomSource::FixedRandomSource(std::uint8_t seed) {
  // Initialising before the swap keeps libsodium's own start-up draws out of the sequence.
  if (sodium_init() < 0) std::abort();
  g_seed.fill(0);
  g_seed[0] = seed;
  g_draw = 0;
  randombytes_set_implementation(&g_fixed);
}

FixedRandomSource::~FixedRandomSource() {
  randombytes_set_implementation(&randombytes_sysrandom_implementation);
}

}  // namespace avno::core::testing
