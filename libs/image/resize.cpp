/*
 * Resizes RGB pictures in two passes: rows are filtered horizontally into a float buffer, `mid`,
 * and its columns are then filtered into bytes. make_taps works out the source range and weights
 * for each output position once per axis, and both passes read them. resize_lanczos3_rgb8 splits
 * the two passes over threads by rows. Lanczos3Rgb8Shrink fills the same kind of buffer band by
 * band on one helper thread, and needs all source rows before finish() can run the vertical pass.
 */
#include "libs/image/resize.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

namespace avno::image {
namespace {

double sinc(double x) {
  // The limit at 0, where the division below would be 0 / 0.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// For each output position: the first source index and the normalised weights.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::vector<float>> weights;
};

// Both sizes must be above zero; the callers check that through check_sides. With in = 100 and out
// = 50, scale is 2 and support 6, so output 25 has its centre at 51 and takes source positions 45
// to 56.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  // When enlarging, scale is below 1 and the kernel keeps its natural width of 3 source pixels to
  // either side.
  const double stretch = std::max(1.0, scale);
  const double support = 3.0 * stretch;
  Taps t;
  t.first.resize(out);
  t.weights.resize(out);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + support)));
    std::vector<float> w;
    double sum = 0.0;
    for (std::int64_t k = lo; k < hi; ++k) {
      const double v = lanczos3((k + 0.5 - centre) / stretch);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    // Weights that add up to 1 keep a flat area at its value, also near the borders, where the
    // range is cut off and part of the kernel is missing.
    if (sum != 0.0) {
      for (float& v : w) v = static_cast<float>(v / sum);
    }
    t.first[i] = static_cast<std::size_t>(lo);
    t.weights[i] = std::move(w);
  }
  return t;
}

// Runs `rows(first, last)` over [0, n) in contiguous parts, on up to 8 threads for large
// pictures (the caller's thread takes the first part and waits for the others). Each row is
// computed the same way whichever thread runs it, so the result does not depend on the split.
template <class Rows>
void for_row_ranges(std::uint32_t n, std::uint64_t work_per_row, Rows rows) {
  constexpr std::uint64_t kWorkPerThread = 4'000'000;  // below this a thread costs more than it saves
  const std::uint64_t total = std::uint64_t{n} * work_per_row;
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  // n must be at least 1, otherwise the upper bound of the clamp falls below the lower one. A
  // total of 12 million gives 3 parts if the machine has that many threads; 1000 rows then split
  // into 0..333, 333..666 and 666..1000.
  const auto parts = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(total / kWorkPerThread, 1, std::min<std::uint64_t>({hardware, 8, n})));
  if (parts <= 1) {
    rows(0, n);
    return;
  }
  // The jthreads join when this vector is destroyed, so the function returns after all parts are
  // done, and `rows`, which they hold by reference, outlives them.
  std::vector<std::jthread> helpers;
  helpers.reserve(parts - 1);
  for (std::uint32_t k = 1; k < parts; ++k) {
    const std::uint32_t first = static_cast<std::uint32_t>(std::uint64_t{n} * k / parts);
    const std::uint32_t last = static_cast<std::uint32_t>(std::uint64_t{n} * (k + 1) / parts);
    helpers.emplace_back([&rows, first, last] { rows(first, last); });
  }
  rows(0, static_cast<std::uint32_t>(std::uint64_t{n} / parts));
}

// The horizontal pass of source rows [first, last) into floats, dst_w × 3 per row.
void horizontal_rows(const Taps& horizontal, const std::uint8_t* src, std::uint32_t src_w, std::uint32_t dst_w,
                     std::uint32_t first, std::uint32_t last, float* mid) {
  // `src` points at row `first`, but `mid` at row 0 of the whole picture: for rows 16 to 32, y =
  // 16 reads the band's row 0 and writes row 16 of `mid`. Calls with separate row ranges therefore
  // write separate memory.
  for (std::uint32_t y = first; y < last; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y - first) * src_w * 3;
    float* out = mid + static_cast<std::size_t>(y) * dst_w * 3;
    for (std::uint32_t x = 0; x < dst_w; ++x) {
      float acc[3] = {0, 0, 0};
      const auto& w = horizontal.weights[x];
      const std::uint8_t* p = row + horizontal.first[x] * 3;
      for (std::size_t k = 0; k < w.size(); ++k) {
        for (int c = 0; c < 3; ++c) acc[c] += w[k] * p[k * 3 + c];
      }
      // Stored without rounding or clamping. The kernel has negative lobes, so values may lie
      // outside 0..255 until the vertical pass has finished.
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = acc[c];
    }
  }
}

// Serves the work estimate for the thread split. The first position is cut off at the border and
// may have fewer taps than those in the middle.
std::uint64_t taps_per_output(const Taps& t) { return t.weights.empty() ? 0 : t.weights[0].size(); }

