/*
 * Compares the whole display text of one error from each factory function with a literal, so a
 * changed prefix or separator fails here.
 */
#include "heic-decoder/hevc/hevc_error.h"

#include <gtest/gtest.h>

namespace avno::hevc {
namespace {

TEST(HevcError, EveryVariantPrintsItsPrefix) {
  const std::pair<HevcError, const char*> cases[] = {
      {HevcError::allocation_failed(), "allocation failed"},
      {HevcError::invalid_nal_unit("too short"), "invalid NAL unit: too short"},
      {HevcError::invalid_bitstream("NAL length exceeds data"), "invalid bitstream: NAL length exceeds data"},
      {HevcError::missing("SPS"), "missing SPS"},
      {HevcError::invalid_value("VPS", "invalid reserved bits"), "invalid VPS: invalid reserved bits"},
      {HevcError::cabac("data too short"), "CABAC error: data too short"},
      {HevcError::unsupported("multi-slice pictures"), "unsupported: multi-slice pictures"},
      {HevcError::decoding("allocation failed"), "decoding error: allocation failed"},
  };
  // message returns a std::string, so EXPECT_EQ compares characters and not the const char*
  // address; a failure prints both texts.
  for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

}  // namespace
}  // namespace avno::hevc
