/*
 * Finds the meta box of a whole file and turns the properties linked to its primary item into one
 * record for HEVC, AV1 or uncompressed images. parse_primary_item does the locating; the resolvers
 * then check the item type, walk the properties in association order, and test the collected
 * values once the walk is done. HEVC and AV1 share the resolve_coded template, while the
 * uncompressed resolver has its own walk because its component definitions depend on the
 * configuration version. The first problem met is returned as the error, so the order of the
 * checks decides what a caller sees.
 */
#include "heic-decoder/isobmff/primary_item.h"

#include <algorithm>

#include "heic-decoder/isobmff/byte_reader.h"

namespace avno::isobmff {

std::expected<LocatedMeta, MetaSearchError> parse_primary_item(Bytes input) {
  // Reading from offset 0 makes the positions in the box records, and in errors derived from them,
  // positions in the file.
  auto top = read_boxes(input, 0);
  if (!top) return std::unexpected(MetaSearchError{TopLevelBoxes{top.error()}});
  const BoxRecord* meta = find_first_box(*top, FourCc::of("meta"));
  if (!meta) return std::unexpected(MetaSearchError{MissingMetaBox{}});
  const std::uint64_t at = payload_offset(*meta);
  // Covers both the u32 read and the subspan(4) below, which need at least four bytes.
  if (meta->payload.size() < 4)
    return std::unexpected(MetaSearchError{Meta{MetaBoxError{FullBoxError{at, meta->payload.size()}}}});
  ByteReader r(meta->payload, at);
  const std::uint32_t word = r.u32();
  if ((word >> 24) != 0)
    return std::unexpected(
        MetaSearchError{Meta{MetaBoxError{UnsupportedVersion{at, static_cast<std::uint8_t>(word >> 24)}}}});
  LocatedMeta out;
  // The payload and its offset skip the same four bytes and must stay in step: if the box payload
  // starts at 40, out.payload[0] is file byte 44.
  out.payload = meta->payload.subspan(4);
  out.flags = word & 0xFFFFFFu;
  out.payload_offset = at + 4;
  auto parsed = parse_meta_box(out.payload, word, out.payload_offset);
  if (!parsed) return std::unexpected(MetaSearchError{ResolvePrimaryItem{parsed.error()}});
  out.meta = std::move(*parsed);
  return out;
}

namespace {

const FourCc kIspe = FourCc::of("ispe");
const FourCc kPixi = FourCc::of("pixi");
const FourCc kColr = FourCc::of("colr");

// Layout: four bytes of version and flags, one byte with the channel count, then one byte of depth
// per channel. With 6 payload bytes and a count of 3, one depth byte is left, so the error is at +
// 5 with available 1 and required 3. A count of 0 passes here and is rejected later by
// resolve_coded.
std::expected<PixiProperty, PixiError> read_pixi(const BoxRecord& box) {
  const std::uint64_t at = payload_offset(box);
  const std::size_t n = box.payload.size();
  if (n < 4) return std::unexpected(PixiError{FullBoxError{at, n}});
  ByteReader r(box.payload, at);
  const std::uint32_t word = r.u32();
  PixiProperty out{static_cast<std::uint8_t>(word >> 24), word & 0xFFFFFFu, {}};
  if (out.version != 0) return std::unexpected(PixiError{UnsupportedVersion{at, out.version}});
  if (n == 4) return std::unexpected(PixiError{PayloadTooSmall{at + 4, "num_channels", 0, 1}});
  const std::uint8_t channels = r.u8();
  if (r.remaining() < channels)
    return std::unexpected(PixiError{PayloadTooSmall{at + 5, "bits_per_channel", n - 5, channels}});
  const Bytes bits = r.take(channels);
  out.bits_per_channel.assign(bits.begin(), bits.end());
  return out;
}

// The colour state of a walk: the last ICC and the last nclx colr win, each on its own.
struct ColourSlots {
  // Either slot stays empty when no colr of its kind occurs. A later colr replaces only the slot
  // of its own kind, so an ICC profile and an nclx record can both survive one walk.
  std::optional<ColourInformation> icc;
  std::optional<NclxColour> nclx;
  void take(ColourInformation c) {
    if (is_icc(c))
      icc = std::move(c);
    else
      nclx = std::get<NclxColour>(c.kind);
  }
};

// Returns nullopt when the type is accepted. The type is optional in the item info, so its absence
// is ruled out before it is dereferenced in the loop.
template <class E>
std::optional<E> item_type_check(const ResolvedPrimaryItem& p, std::initializer_list<const char*> accepted) {
  if (!p.info.item_type) return E{MissingPrimaryItemType{p.item_id}};
  for (const char* t : accepted)
    if (*p.info.item_type == FourCc::of(t)) return std::nullopt;
  return E{UnexpectedPrimaryItemType{p.item_id, *p.info.item_type}};
}

// The walk shared by the HEVC and AV1 resolvers: `Codec` names the configuration property and
// how to parse it, `Out` is the family's record and `E` its error.
template <class E, class Out, class ParseCodec, class Wrap>
std::expected<Out, E> resolve_coded(const ResolvedPrimaryItem& p, std::initializer_list<const char*> item_types,
                                    const char* codec_type, ParseCodec parse_codec, Wrap wrap_codec_error) {
  // The item type is checked before any property, so a file of another family gets a type error
  // and not a complaint about a missing codec box.
  if (auto e = item_type_check<E>(p, item_types)) return std::unexpected(*e);
  const FourCc codec = FourCc::of(codec_type);
  Out out;
  out.item_id = p.item_id;
  // The codec configuration and the extents are plain members of the record, so these flags are
  // what tells a parsed value from a default one. pixi is optional and needs no flag.
  bool have_codec = false, have_ispe = false;
  ColourSlots colour;
  for (const AssociatedProperty& a : p.properties) {
    const BoxRecord& box = a.property;
    const FourCc t = box.box_type;
    // Duplicates are refused before the second box is parsed. Because parse_meta_box keeps
    // repeated links, one ispe box linked twice to the item also counts as a duplicate. colr is
    // left out of the test since it may repeat, and property types not handled below are passed
    // over.
    if (t == codec || t == kIspe || t == kPixi) {
      const bool seen = t == codec ? have_codec : t == kIspe ? have_ispe : out.pixi.has_value();
      if (seen) return std::unexpected(E{DuplicateProperty{p.item_id, t}});
    }
    if (t == codec) {
      auto c = parse_codec(box);
      if (!c) return std::unexpected(E{wrap_codec_error(c.error())});
      // Picks the destination at compile time: a record with an hvcc member takes the HEVC branch,
      // and the other branch is discarded, so it need not compile for that record.
      if constexpr (requires { out.hvcc; })
        out.hvcc = std::move(*c);
      else
        out.av1c = std::move(*c);
      have_codec = true;
    } else if (t == kIspe) {
      auto s = parse_ispe(box);
      if (!s) return std::unexpected(E{ImageSpatialExtents{s.error()}});
      out.spatial_extents = *s;
      have_ispe = true;
    } else if (t == kPixi) {
      auto x = read_pixi(box);
      if (!x) return std::unexpected(E{PixelInformation{x.error()}});
      out.pixi = std::move(*x);
    } else if (t == kColr) {
      auto c = parse_colr(box);
      if (!c) return std::unexpected(E{ColorInformation{c.error()}});
      colour.take(std::move(*c));
    }
  }
  // These checks wait until the walk is over because the properties may be linked in any order. If
  // both are missing, the codec is the one reported.
  if (!have_codec) return std::unexpected(E{MissingRequiredProperty{p.item_id, codec}});
  if (!have_ispe) return std::unexpected(E{MissingRequiredProperty{p.item_id, kIspe}});
  const SpatialExtents& s = out.spatial_extents;
  if (s.image_width == 0 || s.image_height == 0)
    return std::unexpected(E{InvalidImageExtent{p.item_id, s.image_width, s.image_height}});
  // An absent pixi is fine, but one that is present must list at least one channel and no zero
  // depth. Depths {8, 0, 8} fail with channel index 1, the first zero found.
  if (out.pixi) {
    const auto& bits = out.pixi->bits_per_channel;
    if (bits.empty()) return std::unexpected(E{InvalidPixiChannelCount{p.item_id, 0}});
    auto zero = std::find(bits.begin(), bits.end(), 0);
    if (zero != bits.end())
      return std::unexpected(
          E{InvalidPixiBitsPerChannel{p.item_id, static_cast<std::uint64_t>(zero - bits.begin())}});
  }
  out.icc = std::move(colour.icc);
  out.nclx = colour.nclx;
  return out;
}

}  // namespace

std::expected<HeicPrimaryProperties, HeicPropertiesError> parse_heic_properties(Bytes input) {
  // The parsed meta is local to this call and views `input`, so the bytes must stay valid until
  // the resolver has finished.
  auto located = parse_primary_item(input);
  if (!located) return std::unexpected(from_meta_search<HeicPropertiesError>(located.error()));
  return resolve_coded<HeicPropertiesError, HeicPrimaryProperties>(
      located->meta.primary, {"hvc1", "hev1"}, "hvcC", parse_hvcc, [](const HvccError& e) { return HevcCodec{e}; });
}

std::expected<AvifPrimaryProperties, AvifPropertiesError> parse_avif_properties(const ParsedMeta& meta) {
  // Works on a meta box that is already parsed, so unlike the two resolvers that take the file it
  // cannot return a meta search error from here.
  return resolve_coded<AvifPropertiesError, AvifPrimaryProperties>(
      meta.primary, {"av01"}, "av1C", parse_av1c, [](const Av1cError& e) { return Av1Codec{e}; });
}

std::expected<UncompressedPrimaryProperties, UncompressedPropertiesError> parse_uncompressed_properties(
    Bytes input) {
  using E = UncompressedPropertiesError;
  auto located = parse_primary_item(input);
  if (!located) return std::unexpected(from_meta_search<E>(located.error()));
  const ResolvedPrimaryItem& p = located->meta.primary;
  if (auto e = item_type_check<E>(p, {"unci"})) return std::unexpected(*e);
  const FourCc kUncc = FourCc::of("uncC"), kCmpd = FourCc::of("cmpd");
  UncompressedPrimaryProperties out;
  out.item_id = p.item_id;
  bool have_uncc = false, have_ispe = false;
  ColourSlots colour;
  for (const AssociatedProperty& a : p.properties) {
    const BoxRecord& box = a.property;
    const FourCc t = box.box_type;
    // For types other than uncC, ispe and cmpd this chain ends in false, so a repeated colr gets
    // through and the last of its kind wins.
    const bool seen = t == kUncc ? have_uncc : t == kIspe ? have_ispe : t == kCmpd && out.cmpd.has_value();
    if (seen) return std::unexpected(E{DuplicateProperty{p.item_id, t}});
    if (t == kUncc) {
      auto c = parse_uncc(box);
      if (!c) return std::unexpected(E{UncompressedFrameConfiguration{c.error()}});
      out.uncc = std::move(*c);
      have_uncc = true;
    } else if (t == kCmpd) {
      auto c = parse_cmpd(box);
      if (!c) return std::unexpected(E{ComponentDefinition{c.error()}});
      out.cmpd = std::move(*c);
    } else if (t == kIspe) {
      auto s = parse_ispe(box);
      if (!s) return std::unexpected(E{ImageSpatialExtents{s.error()}});
      out.spatial_extents = *s;
      have_ispe = true;
    } else if (t == kColr) {
      auto c = parse_colr(box);
      if (!c) return std::unexpected(E{ColorInformation{c.error()}});
      colour.take(std::move(*c));
    }
  }
  // The extents are tested first here, the reverse of resolve_coded: with both missing, ispe is
  // reported.
  if (!have_ispe) return std::unexpected(E{MissingRequiredProperty{p.item_id, kIspe}});
  if (!have_uncc) return std::unexpected(E{MissingRequiredProperty{p.item_id, kUncc}});
  // Only a version 0 configuration needs cmpd, because its components refer to entries of that
  // list by index. For other versions a cmpd is still parsed and returned, but not required or
  // compared.
  if (out.uncc.version == 0 && !out.cmpd) return std::unexpected(E{MissingComponentDefinition{p.item_id}});
  const SpatialExtents& s = out.spatial_extents;
  if (s.image_width == 0 || s.image_height == 0)
    return std::unexpected(E{InvalidImageExtent{p.item_id, s.image_width, s.image_height}});
  if (out.cmpd && out.uncc.version == 0) {
    const std::uint64_t count = out.cmpd->components.size();
    // Component indices are 0-based: with two definitions, 0 and 1 are valid and 2 is an error.
    for (const UncompressedComponent& c : out.uncc.components)
      if (c.component_index >= count)
        return std::unexpected(E{InvalidComponentIndex{p.item_id, c.component_index, count}});
  }
  out.icc = std::move(colour.icc);
  out.nclx = colour.nclx;
  return out;
}

}  // namespace avno::isobmff
