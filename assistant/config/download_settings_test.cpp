/*
 * Exercises the host rule and the two pin parsers directly with literal strings, so no environment
 * variable has to be set. Each parser is first given a good two-item value whose parts are checked
 * one by one, then a table of values it must refuse. In both tables the last entry pairs a good
 * item with a bad one, which shows that a single bad item discards the good one too.
 */
#include "assistant/config/download_settings.h"

#include <gtest/gtest.h>

namespace avno::config::settings {
namespace {

TEST(DownloadSettings, HostOverrideKeepsHttpsOffLoopback) {
  // The refused names that merely begin with a loopback name or address show that the host part is
  // compared as a whole, not by prefix.
  const std::pair<const char*, bool> cases[] = {
      {"https://mirror.example", true},    {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
      {"http://[::1]:9", true},            {"http://mirror.example", false}, {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil:1", false},  {"https://mirror.example/", false}, {"ftp://127.0.0.1", false},
      {"", false},                         {"https://", false},              {"https://a b", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(acceptable_model_host(url), ok) << url;
}

TEST(DownloadSettings, PackPinsAreTakenWholeOrNotAtAll) {
  // Repeating one lowercase hexadecimal letter 64 times gives a well-formed digest, and two
  // different ones make swapped files visible.
  const std::string a(64, 'a'), b(64, 'b');
  // Sizes 1 to 4 differ, so a pin stored in the wrong position fails the sizes comparison below.
  const std::string files = "1:" + a + ",2:" + b + ",3:" + a + ",4:" + b;
  auto two = parse_knowledge_pack_pins("simplewiki=" + files + ";wikibooks=" + files);
  // Must hold before the optional is dereferenced; ASSERT leaves the test on failure, where EXPECT
  // would carry on.
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].first, "simplewiki");
  EXPECT_EQ((*two)[1].first, "wikibooks");
  EXPECT_EQ((*two)[1].second.sizes, (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ((*two)[1].second.sha256[1], b);
  // The single-item entries each break one rule of an otherwise valid value, so a failure points
  // at the rule concerned. The value is printed with it.
  const std::string refused[] = {
      "simplewiki=1:" + a + ",2:" + b + ",3:" + a,              // three files
      "simplewiki=" + files + ",5:" + a,                         // five files
      "=" + files,                                               // no stable id
      "simplewiki" + files,                                      // no "="
      "simplewiki=x:" + a + ",2:" + b + ",3:" + a + ",4:" + b,   // size not a number
      "simplewiki=:" + a + ",2:" + b + ",3:" + a + ",4:" + b,    // size missing
      "simplewiki=1:" + std::string(64, 'A') + ",2:" + b + ",3:" + a + ",4:" + b,  // upper case
      "simplewiki=1:" + a.substr(1) + ",2:" + b + ",3:" + a + ",4:" + b,           // 63 digits
      "simplewiki=" + files + ";wikibooks=1:" + a,               // one good pack, one bad
  };
  for (const auto& value : refused) EXPECT_FALSE(parse_knowledge_pack_pins(value)) << value;
}

TEST(DownloadSettings, PresetPinsAreTakenWholeOrNotAtAll) {
  const std::string a(64, 'a'), b(64, 'b');
  // The first item has only a model file and the second adds a projector, covering both accepted
  // shapes in one value.
  auto two = parse_model_preset_pins("lfm-350m=7:" + a + ";qwen-0.8b=12:" + a + ",4:" + b);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].first, "lfm-350m");
  EXPECT_EQ((*two)[0].second.model, (FilePin{7, a}));
  EXPECT_FALSE((*two)[0].second.mmproj);
  EXPECT_EQ((*two)[1].second.model, (FilePin{12, a}));
  EXPECT_EQ((*two)[1].second.mmproj, (FilePin{4, b}));
  // An empty value parses successfully into an empty list, so it is not treated as malformed.
  EXPECT_TRUE(parse_model_preset_pins(""));
  const std::string refused[] = {
      "qwen-0.8b=12:" + a + ",4:" + b + ",5:" + a,  // three files
      "qwen-0.8b=12:" + a + ",",                     // an empty projector pin
      "=12:" + a,                                     // no preset id
      "qwen-0.8b12:" + a,                             // no "="
      "qwen-0.8b=x:" + a,                             // size not a number
      "qwen-0.8b=:" + a,                              // size missing
      "qwen-0.8b=12:" + std::string(64, 'A'),         // upper case
      "qwen-0.8b=12:" + a.substr(1),                  // 63 digits
      "lfm-350m=7:" + a + ";qwen-0.8b=1",             // one good preset, one bad
  };
  for (const auto& value : refused) EXPECT_FALSE(parse_model_preset_pins(value)) << value;
}

}  // namespace
}  // namespace avno::config::settings
