/*
 * Reads Exif data in two stages: item references lead to copies of the payloads, then each payload
 * is searched for a TIFF header and its IFD0. The payload and orientation lookups share the
 * collector and the candidate offsets but accept at different points. One is content with a valid
 * four-byte header, the other goes on until a usable value turns up, so the two can answer from
 * different payloads. A failed step drops only the candidate or item at hand and the search moves
 * on.
 */
#include "heic-decoder/lib/exif_metadata.h"

#include <algorithm>
#include <string_view>

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/isobmff/item_transforms.h"
#include "heic-decoder/isobmff/primary_item.h"

namespace avno::heic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using isobmff::FourCc;

// ASCII letters compared without case, everything else exactly; lengths must match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The item type is matched exactly, the name and content type without case. Content types are
// compared whole, so a trailing parameter or space makes the item not count.
bool is_exif_item(const isobmff::ItemInfoEntry& e) {
  if (!e.item_type) return false;
  if (*e.item_type == FourCc::of("Exif")) return true;
  if (*e.item_type != FourCc::of("mime")) return false;
  if (equals_ignoring_case(e.item_name, "exif")) return true;
  return e.content_type && (equals_ignoring_case(*e.content_type, "application/exif") ||
                            equals_ignoring_case(*e.content_type, "image/tiff"));
}

// a + n <= length, an overflow counting as out of bounds.
bool fits(std::uint64_t a, std::uint64_t n, std::uint64_t length) {
  std::uint64_t end = 0;
  return !__builtin_add_overflow(a, n, &end) && end <= length;
}

// Offsets passed to the readers are positions in the whole payload, not relative to the header.
// The readers do no bounds check, so callers must test the range with fits first.
struct Tiff {
  std::span<const std::uint8_t> b;
  bool little = false;
  std::uint16_t u16(std::uint64_t at) const {
    return little ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8))
                  : static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
  }
  std::uint32_t u32(std::uint64_t at) const {
    // Each half is already in the right byte order, so just the order of the halves differs.
    // Little-endian bytes 08 00 00 00 give hi = 8 and lo = 0, and the result is (0 << 16) | 8 = 8.
    const std::uint32_t hi = u16(at), lo = u16(at + 2);
    return little ? (lo << 16) | hi : (hi << 16) | lo;
  }
};

// The byte order of a valid TIFF header at c.
std::optional<Tiff> tiff_at(std::span<const std::uint8_t> p, std::uint64_t c) {
  if (!fits(c, 2, p.size())) return std::nullopt;
  Tiff t{p};
  if (p[c] == 'I' && p[c + 1] == 'I') {
    t.little = true;
  } else if (!(p[c] == 'M' && p[c + 1] == 'M')) {
    return std::nullopt;
  }
  // The 42 is read in the byte order just found, so a header whose mark and number disagree is
  // rejected.
  if (!fits(c, 4, p.size()) || t.u16(c + 2) != 42) return std::nullopt;
  return t;
}

