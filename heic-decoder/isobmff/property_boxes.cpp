/*
 * Turns the payload of one property box into a typed record, or into an error that carries the
 * absolute file offset of the problem. The parsers share one pattern: check the box type, check
 * the length, then read big-endian fields and unpack bit fields. Fixed layouts are length-checked
 * once up front, while hvcC, whose size depends on its own counts, checks field by field through
 * boxes_field. Variable-length data is copied, so a returned record does not depend on the box's
 * bytes.
 */
#include "heic-decoder/isobmff/property_boxes.h"

#include <algorithm>

#include "heic-decoder/isobmff/byte_reader.h"

namespace avno::isobmff {
namespace {

// Bit 0 is the least significant, so n = 7 tests the top bit.
bool bit(std::uint8_t b, int n) { return ((b >> n) & 1u) != 0; }

// A named field of `width` bytes, or PayloadTooSmall naming it.
template <class Err>
std::expected<std::uint64_t, Err> boxes_field(ByteReader& r, std::size_t width, const char* context) {
  // The length is tested before the read, so on failure the reader has not moved and r.offset() is
  // where the field would have begun.
  if (r.remaining() < width)
    return std::unexpected(Err{PayloadTooSmall{r.offset(), context, r.remaining(), width}});
  return r.read_be(width);
}

std::vector<std::uint8_t> copy(Bytes b) { return {b.begin(), b.end()}; }

}  // namespace

std::expected<Av1CodecConfiguration, Av1cError> parse_av1c(const BoxRecord& box) {
  if (box.box_type != FourCc::of("av1C")) return std::unexpected(Av1cError{UnexpectedBoxType{box.offset, box.box_type}});
  const std::uint64_t at = payload_offset(box);
  const Bytes p = box.payload;
  if (p.size() < 4) return std::unexpected(Av1cError{PayloadTooSmallAt{at, p.size(), 4}});
  // The marker check comes after the length check because it reads p[0].
  if (!bit(p[0], 7)) return std::unexpected(Av1cError{InvalidMarkerBit{at, p[0]}});
  Av1CodecConfiguration c;
  c.marker = true;
  c.version = p[0] & 0x7F;
  // The byte splits 3 + 5: 0x2D gives profile 1 and level index 13.
  c.seq_profile = p[1] >> 5;
  c.seq_level_idx_0 = p[1] & 0x1F;
  c.seq_tier_0 = bit(p[2], 7);
  c.high_bitdepth = bit(p[2], 6);
  c.twelve_bit = bit(p[2], 5);
  c.monochrome = bit(p[2], 4);
  c.chroma_subsampling_x = bit(p[2], 3);
  c.chroma_subsampling_y = bit(p[2], 2);
  c.chroma_sample_position = p[2] & 0x03;
  c.initial_presentation_delay_present = bit(p[3], 4);
  // The low four bits count just when the presence bit is set; otherwise the optional stays empty,
  // whatever those bits hold.
  if (c.initial_presentation_delay_present) c.initial_presentation_delay_minus_one = p[3] & 0x0F;
  c.config_obus = copy(p.subspan(4));
  return c;
}

std::expected<CleanAperture, ClapError> parse_clap(const BoxRecord& box) {
  if (box.box_type != FourCc::of("clap")) return std::unexpected(ClapError{UnexpectedBoxType{box.offset, box.box_type}});
  const std::uint64_t at = payload_offset(box);
  // Eight 32-bit words are needed. Longer payloads are accepted and the rest is ignored.
  if (box.payload.size() < 32) return std::unexpected(ClapError{PayloadTooSmallAt{at, box.payload.size(), 32}});
  ByteReader r(box.payload, at);
  std::uint32_t f[8];
  for (auto& v : f) v = r.u32();
  // The words alternate numerator and denominator, so denominators have odd indexes. They are
  // tested in file order and the first zero is reported: index 1 in a payload at offset 8 gives
  // offset 8 + 4 = 12.
  const std::pair<int, const char*> dens[] = {{1, "clean_aperture_width_den"},
                                              {3, "clean_aperture_height_den"},
                                              {5, "horizontal_offset_den"},
                                              {7, "vertical_offset_den"}};
  for (const auto& [i, name] : dens)
    if (f[i] == 0) return std::unexpected(ClapError{ZeroDenominator{at + 4u * i, name}});
  // The two offset numerators are signed, so the word 0xFFFFFFFF becomes -1.
  return CleanAperture{f[0], f[1], f[2], f[3], static_cast<std::int32_t>(f[4]), f[5],
                       static_cast<std::int32_t>(f[6]), f[7]};
}

std::expected<ColourInformation, ColrError> parse_colr(const BoxRecord& box) {
  if (box.box_type != FourCc::of("colr")) return std::unexpected(ColrError{UnexpectedBoxType{box.offset, box.box_type}});
  const std::uint64_t at = payload_offset(box);
  const Bytes p = box.payload;
  if (p.size() < 4) return std::unexpected(ColrError{PayloadTooSmall{at, "colour_type", p.size(), 4}});
  ColourInformation out;
  std::copy_n(p.begin(), 4, out.colour_type.bytes.begin());
  const FourCc t = out.colour_type;
  // Both ICC types take the rest of the payload unchecked as the profile, which may be empty.
  if (t == FourCc::of("rICC") || t == FourCc::of("prof")) {
    out.kind = IccColour{copy(p.subspan(4))};
    return out;
  }
  const bool nclx = t == FourCc::of("nclx");
  if (!nclx && t != FourCc::of("nclc")) return std::unexpected(ColrError{UnknownColourType{at, t}});
  // Three 16-bit codes take 6 bytes, and nclx adds one byte for the range flag. The subtraction
  // below cannot wrap, because at least 4 bytes were confirmed above.
  const std::size_t need = nclx ? 7 : 6;
  if (p.size() - 4 < need)
    return std::unexpected(ColrError{PayloadTooSmall{at + 4, nclx ? "nclx_profile" : "nclc_profile", p.size() - 4, need}});
  ByteReader r(p, at, 4);
  NclxColour c;
  c.colour_primaries = r.u16();
  c.transfer_characteristics = r.u16();
  c.matrix_coefficients = r.u16();
  // nclc has no range byte, so full range is inferred from matrix coefficient 0. For nclx the top
  // bit of the seventh byte decides, so 0x7F means limited range.
  c.full_range_flag = nclx ? bit(r.u8(), 7) : c.matrix_coefficients == 0;
  out.kind = c;
  return out;
}

namespace {
// Reads one array from the reader's current position and leaves the reader just past it, ready for
// the next array.
std::expected<NalUnitArray, HvccError> read_nal_array(ByteReader& r) {
  NalUnitArray a;
  auto header = boxes_field<HvccError>(r, 1, "nal_array_header");
  if (!header) return std::unexpected(header.error());
  // The upper two bits are not part of the type: 0xA1 gives 0x21.
  a.nal_unit_type = static_cast<std::uint8_t>(*header & 0x3F);
  auto count = boxes_field<HvccError>(r, 2, "nal_unit_count");
  if (!count) return std::unexpected(count.error());
  // The count comes from the file and may be far too large. A unit takes at least its 2-byte
  // length, so a count of 65535 with 4 bytes left reserves room for 2 units.
  a.nal_units.reserve(std::min<std::size_t>(*count, r.remaining() / 2));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto len = boxes_field<HvccError>(r, 2, "nal_unit_length");
    if (!len) return std::unexpected(len.error());
    // An empty unit still uses up one of the `count` entries but is not stored.
    if (*len == 0) continue;
    if (r.remaining() < *len)
      return std::unexpected(HvccError{PayloadTooSmall{r.offset(), "nal_unit_data", r.remaining(), *len}});
    a.nal_units.push_back(copy(r.take(*len)));
  }
  return a;
}
}  // namespace

