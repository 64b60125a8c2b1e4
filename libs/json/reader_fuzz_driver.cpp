// A stand-in driver for the fuzz target where libFuzzer cannot build our code (clang 14 lacks
// what libstdc++ 12's <expected> needs): replays the files given as arguments, then feeds a
// bounded number of pseudo-random mutations of a few seed texts. Build it with sanitizers.
//
//   avno_json_reader_fuzz [--runs N] [file...]

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
int run(const std::string& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string s, std::mt19937_64& rng) {
  static const std::string kPieces[] = {"[", "]", "{", "}", "\"", ",", ":", "\\", "\\u", "\\ud800",
                                        "-", "0", "1e", ".", "9223372036854775808", "null", "true",
                                        "\xff", "\xc3", "\xe2\x82", " ", "\n", "{\"name\":", "[[[["};
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0: s.insert(at, kPieces[rng() % std::size(kPieces)]); break;
      case 1: if (at < s.size()) s.erase(at, 1 + rng() % 4); break;
      case 2: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
      default: s.insert(at, s.substr(rng() % (s.size() + 1), rng() % 16)); break;
    }
  }
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  long runs = 200000;
  std::vector<std::string> seeds = {
      R"({"name":"n","numbers":[1,-2,3],"extra":{"a":[true,false,null],"b":1.5e3}})",
      R"(["n",null,{"k":"\u00e9\ud83d\ude00\n"}])",
      R"({"name":"x","numbers":null,"name":"y"})",
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atol(argv[++i]);
      continue;
    }
    std::ifstream in(arg, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(text);
    seeds.push_back(std::move(text));
  }
  std::mt19937_64 rng(20261216);
  for (long i = 0; i < runs; ++i) run(mutate(seeds[rng() % seeds.size()], rng));
  std::printf("%ld runs done\n", runs);
  return 0;
}
