#pragma once
// The arithmetic decoder of one slice: decision, bypass and terminate bins over the slice data
// held in memory, the 170 context variables and their initialisation from the slice QP, and the
// restart and context save/restore that wavefront substreams need. No bin decoder fails: reading
// past the end of the data supplies zero bits (counted, so a caller can tell a truncated slice).
// One decoder per slice, used by one thread; it borrows the slice data, which the caller keeps
// alive for as long as the decoder is used.

#include <array>
#include <cstdint>
#include <span>

#include "heic-decoder/hevc/cabac_tables.h"
#include "heic-decoder/hevc/hevc_error.h"

namespace avno::hevc {

// Context slots (state byte (pStateIdx << 1) | valMps each).
enum ContextSlot : std::uint8_t {
  kCtxSplitCuFlag = 0,              // 3
  kCtxCuTransquantBypassFlag = 3,
  kCtxPartMode = 9,
  kCtxPrevIntraLumaPredFlag = 13,
  kCtxIntraChromaPredMode = 14,
  kCtxSplitTransformFlag = 28,      // 3
  kCtxCbfLuma = 31,                 // 2
  kCtxCbfChroma = 33,               // 5
  kCtxTransformSkipFlag = 38,       // luma, chroma
  kCtxLastSigCoeffXPrefix = 40,     // 18
  kCtxLastSigCoeffYPrefix = 58,     // 18
  kCtxCodedSubBlockFlag = 76,       // 4
  kCtxSigCoeffFlag = 80,            // 42
  kCtxCoeffAbsLevelGreater1 = 124,  // 24
  kCtxCoeffAbsLevelGreater2 = 148,  // 6
  kCtxSaoMergeFlag = 154,
  kCtxSaoTypeIdx = 155,
  kCtxCuQpDeltaAbsFirst = 156,
  kCtxCuQpDeltaAbsRest = 157,
};
inline constexpr int kContextCount = 170;
using ContextTable = std::array<std::uint8_t, kContextCount>;

// The wavefront copy of the contexts, held by the slice data loop for one slice.
struct WppContextStore {
  ContextTable table{};
  bool valid = false;
};

class CabacDecoder {
 public:
  // Fewer than 2 bytes: Cabac "data too short".
  static HevcResult<CabacDecoder> start(std::span<const std::uint8_t> data);

  // All 170 slots from SliceQpY (clipped to 0..51).
  void init_contexts(std::int32_t slice_qp_y);

  int decode_decision(int slot) {
    std::uint8_t& s = contexts_[slot];
    const std::uint32_t lps = kRangeTabLps[s >> 1][(range_ >> 6) & 3];
    range_ -= lps;
    int bin;
    if (value_ < (range_ << 7)) {
      bin = s & 1;
      s = kNextStateMps[s];
    } else {
      value_ -= range_ << 7;
      range_ = lps;
      bin = 1 - (s & 1);
      s = kNextStateLps[s];
    }
    if (range_ < 256) renormalize();
    return bin;
  }
  // n bypass bins (0..31), the first in the most significant place.
  std::uint32_t decode_bypass_bits(int n);
  int decode_bypass() { return static_cast<int>(decode_bypass_bits(1)); }
  int decode_terminate();

  // Starts afresh at byte `position` of the data (a new wavefront substream).
  void restart_at(std::uint64_t position);
  void save_contexts(WppContextStore& store) const {
    store.table = contexts_;
    store.valid = true;
  }
  void restore_contexts(const WppContextStore& store) { contexts_ = store.table; }

  const ContextTable& contexts() const { return contexts_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t length() const { return data_.size(); }
  // Bytes that had to be supplied as zeros because the data had ended.
  std::uint64_t bytes_past_end() const { return past_end_; }

 private:
  explicit CabacDecoder(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint32_t fetch() {
    if (position_ < data_.size()) return data_[position_++];
    ++past_end_;
    return 0;
  }
  void renormalize();

  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
  std::uint32_t range_ = 510;
  std::uint32_t value_ = 0;
  std::int32_t bits_ = -8;
  std::uint64_t past_end_ = 0;
  ContextTable contexts_{};
};

}  // namespace avno::hevc
