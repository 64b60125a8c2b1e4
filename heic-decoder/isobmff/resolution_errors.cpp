/*
 * Builds the message, the debug text and the source pointer for the errors raised while resolving
 * a primary item, its properties, transforms and payload. Each error type holds a variant `v`, and
 * the macro at the end gives it three functions that visit this variant with Messages, Debugs or
 * Sources. Several error types share the same records, so Messages also carries a Family with the
 * words that differ between AVIF, HEIC and uncompressed images. Wrapped parse errors are passed on
 * to the message() and debug_string() overloads of their own type. The visitors keep no state
 * between calls.
 */
#include "heic-decoder/isobmff/resolution_errors.h"

#include <fmt/format.h>

#include <type_traits>

namespace avno::isobmff {
namespace {

// What the texts of one family say about the item types and properties it expects.
struct Family {
  // Inserted as is after "expected", so a family with two accepted types writes both into one
  // string.
  const char* item_types;     // "expected ..." of the item type variants
  const char* property_kind;  // "... required <kind> property"
};
// For the same failure on item 7, kAvif gives "expected av01" and kHeic gives "expected hvc1 or
// hev1".
constexpr Family kAvif{"av01", "AVIF"};
constexpr Family kHeic{"hvc1 or hev1", "HEIC"};
constexpr Family kUncompressed{"unci", "uncompressed"};

// Messages of every record variant; wrappers answer their inner message.
struct Messages {
  // Read by the overloads for a missing item type, an unexpected item type and a missing required
  // property; the other texts are the same for each family.
  Family family;

