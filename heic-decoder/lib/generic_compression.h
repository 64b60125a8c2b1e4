#pragma once
// Generic compression of uncompressed (unci) payloads: the cmpC configuration and icef unit
// list parsed, the output bounded by what the declared layout can hold, and every unit
// inflated (deflate, zlib) or decoded (Brotli) into one buffer in steps. Pure functions.

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/lib/uncompressed_layout.h"

namespace avno::heic {

enum class GenericCompression : std::uint8_t { Deflate, Zlib, Brotli };
// "deflate", "zlib", "brotli".
const char* algorithm_name(GenericCompression c);

struct CompressedUnit {
  std::uint64_t offset = 0, size = 0;  // within the item payload
};

inline constexpr std::uint64_t kMaxGenericCompressedUnits = 65536;
inline constexpr std::uint64_t kGenericDecompressionStep = 65536;

// The cmpC and icef properties of the item, as the container found them.
struct GenericCompressionProperties {
  std::span<const isobmff::RawProperty> cmpc, icef;
};

// The payload unchanged (a view of `payload`) when there is no cmpC, else the decompressed
// bytes (owned), at most the declared layout's size.
using GenericPayload = std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>>;
std::expected<GenericPayload, UncompressedDecodeError> decompress_generic_payload(
    std::uint32_t item_id, const GenericCompressionProperties& properties, std::span<const std::uint8_t> payload,
    const UncompressedDecodeContext& layout);

// The byte view of either form.
inline std::span<const std::uint8_t> payload_bytes(const GenericPayload& p) {
  if (const auto* view = std::get_if<std::span<const std::uint8_t>>(&p)) return *view;
  return std::get<std::vector<std::uint8_t>>(p);
}

}  // namespace avno::heic
