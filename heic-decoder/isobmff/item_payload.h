#pragma once
// An item's coded bytes assembled from its iloc extents, out of the file (construction method 0)
// or the meta box's idat (method 1). Every extent is checked against its source before one
// allocation of the exact payload size. Pure functions apart from reads through the reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/item_tables.h"
#include "heic-decoder/isobmff/primary_item.h"
#include "heic-decoder/isobmff/resolution_errors.h"

namespace avno::isobmff {

// A random-access source of the same file, used instead of the in-memory input for items of
// construction method 0. Used from the calling thread only; its own failures are not shown.
class ItemDataReader {
 public:
  virtual ~ItemDataReader() = default;
  virtual std::uint64_t length() const = 0;
  // Fills `out` from `offset` completely, or answers false.
  virtual bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

struct PrimaryPayload {
  std::uint32_t item_id = 0;
  std::uint8_t construction_method = 0;
  std::vector<std::uint8_t> data;
};

struct ItemPayload {
  std::uint8_t construction_method = 0;
  std::vector<std::uint8_t> data;
};

// One uninterpreted property payload with its box's file offset.
struct RawProperty {
  std::vector<std::uint8_t> payload;
  std::uint64_t offset = 0;
};

struct UncompressedPayload {
  std::uint32_t item_id = 0;
  std::uint8_t construction_method = 0;
  std::vector<std::uint8_t> data;
  std::vector<RawProperty> cmpc;  // every "cmpC", association order
  std::vector<RawProperty> icef;  // every "icef", association order
};

// `meta_payload` is LocatedMeta::payload with its file offset; `reader` may be null.
std::expected<PrimaryPayload, AvifPayloadError> extract_primary_payload(Bytes input, ItemDataReader* reader,
                                                                        Bytes meta_payload,
                                                                        std::uint64_t meta_payload_offset,
                                                                        const ItemLocation& location,
                                                                        std::uint32_t item_id);
// `idat`, when given, is the idat payload already found by the caller (no search then).
std::expected<ItemPayload, HeicPayloadError> extract_item_payload(Bytes input, ItemDataReader* reader,
                                                                  Bytes meta_payload,
                                                                  std::uint64_t meta_payload_offset,
                                                                  const ItemLocation& location,
                                                                  std::uint32_t item_id,
                                                                  std::optional<Bytes> idat = std::nullopt);
std::expected<UncompressedPayload, UncompressedPayloadError> extract_uncompressed_payload(Bytes input,
                                                                                          ItemDataReader* reader);

}  // namespace avno::isobmff
