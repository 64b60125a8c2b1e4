/*
 * Sets up the working state of one slice and maps chroma QPs. create_slice_decoding_state starts
 * the arithmetic decoder, derives the QPs, then sizes and fills the shared maps, returning an
 * error if a step fails. The state points to the parameter sets and header, so these must outlive
 * it.
 */
#include "heic-decoder/hevc/slice_state.h"

#include <algorithm>
#include <new>

namespace avno::hevc {
namespace {

// Blocks of 2^log2 samples covering `size` samples; an exponent of 32 or more is one block.
std::uint32_t blocks(std::uint32_t size, int log2) {
  if (log2 >= 32) return size > 0 ? 1 : 0;
  // The 64-bit sum cannot wrap for sizes near 2^32. For 200 samples and log2 3 it gives (200 + 7)
  // >> 3 = 25.
  return static_cast<std::uint32_t>((std::uint64_t{size} + (std::uint64_t{1} << log2) - 1) >> log2);
}

constexpr std::uint8_t kQpCTable[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};  // qPi 30..43

}  // namespace

// The constructor stores only dimensions and fill, so this must succeed before an in-range get or
// set touches data_.
template <typename T>
bool SideMap<T>::allocate() {
  try {
    data_.assign(std::size_t{width_} * height_, fill_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// For 4:2:0, 40 reads entry 10 and gives 36; above 43 the result is qpi - 6, so the cap of 57
// gives 51.
int chroma_qp_mapping(int qpi, std::uint8_t chroma_format_idc) {
  if (chroma_format_idc != 1) return std::min(qpi, 51);
  qpi = std::min(qpi, 57);
  if (qpi < 30) return qpi;
  if (qpi <= 43) return kQpCTable[qpi - 30];
  return qpi - 6;
}

HevcResult<std::unique_ptr<SliceDecodingState>> create_slice_decoding_state(
    const Sps& sps, const Pps& pps, const SliceHeader& header, std::uint32_t width, std::uint32_t height,
    std::span<const std::uint8_t> slice_data) {
  auto engine = CabacDecoder::start(slice_data);
  if (!engine) return std::unexpected(engine.error());
  // Contexts are set before the engine is passed by value into the state.
  engine->init_contexts(header.slice_qp_y);
  std::unique_ptr<SliceDecodingState> s(new (std::nothrow) SliceDecodingState(*engine));
  if (!s) return std::unexpected(HevcError::allocation_failed());
  s->sps = &sps;
  s->pps = &pps;
  s->header = &header;

  const int qp_bd_offset_y = 6 * sps.bit_depth_luma_minus8;
  const int qp_bd_offset_c = 6 * sps.bit_depth_chroma_minus8;
  const int qpi_cb = std::max(0, header.slice_qp_y + pps.pps_cb_qp_offset + header.slice_cb_qp_offset);
  const int qpi_cr = std::max(0, header.slice_qp_y + pps.pps_cr_qp_offset + header.slice_cr_qp_offset);
  s->qp_y_prime = header.slice_qp_y + qp_bd_offset_y;
  // The bit-depth offset is added after the mapping: 40 at 10 bits gives 36 + 12 = 48.
  s->qp_cb_prime = chroma_qp_mapping(qpi_cb, sps.chroma_format_idc) + qp_bd_offset_c;
  s->qp_cr_prime = chroma_qp_mapping(qpi_cr, sps.chroma_format_idc) + qp_bd_offset_c;
  s->qp_y = s->qp_y_prev = header.slice_qp_y;

  const int min_cb = min_cb_log2_size(sps);
  // A minimum coding block can split into four luma prediction blocks with a mode each, hence the
  // half-size unit.
  const int half_cb = std::max(0, min_cb - 1);
  const int min_tb = min_tb_log2_size(sps);
  const int ctb = ctb_log2_size(sps);
  std::shared_ptr<SliceMaps> maps(new (std::nothrow) SliceMaps);
  if (!maps) return std::unexpected(HevcError::allocation_failed());
  maps->depth_map = SideMap<std::uint8_t>(blocks(width, min_cb), blocks(height, min_cb), 255);
  maps->luma_mode_map = SideMap<std::uint8_t>(blocks(width, half_cb), blocks(height, half_cb), 1);
  maps->chroma_mode_map = SideMap<std::uint8_t>(blocks(width, half_cb), blocks(height, half_cb), 1);
  // Going through uint8_t keeps a negative QP: -5 becomes 251, then -5 again.
  maps->qp_map = SideMap<std::int8_t>(blocks(width, min_tb), blocks(height, min_tb),
                                   static_cast<std::int8_t>(static_cast<std::uint8_t>(header.slice_qp_y)));
  maps->sao_width = blocks(width, ctb);
  maps->sao_height = blocks(height, ctb);
  bool ok = maps->depth_map.allocate() && maps->luma_mode_map.allocate() && maps->chroma_mode_map.allocate() &&
            maps->qp_map.allocate();
  if (ok) {
    // sao is a plain vector, so its allocation failure is caught here.
    try {
      maps->sao.assign(std::size_t{maps->sao_width} * maps->sao_height, SaoParams{});
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) return std::unexpected(HevcError::allocation_failed());
  s->maps = std::move(maps);
  s->factors.fill(16);
  return s;
}

// allocate() is defined in this file, so a further element type needs its own line here.
template class SideMap<std::uint8_t>;
template class SideMap<std::int8_t>;

}  // namespace avno::hevc
