/*
 * Exercises header parsing, box lists and brand splitting on small byte buffers built in place. A
 * table drives single headers through success and each failure kind, and the later tests check
 * absolute offsets across a sequence and inside a container. Expected errors are compared through
 * their debug text, so these tests also depend on that format.
 */
#include "heic-decoder/isobmff/box_reader.h"

#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff {
namespace {
using testing::Buf;
using testing::W;
using testing::box;

// One header per case, read from a range whose first byte is at absolute offset 100.
struct HeaderCase {
  const char* name;
  Buf bytes;
  std::string expect;  // debug rendering of the error, or "" for success
  // Both numbers are compared only when a success is expected, so the error cases leave them at
  // zero.
  std::uint64_t size = 0;
  std::uint8_t header = 0;
};

TEST(BoxHeader, SizesAndTruncations) {
  const Buf uuid16(16, 0xAB);
  // Sizes count the header: the large size case has 4 + 4 + 8 header bytes and 4 of payload, hence
  // 20 and 16. A uuid adds 16 bytes to either header form, giving 24 or 32.
  const HeaderCase cases[] = {
      {"size 0 runs to the end of the range", W{}.u32(0).str("free").u32(7), "", 12, 8},
      {"large size", W{}.u32(1).str("mdat").u64(20).u32(1), "", 20, 16},
      {"large size truncated", W{}.u32(1).str("mdat").u32(0), "TruncatedLargeSize { offset: 100, available: 12 }"},
      {"large size below its header", W{}.u32(1).str("mdat").u64(12), "InvalidBoxSize { offset: 100, box_size: 12, header_size: 16 }"},
      {"uuid", W{}.u32(24).str("uuid").raw(uuid16), "", 24, 24},
      {"uuid with large size", W{}.u32(1).str("uuid").u64(32).raw(uuid16), "", 32, 32},
      {"uuid truncated", W{}.u32(24).str("uuid").raw(Buf(15, 0)), "TruncatedUuid { offset: 100, available: 23 }"},
      {"size 7", W{}.u32(7).str("free"), "InvalidBoxSize { offset: 100, box_size: 7, header_size: 8 }"},
      {"uuid smaller than its header", W{}.u32(20).str("uuid").raw(uuid16), "InvalidBoxSize { offset: 100, box_size: 20, header_size: 24 }"},
      {"beyond the range", W{}.u32(9).str("free"), "BoxOutOfBounds { offset: 100, box_size: 9, available: 8 }"},
      {"stray bytes", W{}.u8(0).u8(0).u8(0), "TruncatedHeader { offset: 100, available: 3 }"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure report; a failed ASSERT leaves the whole test, so later cases
    // would not run.
    SCOPED_TRACE(c.name);
    BoxCursor cursor{c.bytes, 0, 100, false};
    auto r = read_next_box(cursor);
    if (c.expect.empty()) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a success.
      ASSERT_TRUE(r.has_value()) << message(r.error());
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->size, c.size);
      EXPECT_EQ((*r)->header_size, c.header);
      EXPECT_EQ((*r)->payload.size(), c.size - c.header);
      EXPECT_EQ((*r)->offset, 100u);
      EXPECT_EQ((*r)->extended_type.has_value(), (*r)->box_type == FourCc::of("uuid"));
      if ((*r)->extended_type) {
        EXPECT_EQ((*(*r)->extended_type)[0], 0xAB);
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(debug_string(r.error()), c.expect);
      EXPECT_TRUE(cursor.done);
      // A second read must report a plain end rather than the same error again, which relies on
      // the done flag because the position has not moved.
      auto after = read_next_box(cursor);
      ASSERT_TRUE(after.has_value());
      EXPECT_FALSE(after->has_value()) << "the walk ends after a failure";
    }
  }
}

TEST(BoxHeader, ReadsASequenceWithAbsoluteOffsetsAndStopsAtTheFirstFailure) {
  // The ftyp box takes 8 + 8 = 16 bytes, so from base 40 the second box starts at 56 and the range
  // ends at 64.
  const Buf two = testing::cat({box("ftyp", W{}.str("heic").u32(0)), box("free", {})});
  auto ok = read_boxes(two, 40);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].offset, 40u);
  EXPECT_EQ((*ok)[1].offset, 56u);
  EXPECT_EQ((*ok)[0].payload.size(), 8u);
  EXPECT_TRUE(read_boxes({}, 0)->empty());

  Buf bad = two;
  bad.push_back(1);  // one stray byte after two good boxes: no partial list
  auto err = read_boxes(bad, 40);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(debug_string(err.error()), "TruncatedHeader { offset: 64, available: 1 }");
}

TEST(BoxHeader, SizeZeroInsideAContainerStopsAtTheContainerEnd) {
  // The child declares size 0 and holds 12 bytes, making the outer box 20 bytes long. Measured to
  // the end of the file instead, the child would come out as 24 bytes, because the 12-byte mdat
  // box follows.
  const Buf inner = W{}.u32(0).str("free").u32(0xDEADBEEF);
  const Buf file = testing::cat({box("meta", inner), box("mdat", W{}.u32(1))});
  auto top = read_boxes(file, 0);
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 2u);
  // The base passed here is the absolute payload start, 0 + 8, which is why the child reports
  // offset 8 and not 0.
  auto children = read_child_boxes((*top)[0].payload, payload_offset((*top)[0]));
  ASSERT_TRUE(children.has_value());
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0].size, 12u);
  EXPECT_EQ((*children)[0].offset, 8u);
}

TEST(CompatibleBrands, CutsTheAreaIntoFourByteBrands) {
  const Buf area = W{}.str("mif1heicmiaf");
  auto brands = collect_compatible_brands(area);
  ASSERT_EQ(brands.size(), 3u);
  EXPECT_EQ(brands[0], FourCc::of("mif1"));
  EXPECT_EQ(brands[2], FourCc::of("miaf"));
  Buf ragged = area;
  // The thirteenth byte does not fill a group of four, so the count stays at three.
  ragged.push_back('x');
  EXPECT_EQ(collect_compatible_brands(ragged).size(), 3u);
  EXPECT_TRUE(collect_compatible_brands({}).empty());
}

}  // namespace
}  // namespace avno::isobmff
