/*
 * Makes small HEVC test streams by running ImageMagick and x265 as shell commands. encode_x265
 * draws a grey picture, derives the chroma planes from it, writes them as raw 8-bit input and
 * converts the encoder's output to length-prefixed units. Each call works in a scratch directory
 * of its own, while the drawn pictures sit in a cache shared by all threads under a mutex. Tool
 * failures travel as text in the result, so one failed job does not disturb the others running
 * beside it.
 */
#include "heic-decoder/hevc/x265_streams.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>

namespace avno::hevc::testing {
namespace {

// A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A w x h 8-bit picture drawn by ImageMagick, once per size for the whole test run.
std::vector<std::uint8_t> draw_picture(const std::filesystem::path& dir, std::uint32_t w, std::uint32_t h) {
  // Held while drawing too, so parallel jobs that want the same size wait for one drawing instead
  // of each making their own.
  static std::mutex mutex;
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> drawn;
  std::lock_guard lock(mutex);
  auto& pic = drawn[{w, h}];
  // A failed drawing leaves its entry empty, so the next call for that size tries again.
  if (pic.empty()) {
    const auto file = dir / "picture.gray";
    if (run("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) +
            " -seed 11 plasma:fractal -blur 0x1 -depth 8 gray:" + file.string()) &&
        std::filesystem::file_size(file) == std::uint64_t{w} * h)
      pic = read_file(file);
  }
  return pic;
}

// Plane `index` of a picture: luma is the picture, chroma a decimated and shifted copy of it.
void append_plane(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pic, std::uint32_t w,
                  std::uint32_t h, std::uint32_t pw, std::uint32_t ph, int index) {
  // Whole-number steps between samples taken: 128x72 to 64x36 gives 2 and 2, and to 64x72 (4:2:2)
  // gives 2 and 1.
  const std::uint32_t sx = w / pw, sy = h / ph;
  for (std::uint32_t y = 0; y < ph; ++y)
    for (std::uint32_t x = 0; x < pw; ++x)
      out.push_back(static_cast<std::uint8_t>(pic[std::min(h - 1, y * sy) * w + std::min(w - 1, x * sx)] + 40 * index));
}

}  // namespace

std::vector<std::uint8_t> annex_b_to_length_prefixed(const std::vector<std::uint8_t>& b) {
  std::vector<std::size_t> starts;  // first byte of each unit
  for (std::size_t i = 0; i + 2 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's increment this steps past the whole start code.
      i += 2;
    }
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    // A NAL unit never ends in a zero byte, so a zero here belongs to the next start code. For 00
    // 00 00 01 40 01 00 00 00 01 42 the first unit starts at 4, end drops from 7 to 6, and the
    // length is 2.
    if (k + 1 < starts.size() && end > starts[k] && b[end - 1] == 0) --end;  // 4-byte start code
    const auto n = static_cast<std::uint32_t>(end - starts[k]);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(starts[k]), b.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

X265Stream encode_x265(const X265Settings& s) {
  // The process id separates test processes, the counter separates threads within one.
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("avno-x265-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  X265Stream result;
  const std::uint32_t cw = s.csp == "i444" ? s.width : (s.width + 1) / 2;
  // 4:2:0 alone halves the height; an odd size is rounded up.
  const std::uint32_t ch = (s.csp == "i420") ? (s.height + 1) / 2 : s.height;
  const bool chroma = s.csp != "i400";
  std::vector<std::uint8_t> yuv;
  const auto pic = draw_picture(dir, s.width, s.height);
  if (pic.empty()) result.error = "ImageMagick could not draw the picture";
  for (int plane = 0; plane < (chroma ? 3 : 1) && !pic.empty(); ++plane)
    append_plane(yuv, pic, s.width, s.height, plane == 0 ? s.width : cw, plane == 0 ? s.height : ch, plane);
  if (result.error.empty()) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before x265 opens it.
    std::ofstream(dir / "in.yuv", std::ios::binary).write(reinterpret_cast<const char*>(yuv.data()),
                                                          static_cast<std::streamsize>(yuv.size()));
    // The input stays 8-bit whatever the asked depth; -D sets the depth x265 codes at.
    std::string cmd = "x265 --input " + (dir / "in.yuv").string() + " --input-res " + std::to_string(s.width) + "x" +
                      std::to_string(s.height) + " --input-csp " + s.csp + " --input-depth 8 --fps 25 --frames 1" +
                      " --keyint 1 --no-open-gop --no-info --pools 1 --log-level error -D " + std::to_string(s.depth);
    // Added unquoted, so the shell splits an entry such as "--ctu 32" into option and value.
    for (const auto& a : s.args) cmd += " " + a;
    cmd += " -o " + (dir / "out.hevc").string();
    if (!run(cmd))
      result.error = "x265 failed: " + cmd;
    else
      result.stream = annex_b_to_length_prefixed(read_file(dir / "out.hevc"));
  }
  // Reached after tool failures as well, since those are recorded rather than returned early.
  std::filesystem::remove_all(dir);
  return result;
}

std::vector<X265Stream> encode_x265_all(const std::vector<X265Settings>& all) {
  std::vector<std::future<X265Stream>> jobs;
  // The jobs hold references into `all`, which stays alive because get() below waits for each of
  // them.
  for (const auto& s : all) jobs.push_back(std::async(std::launch::async, [&s] { return encode_x265(s); }));
  std::vector<X265Stream> out;
  for (auto& j : jobs) out.push_back(j.get());
  return out;
}

}  // namespace avno::hevc::testing
