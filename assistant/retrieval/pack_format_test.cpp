/*
 * Pins the limits of the path-safe name check and the values of the index contract, then checks
 * that a catalogue entry turns into an asset whose four files carry the expected names, URLs and
 * sizes.
 */
#include "assistant/retrieval/pack_format.h"

#include <gtest/gtest.h>

namespace avno::retrieval {
namespace {

TEST(PackFormat, PathSafeNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Lengths 255 and 256 sit on either side of the limit. The bytes C2 85 are valid UTF-8 for the
  // control character U+0085, so that name gets past the encoding check. Its literal is split
  // because the "b" would otherwise be read as another hex digit.
  const Case cases[] = {
      {"simplewiki-2026-01-01", true}, {"Simple English", true},     {std::string(255, 'a'), true},
      {"Z\xC3\xBCrich", true},         {std::string(256, 'a'), false}, {"", false},
      {".", false},                    {"..", false},                 {"a:b", false},
      {"a/b", false},                  {"a\\b", false},               {"a\tb", false},
      {"a\xC2\x85" "b", false},        {"a\x7F", false},              {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_path_component(c.name), c.safe) << c.name;
}

TEST(PackFormat, ContractAndAsset) {
  const IndexContract c = index_contract_v1();
  EXPECT_EQ(c.model, "ggml-org/embeddinggemma-300M-GGUF:embeddinggemma-300M-Q8_0.gguf");
  EXPECT_EQ(c.dim, 512u);
  EXPECT_EQ(c.source_dim, 768u);
  EXPECT_EQ(c.meta_rows_per_block, 128u);
  config::KnowledgePackEntry entry = config::knowledge_pack_catalog().front();
  auto asset = knowledge_pack_asset(entry);
  ASSERT_TRUE(asset) << asset.error().text();
  EXPECT_EQ(asset->key, (assets::AssetKey{"knowledge", entry.stable_id, entry.revision}));
  ASSERT_EQ(asset->files()->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*asset->files())[i].name, config::kKnowledgePackFiles[i]);
    EXPECT_EQ((*asset->files())[i].url, entry.base_url + std::string(config::kKnowledgePackFiles[i]));
    EXPECT_EQ((*asset->files())[i].size, entry.file_sizes[i]);
  }
}

}  // namespace
}  // namespace avno::retrieval