// The answer of one candidate header; none sends the search to the next candidate.
std::optional<std::uint16_t> orientation_at(std::span<const std::uint8_t> p, std::uint64_t c) {
  const std::uint64_t length = p.size();
  auto tiff = tiff_at(p, c);
  if (!tiff || !fits(c, 8, length)) return std::nullopt;
  // The stored offset counts from the header, not from the payload start: with c = 4 and a stored
  // 8, the IFD is at 12.
  const std::uint64_t ifd = c + tiff->u32(c + 4);  // c + 8 fits, so this cannot wrap
  if (!fits(ifd, 2, length)) return std::nullopt;
  const std::uint16_t entries = tiff->u16(ifd);
  // Entries are 12 bytes each. An entry that doesn't suit is skipped, but running out of bytes
  // gives up this candidate altogether.
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t g = ifd + 2 + 12 * i;
    if (!fits(g, 2, length)) return std::nullopt;
    if (tiff->u16(g) != 0x0112) continue;
    if (!fits(g, 8, length)) return std::nullopt;
    if (tiff->u16(g + 2) != 3) continue;
    const std::uint32_t count = tiff->u32(g + 4);
    if (count == 0) continue;
    std::uint16_t value = 0;
    if (count == 1) {
      // A single value sits in the entry itself, in the first two bytes of its value field, so 10
      // of the 12 bytes are enough.
      if (!fits(g, 10, length)) return std::nullopt;
      value = tiff->u16(g + 8);
    } else {
      if (!fits(g, 12, length)) return std::nullopt;
      const std::uint64_t at = c + tiff->u32(g + 8);
      if (!fits(at, 2, length)) return std::nullopt;
      value = tiff->u16(at);
    }
    // A value outside 1..8 doesn't end the loop; a later Orientation entry can still answer.
    if (value >= 1 && value <= 8) return value;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Bytes> collect_exif_payloads(std::span<const std::uint8_t> input) {
  std::vector<Bytes> out;
  auto located = isobmff::parse_primary_item(input);
  if (!located || !located->meta.item_references) return out;
  const isobmff::ParsedMeta& meta = located->meta;
  const std::uint32_t primary = meta.primary.item_id;
  for (const isobmff::ItemTypeReference& ref : meta.item_references->references) {
    if (ref.reference_type != FourCc::of("cdsc")) continue;
    // The reference runs from the describing item to the items it describes, so the primary item
    // must be among the targets.
    if (std::find(ref.to_item_IDs.begin(), ref.to_item_IDs.end(), primary) == ref.to_item_IDs.end()) continue;
    const auto& infos = meta.item_info.entries;
    auto info = std::find_if(infos.begin(), infos.end(),
                             [&ref](const isobmff::ItemInfoEntry& e) { return e.item_ID == ref.from_item_ID; });
    if (info == infos.end() || !is_exif_item(*info)) continue;
    const auto& locations = meta.item_locations.items;
    auto location = std::find_if(locations.begin(), locations.end(),
                                 [&ref](const isobmff::ItemLocation& l) { return l.item_ID == ref.from_item_ID; });
    // Index 0 means the data is in this same file; an item stored elsewhere is passed over.
    if (location == locations.end() || location->data_reference_index != 0) continue;
    auto payload = isobmff::extract_item_payload(input, nullptr, located->payload, located->payload_offset, *location,
                                                 ref.from_item_ID);
    if (payload) out.push_back(std::move(payload->data));
  }
  return out;
}

std::vector<std::uint64_t> tiff_header_candidates(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return {0};
  // The sum is made in 64 bits, so a field of 0xFFFFFFFF gives 0x100000003 instead of wrapping to
  // 3. Candidates may lie past the end; tiff_at rejects those.
  std::vector<std::uint64_t> out{((std::uint64_t{payload[0]} << 24) | (std::uint64_t{payload[1]} << 16) |
                                  (std::uint64_t{payload[2]} << 8) | payload[3]) +
                                 4};
  if (payload.size() >= 6) {
    static constexpr std::uint8_t kMarker[] = {'E', 'x', 'i', 'f', 0, 0};
    auto at = std::search(payload.begin(), payload.end(), std::begin(kMarker), std::end(kMarker));
    if (at != payload.end()) {
      const std::uint64_t c = static_cast<std::uint64_t>(at - payload.begin()) + 6;
      // When the field already points just behind the marker, the offset is not listed twice.
      if (c != out[0]) out.push_back(c);
    }
  }
  if (std::find(out.begin(), out.end(), 0) == out.end()) out.push_back(0);
  return out;
}

std::optional<Bytes> primary_exif_payload(std::span<const std::uint8_t> input) {
  for (const Bytes& payload : collect_exif_payloads(input))
    for (std::uint64_t c : tiff_header_candidates(payload))
      if (tiff_at(payload, c)) return Bytes(payload.begin() + static_cast<std::ptrdiff_t>(c), payload.end());
  return std::nullopt;
}

std::optional<std::uint16_t> exif_orientation_in_payload(std::span<const std::uint8_t> payload) {
  for (std::uint64_t c : tiff_header_candidates(payload))
    if (auto v = orientation_at(payload, c)) return v;
  return std::nullopt;
}

std::optional<std::uint16_t> primary_exif_orientation(std::span<const std::uint8_t> input) {
  for (const Bytes& payload : collect_exif_payloads(input))
    if (auto v = exif_orientation_in_payload(payload)) return v;
  return std::nullopt;
}

ExifOrientationInfo find_exif_orientation(std::span<const std::uint8_t> input) {
  ExifOrientationInfo info;
  if (auto v = primary_exif_orientation(input)) {
    info.found = true;
    // The narrowing loses nothing, since orientation_at returns only 1..8.
    info.orientation = static_cast<std::uint8_t>(*v);
  }
  // This runs whether or not an orientation was found; if the transforms can't be parsed, the flag
  // stays false.
  if (auto transforms = isobmff::parse_primary_transforms(input)) {
    for (const isobmff::ItemTransform& t : transforms->transforms)
      if (t.kind == isobmff::TransformKind::Mirror ||
          (t.kind == isobmff::TransformKind::Rotation && t.rotation_ccw_degrees % 360 != 0))
        info.primary_rotated_or_mirrored = true;
  }
  return info;
}

}  // namespace avno::heic
