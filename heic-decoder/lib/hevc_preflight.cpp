/*
 * Finds the first SPS of an HEVC item, joins the item's units into one stream and adds up what
 * that stream would store, stopping at the first error. hevc_stream_preflight drives the order:
 * preflight_hevc_item yields the geometry, the size checks run on it, and only then does
 * build_hevc_item_stream copy the units, split_length_prefixed_nal_units cut the copy into views
 * and account_nal_unit_memory take them one by one. The only state carried between calls is the
 * NalMemoryTotals the caller passes in. Crop and storage sums saturate, so a huge declared size
 * lands above a limit instead of wrapping below it.
 */
#include "heic-decoder/lib/hevc_preflight.h"

#include <algorithm>
#include <limits>

#include "heic-decoder/hevc/bitstream.h"

namespace avno::heic {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// kMax - b cannot wrap, so overflow is found before the sum is made: kMax - 1 plus 3 gives kMax,
// where a plain sum would wrap to 1.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// The division finds an overflow without causing one; b of 0 skips it and the product is 0.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }
std::uint32_t sat_add32(std::uint32_t a, std::uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }
std::uint32_t sat_mul32(std::uint32_t a, std::uint32_t b) { return b != 0 && a > UINT32_MAX / b ? UINT32_MAX : a * b; }

HeicDecodeError heic(auto v) { return HeicDecodeError{std::move(v)}; }

// The type is the six bits below the top bit of the first byte: 0x42 >> 1 is 33. A unit shorter
// than the two header bytes never counts as an SPS.
bool is_sps(std::span<const std::uint8_t> unit) { return unit.size() >= 2 && ((unit[0] >> 1) & 0x3F) == 33; }

// Checks no bounds: callers first make sure that n bytes remain from that position. With n = 2 the
// bytes 01 02 give 258.
std::uint64_t read_be(std::span<const std::uint8_t> b, std::uint64_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

constexpr std::uint64_t kFixedBudget = 67'108'864;

}  // namespace

std::expected<hevc::Sps, HeicDecodeError> preflight_sps_nal(std::span<const std::uint8_t> unit, std::uint64_t offset) {
  auto nal = hevc::parse_nal_unit_header(unit);
  if (!nal) return std::unexpected(heic(SpsParseFailed{offset, hevc::message(nal.error())}));
  auto sps = hevc::parse_sps(nal->payload);
  if (!sps) return std::unexpected(heic(SpsParseFailed{offset, hevc::message(sps.error())}));
  return std::move(*sps);
}

std::expected<HevcStreamInfo, HeicDecodeError> sps_geometry(const hevc::Sps& s) {
  // The window offsets count chroma units, so they are scaled to luma samples. In 4:2:0 a coded
  // height of 1088 with a bottom offset of 4 crops 8 rows and leaves 1080; 4:2:2 scales only the
  // horizontal offsets.
  const std::uint32_t sw = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
  const std::uint32_t sh = s.chroma_format_idc == 1 ? 2 : 1;
  // A wrapped sum could pass as a small crop. Saturated, it is at least as large as any 32-bit
  // width and is refused below.
  const std::uint32_t hcrop = sat_mul32(sat_add32(s.conf_win_left_offset, s.conf_win_right_offset), sw);
  const std::uint32_t vcrop = sat_mul32(sat_add32(s.conf_win_top_offset, s.conf_win_bottom_offset), sh);
  HevcStreamInfo info;
  info.coded_width = s.pic_width_in_luma_samples;
  info.coded_height = s.pic_height_in_luma_samples;
  info.width = hcrop >= info.coded_width ? 0 : info.coded_width - hcrop;
  info.height = vcrop >= info.coded_height ? 0 : info.coded_height - vcrop;
  // The comparison also refuses a coded width or height of 0, since a crop of 0 already reaches
  // it.
  if (hcrop >= info.coded_width || vcrop >= info.coded_height)
    return std::unexpected(heic(InvalidSpsGeometry{info.width, info.height}));
  // The array type, not the raw chroma_format_idc, goes into the result: HEVC sets it to 0 when
  // the colour planes are coded separately. The range check has to come before the cast to
  // ChromaLayout.
  const std::uint8_t cat = static_cast<std::uint8_t>(hevc::chroma_array_type(s));
  if (cat > 3) return std::unexpected(heic(UnsupportedSpsChromaArrayType{cat}));
  info.chroma_format_idc = cat;
  info.layout = static_cast<ChromaLayout>(cat);
  info.luma_bit_depth = static_cast<std::uint8_t>(s.bit_depth_luma_minus8 + 8);
  info.chroma_bit_depth = static_cast<std::uint8_t>(s.bit_depth_chroma_minus8 + 8);
  return info;
}

// The spans point into the given stream, so its bytes must outlive the result. For 00 00 00 02 42
// 01 there is one entry, offset 4 with two bytes; a length of 0 gives an empty entry, and one to
// three stray bytes at the end are an error.
std::expected<std::vector<NalSpan>, HeicDecodeError> split_length_prefixed_nal_units(std::span<const std::uint8_t> stream) {
  std::vector<NalSpan> units;
  std::uint64_t pos = 0;
  while (pos < stream.size()) {
    const std::uint64_t left = stream.size() - pos;
    if (left < 4) return std::unexpected(heic(TruncatedLengthPrefixedStreamLength{pos, left}));
    const std::uint64_t len = read_be(stream, pos, 4);
    pos += 4;
    // Compared with what is left, so no sum of position and length is needed.
    if (len > stream.size() - pos)
      return std::unexpected(heic(TruncatedLengthPrefixedStreamNalUnit{pos, len, stream.size() - pos}));
    units.emplace_back(pos, stream.subspan(pos, len));
    pos += len;
  }
  return units;
}

// The first SPS found decides, even when it fails to parse: the search does not go on to another
// one. The payload is walked only if the hvcC arrays hold none, and only as far as its first SPS,
// so damage behind it is left to build_hevc_item_stream.
std::expected<HevcStreamInfo, HeicDecodeError> preflight_hevc_item(const isobmff::HevcDecoderConfiguration& hvcc,
                                                                   std::span<const std::uint8_t> payload) {
  const unsigned n = hvcc.nal_length_size;
  if (n < 1 || n > 4) return std::unexpected(heic(InvalidNalLengthSize{hvcc.nal_length_size}));
  for (const auto& array : hvcc.nal_arrays)
    for (const auto& unit : array.nal_units)
      if (is_sps(unit)) {
        // Offsets count payload bytes, which an hvcC unit has none of, so 0 is reported.
        auto sps = preflight_sps_nal(unit, 0);
        if (!sps) return std::unexpected(sps.error());
        return sps_geometry(*sps);
      }
  std::uint64_t pos = 0;
  while (pos < payload.size()) {
    const std::uint64_t left = payload.size() - pos;
    if (left < n) return std::unexpected(heic(TruncatedNalLengthField{pos, hvcc.nal_length_size, left}));
    const std::uint64_t len = read_be(payload, pos, n);
    pos += n;
    if (len > payload.size() - pos) return std::unexpected(heic(TruncatedNalUnit{pos, len, payload.size() - pos}));
    const auto unit = payload.subspan(pos, len);
    if (is_sps(unit)) {
      auto sps = preflight_sps_nal(unit, pos);
      if (!sps) return std::unexpected(sps.error());
      return sps_geometry(*sps);
    }
    pos += len;
  }
  return std::unexpected(heic(MissingSpsNalUnit{}));
}

std::expected<std::vector<std::uint8_t>, HeicDecodeError> build_hevc_item_stream(
    const isobmff::HevcDecoderConfiguration& hvcc, std::span<const std::uint8_t> payload) {
  const unsigned n = hvcc.nal_length_size;
  if (n < 1 || n > 4) return std::unexpected(heic(InvalidNalLengthSize{hvcc.nal_length_size}));
  std::vector<std::uint8_t> out;
  // Writes the length high byte first. Only its low 32 bits are written, which is why the hvcC
  // units are measured before the first call; payload lengths come from at most four bytes and
  // fit.
  auto put = [&out](std::span<const std::uint8_t> unit) {
    const std::uint64_t len = unit.size();
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(len >> s));
    out.insert(out.end(), unit.begin(), unit.end());
  };
  std::uint64_t config_bytes = 0;
  for (const auto& array : hvcc.nal_arrays)
    for (const auto& unit : array.nal_units) {
      if (unit.size() > UINT32_MAX) return std::unexpected(heic(NalUnitTooLarge{unit.size()}));
      config_bytes += unit.size() + 4;
    }
  try {
    // A payload of P bytes holds at most P / n units, and each grows by at most 3 bytes. Ten empty
    // units with n = 1 take 10 bytes and become 40, within the 43 reserved. The appends below
    // therefore never reallocate, and an allocation failure can only arise inside this try.
    out.reserve(config_bytes + payload.size() + 3 * (payload.size() / n + 1));  // lengths widen to 4 bytes
  } catch (const std::bad_alloc&) {
    return std::unexpected(heic(AllocationFailed{"HEVC item stream"}));
  }
  for (const auto& array : hvcc.nal_arrays)
    for (const auto& unit : array.nal_units) put(unit);
  std::uint64_t pos = 0;
  while (pos < payload.size()) {
    const std::uint64_t left = payload.size() - pos;
    if (left < n) return std::unexpected(heic(TruncatedNalLengthField{pos, hvcc.nal_length_size, left}));
    const std::uint64_t len = read_be(payload, pos, n);
    pos += n;
    if (len > payload.size() - pos) return std::unexpected(heic(TruncatedNalUnit{pos, len, payload.size() - pos}));
    put(payload.subspan(pos, len));
    pos += len;
  }
  return out;
}