  std::string operator()(const MissingMetaBox&) const { return "required top-level meta box is missing"; }
  std::string operator()(const MissingPrimaryItemType& x) const {
    return fmt::format("primary item_ID {} is missing an infe item_type, expected {}", x.item_id, family.item_types);
  }
  // With kAvif, item 7 and type hvc1 this reads "primary item_ID 7 has infe item_type hvc1,
  // expected av01".
  std::string operator()(const UnexpectedPrimaryItemType& x) const {
    return fmt::format("primary item_ID {} has infe item_type {}, expected {}", x.item_id, to_text(x.actual),
                       family.item_types);
  }
  // With kHeic, item 1 and hvcC this reads "primary item_ID 1 is missing required HEIC property
  // hvcC".
  std::string operator()(const MissingRequiredProperty& x) const {
    return fmt::format("primary item_ID {} is missing required {} property {}", x.item_id, family.property_kind,
                       to_text(x.property_type));
  }
  std::string operator()(const DuplicateProperty& x) const {
    return fmt::format("primary item_ID {} has multiple {} properties", x.item_id, to_text(x.property_type));
  }
  // The text equals that of DuplicateProperty, so the two cannot be told apart by message; the
  // debug text keeps their names separate.
  std::string operator()(const DuplicateTransform& x) const {
    return fmt::format("primary item_ID {} has multiple {} properties", x.item_id, to_text(x.property_type));
  }
  std::string operator()(const InvalidImageExtent& x) const {
    return fmt::format("primary item_ID {} has invalid ispe dimensions ({}x{})", x.item_id, x.width, x.height);
  }
  std::string operator()(const InvalidPixiChannelCount& x) const {
    return fmt::format("primary item_ID {} has invalid pixi channel count {}", x.item_id, x.channel_count);
  }
  // The record names the channel by index and does not hold the bit count, so the value found
  // cannot be shown.
  std::string operator()(const InvalidPixiBitsPerChannel& x) const {
    return fmt::format("primary item_ID {} has invalid pixi bits_per_channel for channel index {}", x.item_id,
                       x.channel_index);
  }
  std::string operator()(const MissingComponentDefinition& x) const {
    return fmt::format("primary item_ID {} is missing required cmpd property for uncC version 0", x.item_id);
  }
  std::string operator()(const InvalidComponentIndex& x) const {
    return fmt::format("primary item_ID {} uncC references component index {}, but cmpd only defines {} components",
                       x.item_id, x.component_index, x.component_count);
  }
  std::string operator()(const UnsupportedDataReferenceIndex& x) const {
    return fmt::format("primary item_ID {} uses unsupported iloc data_reference_index {}", x.item_id,
                       x.data_reference_index);
  }
  std::string operator()(const UnsupportedConstructionMethod& x) const {
    return fmt::format("primary item_ID {} uses unsupported iloc construction_method {}", x.item_id,
                       x.construction_method);
  }
  std::string operator()(const MissingIdatBox& x) const {
    return fmt::format("primary item_ID {} references idat-backed iloc extents but no idat box exists in meta",
                       x.item_id);
  }
  // Prints the three operands one by one, because after an overflow there is no valid sum to
  // report.
  std::string operator()(const ExtentOffsetOverflow& x) const {
    return fmt::format(
        "primary item_ID {} iloc extent offset overflow (base_offset={}, extent_offset={}, extent_length={})",
        x.item_id, x.base_offset, x.extent_offset, x.extent_length);
  }
  // The start and length are printed along with the limit they were held against, so a reader can
  // redo the check: start 90 and length 20 do not fit into 100 available bytes.
  std::string operator()(const ExtentOutOfBounds& x) const {
    return fmt::format(
        "primary item_ID {} iloc extent (construction_method={}, start={}, length={}) exceeds available bytes {}",
        x.item_id, x.construction_method, x.start, x.length, x.available);
  }
  std::string operator()(const PayloadTooLarge& x) const {
    return fmt::format("primary item_ID {} payload length {} cannot be represented on this platform", x.item_id,
                       x.length);
  }
  std::string operator()(const PayloadAllocationFailed& x) const {
    return fmt::format("primary item_ID {} payload allocation of {} bytes failed", x.item_id, x.length);
  }
  std::string operator()(const GridDescriptorTooSmall& x) const {
    return fmt::format("primary grid item_ID {} descriptor is truncated (available: {} bytes, required: {})",
                       x.item_id, x.available, x.required);
  }
  std::string operator()(const UnsupportedGridDescriptorVersion& x) const {
    return fmt::format("primary grid item_ID {} has unsupported descriptor version {}", x.item_id, x.version);
  }
  // This record has a source, so the wrapper template below would accept it as well. With equal
  // conversions a non-template overload wins, which is how the item_ID gets into the text in front
  // of the inner message.
  std::string operator()(const GridColorInformation& x) const {
    return fmt::format("primary grid item_ID {} has invalid colr property: {}", x.item_id, message(x.source));
  }
  // Adds the tile's own ID through tile(), which the primary grid variant above has no need for.
  std::string operator()(const GridTileColorInformation& x) const {
    return tile(x, "has invalid colr property: " + message(x.source));
  }
  // This record has a message() overload of its own, so its wording is kept there and not
  // repeated.
  std::string operator()(const MissingGridTileReferences& x) const { return message(x); }
  // Shows the product together with its factors: 2 rows and 3 columns with 5 references found read
  // "expects 2x3=6 dimg tile references, found 5".
  std::string operator()(const GridTileCountMismatch& x) const {
    return fmt::format("primary grid item_ID {} expects {}x{}={} dimg tile references, found {}", x.item_id, x.rows,
                       x.columns, x.expected, x.actual);
  }
  std::string operator()(const MissingGridTileItemInfo& x) const {
    return fmt::format("primary grid item_ID {} references tile item_ID {} that is missing from iinf", x.item_id,
                       x.tile_item_id);
  }
  std::string operator()(const MissingGridTileItemType& x) const {
    return fmt::format("primary grid item_ID {} references tile item_ID {} without an infe item_type", x.item_id,
                       x.tile_item_id);
  }
  // The accepted types are fixed here and not taken from `family`, so the text is the same
  // whichever error type holds the record. A test in real_file_test.cpp searches for this wording.
  std::string operator()(const UnexpectedGridTileItemType& x) const {
    return fmt::format(
        "primary grid item_ID {} references tile item_ID {} with infe item_type {}, expected hvc1 or hev1",
        x.item_id, x.tile_item_id, to_text(x.actual));
  }
  std::string operator()(const MissingGridTileLocation& x) const {
    return fmt::format("primary grid item_ID {} references tile item_ID {} that is missing from iloc", x.item_id,
                       x.tile_item_id);
  }
  // The inner format call builds the part after the IDs, and tile() puts the common start in front
  // of it.
  std::string operator()(const GridTilePropertyIndexOutOfRange& x) const {
    return tile(x, fmt::format("references property index {}, but only {} properties are available",
                               x.property_index, x.available));
  }
  std::string operator()(const MissingGridTileCodecConfiguration& x) const {
    return tile(x, "is missing required hvcC property");
  }
  std::string operator()(const DuplicateGridTileCodecConfiguration& x) const {
    return tile(x, "has multiple hvcC properties");
  }
  std::string operator()(const DuplicateGridTileTransform& x) const {
    return tile(x, fmt::format("has multiple {} properties", to_text(x.property_type)));
  }
  // The limit comes from the constant and not from the record, so the message follows when the
  // constant changes.
  std::string operator()(const GridTileAssociationCountTooLarge& x) const {
    return fmt::format("primary grid item_ID {} exceeds the {} tile property association limit with {} associations",
                       x.item_id, kMaxGridTileAssociations, x.total);
  }
  // Like the other grid tile records with a source, this needs its own overload; the template
  // below would return the inner message without saying which tile it belongs to.
  std::string operator()(const GridTileCodecConfiguration& x) const {
    return tile(x, "has invalid hvcC property: " + message(x.source));
  }
  std::string operator()(const GridTileCleanAperture& x) const {
    return tile(x, "has invalid clap property: " + message(x.source));
  }
  std::string operator()(const GridTileRotation& x) const {
    return tile(x, "has invalid irot property: " + message(x.source));
  }
  std::string operator()(const GridTileMirror& x) const {
    return tile(x, "has invalid imir property: " + message(x.source));
  }
  // Wrappers: exactly the inner message.
  template <class W>
    requires requires(const W& w) { message(w.source); }
  // Takes any record whose `source` has a message() overload, unless a non-template overload above
  // matches. A new wrapper therefore compiles without an entry here, and one that should add
  // context, such as an item_ID, needs an explicit overload.
  std::string operator()(const W& w) const {
    return message(w.source);
  }

