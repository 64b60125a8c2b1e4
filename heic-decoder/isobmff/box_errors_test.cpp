/*
 * Pins the text renderings of the box errors and the links between nested ones. Errors are built
 * as nested aggregates, then the one-line message, the debug form and the source of each are
 * compared with literal strings. Wrapper layers show up in the debug text but not in the message,
 * so a changed format breaks these tests even if parsing still works.
 */
#include "heic-decoder/isobmff/box_errors.h"

#include <gtest/gtest.h>

namespace avno::isobmff {
namespace {

TEST(FourCcText, Utf8OrHex) {
  EXPECT_EQ(to_text(FourCc::of("meta")), "meta");
  // 0xA9 is a UTF-8 continuation byte with no lead byte before it, so the whole code falls back to
  // eight hex digits.
  EXPECT_EQ(to_text(FourCc{{0xA9, 0x78, 0x79, 0x7A}}), "a978797a");
  EXPECT_EQ(to_text(FourCc{{0, 0, 0, 0}}), std::string(4, '\0'));
  // C3 A9 is a complete two-byte sequence and stays text, while C3 followed by 'a' in the next
  // case is not, which turns all four bytes into hex.
  EXPECT_EQ(to_text(FourCc{{0xC3, 0xA9, 'a', 'b'}}), "\xC3\xA9" "ab");
  EXPECT_EQ(to_text(FourCc{{0xC3, 'a', 'b', 'c'}}), "c3616263");
  EXPECT_EQ(to_debug(FourCc::of("meta")), "FourCc([109, 101, 116, 97])");
}

TEST(BoxErrors, MessagesAndDebugRenderings) {
  const ResolvePrimaryItemError base_offset{IlocError{UnsupportedFieldSize{40, SizeField::BaseOffset, 2}}};
  EXPECT_EQ(message(base_offset), "iloc base_offset_size field has unsupported size 2 at offset 40");
  EXPECT_EQ(debug_string(base_offset),
            "ItemLocation(UnsupportedFieldSize { offset: 40, field: BaseOffset, size: 2 })");

  // 65537 is the smallest count above the limit quoted in the text.
  EXPECT_EQ(message(IlocError{ExtentCountTooLarge{120, 65537}}),
            "iloc box at offset 120 declares 65537 extents, exceeding the 65536-extent limit");
  EXPECT_EQ(message(IrefError{UnexpectedBoxType{8, FourCc::of("free")}}),
            "expected iref box at offset 8, got box type free");
  EXPECT_EQ(message(IrefError{UnexpectedBoxType{8, FourCc{{0xA9, 0x6E, 0x61, 0x6D}}}}),
            "expected iref box at offset 8, got box type a96e616d");
  EXPECT_EQ(message(BoxHeaderError{InvalidBoxSize{0, 7, 8}}),
            "invalid BMFF box size at offset 0: box size 7 < header size 8");
  EXPECT_EQ(message(ResolvePrimaryItemError{PropertyIndexOutOfRange{200, 1, 9, 8}}),
            "ipma property index 9 for item_ID 1 exceeds available ipco properties (8) at offset 200");
  // The offset does not fit in 32 bits, so a narrowed offset would show up here.
  EXPECT_EQ(message(IpmaError{PayloadTooSmall{5000000000ull, "association", 0, 1}}),
            "ipma payload too small for association at offset 5000000000 (available: 0 bytes, required: 1)");
  EXPECT_EQ(message(ResolvePrimaryItemError{MissingRequiredBox{16, FourCc::of("pitm")}}),
            "required meta child box pitm is missing at offset 16");
  EXPECT_EQ(message(IrefError{EmptyReferenceList{30, FourCc::of("dimg")}}),
            "iref typed reference box dimg has zero references at offset 30");
  EXPECT_EQ(message(MissingGridTileReferences{7}), "primary grid item_ID 7 has no dimg tile references");
  // FullBoxError has a single failure, yet its debug text carries the variant name PayloadTooSmall
  // inside the FullBox layer.
  EXPECT_EQ(debug_string(IpmaError{FullBoxError{20, 2}}), "FullBox(PayloadTooSmall { offset: 20, available: 2 })");
  EXPECT_EQ(debug_string(InfeError{PayloadTooSmall{9, "item_type", 1, 4}}),
            "PayloadTooSmall { offset: 9, context: \"item_type\", available: 1, required: 4 }");
  EXPECT_EQ(debug_string(ResolvePrimaryItemError{IprpError{IpcoError{BoxHeaderError{TruncatedHeader{3, 2}}}}}),
            "ItemProperties(PropertyContainer(ChildBox(TruncatedHeader { offset: 3, available: 2 })))");
}

TEST(BoxErrors, WrappersShowTheInnermostMessageAndChainTheirSources) {
  const ResolvePrimaryItemError e{IinfError{InfeError{FullBoxError{300, 2}}}};
  EXPECT_EQ(message(e), "full box payload too small at offset 300 (available: 2 bytes)");
  int links = 0;
  ErrorSource s = source(e);
  // The bound of 10 keeps a source that leads back to itself from hanging the test.
  while (!std::holds_alternative<std::monostate>(s) && links < 10) {
    EXPECT_EQ(message(s), message(e));
    ++links;
    s = std::visit(
        [](const auto& p) -> ErrorSource {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::monostate>)
            return {};
          else
            return source(*p);
        },
        s);
  }
  // The links are IinfError, InfeError and FullBoxError; the outer error is the start and is not
  // counted.
  EXPECT_EQ(links, 3);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source(BoxHeaderError{TruncatedUuid{0, 9}})));
}

}  // namespace
}  // namespace avno::isobmff
