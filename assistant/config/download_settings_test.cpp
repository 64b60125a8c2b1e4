#include "assistant/config/download_settings.h"

#include <gtest/gtest.h>

namespace avno::config::settings {
namespace {

TEST(DownloadSettings, HostOverrideKeepsHttpsOffLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://mirror.example", true},    {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
      {"http://[::1]:9", true},            {"http://mirror.example", false}, {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil:1", false},  {"https://mirror.example/", false}, {"ftp://127.0.0.1", false},
      {"", false},                         {"https://", false},              {"https://a b", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(acceptable_model_host(url), ok) << url;
}

}  // namespace
}  // namespace avno::config::settings
