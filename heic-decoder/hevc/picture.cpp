/*
 * Sizes and fills the picture record that the decoding stages share, and answers questions about
 * its planes. allocate_picture sets the geometry first, because plane_width and plane_height read
 * it to size the chroma planes and the reconstruction maps. mark_reconstructed and
 * is_reconstructed then address those maps in 4x4 blocks with the same rounded-up stride, so the
 * three places must agree on it. Size and memory failures come back as error values.
 */
#include "heic-decoder/hevc/picture.h"

#include <algorithm>
#include <new>

#include "heic-decoder/hevc/huge_pages.h"

namespace avno::hevc {

const char* chroma_layout_name(ChromaLayout layout) {
  switch (layout) {
    case ChromaLayout::Yuv400: return "Yuv400";
    case ChromaLayout::Yuv420: return "Yuv420";
    case ChromaLayout::Yuv422: return "Yuv422";
    case ChromaLayout::Yuv444: return "Yuv444";
  }
  // Reached by codes outside the four enumerators, such as 7, since allocate_picture stores the
  // code unchecked.
  return "Yuv420";
}

int sub_width_c(std::uint8_t idc) { return (idc == 0 || idc == 3) ? 1 : 2; }
int sub_height_c(std::uint8_t idc) { return (idc == 0 || idc == 2 || idc == 3) ? 1 : 2; }

std::uint32_t DecodedPicture::plane_width(int c_idx) const {
  if (c_idx == 0) return width;
  switch (chroma_layout) {
    case ChromaLayout::Yuv400: return 0;
    case ChromaLayout::Yuv444: return width;
    // Rounds up without forming width + 1, which would wrap at the largest 32-bit width; 9 gives 4
    // + 1 = 5.
    default: return (width >> 1) + (width & 1);
  }
}

std::uint32_t DecodedPicture::plane_height(int c_idx) const {
  if (c_idx == 0) return height;
  switch (chroma_layout) {
    case ChromaLayout::Yuv400: return 0;
    case ChromaLayout::Yuv422:
    case ChromaLayout::Yuv444: return height;
    default: return (height >> 1) + (height & 1);  // Yuv420, and out-of-range codes sized like it
  }
}

void DecodedPicture::mark_reconstructed(int c, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t pw = plane_width(c), ph = plane_height(c);
  // Empty blocks must leave here: with x and w both 0 the subtraction of 1 below would wrap.
  if (x >= pw || y >= ph || w == 0 || h == 0) return;
  const std::uint32_t stride = (pw + 3) / 4;
  // The sum is 64-bit so that x + w cannot wrap; with pw 9, x 8 and w 4 the last block column is
  // (9 - 1) / 4 = 2.
  const std::uint32_t x1 = (std::min<std::uint64_t>(std::uint64_t{x} + w, pw) - 1) / 4;
  const std::uint32_t y1 = (std::min<std::uint64_t>(std::uint64_t{y} + h, ph) - 1) / 4;
  for (std::uint32_t by = y / 4; by <= y1; ++by)
    for (std::uint32_t bx = x / 4; bx <= x1; ++bx) reconstructed[c][std::size_t{by} * stride + bx] = 1;
}

bool DecodedPicture::is_reconstructed(int c, std::uint32_t x, std::uint32_t y) const {
  const std::uint32_t pw = plane_width(c), ph = plane_height(c);
  // Also covers chroma of Yuv400, whose maps are empty.
  if (x >= pw || y >= ph) return false;
  return reconstructed[c][std::size_t{y / 4} * ((pw + 3) / 4) + x / 4] != 0;
}

namespace {

// Fills `v` with n copies of `value`; false when the memory cannot be obtained. The one place
// where the allocator's failure becomes a value instead of ending the decode by exception.
template <typename T>
bool fill_buffer(std::vector<T>& v, std::uint64_t n, T value) {
  try {
    assign_on_huge_pages(v, static_cast<std::size_t>(n), value);
  } catch (const std::bad_alloc&) {
    v = {};
    return false;
  }
  return true;
}

}  // namespace

HevcResult<DecodedPicture> allocate_picture(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
                                            std::uint8_t chroma_format_idc) {
  const std::uint64_t luma = std::uint64_t{width} * height;
  // 70000 x 70000 is 4900000000 and exceeds 4294967295, which the 64-bit product can show.
  if (luma > UINT32_MAX) return std::unexpected(HevcError::decoding("frame dimensions overflow"));
  DecodedPicture p;
  p.width = width;
  p.height = height;
  p.bit_depth = bit_depth;
  p.chroma_layout = static_cast<ChromaLayout>(chroma_format_idc);
  const std::uint64_t chroma = std::uint64_t{p.plane_width(1)} * p.plane_height(1);
  if (chroma > UINT32_MAX) return std::unexpected(HevcError::decoding("chroma dimensions overflow"));
  const std::uint64_t map_w = (std::uint64_t{width} + 3) / 4;
  const std::uint64_t blocks = map_w * ((std::uint64_t{height} + 3) / 4);
  if (blocks > UINT32_MAX) return std::unexpected(HevcError::decoding("deblock dimensions overflow"));
  p.map_stride = static_cast<std::uint32_t>(map_w);
  if (!fill_buffer(p.luma, luma, kNotReconstructed) || !fill_buffer(p.cb, chroma, kNotReconstructed) ||
      !fill_buffer(p.cr, chroma, kNotReconstructed) || !fill_buffer<std::uint8_t>(p.edge_flags, blocks, 0) ||
      !fill_buffer<std::int8_t>(p.qp_map, blocks, 0))
    return std::unexpected(HevcError::allocation_failed());
  for (int c = 0; c < 3; ++c) {
    // Each map follows its own plane: for 9 x 7 Yuv420, luma needs 3 * 2 blocks and chroma, at 5 x
    // 4, needs 2 * 1.
    const std::uint64_t n = ((std::uint64_t{p.plane_width(c)} + 3) / 4) * ((std::uint64_t{p.plane_height(c)} + 3) / 4);
    if (!fill_buffer<std::uint8_t>(p.reconstructed[c], n, 0)) return std::unexpected(HevcError::allocation_failed());
  }
  return p;
}

}  // namespace avno::hevc
