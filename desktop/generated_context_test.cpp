// The generated context: the main window's settings, the icon, the updater's placeholders, and
// the asset table the build generated from the test export (every file, each stream checked,
// the script hashes).
#include "desktop/generated_context.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "libs/build_paths/build_paths.h"
#include "libs/core/base64.h"

namespace avno::desktop {
namespace {

TEST(GeneratedContextTest, MainWindowIconAndUpdater) {
  // Static storage keeps the table alive until the program ends; the config holds only its
  // address, as the pointer comparison further down shows.
  static const auto assets = embedded_asset_table();
  const auto context = build_generated_context(assets);
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Avno");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1200, 800, 960, 640));
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(context.config.version, "0.1.23");
  EXPECT_EQ(context.config.identifier, "io.orvi.avno");
  const auto icon = app_icon_png();
  // An assertion rather than an expectation, because the comparison below reads eight bytes from
  // the start of the icon whatever its length.
  ASSERT_GT(icon.size(), 8u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, icon.begin()));
  EXPECT_EQ(context.config.updater.current_version, "0.1.23");
  EXPECT_TRUE(context.config.updater.endpoint.starts_with("https://"));
  EXPECT_EQ(context.config.assets, &assets);
  ASSERT_TRUE(context.config.access);
  EXPECT_TRUE(context.config.access->resolve("plugin:fs|exists", "main", true).has_value());
  EXPECT_EQ(context.config.access->allowed().size(), 18u);
}

TEST(EmbeddedAssetsTest, TheExportIsCarriedWhole) {
  const auto table = embedded_asset_table();
  const std::filesystem::path root =
      ::avno::build_paths::source_dir() / "desktop/testing/fixture_export";
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // The recursive walk also yields directories, which have no bytes to compare and must not
    // enter the count.
    if (!e.is_regular_file()) continue;
    ++files;
    // Table keys are rooted at the export and use forward slashes: static/app.js under the root is
    // looked up as "/static/app.js".
    const std::string path = "/" + std::filesystem::relative(e.path(), root).generic_string();
    std::ifstream in(e.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto got = table.get(path);
    ASSERT_TRUE(got.bytes) << path;
    EXPECT_EQ(*got.bytes, bytes) << path;
  }
  // The loop has shown that each file on disk is in the table; equal counts then rule out entries
  // with no file behind them.
  EXPECT_EQ(table.entries().size(), files);
  // One hash per script, as a content-security policy names it.
  std::ifstream in(root / "static/app.js", std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(in), {}};
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The digest covers the file's exact bytes, hence the binary read above; one changed line ending
  // would give another hash.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  const auto hashes = table.script_hashes("/index.html");
  EXPECT_EQ(hashes.size(), 3u);  // app.js, frame.js and microphone.js
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  // The single quotes belong to the policy's source expression, so they are part of the string
  // searched for. The 32 digest bytes become 44 base64 characters.
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), "'sha256-" + core::base64_encode({digest, sizeof digest}) + "'"),
            hashes.end());
}

}  // namespace
}  // namespace avno::desktop
