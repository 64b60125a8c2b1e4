/*
 * Checks the state built for a slice before any block is decoded: map sizes and defaults, starting
 * QPs, the chroma QP mapping and the refusal of short data. sps_with fills the SPS directly
 * instead of parsing one, so fields it does not set keep their defaults.
 */
#include "heic-decoder/hevc/slice_state.h"

#include <gtest/gtest.h>

namespace avno::hevc {
namespace {

Sps sps_with(std::uint8_t min_cb_minus3, std::uint8_t diff_cb, std::uint8_t min_tb_minus2, std::uint8_t chroma = 1) {
  Sps s;
  s.log2_min_luma_coding_block_size_minus3 = min_cb_minus3;
  s.log2_diff_max_min_luma_coding_block_size = diff_cb;
  s.log2_min_luma_transform_block_size_minus2 = min_tb_minus2;
  s.chroma_format_idc = chroma;
  return s;
}

TEST(SliceState, MapGeometryAndInitialValues) {
  // 200x120 samples give 25x15 coding blocks, 50x30 half blocks and, rounding up, 4x2 CTBs, hence
  // 8 SAO entries.
  const Sps sps = sps_with(0, 3, 0);  // min CB 8, CTB 64, min TB 4
  const Pps pps;
  SliceHeader h;
  h.slice_qp_y = 40;
  const std::vector<std::uint8_t> data = {0x12, 0x34};
  auto s = create_slice_decoding_state(sps, pps, h, 200, 120, data);
  ASSERT_TRUE(s) << message(s.error());
  const SliceDecodingState& st = **s;
  EXPECT_EQ(st.maps->depth_map.width(), 25u);
  EXPECT_EQ(st.maps->depth_map.height(), 15u);
  EXPECT_EQ(st.maps->luma_mode_map.width(), 50u);
  EXPECT_EQ(st.maps->luma_mode_map.height(), 30u);
  EXPECT_EQ(st.maps->qp_map.width(), 50u);
  EXPECT_EQ(st.maps->sao_width, 4u);
  EXPECT_EQ(st.maps->sao_height, 2u);
  EXPECT_EQ(st.maps->sao.size(), 8u);
  EXPECT_EQ(st.maps->depth_map.get(3, 3), 255);
  EXPECT_EQ(st.maps->depth_map.get(99, 0), 255);  // outside: the default
  EXPECT_EQ(st.maps->luma_mode_map.get(0, 0), 1);
  EXPECT_EQ(st.maps->qp_map.get(10, 10), 40);
  EXPECT_EQ(st.qp_cb_prime, 36);  // 4:2:0 maps 40 to 36
  EXPECT_EQ(st.qp_y_prime, 40);
  EXPECT_EQ(st.qp_y_prev, 40);
  EXPECT_EQ(st.factors[1023], 16);
  EXPECT_EQ(st.x_qg, UINT32_MAX);
  // Both data bytes are taken in at the start, before any bin is decoded.
  EXPECT_EQ(st.engine.position(), 2u);

  auto writable = create_slice_decoding_state(sps, pps, h, 200, 120, data);
  SliceDecodingState& w = **writable;
  // (24, 14) is the last of 25 x 15 entries, flat index 374; x = 25 would give 375, past the end.
  w.maps->depth_map.set(24, 14, 2);
  w.maps->depth_map.set(25, 14, 3);  // outside: skipped
  EXPECT_EQ(w.maps->depth_map.get(24, 14), 2);
  EXPECT_EQ(w.maps->depth_map.get(25, 14), 255);
}

TEST(SliceState, ChromaQpsAndShortData) {
  const Pps pps;
  SliceHeader h;
  h.slice_qp_y = 40;
  const std::vector<std::uint8_t> data = {0, 0, 0};
  auto s444 = create_slice_decoding_state(sps_with(0, 3, 0, 3), pps, h, 64, 64, data);
  ASSERT_TRUE(s444);
  EXPECT_EQ((*s444)->qp_cb_prime, 40);  // other formats: min(qPi, 51)
  EXPECT_EQ(chroma_qp_mapping(29, 1), 29);
  // 43 uses the last table entry, 57 gives 57 - 6 = 51, and 70 is first capped to 57.
  EXPECT_EQ(chroma_qp_mapping(43, 1), 37);
  EXPECT_EQ(chroma_qp_mapping(57, 1), 51);
  EXPECT_EQ(chroma_qp_mapping(70, 1), 51);
  EXPECT_EQ(chroma_qp_mapping(55, 2), 51);
  // One byte is one short of what the arithmetic decoder needs to start.
  const std::vector<std::uint8_t> one = {0x80};
  auto short_data = create_slice_decoding_state(sps_with(0, 3, 0), pps, h, 64, 64, one);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(message(short_data.error()), "CABAC error: data too short");
}

}  // namespace
}  // namespace avno::hevc
