/*
 * Gives each resolver its own error value: a struct whose single member v holds one failure
 * record. The records are shared, so the same one can sit in several variants, and the outer
 * struct decides which message overload runs and with it the family's wording. A resolver that
 * fails while finding the primary item hands its MetaSearchError to from_meta_search, which wraps
 * the same record in that resolver's type. Records holding nothing but a source pass on the inner
 * error, while records with an item_id describe a failure at this level, in some cases with a
 * source as well.
 */
#pragma once
// Failures of resolving the primary image: its properties, transforms, payload and grid tiles.
// Seven types, one per resolver and family, each a closed variant of plain records (integers,
// four-character codes and the box and property errors held by value). All seven begin with the
// four failures of the meta box search. A wrapper's message is exactly its inner error's.
//
// For each type E: message(E), debug_string(E) and source(E), as for the box errors.

#include <cstdint>
#include <string>
#include <variant>

#include "heic-decoder/isobmff/box_errors.h"
#include "heic-decoder/isobmff/property_errors.h"

namespace avno::isobmff {

// --- the meta box search, shared by all seven ---------------------------------------------------
struct TopLevelBoxes { BoxHeaderError source; };
// Has no fields, since there is no box whose offset could be given. It has no source, and its
// debug form is the bare name.
struct MissingMetaBox {};
struct Meta { MetaBoxError source; };
struct ResolvePrimaryItem { ResolvePrimaryItemError source; };
using MetaSearchError = std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem>;

// --- the primary item's type --------------------------------------------------------------------
struct MissingPrimaryItemType { std::uint32_t item_id; };
// Keeps just the type that was found. The expected one comes from the outer error type when the
// message is built: AvifPropertiesError says av01, HeicPayloadError says hvc1 or hev1. The record
// therefore can't be rendered correctly without knowing its family.
struct UnexpectedPrimaryItemType { std::uint32_t item_id; FourCc actual; };

// --- properties ---------------------------------------------------------------------------------
struct MissingRequiredProperty { std::uint32_t item_id; FourCc property_type; };
struct DuplicateProperty { std::uint32_t item_id; FourCc property_type; };
// This record and the six after it hold a source and no item_id, so the position in the message is
// the file offset that the inner error carries, not an item.
struct Av1Codec { Av1cError source; };
struct HevcCodec { HvccError source; };
struct UncompressedFrameConfiguration { UnccError source; };
struct ComponentDefinition { CmpdError source; };
struct ImageSpatialExtents { IspeError source; };
struct PixelInformation { PixiError source; };
struct ColorInformation { ColrError source; };
// Both sides are kept even if one alone is bad, because the message prints the pair, as in
// (640x0).
struct InvalidImageExtent { std::uint32_t item_id; std::uint32_t width; std::uint32_t height; };
struct InvalidPixiChannelCount { std::uint32_t item_id; std::uint64_t channel_count; };
// Names the channel by its index; the rejected bit count itself is not stored.
struct InvalidPixiBitsPerChannel { std::uint32_t item_id; std::uint64_t channel_index; };
struct MissingComponentDefinition { std::uint32_t item_id; };
// Indices count from zero, so component_index must be below component_count. With 3 components the
// last valid index is 2, and {1, 3, 3} reports index 3 as the first one out of range.
struct InvalidComponentIndex { std::uint32_t item_id; std::uint16_t component_index; std::uint64_t component_count; };

// --- transforms ---------------------------------------------------------------------------------
struct ImageCleanAperture { ClapError source; };
struct ImageRotation { IrotError source; };
struct ImageMirror { ImirError source; };
// Same fields as DuplicateProperty but a separate type, so a handler for one does not match the
// other. Here property_type tells which transform was repeated, such as irot.
struct DuplicateTransform { std::uint32_t item_id; FourCc property_type; };

// --- payload ------------------------------------------------------------------------------------
struct UnsupportedDataReferenceIndex { std::uint32_t item_id; std::uint16_t data_reference_index; };
struct UnsupportedConstructionMethod { std::uint32_t item_id; std::uint8_t construction_method; };
// Concerns an item whose extents are read from the idat box inside meta, when meta has no such
// box.
struct MissingIdatBox { std::uint32_t item_id; };
struct MetaChildBoxes { BoxHeaderError source; };
// Stores the three operands and no sum, because a sum that does not fit 64 bits would have wrapped
// to a misleading value.
struct ExtentOffsetOverflow { std::uint32_t item_id; std::uint64_t base_offset; std::uint64_t extent_offset; std::uint64_t extent_length; };
// An extent fits when start + length is at most available. With start 90 and 100 bytes available,
// length 10 just fits, while length 11 would end at 101 and gives this error.
struct ExtentOutOfBounds { std::uint32_t item_id; std::uint8_t construction_method; std::uint64_t start; std::uint64_t length; std::uint64_t available; };
// The length stays 64 bits wide so that a value too big for the platform's own size type can still
// be reported in full.
struct PayloadTooLarge { std::uint32_t item_id; std::uint64_t length; };
// A runtime failure, unlike the records above, which follow from the file's contents or the
// platform's limits. Of the seven types, UncompressedPayloadError alone can hold it.
struct PayloadAllocationFailed { std::uint32_t item_id; std::uint64_t length; };

// --- grids (item_id is the grid item's) ---------------------------------------------------------
struct GridDescriptorTooSmall { std::uint32_t item_id; std::uint64_t available; std::uint64_t required; };
struct UnsupportedGridDescriptorVersion { std::uint32_t item_id; std::uint8_t version; };
// Has a source and an item_id, so its message is not just the inner text: it puts "primary grid
// item_ID 1 has invalid colr property: " before it. The other grid records with a source do
// likewise and also name the tile if they have a tile_item_id.
struct GridColorInformation { std::uint32_t item_id; ColrError source; };
struct GridTileColorInformation { std::uint32_t item_id; std::uint32_t tile_item_id; ColrError source; };
// expected is rows times columns, as in 2x3=6 against 5 references found. Two 16-bit factors give
// at most 65535 * 65535 = 4294836225, so the 64-bit field holds every product.
struct GridTileCountMismatch { std::uint32_t item_id; std::uint16_t rows; std::uint16_t columns; std::uint64_t expected; std::uint64_t actual; };
struct MissingGridTileItemInfo { std::uint32_t item_id; std::uint32_t tile_item_id; };
struct MissingGridTileItemType { std::uint32_t item_id; std::uint32_t tile_item_id; };
struct UnexpectedGridTileItemType { std::uint32_t item_id; std::uint32_t tile_item_id; FourCc actual; };
struct MissingGridTileLocation { std::uint32_t item_id; std::uint32_t tile_item_id; };
// Property indices in ipma start at 1, so with 8 properties the indices 1 to 8 are valid and 9 is
// the first that gives this error.
struct GridTilePropertyIndexOutOfRange { std::uint32_t item_id; std::uint32_t tile_item_id; std::uint16_t property_index; std::uint64_t available; };
struct MissingGridTileCodecConfiguration { std::uint32_t item_id; std::uint32_t tile_item_id; };
struct DuplicateGridTileCodecConfiguration { std::uint32_t item_id; std::uint32_t tile_item_id; };
struct DuplicateGridTileTransform { std::uint32_t item_id; std::uint32_t tile_item_id; FourCc property_type; };
// The most ipma links that the tiles of one grid may have, counted over every ipma entry.
inline constexpr std::uint64_t kMaxGridTileAssociations = 65536;
// total is the count that broke the limit, and the message prints kMaxGridTileAssociations beside
// it. 65536 links are still allowed; 65537 is the smallest total to report.
struct GridTileAssociationCountTooLarge { std::uint32_t item_id; std::uint64_t total; };
struct GridTileCodecConfiguration { std::uint32_t item_id; std::uint32_t tile_item_id; HvccError source; };
struct GridTileCleanAperture { std::uint32_t item_id; std::uint32_t tile_item_id; ClapError source; };
struct GridTileRotation { std::uint32_t item_id; std::uint32_t tile_item_id; IrotError source; };
struct GridTileMirror { std::uint32_t item_id; std::uint32_t tile_item_id; ImirError source; };

// --- the seven types ------------------------------------------------------------------------------
struct TransformError {
  // Has no record for a missing or unexpected item type, so this resolver can't report a type
  // mismatch; the other six can.
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, ImageCleanAperture, ImageRotation,
               ImageMirror, DuplicateTransform> v;
};
struct AvifPropertiesError {
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, MissingPrimaryItemType,
               UnexpectedPrimaryItemType, MissingRequiredProperty, DuplicateProperty, Av1Codec,
               ImageSpatialExtents, PixelInformation, ColorInformation, InvalidImageExtent,
               InvalidPixiChannelCount, InvalidPixiBitsPerChannel> v;
};
// Differs from the AVIF list in one place, HevcCodec for Av1Codec. A record added for both
// families must go into both lists.
struct HeicPropertiesError {
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, MissingPrimaryItemType,
               UnexpectedPrimaryItemType, MissingRequiredProperty, DuplicateProperty, HevcCodec,
               ImageSpatialExtents, PixelInformation, ColorInformation, InvalidImageExtent,
               InvalidPixiChannelCount, InvalidPixiBitsPerChannel> v;
};
// Has no pixi records. Channels are described by the component definition and frame configuration
// instead, hence the two records for a missing definition and a bad index into it.
struct UncompressedPropertiesError {
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, MissingPrimaryItemType,
               UnexpectedPrimaryItemType, MissingRequiredProperty, DuplicateProperty, ImageSpatialExtents,
               ComponentDefinition, UncompressedFrameConfiguration, ColorInformation,
               MissingComponentDefinition, InvalidImageExtent, InvalidComponentIndex> v;
};
struct AvifPayloadError {
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, MissingPrimaryItemType,
               UnexpectedPrimaryItemType, UnsupportedDataReferenceIndex, UnsupportedConstructionMethod,
               MissingIdatBox, MetaChildBoxes, ExtentOffsetOverflow, ExtentOutOfBounds, PayloadTooLarge> v;
};
// The AVIF payload list plus PayloadAllocationFailed at the end.
struct UncompressedPayloadError {
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, MissingPrimaryItemType,
               UnexpectedPrimaryItemType, UnsupportedDataReferenceIndex, UnsupportedConstructionMethod,
               MissingIdatBox, MetaChildBoxes, ExtentOffsetOverflow, ExtentOutOfBounds, PayloadTooLarge,
               PayloadAllocationFailed> v;
};
// Covers a single coded image and a grid. For a grid, item_id is the grid item and tile_item_id
// the tile at fault; the extent and payload records at the end have room for one id only.
struct HeicPayloadError {
  std::variant<TopLevelBoxes, MissingMetaBox, Meta, ResolvePrimaryItem, MissingPrimaryItemType,
               UnexpectedPrimaryItemType, GridDescriptorTooSmall, UnsupportedGridDescriptorVersion,
               GridColorInformation, GridTileColorInformation, MissingGridTileReferences,
               GridTileCountMismatch, MissingGridTileItemInfo, MissingGridTileItemType,
               UnexpectedGridTileItemType, MissingGridTileLocation, GridTilePropertyIndexOutOfRange,
               MissingGridTileCodecConfiguration, DuplicateGridTileCodecConfiguration,
               DuplicateGridTileTransform, GridTileAssociationCountTooLarge, GridTileCodecConfiguration,
               GridTileCleanAperture, GridTileRotation, GridTileMirror, UnsupportedDataReferenceIndex,
               UnsupportedConstructionMethod, MissingIdatBox, MetaChildBoxes, ExtentOffsetOverflow,
               ExtentOutOfBounds, PayloadTooLarge> v;
};

// The meta box search failure as the leading variant of E.
template <class E>
E from_meta_search(const MetaSearchError& e) {
  // Every instantiation of the lambda returns E, as std::visit needs one common return type. E{x}
  // initializes v, and the variant picks the alternative by x's type, not by its position. An E
  // that lacks one of the four search records does not compile here.
  return std::visit([](const auto& x) { return E{x}; }, e);
}

// Declares the overloads without defining them. ErrorSource holds a pointer to the wrapped error,
// not a copy, so the error passed to source must outlive the result.
#define AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(E) \
  std::string message(const E& e);           \
  std::string debug_string(const E& e);      \
  ErrorSource source(const E& e);

// No semicolon follows these lines because the macro body already ends in one. A new error type
// needs its own line here as well as its struct.
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(TransformError)
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(AvifPropertiesError)
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(HeicPropertiesError)
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(UncompressedPropertiesError)
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(AvifPayloadError)
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(UncompressedPayloadError)
AVNO_ISOBMFF_RESOLUTION_ERROR_OPS(HeicPayloadError)
#undef AVNO_ISOBMFF_RESOLUTION_ERROR_OPS

}  // namespace avno::isobmff
