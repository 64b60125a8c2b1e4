/*
 * Finds the alpha item of a primary image in the parsed meta box and decodes it to a plane of
 * samples. Both decoders walk the same candidate list, narrow it by item type, location and
 * properties, and leave the costly extraction and decoding for last. The first candidate that
 * yields a plane of the requested size wins. The HEVC path parses the file itself and can report
 * an allocation failure, while the AV1 path works on an already located meta box and turns every
 * failure into an empty result. The last two functions supply the target size, from a decoded
 * frame or from a grid descriptor.
 */
#include "heic-decoder/lib/auxiliary_alpha.h"

#include <algorithm>
#include <string_view>

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/lib/grid_assembly.h"
#include "heic-decoder/lib/hevc_item_decode.h"
#include "heic-decoder/lib/hevc_preflight.h"
#include "heic-decoder/lib/storage_decode.h"

namespace avno::heic {
namespace {

using isobmff::BoxRecord;
using isobmff::FourCc;

// The from_item_IDs of auxl references to the primary item, in reference order.
std::vector<std::uint32_t> alpha_candidates(const isobmff::ParsedMeta& meta) {
  // An auxl reference runs from the auxiliary item to the image it serves, so the primary is
  // sought among the targets and the source is collected. One reference adds its item once even if
  // it lists the primary twice, but two references from the same item add it twice.
  std::vector<std::uint32_t> out;
  if (!meta.item_references) return out;
  const std::uint32_t primary = meta.primary_item.item_ID;
  for (const auto& ref : meta.item_references->references)
    if (ref.reference_type == FourCc::of("auxl") &&
        std::find(ref.to_item_IDs.begin(), ref.to_item_IDs.end(), primary) != ref.to_item_IDs.end())
      out.push_back(ref.from_item_ID);
  return out;
}

// The first entry wins when an ID is repeated, and null means there is none. The pointer leads
// into meta, so it must not outlive it or a change to its entries.
const isobmff::ItemInfoEntry* find_info(const isobmff::ParsedMeta& meta, std::uint32_t id) {
  for (const auto& e : meta.item_info.entries)
    if (e.item_ID == id) return &e;
  return nullptr;
}

const isobmff::ItemLocation* find_location(const isobmff::ParsedMeta& meta, std::uint32_t id) {
  for (const auto& l : meta.item_locations.items)
    if (l.item_ID == id) return &l;
  return nullptr;
}

const BoxRecord* first_of(const std::vector<BoxRecord>& props, const char* type) {
  for (const BoxRecord& b : props)
    if (b.box_type == FourCc::of(type)) return &b;
  return nullptr;
}

bool has_alpha_auxc(const std::vector<BoxRecord>& props) {
  return std::any_of(props.begin(), props.end(), [](const BoxRecord& b) { return is_alpha_auxc(b); });
}

// True only for a HeicDecode that holds AllocationFailed. decode_heic_alpha relies on this when it
// calls std::get<HeicDecode> on the same error without a further test.
bool is_allocation_failure(const HeifDecodeError& e) {
  const auto* h = std::get_if<HeicDecode>(&e.v);
  return h != nullptr && std::holds_alternative<AllocationFailed>(h->error.v);
}

// The Y plane of a decoded frame as an alpha plane, when it has the target size.
std::optional<AlphaPlane> luma_as_alpha(DecodedYuvFrame&& f, std::uint32_t width, std::uint32_t height) {
  // The frame's own dimensions must match the target and its Y plane must hold exactly that many
  // samples, so consumers can index it by pixel. The samples are moved out rather than copied, and
  // any chroma goes away with the frame.
  if (f.width != width || f.height != height) return std::nullopt;
  if (f.y_plane.samples.size() != std::uint64_t{f.width} * f.height) return std::nullopt;
  return AlphaPlane{std::move(f.y_plane.samples), f.width, f.height, f.luma_bit_depth};
}

}  // namespace

bool is_alpha_auxc(const BoxRecord& box) {
  // Four bytes of version and flags come before the type string, so at least 5 bytes are needed
  // for a string of one character. Only the version byte is tested; the flags are ignored.
  if (box.box_type != FourCc::of("auxC") || box.payload.size() < 5 || box.payload[0] != 0) return false;
  const auto rest = box.payload.subspan(4);
  // The string ends at the first zero byte or, without one, at the end of the payload. Subtype
  // bytes after the zero thus play no part, and the comparison below is exact, including case.
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  const std::string_view aux_type(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(end - rest.begin()));
  return aux_type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" || aux_type == "urn:mpeg:hevc:2015:auxid:1" ||
         aux_type == "urn:mpeg:avc:2015:auxid:1";
}

std::optional<std::vector<BoxRecord>> item_properties(const isobmff::ParsedMeta& meta, std::uint32_t item_id) {
  const std::vector<const BoxRecord*> all = isobmff::flat_property_list(meta.item_properties);
  std::vector<BoxRecord> out;
  // Entries for the same item in several association boxes are joined in file order, which matters
  // because first_of takes the earliest box of a type. An item without entries gives an empty
  // list, not an empty optional.
  for (const auto& ipma : meta.item_properties.associations)
    for (const auto& entry : ipma.entries) {
      if (entry.item_ID != item_id) continue;
      for (const auto& link : entry.associations) {
        // Indices count from 1 and 0 stands for no property. With three properties, index 3
        // selects all[2], while index 4 rejects the item's whole list.
        if (link.property_index == 0) continue;
        if (link.property_index > all.size()) return std::nullopt;
        out.push_back(*all[link.property_index - 1]);
      }
    }
  return out;
}

std::optional<std::vector<std::uint8_t>> extract_item_payload(std::span<const std::uint8_t> input,
                                                              std::span<const std::uint8_t> meta_payload,
                                                              std::uint64_t meta_payload_offset,
                                                              const isobmff::ItemLocation& location) {
  // The reason for a failure is dropped here, as the callers only need to know that the candidate
  // has no usable bytes.
  auto p = isobmff::extract_item_payload(input, nullptr, meta_payload, meta_payload_offset, location, location.item_ID);
  if (!p) return std::nullopt;
  return std::move(p->data);
}

std::expected<std::optional<AlphaPlane>, HeicDecodeError> decode_heic_alpha(std::span<const std::uint8_t> input,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            const image::DecodeGuardrails& guardrails) {
  auto located = isobmff::parse_primary_item(input);
  // A file whose primary item can't be parsed counts as having no alpha, not as an error.
  if (!located) return std::nullopt;
  const isobmff::ParsedMeta& meta = located->meta;
  // Set once a grid candidate's descriptor has been read, whatever the outcome, so at most one
  // grid goes on to tile decoding. A grid dropped earlier for its location or properties doesn't
  // use up the attempt.
  bool grid_attempted = false;
  for (const std::uint32_t id : alpha_candidates(meta)) {
    const isobmff::ItemInfoEntry* info = find_info(meta, id);
    if (info == nullptr || !info->item_type) continue;
    const bool grid = *info->item_type == FourCc::of("grid");
    if (!grid && *info->item_type != FourCc::of("hvc1") && *info->item_type != FourCc::of("hev1")) continue;
    if (grid && grid_attempted) continue;
    const isobmff::ItemLocation* location = find_location(meta, id);
    // A nonzero data reference index means the bytes may live outside this file. It is tested here
    // for single coded items only.
    if (location == nullptr || (!grid && location->data_reference_index != 0)) continue;
    auto props = item_properties(meta, id);
    if (!props || !has_alpha_auxc(*props)) continue;
    std::optional<AlphaPlane> plane;
    if (grid) {
      auto descriptor = isobmff::read_grid_descriptor(input, nullptr, located->payload, located->payload_offset, *location);
      grid_attempted = true;
      // The output size in the descriptor is compared before any tile is resolved or decoded, so a
      // grid of the wrong size costs little.
      if (!descriptor || descriptor->descriptor.output_width != width || descriptor->descriptor.output_height != height)
        continue;
      auto resolved = isobmff::resolve_auxiliary_item(input, nullptr, located->payload, located->payload_offset, meta, id,
                                                      descriptor->construction_method, descriptor->descriptor);
      if (!resolved) continue;
      auto frame = decode_grid_to_frame(*resolved, guardrails);
      // Running out of memory ends the search, because trying another candidate would hide it.
      // Other decode errors only rule out this candidate.
      if (!frame) {
        if (is_allocation_failure(frame.error())) return std::unexpected(std::get<HeicDecode>(frame.error().v).error);
        continue;
      }
      plane = luma_as_alpha(std::move(*frame), width, height);
    } else {
      const BoxRecord* hvcc_box = first_of(*props, "hvcC");
      if (hvcc_box == nullptr) continue;
      auto hvcc = isobmff::parse_hvcc(*hvcc_box);
      if (!hvcc) continue;
      // A declared size that differs from the target rules the item out early. Without an ispe the
      // item goes on, and luma_as_alpha still compares the decoded size.
      if (const BoxRecord* ispe_box = first_of(*props, "ispe")) {
        auto ispe = isobmff::parse_ispe(*ispe_box);
        if (!ispe || ispe->image_width != width || ispe->image_height != height) continue;
      }
      auto payload = extract_item_payload(input, located->payload, located->payload_offset, *location);
      if (!payload) continue;
      // Runs with the target size and the guardrails before the stream is built, so a refused
      // candidate never reaches the decoder.
      if (!hevc_stream_preflight(*hvcc, *payload, std::pair{width, height}, guardrails)) continue;
      auto stream = build_hevc_item_stream(*hvcc, *payload);
      if (!stream) continue;
      auto frame = decode_hevc_item(*stream);
      if (!frame) {
        if (std::holds_alternative<AllocationFailed>(frame.error().v)) return std::unexpected(frame.error());
        continue;
      }
      plane = luma_as_alpha(std::move(*frame), width, height);
    }
    // An empty plane here means that the decoded frame didn't fit the target; the loop then tries
    // the next candidate.
    if (plane) return plane;
  }
  return std::nullopt;
}

std::optional<Av1AlphaPlane> decode_avif_alpha(std::span<const std::uint8_t> input, const isobmff::LocatedMeta& located,
                                               std::uint32_t width, std::uint32_t height,
                                               std::optional<std::uint64_t> max_pixels) {
  const isobmff::ParsedMeta& meta = located.meta;
  if (meta.item_info.entries.empty() || meta.item_locations.items.empty()) return std::nullopt;
  for (const std::uint32_t id : alpha_candidates(meta)) {
    const isobmff::ItemInfoEntry* info = find_info(meta, id);
    if (info == nullptr || !info->item_type || *info->item_type != FourCc::of("av01")) continue;
    const isobmff::ItemLocation* location = find_location(meta, id);
    if (location == nullptr || location->data_reference_index != 0) continue;
    auto props = item_properties(meta, id);
    if (!props) continue;
    if (const BoxRecord* ispe = first_of(*props, "ispe")) {
      const auto& p = ispe->payload;
      // The box holds 4 bytes of version and flags, then width and height as 32-bit big-endian
      // numbers, 12 bytes in all. The length test must come first, as be32 indexes without checks.
      // Bytes 00 00 01 40 at offset 4 give a width of 320.
      if (p.size() < 12 || p[0] != 0) continue;
      auto be32 = [&p](std::size_t i) {
        return std::uint32_t{p[i]} << 24 | std::uint32_t{p[i + 1]} << 16 | std::uint32_t{p[i + 2]} << 8 | p[i + 3];
      };
      if (be32(4) != width || be32(8) != height) continue;
    }
    if (!has_alpha_auxc(*props)) continue;
    const BoxRecord* av1c_box = first_of(*props, "av1C");
    if (av1c_box == nullptr) continue;
    auto av1c = isobmff::parse_av1c(*av1c_box);
    if (!av1c) continue;
    auto payload = extract_item_payload(input, located.payload, located.payload_offset, *location);
    if (!payload) continue;
    // The configuration OBUs go in front of the item's bytes because the sequence header may be
    // present only in av1C, and the decoder needs it before any frame.
    std::vector<std::uint8_t> stream = av1c->config_obus;
    stream.insert(stream.end(), payload->begin(), payload->end());
    auto frame = decode_av1_image(stream, std::pair{width, height}, max_pixels);
    if (!frame) continue;
    // The sample count is checked against the frame's own size and that size against the target
    // next, so together they ensure width x height samples in the plane returned.
    if (sample_count(frame->y.storage) != std::uint64_t{frame->width} * frame->height) continue;
    if (frame->width != width || frame->height != height) continue;
    return Av1AlphaPlane{std::move(frame->y.storage), width, height, frame->bit_depth};
  }
  return std::nullopt;
}

std::expected<DecodedHeic, HeifDecodeError> decode_heic_primary_with_alpha(std::span<const std::uint8_t> input,
                                                                           const isobmff::SingleCodedImage& item,
                                                                           const image::DecodeGuardrails& guardrails) {
  // The primary is decoded first because its frame's dimensions are the size the alpha must have.
  // A missing alpha still gives a successful result with an empty optional; only an error from
  // decode_heic_alpha fails the call.
  auto frame = decode_heic_primary(input, item, guardrails);
  if (!frame) return std::unexpected(std::move(frame.error()));
  auto alpha = decode_heic_alpha(input, frame->width, frame->height, guardrails);
  if (!alpha) return std::unexpected(lift(std::move(alpha.error())));
  return DecodedHeic{std::move(*frame), std::move(*alpha)};
}

std::expected<std::optional<AlphaPlane>, HeifDecodeError> heic_grid_alpha(std::span<const std::uint8_t> input,
                                                                          const isobmff::ResolvedGrid& grid,
                                                                          const image::DecodeGuardrails& guardrails) {
  // Only the descriptor's output size is taken from the grid. The alpha item is looked up afresh
  // from the input and may itself be a grid or a single coded item.
  auto alpha = decode_heic_alpha(input, grid.descriptor.output_width, grid.descriptor.output_height, guardrails);
  if (!alpha) return std::unexpected(lift(std::move(alpha.error())));
  return std::move(*alpha);
}

}  // namespace avno::heic
