#pragma once
// The lowest layer of the HEVC decoder: cutting a 4-byte length-prefixed stream into NAL units,
// the 2-byte unit header, emulation-prevention removal, and the one bounded bit reader that the
// parameter-set and slice-header parsers read through.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "heic-decoder/hevc/hevc_error.h"

namespace avno::hevc {

// A cursor over borrowed bytes, most significant bit first. It never moves past its end: the
// first failed read sets a sticky error (kept with its text) and every read after it yields 0
// without moving, so parsers check `status()` once per structure and before each value test.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data, std::uint64_t start_byte = 0)
      : data_(data), byte_pos_(start_byte < data.size() ? start_byte : data.size()) {}

  std::uint32_t read_bit();
  bool read_flag() { return read_bit() != 0; }
  // n bits as an unsigned value; n = 0 reads nothing; n > 32 fails before reading.
  std::uint32_t read_bits(std::uint8_t n);
  std::uint32_t read_ue();
  std::int32_t read_se();
  // The low 8 bits of a ue(v) / se(v) value; not fitting is not an error.
  std::uint8_t read_ue_u8() { return static_cast<std::uint8_t>(read_ue()); }
  std::int8_t read_se_i8() { return static_cast<std::int8_t>(static_cast<std::uint8_t>(read_se())); }

  // Moves n bits ahead by position arithmetic; past the end fails with "unexpected end of data".
  void skip_bits(std::uint64_t n);

  bool failed() const { return error_ != nullptr; }
  // Success, or the first failure as an InvalidBitstream error.
  HevcResult<void> status() const;

  std::uint64_t length() const { return data_.size(); }
  std::uint64_t byte_pos() const { return byte_pos_; }
  std::uint8_t bit_pos() const { return bit_pos_; }
  bool at_end() const { return byte_pos_ >= data_.size(); }

 private:
  void fail(const char* text) {
    if (!error_) error_ = text;
  }
  std::span<const std::uint8_t> data_;
  std::uint64_t byte_pos_ = 0;
  std::uint8_t bit_pos_ = 0;
  const char* error_ = nullptr;
};

// NAL unit types the decoder acts on; every reserved or unspecified type is stored as 255.
inline constexpr std::uint8_t kNalVps = 32;
inline constexpr std::uint8_t kNalSps = 33;
inline constexpr std::uint8_t kNalPps = 34;
inline constexpr std::uint8_t kNalUnknown = 255;

struct NalUnit {
  std::vector<std::uint8_t> payload;  // after the 2-byte header, emulation prevention removed
  std::vector<std::uint32_t> removed; // positions of the removed bytes in the coded payload
  std::uint8_t nal_unit_type = kNalUnknown;
  std::uint8_t nuh_layer_id = 0;
  std::uint8_t nuh_temporal_id_plus1 = 1;
};

// One unit, header included. Fails with InvalidNalUnit "too short", "forbidden_zero_bit is set"
// or "temporal_id_plus1 is zero", checked in that order.
HevcResult<NalUnit> parse_nal_unit_header(std::span<const std::uint8_t> unit);

// Units in stream order. Units shorter than 2 bytes or with an invalid header are dropped; fewer
// than 4 bytes at the end are ignored; a length past the end fails the whole split with
// InvalidBitstream "NAL length exceeds data".
HevcResult<std::vector<NalUnit>> split_nal_units(std::span<const std::uint8_t> stream);

}  // namespace avno::hevc
