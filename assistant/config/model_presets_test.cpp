/*
 * Exercises the model presets from three sides: the shape and content of the catalogue, the memory
 * limits of the device policy, and the resolving of id lists. The embedding model's entry is
 * covered as well. Several expectations are literal addresses, digests and sizes, so moving a pin
 * on purpose means updating them here too.
 */
#include "assistant/config/model_presets.h"

#include "assistant/config/embedding_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "libs/log/panic.h"

namespace avno::config {
namespace {

std::vector<std::string> ids_of(const std::vector<ModelPreset>& presets) {
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(p.id);
  return ids;
}

TEST(ModelPresets, CatalogueShapeAndAddresses) {
  const auto presets = model_presets();
  EXPECT_THAT(ids_of(presets),
              ::testing::ElementsAre("lfm-350m", "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8",
                                     "qwen-4b-q4km", "gemma-4-e4b-q4km", "gemma-4-e2b-q4km"));
  // host / organisation / repository / resolve / pinned commit / file
  const std::regex model_url(
      R"(https://huggingface\.co/[A-Za-z0-9-]+/[A-Za-z0-9.-]+-GGUF/resolve/[0-9a-f]{40}/[^/?]+\.gguf\?download=true)");
  // No query is allowed here, unlike in the model pattern: regex_match has to cover the full
  // address, and only the model file's address ends in ?download=true.
  const std::regex mmproj_url(
      R"(https://huggingface\.co/[A-Za-z0-9-]+/[A-Za-z0-9.-]+-GGUF/resolve/[0-9a-f]{40}/mmproj-[^/?]+\.gguf)");
  const std::regex digest("[0-9a-f]{64}");
  // Model and projector digests go into one set, so a digest repeated for two files shows up as a
  // failed insert.
  std::set<std::string> digests;
  for (const auto& p : presets) {
    EXPECT_TRUE(std::regex_match(p.url, model_url)) << p.url;
    EXPECT_TRUE(std::regex_match(p.sha256, digest)) << p.id;
    // A commit or digest made of nothing but zeros would match the patterns above, so both are
    // ruled out separately.
    EXPECT_EQ(p.url.find(std::string(40, '0')), std::string::npos) << p.url;
    EXPECT_NE(p.sha256, std::string(64, '0')) << p.id;
    EXPECT_TRUE(digests.insert(p.sha256).second) << p.id;
    // Together these two equalities say that the projector fields are all present or all absent.
    EXPECT_EQ(p.mmproj_url.has_value(), p.mmproj_sha256.has_value()) << p.id;
    EXPECT_EQ(p.mmproj_url.has_value(), p.mmproj_size.has_value()) << p.id;
    if (p.mmproj_url) {
      EXPECT_TRUE(std::regex_match(*p.mmproj_url, mmproj_url)) << *p.mmproj_url;
      EXPECT_TRUE(std::regex_match(*p.mmproj_sha256, digest)) << p.id;
      EXPECT_TRUE(digests.insert(*p.mmproj_sha256).second) << p.id;
      // The projector comes from the same commit as its model.
      EXPECT_EQ(p.mmproj_url->substr(0, p.mmproj_url->rfind('/')),
                p.url.substr(0, p.url.rfind('/')));
    }
  }
  // lfm-350m is the preset without a projector. The fixed indexes from here on rely on the order
  // checked at the top.
  EXPECT_FALSE(presets[0].mmproj_url);
  EXPECT_EQ(presets[0].url,
            "https://huggingface.co/LiquidAI/LFM2.5-350M-GGUF/resolve/"
            "657e078c94084481950a2d555a941481f715536b/LFM2.5-350M-Q4_0.gguf?download=true");
  EXPECT_EQ(presets[0].sha256, "85e32858daafad55b7bcd6b97a1343ee0661188e8036f9862d14d6b563142f50");
  EXPECT_EQ(*presets[1].mmproj_url,
            "https://huggingface.co/LiquidAI/LFM2.5-VL-1.6B-GGUF/resolve/"
            "36fc16bc95133424921bcc3da009e83b2f23ffb5/mmproj-LFM2.5-VL-1.6b-Q8_0.gguf");
  EXPECT_EQ(presets[6].url,
            "https://huggingface.co/unsloth/gemma-4-E2B-it-GGUF/resolve/"
            "0314792d7f1f7e229411f620751375812bb9faf2/gemma-4-E2B-it-Q4_K_M.gguf?download=true");
  EXPECT_EQ(presets[5].size, 4977171584u);
  // Comparing an optional with a plain number also fails when the optional is empty, so presence
  // is covered too.
  EXPECT_EQ(presets[5].mmproj_size, 990372672u);
  EXPECT_EQ(presets[1].title, "LFM 2.5 VL 1.6B (Q4_0)");
}

TEST(EmbeddingModel, PinnedAddressAndDigest) {
  const auto entry = embedding_model_entry();
  EXPECT_EQ(entry.url,
            "https://huggingface.co/ggml-org/embeddinggemma-300M-GGUF/resolve/"
            "0f741b5a6585bd53aeb15cd1372c56f2a0f65e12/embeddinggemma-300M-Q8_0.gguf");
  EXPECT_EQ(entry.sha256, "b5ce9d77a3fc4b3b39ccb5643c36777911cc4eb46a66962eadfa3f5f60490d63");
  EXPECT_EQ(entry.size, 333590944u);
}

TEST(ModelPolicy, DesktopThresholdIsInclusive) {
  struct Case {
    std::optional<uint64_t> memory;
    std::string default_id;
    size_t visible;
  };
  // 17179869184 is 16 GiB, the first size that counts as large. One byte less gets the four-entry
  // list, as does an unknown size.
  const Case cases[] = {
      {std::nullopt, "lfm-vl-1.6b", 4},
      {17179869184u, "gemma-4-e4b-q4km", 5},
      {17179869183u, "lfm-vl-1.6b", 4},
  };
  for (const auto& c : cases) {
    const auto policy = model_policy(PlatformKind::desktop, c.memory);
    EXPECT_EQ(policy.default_model.id, c.default_id);
    EXPECT_EQ(policy.visible_models.size(), c.visible);
    EXPECT_EQ(policy.visible_models.front(), policy.default_model);
    // The preferred list is the full catalogue, so it includes lfm-350m even though the next line
    // requires that preset to be absent from the visible ones.
    EXPECT_EQ(policy.allowed_preferred_models, model_presets());
    EXPECT_THAT(ids_of(policy.visible_models), ::testing::Not(::testing::Contains("lfm-350m")));
  }
  EXPECT_THAT(ids_of(model_policy(PlatformKind::desktop, std::nullopt).visible_models),
              ::testing::ElementsAre("lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "gemma-4-e2b-q4km"));
}

TEST(ModelPolicy, OtherPlatformsGetOnePreset) {
  struct Case {
    std::optional<uint64_t> memory;
    std::string id;
  };
  // The values sit on both sides of each limit: 8589934592 is 8 GiB and 4294967296 is 4 GiB, and
  // exactly at a limit the smaller model is still chosen. Zero and unknown both give lfm-350m.
  const Case cases[] = {
      {std::nullopt, "lfm-350m"}, {8589934592u, "lfm-vl-1.6b"}, {8589934593u, "gemma-4-e2b-q4km"},
      {4294967296u, "lfm-350m"},  {4294967297u, "lfm-vl-1.6b"}, {0u, "lfm-350m"},
  };
  for (const auto& c : cases) {
    // No enumerator has the value 1, but the enum's fixed int type makes the cast valid, and the
    // policy treats the result as a platform other than desktop.
    const auto policy = model_policy(static_cast<PlatformKind>(1), c.memory);
    EXPECT_EQ(policy.default_model.id, c.id);
    EXPECT_EQ(ids_of(policy.visible_models), std::vector<std::string>{c.id});
    EXPECT_EQ(ids_of(policy.allowed_preferred_models), std::vector<std::string>{c.id});
  }
}

TEST(ResolvePresetIds, KeepsOrderAndDuplicates) {
  const auto catalogue = model_presets();
  EXPECT_TRUE(resolve_preset_ids({}, catalogue).empty());
  const std::array<std::string_view, 3> ids = {"qwen-0.8b", "lfm-350m", "qwen-0.8b"};
  EXPECT_THAT(ids_of(resolve_preset_ids(ids, catalogue)),
              ::testing::ElementsAre("qwen-0.8b", "lfm-350m", "qwen-0.8b"));
  // The capital Q is the sole difference from a known id, which shows that matching is
  // case-sensitive and that a miss panics instead of being skipped.
  const std::array<std::string_view, 1> unknown = {"Qwen-0.8b"};
  auto outcome = avno::catch_panic([&] { return resolve_preset_ids(unknown, catalogue); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "preset id is in the catalog");
}

}  // namespace
}  // namespace avno::config
