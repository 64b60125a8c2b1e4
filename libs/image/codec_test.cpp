/*
 * Checks how the first bytes of a file select a decoder, through registered hooks and signatures
 * or the built-in table. The registry tests each build their own CodecRegistry, so no registration
 * carries over between them. They register a stub whose single pixel has a fixed value, which lets
 * a test prove that the hooked decoder was the one created. The last test calls the built-in
 * detection directly, without a registry.
 */
#include "libs/image/codec.h"

#include <gtest/gtest.h>

namespace avno::image {
namespace {

class OnePixel final : public Decoder {
 public:
  std::pair<std::uint32_t, std::uint32_t> dimensions() const override { return {1, 1}; }
  Layout layout() const override { return Layout::rgb8; }
  std::expected<Picture, CodecError> read_image() override { return Picture{Layout::rgb8, 1, 1, {9, 9, 9}}; }
};

DecoderFactory one_pixel() {
  return [](std::span<const std::uint8_t>) -> std::expected<std::unique_ptr<Decoder>, CodecError> {
    return std::make_unique<OnePixel>();
  };
}

TEST(CodecRegistry, FirstHookForAnExtensionStays) {
  CodecRegistry registry;
  EXPECT_FALSE(registry.has_hook("jxl"));
  EXPECT_TRUE(registry.register_hook("jxl", one_pixel()));
  EXPECT_FALSE(registry.register_hook("jxl", one_pixel()));
  EXPECT_TRUE(registry.has_hook("jxl"));
}

TEST(CodecRegistry, MaskedSignaturesComeBeforeBuiltIns) {
  CodecRegistry registry;
  const std::vector<std::uint8_t> avif = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0};
  // Without a hook the built-in AVIF row matches and has no decoder.
  EXPECT_EQ(registry.detect(avif), Detected(BuiltinFormat::avif));
  // A format can be detected and still have no decoder, and that must be reported as unsupported.
  EXPECT_EQ(registry.create(avif, registry.detect(avif)).error().kind, CodecError::Kind::unsupported);
  // Byte 3 of the file is 0x20 where the signature has 0, so it matches only because the mask is
  // zero there.
  registry.register_signature("avif", {0, 0, 0, 0, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'},
                              {0xFF, 0xFF, 0, 0});
  registry.register_hook("avif", one_pixel());
  // The built-in row still fits these bytes, so getting the string back shows that registered
  // signatures win.
  EXPECT_EQ(registry.detect(avif), Detected(std::string("avif")));
  auto decoder = registry.create(avif, registry.detect(avif));
  ASSERT_TRUE(decoder.has_value());
  EXPECT_EQ((*decoder)->read_image()->data, (std::vector<std::uint8_t>{9, 9, 9}));
  // A signature longer than the file does not match.
  EXPECT_EQ(registry.detect(std::vector<std::uint8_t>{0, 0, 0}), Detected(std::monostate{}));
}

TEST(BuiltinDetection, SignaturesInTableOrder) {
  struct Case {
    std::string head;
    std::optional<BuiltinFormat> format;
  };
  // Heads with zero bytes need an explicit length, or the string would end at the first zero. The
  // last two cases are near misses that must match nothing.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n", BuiltinFormat::png}, {"\xFF\xD8\xFF\xE0", BuiltinFormat::jpeg},
      {"GIF87a", BuiltinFormat::gif},             {std::string("RIFF\x10\0\0\0WEBP", 12), BuiltinFormat::webp},
      {std::string("II\x2A\0", 4), BuiltinFormat::tiff}, {"P6 ", BuiltinFormat::pnm},
      {"P8", std::nullopt},                       {"GIF8", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.head.begin(), c.head.end());
    EXPECT_EQ(detect_builtin(bytes), c.format) << c.head;
  }
}

}  // namespace
}  // namespace avno::image
