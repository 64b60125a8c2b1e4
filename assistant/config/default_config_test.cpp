/*
 * Checks the assembled configuration against literal values and against the catalogue functions it
 * draws from. The prompt and asset tests pin exact lengths, sizes and digests, so an intended
 * change to any of these needs a matching edit here. The last test gathers download addresses from
 * the configuration, the transcription files and the preset catalogue, and compares each with the
 * host in use.
 */
#include "assistant/config/default_config.h"

#include <gtest/gtest.h>

#include "assistant/config/download_settings.h"

namespace avno::config {
namespace {

size_t count_of(std::string_view text, std::string_view part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DefaultConfig, Prompts) {
  const auto config = default_config();
  // Lengths are in bytes and catch any accidental edit to the prompt, even one that leaves its
  // opening words alone.
  EXPECT_EQ(config.system_prompt.size(), 358u);
  EXPECT_EQ(count_of(config.system_prompt, "$date"), 1u);
  EXPECT_TRUE(config.system_prompt.starts_with(
      "You are Avno, an AI assistant built by Orvi. Current date: $date\n\nBe short"));
  EXPECT_EQ(config.system_prompt, config.default_system_prompt);
  EXPECT_EQ(config.date_placeholder, "$date");
  EXPECT_EQ(config.title_prompt.size(), 234u);
  EXPECT_TRUE(config.title_prompt.ends_with("the title."));
}

TEST(DefaultConfig, PresetsAndAssets) {
  const auto config = default_config();
  // ASSERT stops the test here if the count is wrong, so index 1 below is in range.
  ASSERT_EQ(config.large_memory_other_models.size(), 4u);
  EXPECT_EQ(config.default_model.id, "lfm-vl-1.6b");
  // The standard default reappears as the second of the large-memory alternatives, and the whole
  // preset must match, not just its id.
  EXPECT_EQ(config.default_model, config.large_memory_other_models[1]);
  EXPECT_EQ(config.large_memory_default_model.id, "gemma-4-e4b-q4km");

  // The lists match what the desktop policy shows on either side of 16 GiB.
  auto shown = [](const ModelPreset& first, const std::vector<ModelPreset>& rest) {
    // Puts the default first and the alternatives after it, so the comparisons below check order
    // as well as content.
    std::vector<ModelPreset> all{first};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // With no memory figure given, the policy is expected to show the same list as below the
  // threshold.
  EXPECT_EQ(shown(config.default_model, config.other_models),
            model_policy(PlatformKind::desktop, std::nullopt).visible_models);
  // 1 << 34 is 17179869184 bytes, exactly 16 GiB, so this tests the boundary itself. The 64-bit
  // type is needed because the shift would not fit in a 32-bit integer.
  EXPECT_EQ(shown(config.large_memory_default_model, config.large_memory_other_models),
            model_policy(PlatformKind::desktop, uint64_t{1} << 34).visible_models);

  for (const auto* asset : {&config.transcription_model, &config.voice_activity_model}) {
    EXPECT_FALSE(asset->mmproj_url) << asset->id;
    EXPECT_FALSE(asset->mmproj_sha256) << asset->id;
    EXPECT_FALSE(asset->mmproj_size) << asset->id;
  }
  EXPECT_TRUE(config.transcription_model.url.ends_with("/resolve/8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce/"));
  EXPECT_EQ(config.transcription_model.size, 670619706u);
  const auto files = transcription_model_files();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[3].name, "vocab.txt");
  // Ties the file list to the folder address: both must come from the same host and revision.
  EXPECT_EQ(files[3].url, config.transcription_model.url + "vocab.txt");
  EXPECT_EQ(files[2].size, 139764u);
  EXPECT_TRUE(config.voice_activity_model.url.ends_with("/resolve/fba88cd2e921609e7675c3aaf51e0b9b295da4bc/silero_vad.onnx"));
  EXPECT_EQ(config.voice_activity_model.sha256, "a35ebf52fd3ce5f1469b2a36158dba761bc47b973ea3382b3186ca15b1f5af28");
  EXPECT_EQ(config.voice_activity_model.size, 1807522u);
  EXPECT_EQ(config.embedding_model, embedding_model_entry());
  EXPECT_EQ(config.embedding_model.source_dim, 768u);
  EXPECT_EQ(config.knowledge_packs, knowledge_pack_catalog());
}

// A mirror or a test host set as the model host serves every download: no address of the
// catalogue names another host.
TEST(DefaultConfig, EveryDownloadIsAnAddressOnTheModelHost) {
  const auto config = default_config();
  // The added "/" makes the prefix end where the host ends; without it, a longer host name
  // beginning with the same text would also match.
  const std::string host = std::string(settings::model_host_base_url()) + "/";
  std::vector<std::string> addresses = {config.transcription_model.url, config.voice_activity_model.url,
                                        config.embedding_model.url};
  for (const auto& file : transcription_model_files()) addresses.push_back(file.url);
  for (const auto& preset : model_presets()) {
    addresses.push_back(preset.url);
    // A preset without a projector has no second address, so the optional is tested before it is
    // read.
    if (preset.mmproj_url) addresses.push_back(*preset.mmproj_url);
  }
  for (const auto& pack : config.knowledge_packs) addresses.push_back(pack.base_url);
  for (const auto& address : addresses) EXPECT_TRUE(address.starts_with(host)) << address;
}

}  // namespace
}  // namespace avno::config