  // Works for any record with item_id and tile_item_id members. `rest` is passed as an argument
  // and not as a format string, so braces in an inner message are printed unchanged. IDs 1 and 2
  // with "has multiple hvcC properties" give "primary grid item_ID 1 tile item_ID 2 has multiple
  // hvcC properties".
  template <class T>
  static std::string tile(const T& x, const std::string& rest) {
    return fmt::format("primary grid item_ID {} tile item_ID {} {}", x.item_id, x.tile_item_id, rest);
  }
};

// Narrower unsigned integers widen to this overload, so a one-byte version prints as a number and
// not as a character.
std::string dbg_field(std::uint64_t v) { return fmt::format("{}", v); }
// Uses to_debug, whereas the messages show the same codes with to_text.
std::string dbg_field(const FourCc& c) { return to_debug(c); }
// The constraint is what keeps integers out. Without it this template would be an exact match for
// a uint32_t, beat the widening overload above, and then fail to compile in its body.
template <class E>
  requires requires(const E& e) { debug_string(e); }
std::string dbg_field(const E& e) {
  return debug_string(e);
}

// "Name { a: 1, b: 2 }" from (name, value) pairs.
template <class... V>
std::string record(const char* name, std::initializer_list<const char*> fields, const V&... values) {
  // Names and values are matched by position alone and the compiler does not compare their counts.
  // Pass exactly one name per value, in the same order; with too few names the iterator would run
  // past the end of the list.
  std::string out = std::string(name) + " { ";
  auto it = fields.begin();
  // The comma fold runs from left to right, so `it` moves on by one name per value and `first`
  // suppresses just the leading separator. For PayloadTooLarge with item 7 and length 100 the text
  // grows from "PayloadTooLarge { " to "item_id: 7", then ", length: 100", and ends with " }".
  bool first = true;
  ((out += (first ? "" : ", ") + std::string(*it++) + ": " + dbg_field(values), first = false), ...);
  return out + " }";
}

// Wrappers print as Name(inner) and records with fields as Name { field: value }. Type names are
// written out by hand, and unlike Messages there is no catch-all template, so each new alternative
// needs an overload here before the build succeeds.
struct Debugs {
  std::string operator()(const TopLevelBoxes& x) const { return "TopLevelBoxes(" + debug_string(x.source) + ")"; }
  // Without fields to show, the bare name is used, with no brackets or braces.
  std::string operator()(const MissingMetaBox&) const { return "MissingMetaBox"; }
  std::string operator()(const Meta& x) const { return "Meta(" + debug_string(x.source) + ")"; }
  std::string operator()(const ResolvePrimaryItem& x) const {
    return "ResolvePrimaryItem(" + debug_string(x.source) + ")";
  }
  std::string operator()(const Av1Codec& x) const { return "Av1Codec(" + debug_string(x.source) + ")"; }
  std::string operator()(const HevcCodec& x) const { return "HevcCodec(" + debug_string(x.source) + ")"; }
  std::string operator()(const UncompressedFrameConfiguration& x) const {
    return "UncompressedFrameConfiguration(" + debug_string(x.source) + ")";
  }
  std::string operator()(const ComponentDefinition& x) const {
    return "ComponentDefinition(" + debug_string(x.source) + ")";
  }
  std::string operator()(const ImageSpatialExtents& x) const {
    return "ImageSpatialExtents(" + debug_string(x.source) + ")";
  }
  std::string operator()(const PixelInformation& x) const { return "PixelInformation(" + debug_string(x.source) + ")"; }
  std::string operator()(const ColorInformation& x) const { return "ColorInformation(" + debug_string(x.source) + ")"; }
  std::string operator()(const ImageCleanAperture& x) const {
    return "ImageCleanAperture(" + debug_string(x.source) + ")";
  }
  std::string operator()(const ImageRotation& x) const { return "ImageRotation(" + debug_string(x.source) + ")"; }
  std::string operator()(const ImageMirror& x) const { return "ImageMirror(" + debug_string(x.source) + ")"; }
  std::string operator()(const MetaChildBoxes& x) const { return "MetaChildBoxes(" + debug_string(x.source) + ")"; }

