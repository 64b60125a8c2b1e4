// Worked values of dequantisation, the inverse transforms, transform skip and reconstruction.
// They run on whichever kernels the process uses; kernels_test.cpp compares the two paths.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "heic-decoder/hevc/dequant.h"
#include "heic-decoder/hevc/reconstruct.h"
#include "heic-decoder/hevc/transform.h"
#include "heic-decoder/hevc/transform_kernels.h"
#include "heic-decoder/hevc/transform_tables.h"

namespace avno::hevc {
namespace {

using Block = std::vector<std::int16_t>;

Block dc_block(int n, std::int16_t v) {
  Block b(n * n, 0);
  b[0] = v;
  return b;
}

// A lone DC of 64 becomes (64 * 64 + 64) >> 7 = 32 in the first pass and (64 * 32 + 2048) >> 12 =
// 1 in the second at 8 bits. The DC row of the matrix is 64 throughout, so the result is the same
// flat block at each size.
TEST(InverseTransform, DcOfSixtyFour) {
  for (int log2 = 2; log2 <= 5; ++log2) {
    const int n = 1 << log2;
    // The fill of -99 makes any sample that the transform leaves unwritten show up. The flat
    // result at 4x4 also pins that a fourth argument of 1 takes the DCT there, since the DST does
    // not give a flat block.
    Block out(n * n, -99);
    inverse_transform(dc_block(n, 64).data(), out.data(), log2, 1, 8);
    EXPECT_EQ(out, Block(n * n, 1)) << n;
  }
  Block out(16);
  // At 10 bits the second shift is 10 instead of 12: (2048 + 512) >> 10 = 2.
  inverse_dct_4x4(dc_block(4, 64).data(), out.data(), 10);
  EXPECT_EQ(out, Block(16, 2));
  // The first DST row is 29, 55, 74, 84, so the first pass leaves 15, 28, 37, 42. The second
  // rounds up from 2048: 28 * 74 = 2072 gives 1, while 37 * 55 = 2035 gives 0.
  inverse_dst_4x4(dc_block(4, 64).data(), out.data(), 8);
  EXPECT_EQ(out, (Block{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1}));
}

TEST(InverseTransform, SaturationAtSixteenBits) {
  Block all(64, 32767), out(64);
  // The first pass already exceeds 16 bits for row 0 (479 * 32767 >> 7) and is held at 32767. The
  // last column's weights sum to 15, so it alone stays in range at the top end: (15 * 32767 + 8)
  // >> 4 = 30719.
  inverse_dct_8x8(all.data(), out.data(), 16);
  EXPECT_EQ(Block(out.begin(), out.begin() + 8), (Block{32767, -32768, 32767, -32768, 32767, -14336, 32767, 30719}));
  // The 4x4 rule: saturation (32767, 32767, 32767, -32768), not the low 16 bits.
  Block c(16, 0);
  c[0] = c[1] = c[4] = c[5] = 32767;
  Block r(16);
  // Sample 2 tells clamping from truncation: (64 - 36) * 32767 is 57342 after the shift by 4,
  // whose low 16 bits would read -8194.
  inverse_dct_4x4(c.data(), r.data(), 16);
  EXPECT_EQ(Block(r.begin(), r.begin() + 4), (Block{32767, 32767, 32767, -32768}));
  // avx2_kernels() may be null, and that path is then skipped. The portable result is the
  // reference.
  for (const auto* k : {&portable_kernels(), avx2_kernels()}) {
    if (!k) continue;
    k->inverse_dst_4x4(c.data(), r.data(), 16);
    Block again(16);
    portable_kernels().inverse_dst_4x4(c.data(), again.data(), 16);
    EXPECT_EQ(r, again) << k->name;
  }
}

TEST(InverseTransform, TransformSkipAndBypass) {
  Block c = {16, 48, 1, -16, -17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, r(16);
  // Each coefficient is scaled by 128, then rounded with (v + 2048) >> 12: 16 gives 1, -16 gives 0
  // and -17 gives -1.
  transform_skip_4x4(c.data(), r.data(), 8);
  EXPECT_EQ(Block(r.begin(), r.begin() + 5), (Block{1, 2, 0, 0, -1}));
  transquant_bypass(c.data(), r.data(), 2);
  EXPECT_EQ(r, c);
}

TEST(Dequantize, FlatValues) {
  struct Case {
    ScalingParams p;
    Block in, out;
  };
  // The parameters are QP, bit depth and log2 size. For QP 51: 57 * 16 << 8 = 233472, shifted
  // right by 8 + 5 - 5 = 8, is 912 per unit of level; larger products saturate at 16 bits.
  const Case cases[] = {
      {{0, 8, 2}, {1, -1, 2, -2}, {20, -20, 40, -40}},
      {{4, 8, 2}, {1}, {32}},
      {{51, 8, 5}, {32767, -32768, 1, -1, 0}, {32767, -32768, 912, -912, 0}},
      {{99, 16, 5}, {1, -1, 100, -100, 0}, {912, -912, 32767, -32768, 0}},  // 64-bit path
  };
  for (const auto& c : cases) {
    Block b = c.in;
    dequantize_flat(b.data(), b.size(), c.p);
    EXPECT_EQ(b, c.out) << c.p.qp;
  }
}

TEST(Dequantize, Factors) {
  const std::uint8_t flat[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  const std::uint8_t doubled[16] = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};
  Block a = {1, -3, 7, 100}, b = a;
  // A factor of 16 throughout must equal the flat path, as that path uses 16 for each position.
  dequantize_with_factors(a.data(), a.size(), {17, 8, 2}, flat, 16);
  dequantize_flat(b.data(), b.size(), {17, 8, 2});
  EXPECT_EQ(a, b);
  Block one = {1};
  dequantize_with_factors(one.data(), 1, {4, 8, 2}, doubled, 16);
  EXPECT_EQ(one[0], 64);
  Block missing = {1, 1};
  dequantize_with_factors(missing.data(), 2, {4, 8, 2}, doubled, 1);  // entry 1 counts as 16
  EXPECT_EQ(missing, (Block{64, 32}));
}

TEST(Dequantize, FactorArrayFromLists) {
  const ScalingList lists = default_scaling_list();
  std::vector<std::uint8_t> m(1024);
  build_scaling_factors(lists, 0, 3, m.data());
  EXPECT_EQ(m[0], 16);
  EXPECT_EQ(m[63], 115);  // the last diagonal position holds the last list entry
  EXPECT_EQ(m[1 * 8 + 0], 16);
  build_scaling_factors(lists, 0, 5, m.data());
  EXPECT_EQ(m[0], 16);
  // An 8x8 list is spread over 32x32 by repeating each entry 4x4 times, so (28, 28) and (31, 31)
  // both read entry (7, 7).
  EXPECT_EQ(m[31 * 32 + 31], 115);
  EXPECT_EQ(m[28 * 32 + 28], 115);
  ScalingList coded = lists;
  coded.list[2][1][0] = 40;
  coded.dc[0][1] = 50;
  // The DC value replaces position (0, 0) alone; its neighbours up to (3, 3) still take list entry
  // 0, here 40.
  build_scaling_factors(coded, 1, 5, m.data());  // 32x32 chroma: from the 16x16 list, with its DC
  EXPECT_EQ(m[0], 50);
  EXPECT_EQ(m[1], 40);
  EXPECT_EQ(m[3 * 32 + 3], 40);
  EXPECT_EQ(m[4], coded.list[2][1][kDiagScan8[0][1]]);
}

TEST(Reconstruct, ClampsAndStaysInsideThePlane) {
  auto pic = allocate_picture(12, 8, 8, 1);
  ASSERT_TRUE(pic);
  std::fill(pic->luma.begin(), pic->luma.end(), 250);
  Block r(16, 10);
  r[1] = -300;
  reconstruct_residual(r.data(), 0, 0, 2, 0, 8, *pic);
  EXPECT_EQ(pic->luma[0], 255);
  EXPECT_EQ(pic->luma[1], 0);
  // A 8x8 block at (8, 4) reaches past the right edge and the bottom: only 4x4 samples change.
  std::fill(pic->luma.begin(), pic->luma.end(), 100);
  Block r8(64, 1);
  // Columns 8 to 11 and rows 4 to 7 are what is left of the 12x8 plane.
  reconstruct_residual(r8.data(), 8, 4, 3, 0, 8, *pic);
  int changed = 0;
  for (auto v : pic->luma) changed += v == 101;
  EXPECT_EQ(changed, 16);

  auto deep = allocate_picture(32, 32, 16, 3);
  for (int log2 = 2; log2 <= 5; ++log2) {
    const int n = 1 << log2;
    std::fill(deep->cb.begin(), deep->cb.end(), 40000);
    Block big(n * n, 30000), low(n * n, -32768);
    reconstruct_residual(big.data(), 0, 0, log2, 1, 16, *deep);
    EXPECT_EQ(deep->cb[0], 65535);
    // This runs on the result of the call before, without a refill: the samples start at 65535,
    // not 40000. Values above 32767 would turn negative if samples were handled as signed 16-bit.
    reconstruct_residual(low.data(), 0, 0, log2, 1, 16, *deep);
    EXPECT_EQ(deep->cb[0], 65535 - 32768);
  }
  std::fill(deep->cr.begin(), deep->cr.end(), 40000);
  Block low(16, -32768);
  reconstruct_residual(low.data(), 0, 0, 2, 2, 16, *deep);
  EXPECT_EQ(deep->cr[0], 7232);
}

}  // namespace
}  // namespace avno::hevc
