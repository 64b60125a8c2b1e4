/*
 * Checks how presets and the built-in catalogue become assets, and where their files lie. The
 * preset tests start from one valid preset without a projector and change only the fields under
 * test. The last test reads the real configuration, so a changed model id, file name or revision
 * there must be matched here.
 */
#include "assistant/model/model_assets.h"

#include <gtest/gtest.h>

namespace avno::model {
namespace {

// A SHA-256 digest has 64 hex digits. The two values differ so that a mix-up of model and
// projector digests would show.
const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

config::ModelPreset preset() {
  return {.id = "p", .title = "P", .url = "https://h/m.gguf", .sha256 = kSha, .size = 10};
}

std::vector<std::string> names(const assets::Asset& a) {
  std::vector<std::string> out;
  for (const auto& f : *a.files()) out.push_back(f.name);
  return out;
}

TEST(ModelAssets, ProjectorPairing) {
  struct Case {
    std::optional<std::string> url, sha;
    std::optional<std::uint64_t> size;
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true},
      {"   ", std::nullopt, std::nullopt, true},  // only spaces counts as no projector
      {std::nullopt, std::nullopt, 0, false},    // a size of 0 is still a size
      {"https://h/p.gguf", "  ", 5, false},
      {"https://h/p.gguf", kOtherSha, std::nullopt, false},
      {std::nullopt, kOtherSha, std::nullopt, false},
      {" https://h/p.gguf ", " " + kOtherSha + "\t", 5, true},
  };
  // Each case starts from a new preset, so no projector field carries over from the case before.
  for (const Case& c : cases) {
    config::ModelPreset p = preset();
    p.mmproj_url = c.url;
    p.mmproj_sha256 = c.sha;
    p.mmproj_size = c.size;
    auto asset = model_asset_from_preset(p);
    // ASSERT ends the test on a mismatch, so error() below is not called on a result that holds an
    // asset.
    ASSERT_EQ(asset.has_value(), c.ok) << c.url.value_or("-");
    if (!c.ok) {
      EXPECT_EQ(asset.error().text(), "invalid preset p: mmproj URL, size, and checksum must be paired");
    }
  }
  config::ModelPreset p = preset();
  p.url = " https://h/m.gguf";  // the model file's fields are kept as stored
  p.mmproj_url = " https://h/p.gguf ";
  p.mmproj_sha256 = " " + kOtherSha;
  p.mmproj_size = 5;
  auto asset = model_asset_from_preset(p);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->key, (assets::AssetKey{"models", "p"}));
  ASSERT_EQ(names(*asset), (std::vector<std::string>{"model.gguf", "mmproj.gguf"}));
  EXPECT_EQ((*asset->files())[0].url, " https://h/m.gguf");
  EXPECT_EQ((*asset->files())[1].url, "https://h/p.gguf");
  EXPECT_EQ((*asset->files())[1].sha256, kOtherSha);
}

TEST(ModelAssets, TrimsUnicodeWhiteSpace) {
  // Both ends mix one-, two- and three-byte characters, so the trimming has to take several passes
  // with different lengths.
  EXPECT_EQ(trim_white_space("\xC2\xA0\t https://h/p \xE3\x80\x80\xE2\x80\xAF"), "https://h/p");
  EXPECT_EQ(trim_white_space("\xE2\x80\x80 "), "");
  // White space inside the text stays. The literal is split because "\xA0b" would read the b as a
  // further hex digit.
  EXPECT_EQ(trim_white_space("a\xC2\xA0" "b"), "a\xC2\xA0" "b");
}

TEST(ModelAssets, BadDigestBecomesAPresetError) {
  config::ModelPreset p = preset();
  // One digit short of 64, so the refusal comes from the asset checks and not from the projector
  // pairing. Only the start of the message is compared.
  p.sha256 = std::string(63, 'a');
  auto asset = model_asset_from_preset(p);
  ASSERT_FALSE(asset);
  EXPECT_TRUE(asset.error().text().starts_with("invalid preset p: invalid download target: ")) << asset.error().text();
}

TEST(ModelAssets, CatalogueAndBuiltIns) {
  EXPECT_EQ(llm_model_asset("no-such-model")->key, (assets::AssetKey{"models", "gemma-4-e4b-q4km"}));
  EXPECT_EQ(names(*llm_model_asset("lfm-350m")), (std::vector<std::string>{"model.gguf"}));
  EXPECT_EQ(names(*llm_model_asset("qwen-0.8b")), (std::vector<std::string>{"model.gguf", "mmproj.gguf"}));
  EXPECT_EQ(knowledge_embedding_asset().key, (assets::AssetKey{"models", "embeddinggemma-300m-q8-0"}));
  const assets::Asset speech = transcription_asset();
  EXPECT_EQ(speech.key, (assets::AssetKey{"models", "parakeet-v3-int8"}));
  EXPECT_EQ(names(speech), (std::vector<std::string>{"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                                     "nemo128.onnx", "vocab.txt"}));
  EXPECT_TRUE(speech.files()->front().url.ends_with(
      "/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce/encoder-model.int8.onnx"));
  EXPECT_EQ(names(voice_activity_asset()), (std::vector<std::string>{"model.onnx"}));

  // The expected paths are joined from this root, the asset key and the file name; the files need
  // not exist.
  const assets::AssetStore store{"/data/assets", nullptr};
  EXPECT_EQ(voice_activity_model_path(store), "/data/assets/models/silero-vad-v4/model.onnx");
  const assets::Asset chat = *llm_model_asset("lfm-350m");
  EXPECT_EQ(model_file_path(store, chat), "/data/assets/models/lfm-350m/model.gguf");
  EXPECT_FALSE(mmproj_file_path(store, chat));
  // The speech asset has files, but none named "model.gguf".
  EXPECT_FALSE(model_file_path(store, speech));
}

}  // namespace
}  // namespace avno::model