  // The field names in these calls are plain strings, so renaming a member does not update them;
  // the debug text changes only when the string does.
  std::string operator()(const MissingPrimaryItemType& x) const {
    return record("MissingPrimaryItemType", {"item_id"}, x.item_id);
  }
  std::string operator()(const UnexpectedPrimaryItemType& x) const {
    return record("UnexpectedPrimaryItemType", {"item_id", "actual"}, x.item_id, x.actual);
  }
  std::string operator()(const MissingRequiredProperty& x) const {
    return record("MissingRequiredProperty", {"item_id", "property_type"}, x.item_id, x.property_type);
  }
  std::string operator()(const DuplicateProperty& x) const {
    return record("DuplicateProperty", {"item_id", "property_type"}, x.item_id, x.property_type);
  }
  // Here the name differs from DuplicateProperty, although the two messages are worded alike.
  std::string operator()(const DuplicateTransform& x) const {
    return record("DuplicateTransform", {"item_id", "property_type"}, x.item_id, x.property_type);
  }
  std::string operator()(const InvalidImageExtent& x) const {
    return record("InvalidImageExtent", {"item_id", "width", "height"}, x.item_id, x.width, x.height);
  }
  std::string operator()(const InvalidPixiChannelCount& x) const {
    return record("InvalidPixiChannelCount", {"item_id", "channel_count"}, x.item_id, x.channel_count);
  }
  std::string operator()(const InvalidPixiBitsPerChannel& x) const {
    return record("InvalidPixiBitsPerChannel", {"item_id", "channel_index"}, x.item_id, x.channel_index);
  }
  std::string operator()(const MissingComponentDefinition& x) const {
    return record("MissingComponentDefinition", {"item_id"}, x.item_id);
  }
  std::string operator()(const InvalidComponentIndex& x) const {
    return record("InvalidComponentIndex", {"item_id", "component_index", "component_count"}, x.item_id,
                  x.component_index, x.component_count);
  }
  std::string operator()(const UnsupportedDataReferenceIndex& x) const {
    return record("UnsupportedDataReferenceIndex", {"item_id", "data_reference_index"}, x.item_id,
                  x.data_reference_index);
  }
  std::string operator()(const UnsupportedConstructionMethod& x) const {
    return record("UnsupportedConstructionMethod", {"item_id", "construction_method"}, x.item_id,
                  x.construction_method);
  }
  std::string operator()(const MissingIdatBox& x) const { return record("MissingIdatBox", {"item_id"}, x.item_id); }
  std::string operator()(const ExtentOffsetOverflow& x) const {
    return record("ExtentOffsetOverflow", {"item_id", "base_offset", "extent_offset", "extent_length"}, x.item_id,
                  x.base_offset, x.extent_offset, x.extent_length);
  }
  // Five names and five values, in the same order; when a field is added, both lists have to grow
  // at the same place.
  std::string operator()(const ExtentOutOfBounds& x) const {
    return record("ExtentOutOfBounds", {"item_id", "construction_method", "start", "length", "available"},
                  x.item_id, x.construction_method, x.start, x.length, x.available);
  }
  std::string operator()(const PayloadTooLarge& x) const {
    return record("PayloadTooLarge", {"item_id", "length"}, x.item_id, x.length);
  }
  std::string operator()(const PayloadAllocationFailed& x) const {
    return record("PayloadAllocationFailed", {"item_id", "length"}, x.item_id, x.length);
  }
  std::string operator()(const GridDescriptorTooSmall& x) const {
    return record("GridDescriptorTooSmall", {"item_id", "available", "required"}, x.item_id, x.available,
                  x.required);
  }
  std::string operator()(const UnsupportedGridDescriptorVersion& x) const {
    return record("UnsupportedGridDescriptorVersion", {"item_id", "version"}, x.item_id, x.version);
  }
  // The source goes through the constrained dbg_field, so the inner debug text is nested as the
  // value of the "source" field. Unlike the plain wrappers, this record has an item_id to show as
  // well, hence the braces.
  std::string operator()(const GridColorInformation& x) const {
    return record("GridColorInformation", {"item_id", "source"}, x.item_id, x.source);
  }
  std::string operator()(const GridTileColorInformation& x) const {
    return record("GridTileColorInformation", {"item_id", "tile_item_id", "source"}, x.item_id, x.tile_item_id,
                  x.source);
  }
  // Passed on whole to the record's own debug_string, just as Messages does with message().
  std::string operator()(const MissingGridTileReferences& x) const { return debug_string(x); }
  std::string operator()(const GridTileCountMismatch& x) const {
    return record("GridTileCountMismatch", {"item_id", "rows", "columns", "expected", "actual"}, x.item_id, x.rows,
                  x.columns, x.expected, x.actual);
  }
  std::string operator()(const MissingGridTileItemInfo& x) const {
    return record("MissingGridTileItemInfo", {"item_id", "tile_item_id"}, x.item_id, x.tile_item_id);
  }
  std::string operator()(const MissingGridTileItemType& x) const {
    return record("MissingGridTileItemType", {"item_id", "tile_item_id"}, x.item_id, x.tile_item_id);
  }
  // The type code is printed by to_debug through dbg_field, so it can look different from the one
  // in the message.
  std::string operator()(const UnexpectedGridTileItemType& x) const {
    return record("UnexpectedGridTileItemType", {"item_id", "tile_item_id", "actual"}, x.item_id, x.tile_item_id,
                  x.actual);
  }
  std::string operator()(const MissingGridTileLocation& x) const {
    return record("MissingGridTileLocation", {"item_id", "tile_item_id"}, x.item_id, x.tile_item_id);
  }
  std::string operator()(const GridTilePropertyIndexOutOfRange& x) const {
    return record("GridTilePropertyIndexOutOfRange", {"item_id", "tile_item_id", "property_index", "available"},
                  x.item_id, x.tile_item_id, x.property_index, x.available);
  }
  std::string operator()(const MissingGridTileCodecConfiguration& x) const {
    return record("MissingGridTileCodecConfiguration", {"item_id", "tile_item_id"}, x.item_id, x.tile_item_id);
  }
  std::string operator()(const DuplicateGridTileCodecConfiguration& x) const {
    return record("DuplicateGridTileCodecConfiguration", {"item_id", "tile_item_id"}, x.item_id, x.tile_item_id);
  }
  std::string operator()(const DuplicateGridTileTransform& x) const {
    return record("DuplicateGridTileTransform", {"item_id", "tile_item_id", "property_type"}, x.item_id,
                  x.tile_item_id, x.property_type);
  }
  // Shows the total without the limit, because the limit is a constant and not a member of the
  // record.
  std::string operator()(const GridTileAssociationCountTooLarge& x) const {
    return record("GridTileAssociationCountTooLarge", {"item_id", "total"}, x.item_id, x.total);
  }
  std::string operator()(const GridTileCodecConfiguration& x) const {
    return record("GridTileCodecConfiguration", {"item_id", "tile_item_id", "source"}, x.item_id, x.tile_item_id,
                  x.source);
  }
  std::string operator()(const GridTileCleanAperture& x) const {
    return record("GridTileCleanAperture", {"item_id", "tile_item_id", "source"}, x.item_id, x.tile_item_id,
                  x.source);
  }
  std::string operator()(const GridTileRotation& x) const {
    return record("GridTileRotation", {"item_id", "tile_item_id", "source"}, x.item_id, x.tile_item_id, x.source);
  }
  std::string operator()(const GridTileMirror& x) const {
    return record("GridTileMirror", {"item_id", "tile_item_id", "source"}, x.item_id, x.tile_item_id, x.source);
  }
};

// Every variant with a wrapped parse error, as a `source` member, hands it out.
struct Sources {
  template <class T>
  ErrorSource operator()(const T& x) const {
    // Decided at compile time for each alternative: having a member called `source` is the whole
    // test. A new wrapper is picked up without a change here, and a record that uses this name for
    // something else would be treated as a wrapper too.
    if constexpr (requires { x.source; }) {
      using S = std::decay_t<decltype(x.source)>;
      // The pointer leads into the error being visited, so it is valid only while that error
      // exists and keeps this alternative. ErrorSource must list a pointer to this exact type,
      // otherwise the line does not compile.
      return ErrorSource(std::in_place_type<const S*>, &x.source);
    } else {
      // Records without a wrapped error answer with the empty alternative, which callers can test
      // for instead of a null pointer.
      return ErrorSource(std::in_place_type<std::monostate>);
    }
  }
};

}  // namespace

// Defines all three functions for one error type at once, so none can be forgotten. std::visit
// needs a visitor to accept each alternative, so a record that Messages or Debugs cannot handle is
// reported at build time. FAMILY affects message() alone.
#define AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(E, FAMILY)                                         \
  std::string message(const E& e) { return std::visit(Messages{FAMILY}, e.v); }               \
  std::string debug_string(const E& e) { return std::visit(Debugs{}, e.v); }                  \
  ErrorSource source(const E& e) { return std::visit(Sources{}, e.v); }

// Each line expands to complete function definitions, hence no semicolons. TransformError has no
// family of its own and uses the HEIC words where a text needs them.
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(TransformError, kHeic)
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(AvifPropertiesError, kAvif)
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(HeicPropertiesError, kHeic)
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(UncompressedPropertiesError, kUncompressed)
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(AvifPayloadError, kAvif)
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(UncompressedPayloadError, kUncompressed)
AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL(HeicPayloadError, kHeic)
#undef AVNO_ISOBMFF_RESOLUTION_ERROR_IMPL

}  // namespace avno::isobmff
