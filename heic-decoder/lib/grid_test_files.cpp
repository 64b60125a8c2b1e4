/*
 * Takes one coded tile out of an existing HEIC file and builds new grid files around such tiles.
 * coded_tile copies the property boxes byte for byte along with the coded payload, and grid_file
 * writes them back under fresh item and property numbers. The file is laid out as ftyp, meta,
 * mdat, and the meta box is built twice because its iloc entries need offsets that depend on its
 * own size.
 */
#include "heic-decoder/lib/grid_test_files.h"

#include <string>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/isobmff/primary_item.h"

namespace avno::heic::testing {

namespace b = isobmff::testing;

std::optional<CodedTile> coded_tile(const Buf& heic) {
  auto located = isobmff::parse_primary_item(heic);
  auto primary = isobmff::parse_grid_item(heic, nullptr);
  if (!located || !primary) return std::nullopt;
  CodedTile t;
  // Copies the whole box with its header, so that it can go into a new ipco unchanged.
  auto raw = [&heic](const isobmff::BoxRecord& r) {
    return Buf(heic.begin() + static_cast<std::ptrdiff_t>(r.offset),
               heic.begin() + static_cast<std::ptrdiff_t>(r.offset + r.size));
  };
  std::uint64_t ispe_area = 0;
  for (const auto& r : located->meta.item_properties.containers.at(0)) {
    const std::string type(r.box_type.bytes.begin(), r.box_type.bytes.end());
    if (type == "hvcC" && t.hvcc_box.empty()) t.hvcc_box = raw(r);
    if (type == "colr" && !t.colr_box) t.colr_box = raw(r);
    if (type == "ispe" && r.payload.size() >= 12) {
      auto u32 = [&r](std::size_t at) {
        return (std::uint32_t{r.payload[at]} << 24) | (std::uint32_t{r.payload[at + 1]} << 16) |
               (std::uint32_t{r.payload[at + 2]} << 8) | r.payload[at + 3];
      };
      // An ispe payload holds four bytes of version and flags, then width and height, hence the
      // offsets 4 and 8 and the minimum of 12 bytes. The largest area wins: 4032x3024 replaces an
      // earlier 160x120, and a tie keeps the first.
      const std::uint64_t area = std::uint64_t{u32(4)} * u32(8);
      if (area > ispe_area) t.ispe_box = raw(r), ispe_area = area;
    }
  }
  if (t.hvcc_box.empty() || t.ispe_box.empty()) return std::nullopt;
  // A grid source gives the payload of its first tile, any other source that of its single image.
  if (const auto* grid = std::get_if<isobmff::ResolvedGrid>(&*primary)) t.payload = *grid->tiles.at(0).payload;
  else t.payload = std::get<isobmff::SingleCodedImage>(*primary).payload;
  return t;
}

Buf grid_file(const GridFile& g) {
  // An explicit order may repeat or leave out tiles, as it only shapes the dimg references and not
  // the tile items themselves.
  std::vector<std::size_t> order = g.order;
  if (order.empty())
    for (std::size_t i = 0; i < g.tiles.size(); ++i) order.push_back(i);
  const bool wide = g.output_width > 0xFFFF || g.output_height > 0xFFFF;
  b::W descriptor;
  // Rows and columns are stored less one, so 2 rows are written as 1. The flag byte 1 announces
  // 32-bit output sides, needed as soon as either side passes 65535.
  descriptor.u8(0).u8(wide ? 1 : 0).u8(g.rows - 1).u8(g.columns - 1);
  descriptor.be(g.output_width, wide ? 4 : 2).be(g.output_height, wide ? 4 : 2);
  // Items: 1 is the grid, 2 + i is tile i.
  std::vector<Buf> props{b::ispe_box(g.output_width, g.output_height)};
  for (const Buf& p : g.grid_boxes) props.push_back(p);
  b::W ipma;
  ipma.u32(1 + g.tiles.size());
  ipma.u16(1).u8(props.size());
  // Property numbers start at 1, and the top bit marks the property as essential. The 16-bit form
  // matches the flag 1 given to the ipma box below.
  for (std::size_t i = 0; i < props.size(); ++i) ipma.u16(0x8000 | (i + 1));
  for (std::size_t t = 0; t < g.tiles.size(); ++t) {
    const CodedTile& tile = g.tiles[t];
    std::vector<Buf> own{tile.hvcc_box, tile.ispe_box};
    if (tile.colr_box) own.push_back(*tile.colr_box);
    for (const Buf& e : tile.extra_boxes) own.push_back(e);
    ipma.u16(2 + t).u8(own.size());
    for (const Buf& p : own) {
      props.push_back(p);
      // The size just after the push is the number of the new property. Without extra grid boxes,
      // the first tile's hvcC becomes 0x8002 and its ispe 0x8003.
      ipma.u16(0x8000 | props.size());
    }
  }
  b::W all_props;
  for (const Buf& p : props) all_props.raw(p);
  b::W infos;
  infos.u16(1 + g.tiles.size()).raw(b::infe(1, "grid"));
  // Tiles are hidden, so that readers show the grid alone.
  for (std::size_t t = 0; t < g.tiles.size(); ++t)
    infos.raw(b::full_box("infe", 2, 1, b::W{}.u16(2 + t).u16(0).str("hvc1").cstr("")));
  b::W dimg;
  dimg.u16(1).u16(order.size());
  for (std::size_t i : order) dimg.u16(2 + i);
  const Buf ftyp = b::box("ftyp", b::W{}.str("heic").u32(0).str("mif1").str("heic"));
  const Buf hdlr = b::full_box("hdlr", 0, 0, b::W{}.u32(0).str("pict").u32(0).u32(0).u32(0).u8(0));
  auto meta_at = [&](std::uint64_t data_offset) {
    b::W iloc;
    // 0x44 selects 4-byte offsets and lengths, and 0x00 leaves out base offsets and extent
    // indexes. The fixed widths keep the size of meta the same for any data_offset.
    iloc.u8(0x44).u8(0x00).u16(1 + g.tiles.size());
    // The descriptor comes first and the payloads follow in tile order. The mdat content below
    // must be written in the same order, or the offsets point at the wrong bytes.
    std::uint64_t at = data_offset;
    iloc.u16(1).u16(0).u16(0).u16(1).u32(at).u32(descriptor.b.size());
    at += descriptor.b.size();
    for (std::size_t t = 0; t < g.tiles.size(); ++t) {
      iloc.u16(2 + t).u16(0).u16(0).u16(1).u32(at).u32(g.tiles[t].payload.size());
      at += g.tiles[t].payload.size();
    }
    return b::meta({hdlr, b::pitm(1), b::full_box("iinf", 0, 0, infos), b::full_box("iloc", 1, 0, iloc),
                    b::full_box("iref", 0, 0, b::box("dimg", dimg)),
                    b::box("iprp", b::cat({b::box("ipco", all_props), b::full_box("ipma", 0, 1, ipma)}))});
  };
  b::W data;
  data.raw(descriptor);
  for (const CodedTile& t : g.tiles) data.raw(t.payload);
  // The first build serves only to measure meta; the 8 is the size and type header of mdat.
  const std::uint64_t offset = ftyp.size() + meta_at(0).size() + 8;
  return b::cat({ftyp, meta_at(offset), b::box("mdat", data)});
}

}  // namespace avno::heic::testing
