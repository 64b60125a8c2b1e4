/*
 * Tests the knowledge pack catalogue in two ways: by looking up single ids, then by walking the
 * full list to see that the fields of each entry agree with one another and with a few pinned
 * values.
 */
#include "assistant/config/knowledge_packs.h"

#include <gtest/gtest.h>

namespace avno::config {
namespace {

TEST(KnowledgePacks, LookupIsExact) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> label;
  };
  const Case cases[] = {
      {"simplewiki", "Simple English Wikipedia"},
      {"wikibooks", "Wikibooks"},
      {"fullwiki", "English Wikipedia"},
      {"Simplewiki", std::nullopt},
      {" simplewiki", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto entry = knowledge_pack_by_id(c.id);
    // Stopping on a mismatch matters for the lines below: past this point, a found entry implies
    // that the case has a label to dereference.
    ASSERT_EQ(entry.has_value(), c.label.has_value()) << c.id;
    if (entry) {
      EXPECT_EQ(entry->label, *c.label);
    }
  }
}

TEST(KnowledgePacks, EntriesAreConsistent) {
  const auto packs = knowledge_pack_catalog();
  ASSERT_EQ(packs.size(), 3u);
  // Matched to the packs by index, so catalogue order is part of what is tested. The size check
  // above keeps the fixed indexes further down in range.
  const uint64_t expected_sizes[] = {169463059, 202635639, 364090546};
  for (size_t i = 0; i < packs.size(); ++i) {
    const auto& p = packs[i];
    uint64_t sum = 0;
    for (auto s : p.file_sizes) sum += s;
    EXPECT_EQ(p.download_size_bytes, sum) << p.stable_id;
    EXPECT_EQ(p.download_size_bytes, expected_sizes[i]) << p.stable_id;
    // The trailing slash is needed because a file's address is formed by plain appending.
    EXPECT_TRUE(p.base_url.ends_with("/" + p.stable_id + "/data/")) << p.base_url;
    EXPECT_NE(p.base_url.find("/datasets/orvi-ai/avno-knowledge-packs/resolve/"),
              std::string::npos);
    EXPECT_NE(p.public_pack_url.find("/datasets/orvi-ai/avno-knowledge-packs/tree/"),
              std::string::npos);
    EXPECT_TRUE(p.url_template.starts_with("https://")) << p.url_template;
    EXPECT_TRUE(p.url_template.ends_with("/wiki/{title}")) << p.url_template;
    EXPECT_EQ(p.license_label, "CC BY-SA 4.0");
    EXPECT_TRUE(p.license_url.ends_with("/licenses/by-sa/4.0/"));
    EXPECT_EQ(p.modification_notice, "Adapted by Orvi");
  }
  EXPECT_EQ(packs[1].max_chars, 1400u);
  EXPECT_FLOAT_EQ(packs[1].min_score, 0.58f);
  EXPECT_EQ(packs[2].revision, "enwiki-2026-10-01");
  EXPECT_EQ(knowledge_pack_catalog(), packs) << "every call builds an equal list";
}

}  // namespace
}  // namespace avno::config
