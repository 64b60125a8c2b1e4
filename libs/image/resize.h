// A separable Lanczos3 shrink of 8-bit RGB pictures.
#pragma once

#include <cstdint>
#include <expected>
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

}  // namespace avno::image
