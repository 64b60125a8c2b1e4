#pragma once
// A writer of uncompressed (unci) HEIF files for tests: a source image of full-resolution planes
// (subsampled chroma constant over its blocks), laid out bit by bit as the uncC fields say with
// its own simple bit writer, optionally compressed unit by unit (cmpC/icef), and boxed into a
// whole file. The expected decode is the source itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace avno::heic::testing {

using Buf = std::vector<std::uint8_t>;

// One uncC component: its cmpd component_type (0 mono, 1 Y, 2 Cb, 3 Cr, 4 R, 5 G, 6 B, 7 A,
// 12 padded), bit depth and component_align_size.
struct UnciComponent {
  std::uint16_t type = 0;
  std::uint8_t depth = 8;
  std::uint8_t align = 0;
};

struct UnciSource {
  std::uint32_t width = 0, height = 0;
  std::vector<UnciComponent> components;  // decode order; cmpd lists them in the same order
  std::uint8_t sampling = 0, interleave = 0;
  std::uint32_t pixel_size = 0, row_align = 0, tile_align = 0;
  std::uint32_t tile_columns = 1, tile_rows = 1;
  std::map<std::uint16_t, std::vector<std::uint16_t>> planes;  // by component_type, width x height
};

// A source with deterministic samples within each type's depth.
UnciSource make_unci_source(std::uint32_t width, std::uint32_t height, std::vector<UnciComponent> components,
                            std::uint8_t sampling = 0, std::uint8_t interleave = 0, std::uint32_t seed = 1);

// The payload bytes of the source's layout.
Buf unci_payload(const UnciSource& source);

struct UnciCompression {
  std::string type = "zlib";  // the cmpC compression_type; "defl", "zlib" and "brot" compress
  std::uint8_t unit_type = 0;
  std::size_t units = 1;      // the plain payload cut into this many parts, each compressed alone
  bool icef = false;          // list the units in an icef
  bool explicit_offsets = false;
};

struct UnciFile {
  std::optional<UnciCompression> compression;
  std::vector<Buf> extra_properties;  // after uncC, cmpd and ispe (colr, irot, ...)
  std::optional<Buf> payload;         // replaces the written payload
  std::optional<Buf> uncc;            // replaces the uncC box
  bool cmpd = true;
};

Buf unci_file(const UnciSource& source, const UnciFile& how = {});

// Property boxes.
Buf uncc_box(const UnciSource& source);
Buf uncc_v1_box(const std::string& profile);
Buf cmpd_box(const std::vector<UnciComponent>& components);
Buf cmpc_box(const std::string& compression_type, std::uint8_t unit_type, std::uint8_t version = 0);
struct IcefUnit {
  std::uint64_t offset = 0, size = 0;
};
Buf icef_box(const std::vector<IcefUnit>& units, std::uint8_t offset_code, std::uint8_t size_code);
// "defl" raw deflate, "zlib", "brot" Brotli; any other code leaves the bytes as they are.
Buf compress(const std::string& type, const Buf& plain);

}  // namespace avno::heic::testing
