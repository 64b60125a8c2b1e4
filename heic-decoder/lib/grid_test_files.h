#pragma once
// Grid fixtures for tests and benchmarks: the coded image of a heif-enc file taken out as a
// tile, and a HEIF file whose primary item is a grid of such tiles (tiles may repeat, the grid
// may carry its own properties). No test framework needed.

#include <cstdint>
#include <optional>
#include <vector>

namespace avno::heic::testing {

using Buf = std::vector<std::uint8_t>;

struct CodedTile {
  Buf hvcc_box, ispe_box;
  std::optional<Buf> colr_box;
  std::vector<Buf> extra_boxes;  // associated after the others (tile transforms)
  Buf payload;
};
// The primary coded image of `heic` (the largest coded image of a one-tile grid); none when
// it cannot be read.
std::optional<CodedTile> coded_tile(const Buf& heic);

struct GridFile {
  std::uint32_t output_width = 0, output_height = 0;
  std::uint16_t rows = 1, columns = 1;
  std::vector<CodedTile> tiles;          // one item each
  std::vector<std::size_t> order;        // dimg references as indices into tiles; empty: each once
  std::vector<Buf> grid_boxes;           // associated with the grid after its ispe
};
Buf grid_file(const GridFile& grid);

}  // namespace avno::heic::testing
