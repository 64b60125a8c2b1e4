/*
 * Pins down the bit reader's values, cursor position and error texts, then the NAL header, payload
 * cleaning and stream splitting. Inputs are literal bytes or come from BitWriter when codes do not
 * fall on byte boundaries. Reader tests check the value first and the status afterwards, since a
 * failed read also returns 0 and the value alone cannot show an error.
 */
#include "heic-decoder/hevc/bitstream.h"

#include <gtest/gtest.h>

#include "heic-decoder/hevc/test_bit_writer.h"

namespace avno::hevc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BitWriter;

std::string error_of(const BitReader& r) { return r.status() ? "" : message(r.status().error()); }

TEST(BitReader, FixedLengthReads) {
  const Bytes data = {0xA5, 0x0F};
  BitReader r(data);
  EXPECT_EQ(r.read_bits(0), 0u);
  EXPECT_EQ(r.byte_pos(), 0u);
  EXPECT_EQ(r.read_bits(3), 0b101u);
  EXPECT_EQ(r.bit_pos(), 3);
  // The nine bits cross the byte boundary: the last five of 0xA5, 00101, followed by the first
  // four of 0x0F, 0000.
  EXPECT_EQ(r.read_bits(9), 0b001010000u);
  EXPECT_EQ(r.read_bits(4), 0xFu);
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(r.read_bits(0), 0u);  // n = 0 at the end reads nothing and does not fail
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.read_bit(), 0u);
  EXPECT_EQ(error_of(r), "invalid bitstream: unexpected end of data");
}

TEST(BitReader, TooManyBitsFailsBeforeReading) {
  const Bytes data(16, 0xFF);
  BitReader r(data);
  EXPECT_EQ(r.read_bits(33), 0u);
  EXPECT_EQ(r.byte_pos(), 0u);
  EXPECT_EQ(error_of(r), "invalid bitstream: too many bits requested");
  EXPECT_EQ(r.read_bits(8), 0u);  // sticky: later reads yield zero
}

TEST(BitReader, ExpGolombCodes) {
  {
    BitWriter w;
    // The longest accepted prefix is 31 zeros: (2^31 - 1) + (2^31 - 1) = 4294967294.
    w.bits(0, 31).bits(1, 1).bits(0x7FFFFFFF, 31);
    BitReader r(w.bytes());
    EXPECT_EQ(r.read_ue(), 4294967294u);
    EXPECT_FALSE(r.failed());
  }
  {
    BitWriter w;
    // The reader gives up at the 32nd zero, before it reaches the 1 bit.
    w.bits(0, 32).bits(1, 1).bits(0, 7);
    BitReader r(w.bytes());
    EXPECT_EQ(r.read_ue(), 0u);
    EXPECT_EQ(error_of(r), "invalid bitstream: exp-golomb overflow");
  }
  {
    const Bytes cut = {0x00, 0x01, 0xFF};  // 15 zeros, then a suffix cut short
    BitReader r(cut);
    r.read_ue();
    EXPECT_EQ(error_of(r), "invalid bitstream: unexpected end of data");
    EXPECT_TRUE(r.at_end());
  }
  {
    BitWriter w;  // 1, 010, 011, 00100, 00101
    w.bits(1, 1).bits(0b010, 3).bits(0b011, 3).bits(0b00100, 5).bits(0b00101, 5);
    BitReader r(w.bytes());
    for (int expect : {0, 1, -1, 2, -2}) EXPECT_EQ(r.read_se(), expect);
  }
  {
    BitWriter w;
    // Values too wide for 8 bits keep their low byte: 256 gives 0, 258 gives 2, 128 becomes -128
    // and -200 becomes 56.
    w.ue(256).ue(258).se(128).se(-200);
    BitReader r(w.bytes());
    EXPECT_EQ(r.read_ue_u8(), 0);
    EXPECT_EQ(r.read_ue_u8(), 2);
    EXPECT_EQ(r.read_se_i8(), -128);
    EXPECT_EQ(r.read_se_i8(), 56);
  }
}

TEST(NalUnit, EmulationPreventionRemoval) {
  struct Case {
    Bytes coded;
    Bytes payload;
    std::vector<std::uint32_t> removed;
  };
  // Positions in removed count from the start of the coded payload, after the header. In the
  // second case the match starts at the second zero; in the fifth, scanning resumes after the
  // first removed 3, so the next pair of zeros is matched afresh and gives position 5.
  const Case cases[] = {
      {{0, 0, 3, 1}, {0, 0, 1}, {2}},
      {{0, 0, 0, 3}, {0, 0, 0}, {3}},
      {{7, 0, 0, 3}, {7, 0, 0}, {3}},
      {{0, 0, 3, 3}, {0, 0, 3}, {2}},
      {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}, {2, 5}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    // A valid two-byte header, so only the bytes appended to it decide the result.
    Bytes unit = {0x40, 0x01};
    unit.insert(unit.end(), c.coded.begin(), c.coded.end());
    auto nal = parse_nal_unit_header(unit);
    ASSERT_TRUE(nal);
    EXPECT_EQ(nal->payload, c.payload);
    EXPECT_EQ(nal->removed, c.removed);
  }
}

TEST(NalUnit, HeaderFields) {
  auto vps = parse_nal_unit_header(Bytes{0x40, 0x01});
  ASSERT_TRUE(vps);
  EXPECT_EQ(vps->nal_unit_type, 32);
  EXPECT_EQ(vps->nuh_layer_id, 0);
  EXPECT_EQ(vps->nuh_temporal_id_plus1, 1);
  EXPECT_EQ(parse_nal_unit_header(Bytes{0x30, 0x01})->nal_unit_type, 255);  // type 24
  // The low bit of 0x41 supplies 32 and the upper bits of 0x09 supply 1.
  EXPECT_EQ(parse_nal_unit_header(Bytes{0x41, 0x09})->nuh_layer_id, 33);

  const std::pair<Bytes, const char*> refusals[] = {
      {{0x40}, "invalid NAL unit: too short"},
      {{0xC0, 0x00}, "invalid NAL unit: forbidden_zero_bit is set"},  // also temporal id 0
      {{0x40, 0x00}, "invalid NAL unit: temporal_id_plus1 is zero"},
  };
  for (const auto& [bytes, text] : refusals) {
    auto r = parse_nal_unit_header(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), text);
  }
}

TEST(NalUnit, SplittingLengthPrefixedStreams) {
  // Dropped units must still advance the cursor by their full length, otherwise the one good unit
  // after them would not be found.
  const Bytes stream = {0, 0, 0, 0,                 // empty unit, dropped
                        0, 0, 0, 1, 0x40,           // 1 byte, dropped
                        0, 0, 0, 2, 0x40, 0x00,     // bad header, dropped
                        0, 0, 0, 3, 0x42, 0x01, 9,  // SPS
                        0, 0, 0};                   // fewer than 4 bytes left, ignored
  auto units = split_nal_units(stream);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 1u);
  EXPECT_EQ((*units)[0].nal_unit_type, 33);
  EXPECT_EQ((*units)[0].payload, Bytes{9});

  EXPECT_TRUE(split_nal_units(Bytes{0, 0, 0, 0})->empty());
  // The first unit is complete, but the second claims 9 bytes with 1 left. The whole split fails,
  // so the good unit is not returned either.
  auto overrun = split_nal_units(Bytes{0, 0, 0, 3, 0x42, 0x01, 9, 0, 0, 0, 9, 0x40});
  ASSERT_FALSE(overrun);
  EXPECT_EQ(message(overrun.error()), "invalid bitstream: NAL length exceeds data");
}

}  // namespace
}  // namespace avno::hevc
