// Whole-picture HEVC decoding speed: 12-megapixel 8-bit and 10-bit 4:2:0 stills made by x265 at
// run time, decoded single-threaded by decode_hevc_picture and by dec265 (one thread, its own
// decode-time figure) on the same stream in the same run. Prints megapixels per second for both
// and the time ratio (ours / dec265; at most 1.0 means at least as fast).
// Run: build/bench/avno_hevc_decode_bench [runs]   (AVNO_HEVC_PORTABLE=1 forces the portable kernels)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "heic-decoder/hevc/decoder.h"
#include "heic-decoder/hevc/x265_streams.h"

namespace {

constexpr std::uint32_t kWidth = 4032, kHeight = 3024;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ours_seconds(const std::vector<std::uint8_t>& stream, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto picture = avno::hevc::decode_hevc_picture(stream);
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!picture) {
      std::fprintf(stderr, "decode failed: %s\n", avno::hevc::message(picture.error()).c_str());
      std::exit(1);
    }
  }
  return median(t);
}

// dec265 prints "nFrames decoded: 1 (WxH @ F fps)"; 1 / F is its decoding time.
double dec265_seconds(const std::vector<std::uint8_t>& stream, int runs) {
  const auto dir = std::filesystem::temp_directory_path() / ("avno-hevc-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.nal";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                            static_cast<std::streamsize>(stream.size()));
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const std::string cmd = "libde265-dec265 -q -n -t 0 " + in.string() + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[512];
    double fps = 0;
    while (p && std::fgets(line, sizeof line, p))
      if (const char* at = std::strstr(line, " @ ")) fps = std::atof(at + 3);
    if (p) ::pclose(p);
    if (fps <= 0) {
      std::fprintf(stderr, "dec265 gave no timing\n");
      std::exit(1);
    }
    t.push_back(1.0 / fps);
  }
  std::filesystem::remove_all(dir);
  return median(t);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double mp = kWidth * double{kHeight} / 1e6;
  for (const int depth : {8, 10}) {
    avno::hevc::testing::X265Settings s;
    s.name = "still";
    s.width = kWidth;
    s.height = kHeight;
    s.depth = depth;
    s.args = {"--crf", "24", "--ctu", "64"};
    const auto encoded = avno::hevc::testing::encode_x265(s);
    if (!encoded.error.empty()) {
      std::fprintf(stderr, "%s\n", encoded.error.c_str());
      return 1;
    }
    const double ours = ours_seconds(encoded.stream, runs);
    const double ref = dec265_seconds(encoded.stream, runs);
    std::printf("%2d-bit 4:2:0 %ux%u (%zu bytes): ours %.1f MP/s (%.3f s), dec265 %.1f MP/s (%.3f s), ratio %.2f\n",
                depth, kWidth, kHeight, encoded.stream.size(), mp / ours, ours, mp / ref, ref, ours / ref);
  }
  return 0;
}