// The vertical pass over all horizontally filtered rows into bytes.
std::vector<std::uint8_t> vertical_pass(const Taps& vertical, const std::vector<float>& mid, std::uint32_t dst_w,
                                        std::uint32_t dst_h) {
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(dst_w) * dst_h * 3);
  const std::size_t stride = static_cast<std::size_t>(dst_w) * 3;
  for_row_ranges(dst_h, stride * taps_per_output(vertical), [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t y = first; y < last; ++y) {
      const auto& w = vertical.weights[y];
      const float* base = mid.data() + vertical.first[y] * stride;
      std::uint8_t* out = dst.data() + y * stride;
      for (std::size_t i = 0; i < stride; ++i) {
        float acc = 0;
        for (std::size_t k = 0; k < w.size(); ++k) acc += w[k] * base[k * stride + i];
        // Clamped before the cast, which would wrap: 262.4 becomes 255 and -3.2 becomes 0.
        out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
      }
    }
  });
  return dst;
}

std::optional<std::string> check_sides(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w,
                                       std::uint32_t dst_h) {
  if (src_w == 0 || src_h == 0 || dst_w == 0 || dst_h == 0) return std::string("zero image side");
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> resize_lanczos3_rgb8(std::span<const std::uint8_t> src,
                                                                          std::uint32_t src_w, std::uint32_t src_h,
                                                                          std::uint32_t dst_w, std::uint32_t dst_h) {
  if (auto bad = check_sides(src_w, src_h, dst_w, dst_h)) return std::unexpected(std::move(*bad));
  if (src.size() != static_cast<std::uint64_t>(src_w) * src_h * 3) {
    return std::unexpected(std::string("buffer length does not match the image size"));
  }
  const Taps horizontal = make_taps(src_w, dst_w);
  const Taps vertical = make_taps(src_h, dst_h);
  // Horizontal pass into floats, then vertical pass into bytes.
  std::vector<float> mid(static_cast<std::size_t>(dst_w) * src_h * 3);
  for_row_ranges(src_h, std::uint64_t{dst_w} * taps_per_output(horizontal) * 3,
                 [&](std::uint32_t first, std::uint32_t last) {
                   // The pointer is moved on to row `first`, where horizontal_rows expects its
                   // input to begin.
                   horizontal_rows(horizontal, src.data() + static_cast<std::size_t>(first) * src_w * 3, src_w, dst_w,
                                   first, last, mid.data());
                 });
  return vertical_pass(vertical, mid, dst_w, dst_h);
}

struct Lanczos3Rgb8Shrink::State {
  std::uint32_t src_w, src_h, dst_w, dst_h;
  Taps horizontal, vertical;
  std::vector<float> mid;
  std::uint32_t rows_added = 0;
  std::vector<std::uint8_t> band;  // the band the helper filters
  // Declared last so that it is destroyed first: its destructor joins the thread while the band,
  // the taps and `mid` still exist.
  std::jthread helper;
};

Lanczos3Rgb8Shrink::Lanczos3Rgb8Shrink(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w,
                                       std::uint32_t dst_h) {
  // A zero side leaves s_ null, which add_rows and finish then report.
  if (check_sides(src_w, src_h, dst_w, dst_h)) return;
  s_ = std::make_unique<State>(State{src_w, src_h, dst_w, dst_h, make_taps(src_w, dst_w), make_taps(src_h, dst_h),
                                     std::vector<float>(static_cast<std::size_t>(dst_w) * src_h * 3), 0, {}, {}});
}

// Defined here because unique_ptr needs the complete State to delete it.
Lanczos3Rgb8Shrink::~Lanczos3Rgb8Shrink() = default;

bool Lanczos3Rgb8Shrink::add_rows(std::vector<std::uint8_t> rows) {
  if (!s_) return false;
  const std::uint64_t row_bytes = std::uint64_t{s_->src_w} * 3;
  // Checked before anything changes, so a refused band leaves the state as it was. It also keeps
  // rows_added at or below src_h, so the subtraction cannot wrap: with 32 of 40 rows added, a band
  // of 9 is refused.
  if (rows.size() % row_bytes != 0 || rows.size() / row_bytes > s_->src_h - s_->rows_added) return false;
  // The previous helper may still be reading `band`, which the next line replaces.
  if (s_->helper.joinable()) s_->helper.join();
  s_->band = std::move(rows);
  const std::uint32_t first = s_->rows_added;
  s_->rows_added += static_cast<std::uint32_t>(s_->band.size() / row_bytes);
  // `first` and `last` are copied, as rows_added moves on with the next band. It already counts
  // rows this helper has yet to filter.
  s_->helper = std::jthread([s = s_.get(), first, last = s_->rows_added] {
    horizontal_rows(s->horizontal, s->band.data(), s->src_w, s->dst_w, first, last, s->mid.data());
  });
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> Lanczos3Rgb8Shrink::finish() {
  if (!s_) return std::unexpected(std::string("zero image side"));
  // rows_added does not show whether the last band is filtered, so the helper has to end before
  // `mid` is read.
  if (s_->helper.joinable()) s_->helper.join();
  if (s_->rows_added != s_->src_h) return std::unexpected(std::string("fewer rows than the image height"));
  return vertical_pass(s_->vertical, s_->mid, s_->dst_w, s_->dst_h);
}

}  // namespace avno::image