// unit_count is left out because it is a count, not bytes.
std::uint64_t NalMemoryTotals::total() const {
  return sat_add(sat_add(sat_add(stream_bytes, payload_bytes), escape_bytes), sps_picture_bytes);
}

std::expected<void, HeicDecodeError> account_nal_unit_memory(NalMemoryTotals& t, std::uint64_t offset,
                                                             std::span<const std::uint8_t> unit) {
  const std::uint64_t size = unit.size();
  if (size >= (std::uint64_t{1} << 32)) return std::unexpected(heic(NalUnitTooLarge{size}));
  // The 4 is the length field in front of the unit in the built stream.
  t.stream_bytes = sat_add(t.stream_bytes, size + 4);
  t.unit_count = sat_add(t.unit_count, 1);
  if (size >= 2) {
    t.payload_bytes = sat_add(t.payload_bytes, size - 2);
    std::uint64_t escapes = 0;
    // Starts behind the two header bytes and looks for 00 00 03. A match skips all three bytes, so
    // in 42 01 00 00 03 00 00 03 both escapes are counted, at 2 and at 5.
    for (std::uint64_t i = 2; i + 2 < size;) {
      if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 3) {
        ++escapes;
        i += 3;
      } else {
        ++i;
      }
    }
    // Two escapes cost 4 * (2 * 2 + 4) = 32 bytes; a unit without escapes costs nothing here.
    if (escapes > 0) t.escape_bytes = sat_add(t.escape_bytes, sat_mul(4, sat_add(sat_mul(2, escapes), 4)));
  }
  // The same test as is_sps with the type bits left in place: 33 << 1 is 0x42. Every SPS is parsed
  // here, so a bad one behind the first still refuses the item.
  if (size >= 2 && (unit[0] & 0x7E) == 0x42) {
    auto sps = preflight_sps_nal(unit, offset);
    if (!sps) return std::unexpected(sps.error());
    auto info = sps_geometry(*sps);
    if (!info) return std::unexpected(info.error());
    // Bytes per coded pixel, indexed by chroma format: four for each sample, of which 4:2:0 has
    // one and a half per pixel. The index is clamped to the table.
    static constexpr std::uint64_t kFactor[] = {4, 6, 8, 12};
    const std::uint64_t bytes =
        sat_mul(sat_mul(info->coded_width, info->coded_height), kFactor[std::min<std::uint8_t>(sps->chroma_format_idc, 3)]);
    // Only the largest picture counts, so a repeated SPS does not add its size again.
    t.sps_picture_bytes = std::max(t.sps_picture_bytes, bytes);
  }
  return {};
}

