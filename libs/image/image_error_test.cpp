/*
 * Pins the exact wording of the library's errors, the conversion from codec errors and the default
 * hook limits. A table drives the conversion, and direct checks cover debug() and the factory
 * functions.
 */
#include "libs/image/image_error.h"

#include <gtest/gtest.h>

namespace avno::image {
namespace {

TEST(ImageErrors, CodecErrorsBecomeTheLibraryError) {
  struct Case {
    CodecError error;
    ImageProcessingError::Kind kind;
    std::string text;
  };
  // Both limit kinds must give the same message; the other rows show the codec text, with any
  // detail, behind the "decode error: " prefix.
  const Case cases[] = {
      {{CodecError::Kind::dimensions_too_large, {}}, ImageProcessingError::Kind::too_large, "image too large"},
      {{CodecError::Kind::insufficient_memory, {}}, ImageProcessingError::Kind::too_large, "image too large"},
      {{CodecError::Kind::unsupported_strict, "max_alloc"}, ImageProcessingError::Kind::decode,
       "decode error: The following strict limits are specified but not supported by the operation: max_alloc"},
      {{CodecError::Kind::unknown_format, {}}, ImageProcessingError::Kind::decode,
       "decode error: The image format could not be determined"},
      {{CodecError::Kind::decoding, "PNG: bad CRC"}, ImageProcessingError::Kind::decode, "decode error: PNG: bad CRC"},
  };
  for (const Case& c : cases) {
    const ImageProcessingError e = from_codec_error(c.error);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.text(), c.text);
  }
  // text() hides which limit was hit, so debug() is checked: insufficient_memory must appear as
  // its own text inside "TooLarge(...)".
  const ImageProcessingError big = from_codec_error(CodecError::memory_limit());
  ASSERT_TRUE(big.limit.has_value()) << "the limit error is kept whole";
  EXPECT_EQ(big.debug(), "TooLarge(Memory limit exceeded)");
  EXPECT_EQ(ImageProcessingError::postprocess("x").text(), "postprocess error: x");
  EXPECT_EQ(ImageProcessingError::decode("y").debug(), "Decode(y)");
}

TEST(ImageErrors, HookLimits) {
  const DecodeGuardrails g = default_guardrails();
  // An empty optional never equals a number, so these comparisons also prove that the limits are
  // set.
  EXPECT_EQ(g.max_input_bytes, 134'217'728u);
  EXPECT_EQ(g.max_pixels, 256'000'000u);
  EXPECT_EQ(g.max_decoded_bytes, 268'435'456u);
  EXPECT_FALSE(g.temp_spool_directory.has_value());
}

}  // namespace
}  // namespace avno::image
