/*
 * Checks the exact lines written to a temporary file when event names and window labels hold
 * characters that JSON must escape. The transport is never started, so its input goes unread.
 */
#include "shell/headless_transport.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

// Every line the transport wrote.
std::string written(std::FILE* out) {
  // The position after the last write serves as the length, so call this before anything else
  // moves it.
  std::string text(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  return text;
}

TEST(HeadlessTransportTest, NamesAndLabelsAreWrittenAsJsonStrings) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessTransport transport(stdin, out);
  transport.emit("llm-event", R"({"type":"done"})");
  transport.emit("a\"b\\c\n\x01", "null");
  // The byte 0xFF cannot occur in UTF-8; it comes out as U+FFFD, the bytes EF BF BD.
  transport.emit("bad\xff", "null");
  ASSERT_TRUE(transport.window_op("ma\"in", WindowOp::show).has_value());
  EXPECT_EQ(written(out),
            "{\"event\":\"llm-event\",\"payload\":{\"type\":\"done\"}}\n"
            "{\"event\":\"a\\\"b\\\\c\\n\\u0001\",\"payload\":null}\n"
            "{\"event\":\"bad\xEF\xBF\xBD\",\"payload\":null}\n"
            "{\"window\":\"ma\\\"in\",\"op\":\"show\"}\n");
  std::fclose(out);
}

}  // namespace
}  // namespace avno::shell
