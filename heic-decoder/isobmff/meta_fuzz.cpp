// Fuzz target for the container parser: any input must end in records or one error value, never
// a crash or a read outside the buffer. Every top-level meta box is resolved and every error
// rendered.

#include <cstddef>
#include <cstdint>
#include <span>

#include "heic-decoder/isobmff/meta_box.h"
#include "heic-decoder/isobmff/property_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno::isobmff;
  const std::span<const std::uint8_t> bytes(data, size);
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