std::expected<HevcDecoderConfiguration, HvccError> parse_hvcc(const BoxRecord& box) {
  if (box.box_type != FourCc::of("hvcC")) return std::unexpected(HvccError{UnexpectedBoxType{box.offset, box.box_type}});
  ByteReader r(box.payload, payload_offset(box));
  auto version = boxes_field<HvccError>(r, 1, "configurationVersion");
  if (!version) return std::unexpected(version.error());
  if (*version != 1)
    return std::unexpected(HvccError{UnsupportedConfigurationVersion{payload_offset(box), static_cast<std::uint8_t>(*version)}});
  // Widths and names of the fixed fields in file order. They add up to 22 bytes, or 23 with the
  // version byte. Row i fills v[i], so moving or inserting a row changes the meaning of the v[]
  // indexes below.
  static constexpr std::pair<std::size_t, const char*> kFixed[] = {
      {1, "general_profile"},   {4, "general_profile_compatibility_flags"}, {6, "general_constraint_indicator_flags"},
      {1, "general_level_idc"}, {2, "min_spatial_segmentation_idc"},        {1, "parallelism_type"},
      {1, "chroma_format"},     {1, "bit_depth_luma"},                      {1, "bit_depth_chroma"},
      {2, "avg_frame_rate"},    {1, "temporal_layer_flags"},                {1, "num_of_arrays"}};
  HevcDecoderConfiguration c;
  std::uint64_t v[std::size(kFixed)] = {};
  for (std::size_t i = 0; i < std::size(kFixed); ++i) {
    // The row is recognised by its width, so no other row may be 6 bytes wide. Its slot v[2] stays
    // 0 and is not used.
    if (kFixed[i].first == 6) {  // the constraint flags are kept as bytes
      if (r.remaining() < 6)
        return std::unexpected(HvccError{PayloadTooSmall{r.offset(), kFixed[i].second, r.remaining(), 6}});
      const Bytes flags = r.take(6);
      std::copy(flags.begin(), flags.end(), c.general_constraint_indicator_flags.begin());
      continue;
    }
    auto f = boxes_field<HvccError>(r, kFixed[i].first, kFixed[i].second);
    if (!f) return std::unexpected(f.error());
    v[i] = *f;
  }
  c.general_profile_space = static_cast<std::uint8_t>(v[0] >> 6);
  c.general_tier_flag = ((v[0] >> 5) & 1u) != 0;
  c.general_profile_idc = static_cast<std::uint8_t>(v[0] & 0x1F);
  c.general_profile_compatibility_flags = static_cast<std::uint32_t>(v[1]);
  c.general_level_idc = static_cast<std::uint8_t>(v[3]);
  c.min_spatial_segmentation_idc = static_cast<std::uint16_t>(v[4] & 0x0FFF);
  c.parallelism_type = static_cast<std::uint8_t>(v[5] & 0x03);
  c.chroma_format = static_cast<std::uint8_t>(v[6] & 0x03);
  // Stored as the depth minus 8 in three bits: 0xFA gives 2 + 8 = 10, and the range is 8 to 15.
  c.bit_depth_luma = static_cast<std::uint8_t>((v[7] & 0x07) + 8);
  c.bit_depth_chroma = static_cast<std::uint8_t>((v[8] & 0x07) + 8);
  c.avg_frame_rate = static_cast<std::uint16_t>(v[9]);
  // One byte holds four fields of 2, 3, 1 and 2 bits. 0x0F gives frame rate 0, 1 layer, nested
  // true and a length size of 3 + 1 = 4.
  c.constant_frame_rate = static_cast<std::uint8_t>(v[10] >> 6);
  c.num_temporal_layers = static_cast<std::uint8_t>((v[10] >> 3) & 0x07);
  c.temporal_id_nested = ((v[10] >> 2) & 1u) != 0;
  c.nal_length_size = static_cast<std::uint8_t>((v[10] & 0x03) + 1);
  // The array count is a single byte, so this reserves at most 255 entries.
  c.nal_arrays.reserve(v[11]);
  for (std::uint64_t i = 0; i < v[11]; ++i) {
    auto a = read_nal_array(r);
    if (!a) return std::unexpected(a.error());
    c.nal_arrays.push_back(std::move(*a));
  }
  return c;
}

std::expected<SpatialExtents, IspeError> parse_ispe(const BoxRecord& box) {
  if (box.box_type != FourCc::of("ispe")) return std::unexpected(IspeError{UnexpectedBoxType{box.offset, box.box_type}});
  const std::uint64_t at = payload_offset(box);
  const std::size_t n = box.payload.size();
  if (n < 4) return std::unexpected(IspeError{FullBoxError{at, n}});
  ByteReader r(box.payload, at);
  const std::uint32_t word = r.u32();
  // The first word is the version in the top 8 bits and the flags in the low 24.
  SpatialExtents s{static_cast<std::uint8_t>(word >> 24), word & 0xFFFFFFu, 0, 0};
  // Tested before the full length, so a short box of another version is reported as an unsupported
  // version.
  if (s.version != 0) return std::unexpected(IspeError{UnsupportedVersion{at, s.version}});
  // Offset and sizes are counted from after the version word: an 11-byte payload at offset 8
  // reports offset 12, 7 available, 8 required.
  if (n < 12) return std::unexpected(IspeError{PayloadTooSmallAt{at + 4, n - 4, 8}});
  s.image_width = r.u32();
  s.image_height = r.u32();
  return s;
}

}  // namespace avno::isobmff