std::expected<void, HeifDecodeError> hevc_stream_preflight(const isobmff::HevcDecoderConfiguration& hvcc,
                                                           std::span<const std::uint8_t> payload,
                                                           std::optional<std::pair<std::uint32_t, std::uint32_t>> expected,
                                                           const image::DecodeGuardrails& guardrails) {
  auto info = preflight_hevc_item(hvcc, payload);
  if (!info) return std::unexpected(lift(std::move(info.error())));
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;
  if (guardrails.max_pixels && pixels > *guardrails.max_pixels)
    return std::unexpected(lift(GuardrailError{PixelCountExceeded{info->width, info->height, pixels, *guardrails.max_pixels}}));
  if (expected && (expected->first != info->width || expected->second != info->height))
    return std::unexpected(lift(HeicDecodeError{InvalidDecodedFrame{"auxiliary HEVC geometry does not match primary image"}}));
  // The copy is made only after the size checks have passed.
  auto stream = build_hevc_item_stream(hvcc, payload);
  if (!stream) return std::unexpected(lift(std::move(stream.error())));
  auto units = split_length_prefixed_nal_units(*stream);
  if (!units) return std::unexpected(lift(std::move(units.error())));
  NalMemoryTotals totals;
  for (const auto& [offset, unit] : *units)
    if (auto ok = account_nal_unit_memory(totals, offset, unit); !ok) return std::unexpected(lift(std::move(ok.error())));
  // The tighter of the pixel limit and the expected area sets the budget. With neither there is
  // none, though the units have still been walked and checked.
  std::optional<std::uint64_t> budget_pixels = guardrails.max_pixels;
  if (expected) {
    const std::uint64_t e = std::uint64_t{expected->first} * expected->second;
    budget_pixels = budget_pixels ? std::min(*budget_pixels, e) : e;
  }
  if (!budget_pixels) return {};
  // An expected size of 1000x1000 allows 12,000,000 + 67,108,864 = 79,108,864 bytes.
  const std::uint64_t budget = sat_add(sat_mul(*budget_pixels, 12), kFixedBudget);
  if (totals.total() > budget)
    return std::unexpected(lift(GuardrailError{DecodedByteCountExceeded{"HEVC frame", totals.total(), budget}}));
  return {};
}

}  // namespace avno::heic
