// Fuzz target for the container parser: any input must end in records or one error value, never
// a crash or a read outside the buffer. Every top-level meta box is resolved and every error
// rendered; then the resolvers of the primary item run on the whole input: properties of each
// family, payloads, transforms, grids with their tiles, auxiliary grids and the primary colour.

#include <cstddef>
#include <cstdint>
#include <span>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/isobmff/meta_box.h"
#include "heic-decoder/isobmff/property_boxes.h"

namespace {
using namespace avno::isobmff;

template <class R>
void render(const R& r) {
  if (!r) {
    (void)message(r.error());
    (void)debug_string(r.error());
    (void)message(source(r.error()));
  }
}

void resolve_all(std::span<const std::uint8_t> bytes) {
  render(parse_heic_properties(bytes));
  render(parse_uncompressed_properties(bytes));
  render(extract_uncompressed_payload(bytes, nullptr));
  render(parse_primary_transforms(bytes));
  (void)parse_grid_properties(bytes);
  render(parse_grid_item(bytes, nullptr));
  auto located = parse_primary_item(bytes);
  if (!located) return;
  const ParsedMeta& meta = located->meta;
  render(parse_avif_properties(meta));
  render(extract_primary_payload(bytes, nullptr, located->payload, located->payload_offset, meta.primary.location,
                                 meta.primary.item_id));
  // Every item as a grid descriptor, and as an auxiliary grid of its own descriptor.
  for (const ItemLocation& loc : meta.item_locations.items) {
    auto grid = read_grid_descriptor(bytes, nullptr, located->payload, located->payload_offset, loc);
    render(grid);
    if (!grid) continue;
    render(resolve_auxiliary_item(bytes, nullptr, located->payload, located->payload_offset, meta, loc.item_ID,
                                  grid->construction_method, grid->descriptor));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  resolve_all(bytes);
  auto top = read_boxes(bytes, 0);
  if (!top) {
    (void)message(top.error());
    return 0;
  }
  for (const BoxRecord& box : *top) {
    if (box.box_type == FourCc::of("ftyp") && box.payload.size() >= 8)
      (void)collect_compatible_brands(box.payload.subspan(8));
    if (box.box_type != FourCc::of("meta") || box.payload.size() < 4) continue;
    auto meta = parse_meta_box(box.payload.subspan(4), 0, payload_offset(box) + 4);
    if (!meta) {
      (void)message(meta.error());
      (void)debug_string(meta.error());
      continue;
    }
    (void)require_grid_tile_ids(meta->primary.references, meta->primary.item_id);
    // Every parser takes any box, so each property goes through all of them.
    for (const auto& assoc : meta->primary.properties) {
      const BoxRecord& p = assoc.property;
      if (auto r = parse_av1c(p); !r) (void)message(r.error());
      if (auto r = parse_clap(p); !r) (void)message(r.error());
      if (auto r = parse_colr(p); !r) (void)message(r.error());
      if (auto r = parse_hvcc(p); !r) (void)message(r.error());
      if (auto r = parse_ispe(p); !r) (void)message(r.error());
      if (auto r = parse_cmpd(p); !r) (void)message(r.error());
      if (auto r = parse_uncc(p); !r) (void)message(r.error());
    }
  }
  return 0;
}
