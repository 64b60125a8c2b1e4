// A stand-in driver where libFuzzer cannot build our code (clang 14 lacks what libstdc++ 12's
// <expected> needs): replays the files given, then a bounded number of byte mutations of them
// and of a small built-in meta file. Build it with sanitizers.
//
//   avno_heic_isobmff_fuzz [--runs N] [file...]

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
using Buf = std::vector<std::uint8_t>;

void be32(Buf& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Buf box(const char* type, const Buf& payload) {
  Buf b;
  be32(b, static_cast<std::uint32_t>(8 + payload.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Buf join(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small valid file: ftyp, and a meta box with every item table.
Buf seed() {
  const Buf pitm = box("pitm", {0, 0, 0, 0, 0, 1});
  const Buf iloc = box("iloc", {1, 0, 0, 0, 0x44, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4});
  const Buf infe = box("infe", {2, 0, 0, 0, 0, 1, 0, 0, 'h', 'v', 'c', '1', 0});
  const Buf iinf = box("iinf", join({{0, 0, 0, 0, 0, 1}, infe}));
  const Buf ipco = box("ipco", box("ispe", {0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 64}));
  const Buf ipma = box("ipma", {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0x81});
  const Buf iref = box("iref", join({{0, 0, 0, 0}, box("dimg", {0, 1, 0, 1, 0, 2})}));
  const Buf meta = box("meta", join({{0, 0, 0, 0}, pitm, iloc, iinf, box("iprp", join({ipco, ipma})), iref}));
  return join({box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'}), meta});
}

Buf mutate(Buf s, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 2: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
      default: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : 0)); break;
    }
  }
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  long runs = 200000;
  std::vector<Buf> seeds = {seed()};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atol(argv[++i]);
      continue;
    }
    std::ifstream in(arg, std::ios::binary);
    Buf bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    seeds.push_back(std::move(bytes));
  }
  std::mt19937_64 rng(20261216);
  for (long i = 0; i < runs; ++i) {
    const Buf input = mutate(seeds[rng() % seeds.size()], rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
