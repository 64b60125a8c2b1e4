// Fuzz target for the parameter-set and slice-header parsers. The input is read as a 4-byte
// length-prefixed stream: every VPS, SPS and PPS is parsed in stream order and every slice
// header against the last SPS and PPS, as the decoder does. The whole input is also tried as the
// RBSP of each parameter set. Any input must end in records or an error value, never a crash, a
// read outside the buffer or undefined behaviour.
//
// Self-contained: it needs only bitstream.cpp, parameter_sets.cpp, parameter_sets_tables.cpp,
// slice_header.cpp and hevc_error.cpp besides this file. Seeds: fuzz_seeds/ (made by
// parameter_sets_fuzz_seeds.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "heic-decoder/hevc/bitstream.h"
#include "heic-decoder/hevc/parameter_sets.h"
#include "heic-decoder/hevc/slice_header.h"

namespace {

using namespace avno::hevc;

template <typename T>
void render(const HevcResult<T>& r) {
  if (!r) (void)message(r.error());
}

bool is_slice(std::uint8_t type) { return type <= 9 || (type >= 16 && type <= 21); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  render(parse_vps(bytes));
  render(parse_sps(bytes));
  render(parse_pps(bytes));

  auto units = split_nal_units(bytes);
  if (!units) {
    render(units);
    return 0;
  }
  std::optional<Sps> sps;
  std::optional<Pps> pps;
  for (const NalUnit& unit : *units) {
    if (unit.nuh_layer_id != 0) continue;
    if (unit.nal_unit_type == kNalVps) {
      render(parse_vps(unit.payload));
    } else if (unit.nal_unit_type == kNalSps) {
      auto s = parse_sps(unit.payload);
      render(s);
      if (s) {
        (void)pic_width_in_ctbs(*s);
        sps = std::move(*s);
      }
    } else if (unit.nal_unit_type == kNalPps) {
      auto p = parse_pps(unit.payload);
      render(p);
      if (p) pps = std::move(*p);
    } else if (is_slice(unit.nal_unit_type) && sps && pps) {
      render(parse_slice_segment_header(unit, *sps, *pps));
    }
  }
  return 0;
}
