// A separable Lanczos3 shrink of 8-bit RGB pictures.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace avno::image {

// Resamples `src` (src_w × src_h × 3 bytes) to dst_w × dst_h: kernel sinc(x)·sinc(x/3), support
// 3 source pixels widened by the reduction ratio. Fails with a message on a wrong buffer or a
// zero side.
std::expected<std::vector<std::uint8_t>, std::string> resize_lanczos3_rgb8(std::span<const std::uint8_t> src,
                                                                          std::uint32_t src_w, std::uint32_t src_h,
                                                                          std::uint32_t dst_w, std::uint32_t dst_h);

// The same resize fed a band of whole source rows at a time, top to bottom: each band's
// horizontal pass runs on a helper thread while the caller decodes the next band, and the
// vertical pass runs in finish(). The result equals resize_lanczos3_rgb8 of the whole picture.
class Lanczos3Rgb8Shrink {
 public:
  Lanczos3Rgb8Shrink(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h);
  ~Lanczos3Rgb8Shrink();
  Lanczos3Rgb8Shrink(const Lanczos3Rgb8Shrink&) = delete;
  Lanczos3Rgb8Shrink& operator=(const Lanczos3Rgb8Shrink&) = delete;

  // False for a zero side, a partial row, or rows past the source height.
  bool add_rows(std::vector<std::uint8_t> rows);
  // Fails with a message for a zero side or unless every source row was added.
  std::expected<std::vector<std::uint8_t>, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace avno::image
