#pragma once
// The working record of one slice decode: the arithmetic decoder, the current QPs, the side maps
// that neighbouring coding units consult, the per-CTB SAO parameters read after the slice, and
// the fixed block buffers every transform block passes through. One per slice and decoding
// thread; the threads of one slice share its maps.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "heic-decoder/hevc/cabac.h"
#include "heic-decoder/hevc/hevc_error.h"
#include "heic-decoder/hevc/parameter_sets.h"
#include "heic-decoder/hevc/slice_header.h"

namespace avno::hevc {

// A flat map of one entry per square block of 2^log2_unit samples. A write outside the map is
// skipped; a read outside it gives the map's default.
template <typename T>
class SideMap {
 public:
  SideMap() = default;
  SideMap(std::uint32_t width, std::uint32_t height, T fill) : width_(width), height_(height), fill_(fill) {}
  bool allocate();  // false when the memory cannot be obtained
  T get(std::uint32_t bx, std::uint32_t by) const {
    return bx < width_ && by < height_ ? data_[std::size_t{by} * width_ + bx] : fill_;
  }
  void set(std::uint32_t bx, std::uint32_t by, T v) {
    if (bx < width_ && by < height_) data_[std::size_t{by} * width_ + bx] = v;
  }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::uint32_t width_ = 0, height_ = 0;
  T fill_{};
  std::vector<T> data_;
};

struct SaoParams {
  // Band offset: the signed offsets; edge offset: the magnitudes (+ for the first two, - for
  // the last two). Component-major: Y, Cb, Cr.
  std::array<std::array<std::int8_t, 4>, 3> offsets{};
  std::array<std::uint8_t, 3> type{};  // SaoTypeIdx: 0 off, 1 band, 2 edge
  std::array<std::uint8_t, 3> eo_class{};
  std::array<std::uint8_t, 3> band_position{};
};

// What a coding unit leaves for later neighbours and the filters: written once, by the CTU that
// covers an entry. Copies of one slice's state share it (the rows of a wavefront decode).
struct SliceMaps {
  SideMap<std::uint8_t> depth_map;        // per minimum coding block; 255 = not decoded yet
  SideMap<std::uint8_t> luma_mode_map;    // per half minimum coding block; DC until written
  SideMap<std::uint8_t> chroma_mode_map;  // same geometry
  SideMap<std::int8_t> qp_map;            // per minimum transform block; SliceQpY until written
  std::vector<SaoParams> sao;             // per CTB, index ctb_y * sao_width + ctb_x
  std::uint32_t sao_width = 0, sao_height = 0;
};

struct SliceDecodingState {
  std::shared_ptr<SliceMaps> maps;
  CabacDecoder engine;
  const Sps* sps = nullptr;
  const Pps* pps = nullptr;
  const SliceHeader* header = nullptr;
  std::array<std::int16_t, 1024> residual{};
  std::array<std::int16_t, 1024> coefficients{};  // all zero between transform blocks
  std::array<std::uint16_t, 1024> coefficient_positions{};
  std::array<std::uint8_t, 1024> factors{};
  int factors_key = -1;  // (log2 size << 2) | c_idx of the factors held, -1 for none
  std::uint32_t ctb_x = 0, ctb_y = 0;
  std::int32_t qp_y_prime = 0, qp_cb_prime = 0, qp_cr_prime = 0;  // Qp'Y, Qp'Cb, Qp'Cr
  std::int32_t cu_qp_delta_val = 0;
  std::uint32_t cu_x0 = 0, cu_y0 = 0;
  std::int32_t qp_y = 0;       // QpY of the coding unit decoded last
  std::int32_t qp_y_prev = 0;  // qPY_PREV
  std::uint32_t x_qg = UINT32_MAX, y_qg = UINT32_MAX;
  bool is_cu_qp_delta_coded = false;
  bool cu_transquant_bypass_flag = false;
  std::uint8_t log2_cb_size = 0;

  explicit SliceDecodingState(CabacDecoder e) : engine(e) {}
};

// QpC of the standard's 4:2:0 table for qPi (0..57), and min(qPi, 51) for other formats.
int chroma_qp_mapping(int qpi, std::uint8_t chroma_format_idc);

// Builds the state over `slice_data` (borrowed: the payload from slice_data_offset on, which the
// caller keeps alive), with the contexts initialised from SliceQpY. Fails with Cabac "data too
// short" for fewer than 2 bytes and with AllocationFailed when a map cannot be obtained.
// The parameter sets and header are referenced, not copied.
HevcResult<std::unique_ptr<SliceDecodingState>> create_slice_decoding_state(
    const Sps& sps, const Pps& pps, const SliceHeader& header, std::uint32_t width, std::uint32_t height,
    std::span<const std::uint8_t> slice_data);

}  // namespace avno::hevc
