/*
 * Pins down which keys, file names and digests the asset validators accept, and the exact error
 * text of most refusals. The checks build on each other: components are tested alone, then within
 * keys, then keys and digests within whole assets.
 */
#include "libs/assets/asset.h"

#include <gtest/gtest.h>

namespace avno::assets {
namespace {

const std::string kSha(64, 'a');

TEST(CheckPathComponent, RefusesUnsafeNames) {
  // Covers the empty name, the dot names, a trailing dot or space, separators, reserved
  // punctuation and control characters.
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a.", "a ", "a:b", "a/b", "a\\b", "a*", "a?", "a\"", "a<", "a>", "a|",
                          std::string("a\x01", 2), "a\x7f"}) {
    SCOPED_TRACE(bad);
    auto r = check_path_component(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid download target: '" + bad + "' is not a safe path component");
  }
  // Device names such as CON, non-ASCII UTF-8, a leading dot and an inner space are all allowed.
  for (std::string good : std::vector<std::string>{"CON", "\xC3\xA9t\xC3\xA9", "model.gguf", ".hidden", "a b"}) {
    EXPECT_TRUE(check_path_component(good)) << good;
  }
}

TEST(ValidateAssetKey, ChecksEmptinessComponentsAndTheReservedName) {
  EXPECT_EQ(validate_asset_key({}).error().text(), "invalid download target: asset key has no components");
  EXPECT_EQ(validate_asset_key({".staging", "a"}).error().text(), "invalid download target: '.staging' is reserved");
  EXPECT_EQ(validate_asset_key({"models", "a:b"}).error().text(),
            "invalid download target: 'a:b' is not a safe path component");
  // The name is reserved only as the first component, where it would meet the store's staging
  // tree.
  EXPECT_TRUE(validate_asset_key({"models", ".staging"}));
}

TEST(CheckSha256Text, AcceptsOnly64HexDigits) {
  EXPECT_TRUE(check_sha256_text(std::string(64, 'F')));
  // 22 mixed-case digits plus 42 zeros make 64.
  EXPECT_TRUE(check_sha256_text("0123456789abcdefABCDEF" + std::string(42, '0')));
  // One too short, one too long, then two of the right length with a character that is not a hex
  // digit.
  for (std::string bad : std::vector<std::string>{std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                          " " + std::string(63, 'a')}) {
    auto r = check_sha256_text(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid download target: '" + bad + "' is not a SHA-256 digest");
  }
}

TEST(ValidateAsset, FilesInOrderWithUniqueNames) {
  EXPECT_EQ(validate_asset({"models", "x"}, {}).error().text(), "invalid download target: asset has no files");
  auto dup = validate_asset({"m"}, {{"a", "u", kSha, 1}, {"a", "v", kSha, 2}});
  EXPECT_EQ(dup.error().text(), "invalid download target: asset has a duplicate file name a");
  auto bad_sha = validate_asset({"m"}, {{"a", "u", "zz", 1}});
  EXPECT_EQ(bad_sha.error().text(), "invalid download target: 'zz' is not a SHA-256 digest");
  // Names differing only in case are distinct, and the given order is kept, not sorted.
  auto ok = validate_asset({"m"}, {{"b", "u", kSha, 1}, {"B", "v", kSha, 2}});
  ASSERT_TRUE(ok);
  ASSERT_NE(ok->files(), nullptr);
  EXPECT_EQ(ok->files()->at(0).name, "b");
  EXPECT_EQ(ok->files()->at(1).name, "B");
}

TEST(ValidateArchiveAsset, ChecksKeyThenDigest) {
  // Key and digest are both bad here; the error names the key, so it is checked first.
  EXPECT_EQ(validate_archive_asset({".staging"}, "u", "x", 1).error().text(),
            "invalid download target: '.staging' is reserved");
  EXPECT_FALSE(validate_archive_asset({"speech"}, "u", "x", 1));
  auto ok = validate_archive_asset({"speech", "p"}, "u", kSha, 9);
  ASSERT_TRUE(ok);
  ASSERT_NE(ok->archive(), nullptr);
  EXPECT_EQ(ok->archive()->size, 9u);
}

}  // namespace
}  // namespace avno::assets
