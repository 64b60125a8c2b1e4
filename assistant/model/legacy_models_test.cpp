#include "assistant/model/legacy_models.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "assistant/config/download_settings.h"
#include "libs/assets/testing/test_http_server.h"

namespace avno::model {
namespace {

namespace fs = std::filesystem;
using assets::testing::sha256_hex;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LegacyNames, LastSegmentOrFallback) {
  const std::tuple<const char*, const char*> cases[] = {
      {"https://h/o/r/resolve/main/Model-Q4.gguf?download=true", "Model-Q4.gguf"},
      {"https://h/x/mmproj-F16.gguf#frag?x", "mmproj-F16.gguf"},
      {"plain.gguf", "plain.gguf"},
      {"https://h/dir/", "model.gguf"},
      {"https://h/dir/  ?q", "model.gguf"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(legacy_file_name(url, "model.gguf"), name) << url;
}

class LegacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno-legacy-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = assets::shared_asset_store(dir_ / "assets");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A preset whose files sit at https://h/<id>/..., with the digests of the given contents.
  static config::ModelPreset preset(const std::string& id, const std::string& model, std::optional<std::string> mmproj,
                                    const std::string& mmproj_name = "mmproj-F16.gguf") {
    config::ModelPreset p{.id = id, .title = id, .url = "https://h/" + id + "/" + id + ".gguf?download=true",
                          .sha256 = sha256_hex(model), .size = model.size()};
    if (mmproj) {
      p.mmproj_url = "https://h/" + id + "/" + mmproj_name;
      p.mmproj_sha256 = sha256_hex(*mmproj);
      p.mmproj_size = mmproj->size();
    }
    return p;
  }

  void adopt(const std::vector<config::ModelPreset>& presets) {
    std::vector<MigrationEntry> entries;
    for (const auto& p : presets) entries.push_back(*preset_migration_entry(p));
    adopt_legacy_folder(store_, entries, legacy(), legacy());
  }

  fs::path legacy() const { return dir_ / "models"; }
  fs::path installed(const std::string& id, const std::string& file) const { return dir_ / "assets/models" / id / file; }

  fs::path dir_;
  assets::AssetStore store_;
};

TEST_F(LegacyTest, FileChecks) {
  write_file(dir_ / "short", "GGU");
  write_file(dir_ / "good", "GGUFrest");
  write_file(dir_ / "other", "GGML....");
  EXPECT_FALSE(has_gguf_magic(dir_ / "short"));
  EXPECT_TRUE(has_gguf_magic(dir_ / "good"));
  EXPECT_FALSE(has_gguf_magic(dir_ / "other"));
  EXPECT_FALSE(has_gguf_magic(dir_ / "missing"));

  const std::pair<const char*, std::optional<std::string>> sidecars[] = {
      {R"({"url":"https://h/a.gguf","size":3})", "https://h/a.gguf"},
      {"{not json", std::nullopt},
      {R"(["https://h/a.gguf"])", std::nullopt},
      {R"({"url":42})", std::nullopt},
  };
  for (const auto& [text, url] : sidecars) {
    write_file(dir_ / "good.metadata.json", text);
    EXPECT_EQ(read_legacy_metadata_url(dir_ / "good"), url) << text;
  }
  EXPECT_FALSE(read_legacy_metadata_url(dir_ / "short"));
}

TEST_F(LegacyTest, AdoptsAFileOnlyOneAddressNames) {
  const auto p = preset("alpha", "GGUF-alpha", "GGUF-alpha-proj");
  write_file(legacy() / "alpha.gguf", "GGUF-alpha");
  write_file(installed("alpha", "mmproj.gguf"), "already here");
  adopt({p});
  EXPECT_EQ(read_file(installed("alpha", "model.gguf")), "GGUF-alpha");
  EXPECT_EQ(read_file(installed("alpha", "mmproj.gguf")), "already here");  // never replaced
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(LegacyTest, APresetMissingAFileMovesNothing) {
  const auto p = preset("alpha", "GGUF-alpha", "GGUF-alpha-proj");
  write_file(legacy() / "alpha.gguf", "GGUF-alpha");
  adopt({p});
  EXPECT_FALSE(fs::exists(installed("alpha", "model.gguf")));
  EXPECT_FALSE(fs::exists(legacy()));  // no move failed, so the folder still goes
}

TEST_F(LegacyTest, ASharedNameGoesToThePresetWhoseDigestMatches) {
  const auto a = preset("alpha", "GGUF-a", "GGUF-a-proj");
  const auto b = preset("beta", "GGUF-b", "GGUF-b-proj");
  write_file(installed("alpha", "model.gguf"), "x");
  write_file(installed("beta", "model.gguf"), "x");
  write_file(legacy() / "mmproj-F16.gguf", "GGUF-b-proj");
  adopt({a, b});
  EXPECT_FALSE(fs::exists(installed("alpha", "mmproj.gguf")));
  EXPECT_EQ(read_file(installed("beta", "mmproj.gguf")), "GGUF-b-proj");
}

TEST_F(LegacyTest, ADifferentSidecarAddressNeedsTheDigest) {
  auto p = preset("alpha", "GGUF-alpha", std::nullopt);
  std::string upper = p.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  p.sha256 = upper;  // digests compare without regard to letter case
  write_file(legacy() / "alpha.gguf", "GGUF-alpha");
  write_file(legacy() / "alpha.gguf.metadata.json", R"({"url":"https://mirror/alpha.gguf"})");
  adopt({p});
  EXPECT_EQ(read_file(installed("alpha", "model.gguf")), "GGUF-alpha");

  auto wrong = preset("beta", "GGUF-beta", std::nullopt);
  write_file(legacy() / "beta.gguf", "GGUF-other");
  write_file(legacy() / "beta.gguf.metadata.json", R"({"url":"https://mirror/beta.gguf"})");
  adopt({wrong});
  EXPECT_FALSE(fs::exists(installed("beta", "model.gguf")));
}

TEST_F(LegacyTest, ACutOffFileOrABusyAssetIsNotAdopted) {
  const auto p = preset("alpha", "GGUF-alpha", std::nullopt);
  write_file(legacy() / "alpha.gguf", "GGUF-al");  // the right magic and name, too short
  adopt({p});
  EXPECT_FALSE(fs::exists(installed("alpha", "model.gguf")));

  write_file(legacy() / "alpha.gguf", "GGUF-alpha");
  auto lock = assets::asset_key_lock(store_, *model_asset_from_preset(p));
  ASSERT_TRUE(lock && (*lock)->try_acquire());  // a download of the same asset is running
  adopt({p});
  EXPECT_FALSE(fs::exists(installed("alpha", "model.gguf")));
  EXPECT_TRUE(fs::exists(legacy() / "alpha.gguf"));  // kept for the next pass
  (*lock)->release();
  adopt({p});
  EXPECT_EQ(read_file(installed("alpha", "model.gguf")), "GGUF-alpha");
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(LegacyTest, MigrateMapsAddressesWithoutALegacyFolder) {
  const auto catalogue = config::model_presets();
  const config::ModelPreset& with_proj = catalogue.at(1);  // "lfm-vl-1.6b"
  const config::ModelPreset& no_proj = catalogue.at(0);    // "lfm-350m"
  const std::string host(config::settings::model_host_base_url());
  using Opt = std::optional<std::string>;
  const std::tuple<Opt, Opt, Opt> cases[] = {
      {with_proj.url, with_proj.mmproj_url, with_proj.id},
      {with_proj.url, std::nullopt, std::nullopt},
      {no_proj.url, "   ", no_proj.id},
      {no_proj.url, std::nullopt, no_proj.id},
      {host + "/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf?download=true",
       " " + host + "/unsloth/Qwen3.5-4B-GGUF/resolve/main/mmproj-F16.gguf", "qwen-4b-q4km"},
      {host + "/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf?download=true", std::nullopt,
       std::nullopt},
      {std::nullopt, with_proj.mmproj_url, std::nullopt},
  };
  for (const auto& [model, mmproj, id] : cases) {
    EXPECT_EQ(migrate_models(dir_ / "assets", {legacy(), model, mmproj}), id) << model.value_or("-");
  }
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_FALSE(fs::exists(dir_ / "assets" / "models"));
}

}  // namespace
}  // namespace avno::model
