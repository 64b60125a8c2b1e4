/*
 * Pins down the exact text and structure of the resolution errors through message, debug_string
 * and source. Errors are built by hand from nested braces, with no file or box parsed, so a
 * failure here points at the rendering or at the records' field order. The message table covers
 * the wording of each family, the debug test covers the shapes of record, and the last test checks
 * which level of a nested error source returns.
 */
#include "heic-decoder/isobmff/resolution_errors.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace avno::isobmff {
namespace {

// A variant is trivially copyable only if all its alternatives are, so one record with a
// std::string anywhere inside would stop the build here. Text such as the context of
// PayloadTooSmall must therefore be held without owning it, and what it points to has to outlive
// the error.
static_assert(std::is_trivially_copyable_v<HeicPayloadError>);
static_assert(std::is_trivially_copyable_v<TransformError>);
static_assert(std::is_trivially_copyable_v<UncompressedPropertiesError>);

// Four bytes that are not printable, to show that a message falls back to hex: ffffffff, where a
// readable code appears as av01.
const FourCc kBad{{0xFF, 0xFF, 0xFF, 0xFF}};

// Compares whole strings, so any change of wording, spacing or punctuation in a message has to be
// made here too.
TEST(ResolutionErrors, MessagesAsTheUserSeesThem) {
  // Owns both strings, as message returns a temporary that ends with the row's initializer.
  struct Case {
    std::string text;
    std::string expected;
  };
  // The failure sits two wrappers deep here and a third is added in the first row. The expected
  // text is still that of UnsupportedFieldSize alone, which proves that none of the wrappers adds
  // words.
  const ResolvePrimaryItemError iloc{IlocError{UnsupportedFieldSize{40, SizeField::BaseOffset, 2}}};
  // Records are filled by position, so the order of numbers matters: GridTileCountMismatch{1, 2,
  // 3, 6, 5} means item 1, 2 rows, 3 columns, 6 expected, 5 found. Swapping two fields of the same
  // type would still compile and show up only as a wrong text.
  const Case cases[] = {
      {message(AvifPropertiesError{ResolvePrimaryItem{iloc}}), "iloc base_offset_size field has unsupported size 2 at offset 40"},
      {message(TransformError{MissingMetaBox{}}), "required top-level meta box is missing"},
      {message(UncompressedPayloadError{MissingMetaBox{}}), "required top-level meta box is missing"},
      {message(AvifPayloadError{PayloadTooLarge{7, 18446744073709551615u}}),
       "primary item_ID 7 payload length 18446744073709551615 cannot be represented on this platform"},
      {message(HeicPayloadError{GridTileAssociationCountTooLarge{1, 65537}}),
       "primary grid item_ID 1 exceeds the 65536 tile property association limit with 65537 associations"},
      {message(HeicPayloadError{GridTileCountMismatch{1, 2, 3, 6, 5}}),
       "primary grid item_ID 1 expects 2x3=6 dimg tile references, found 5"},
      {message(HeicPropertiesError{InvalidImageExtent{1, 640, 0}}), "primary item_ID 1 has invalid ispe dimensions (640x0)"},
      {message(AvifPropertiesError{UnexpectedPrimaryItemType{1, kBad}}), "primary item_ID 1 has infe item_type ffffffff, expected av01"},
      {message(HeicPayloadError{UnexpectedPrimaryItemType{1, FourCc::of("av01")}}),
       "primary item_ID 1 has infe item_type av01, expected hvc1 or hev1"},
      {message(UncompressedPropertiesError{MissingPrimaryItemType{3}}), "primary item_ID 3 is missing an infe item_type, expected unci"},
      {message(HeicPropertiesError{MissingRequiredProperty{1, FourCc::of("hvcC")}}),
       "primary item_ID 1 is missing required HEIC property hvcC"},
      {message(UncompressedPropertiesError{MissingRequiredProperty{1, FourCc::of("ispe")}}),
       "primary item_ID 1 is missing required uncompressed property ispe"},
      {message(TransformError{DuplicateTransform{4, FourCc::of("irot")}}), "primary item_ID 4 has multiple irot properties"},
      {message(UncompressedPropertiesError{InvalidComponentIndex{1, 3, 3}}),
       "primary item_ID 1 uncC references component index 3, but cmpd only defines 3 components"},
      {message(AvifPayloadError{ExtentOutOfBounds{1, 0, 90, 11, 100}}),
       "primary item_ID 1 iloc extent (construction_method=0, start=90, length=11) exceeds available bytes 100"},
      {message(UncompressedPayloadError{PayloadAllocationFailed{1, 99}}), "primary item_ID 1 payload allocation of 99 bytes failed"},
      {message(HeicPayloadError{MissingIdatBox{2}}),
       "primary item_ID 2 references idat-backed iloc extents but no idat box exists in meta"},
      {message(HeicPayloadError{GridColorInformation{1, ColrError{UnknownColourType{30, FourCc::of("abcd")}}}}),
       "primary grid item_ID 1 has invalid colr property: colr box at offset 30 has unsupported colour type abcd"},
      {message(HeicPayloadError{GridTileMirror{1, 2, ImirError{PayloadTooSmallAt{50, 0, 1}}}}),
       "primary grid item_ID 1 tile item_ID 2 has invalid imir property: imir payload too small at offset 50 (available: 0 bytes, required: 1)"},
      {message(HeicPayloadError{GridTilePropertyIndexOutOfRange{1, 2, 9, 8}}),
       "primary grid item_ID 1 tile item_ID 2 references property index 9, but only 8 properties are available"},
      {message(HeicPayloadError{MissingGridTileReferences{5}}), "primary grid item_ID 5 has no dimg tile references"},
      {message(TransformError{Meta{MetaBoxError{UnsupportedVersion{12, 1}}}}),
       "meta box at offset 12 has unsupported full box version 1"},
      {message(HeicPropertiesError{PixelInformation{PixiError{PayloadTooSmall{60, "num_channels", 0, 1}}}}),
       "pixi payload too small for num_channels at offset 60 (available: 0 bytes, required: 1)"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every message that differs.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Four shapes occur: named fields in braces, a bare name for a record without fields, parentheses
// around a lone source, and a source printed as a named field when ids stand beside it.
TEST(ResolutionErrors, DebugRenderingNamesVariantsAndFields) {
  EXPECT_EQ(debug_string(AvifPayloadError{UnsupportedConstructionMethod{1, 2}}),
            "UnsupportedConstructionMethod { item_id: 1, construction_method: 2 }");
  EXPECT_EQ(debug_string(HeicPayloadError{MissingMetaBox{}}), "MissingMetaBox");
  EXPECT_EQ(debug_string(TransformError{TopLevelBoxes{BoxHeaderError{InvalidBoxSize{0, 7, 8}}}}),
            "TopLevelBoxes(InvalidBoxSize { offset: 0, box_size: 7, header_size: 8 })");
  // The four-character code is printed as decimal bytes in debug form: 97, 118, 48, 49 are the
  // characters a, v, 0, 1.
  EXPECT_EQ(debug_string(HeicPayloadError{UnexpectedGridTileItemType{1, 2, FourCc::of("av01")}}),
            "UnexpectedGridTileItemType { item_id: 1, tile_item_id: 2, actual: FourCc([97, 118, 48, 49]) }");
  // The inner type is PayloadTooSmallAt but is printed as PayloadTooSmall, without a context
  // field. The IrotError wrapper leaves no trace in the text.
  EXPECT_EQ(debug_string(HeicPayloadError{GridTileRotation{1, 2, IrotError{PayloadTooSmallAt{9, 0, 1}}}}),
            "GridTileRotation { item_id: 1, tile_item_id: 2, source: PayloadTooSmall { offset: 9, available: 0, "
            "required: 1 } }");
}

TEST(ResolutionErrors, SourcesAreTheWrappedParseErrors) {
  // std::monostate stands for "no source": these three records describe the failure themselves and
  // wrap nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source(HeicPropertiesError{DuplicateProperty{1, FourCc::of("hvcC")}})));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source(TransformError{MissingMetaBox{}})));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source(AvifPayloadError{PayloadTooLarge{1, 2}})));
  // A source is found even when the record also holds ids.
  const HeicPayloadError mirror{GridTileMirror{1, 2, ImirError{PayloadTooSmallAt{50, 0, 1}}}};
  EXPECT_TRUE(std::holds_alternative<const ImirError*>(source(mirror)));
  // Named, not a temporary, because s below points into it and is read again by later statements.
  const AvifPropertiesError resolve{ResolvePrimaryItem{ResolvePrimaryItemError{MissingRequiredBox{8, FourCc::of("pitm")}}}};
  const ErrorSource s = source(resolve);
  // source goes down one level only. It yields the ResolvePrimaryItemError and not the
  // MissingRequiredBox inside, though message(s) still renders the innermost text.
  ASSERT_TRUE(std::holds_alternative<const ResolvePrimaryItemError*>(s));
  EXPECT_EQ(message(s), "required meta child box pitm is missing at offset 8");
  // The temporary lives until the end of the full expression, and just the kind of pointer is
  // checked, so nothing is read after it is gone.
  EXPECT_TRUE(std::holds_alternative<const MetaBoxError*>(source(HeicPayloadError{Meta{MetaBoxError{FullBoxError{8, 3}}}})));
}

}  // namespace
}  // namespace avno::isobmff
