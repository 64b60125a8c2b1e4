/*
 * Pins down which Content-Range texts are read or refused, the exact error for each kind of
 * mismatch, the order of sources for the total size, and the filter on validators. The tables give
 * one input per row, and SCOPED_TRACE or the expected text shows which row failed. No network is
 * needed, since responses are built in memory by head().
 */
#include "libs/assets/content_range.h"

#include <gtest/gtest.h>

namespace avno::assets {
namespace {

ResponseHead head(long status, std::vector<std::pair<std::string, std::string>> headers) {
  return ResponseHead{status, std::move(headers)};
}

TEST(ParseContentRange, ValidAndInvalidForms) {
  struct Case {
    std::string text;
    std::optional<ContentRange> expected;
  };
  const Case cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 0-99/*", ContentRange{0, 99, std::nullopt}},
      {"  bytes +5-+9/+10 \xE2\x80\x83", ContentRange{5, 9, 10}},
      {"bytes 7-7/8", ContentRange{7, 7, 8}},
      {"bytes */100", std::nullopt},
      {"Bytes 0-99/100", std::nullopt},
      {"bytes 0 - 99/100", std::nullopt},
      {"bytes 5-4/100", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"bytes -99/100", std::nullopt},
      {"bytes 0-99/abc", std::nullopt},
      {"bytes 0-99/**", std::nullopt},
      {"bytes 0-18446744073709551616/1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_content_range(c.text);
    // Has to be an ASSERT: the block below dereferences the expected range whenever a range was
    // parsed.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->first, c.expected->first);
      EXPECT_EQ(got->last, c.expected->last);
      EXPECT_EQ(got->total, c.expected->total);
    }
  }
}

TEST(CheckContentRange, NamesWhatDiffers) {
  struct Case {
    ResponseHead head;
    std::string error;  // empty: accepted
  };
  // Each row is checked against bytes 0-99 of a 400-byte file. The refused rows follow the order
  // of the checks in check_content_range: header, offsets, total, length.
  const Case cases[] = {
      {head(206, {{"content-range", "bytes 0-99/*"}}), ""},
      {head(206, {{"content-range", "bytes 0-99/400"}, {"content-length", "100"}}), ""},
      {head(206, {}), "range protocol violation: range response had no valid Content-Range"},
      {head(206, {{"content-range", "bytes 0-99/400\x01"}}),
       "range protocol violation: range response had no valid Content-Range"},
      {head(206, {{"content-range", "bytes 0-100/400"}}),
       "range protocol violation: range mismatch: expected 0-99, got 0-100"},
      {head(206, {{"content-range", "bytes 0-99/401"}}),
       "range protocol violation: range total mismatch: expected 400, got 401"},
      {head(206, {{"content-range", "bytes 0-99/400"}, {"content-length", "99"}}),
       "range protocol violation: range length mismatch: expected 100, got 99"},
  };
  for (const auto& c : cases) {
    auto r = check_content_range(c.head, 0, 99, 400);
    if (c.error.empty()) {
      EXPECT_TRUE(r);
    } else {
      // Stops before error() is read, which is only valid on a failed result.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(ResponseTotalSize, PrefersTheRangeTotalThenTheLength) {
  // The range total, 10, is taken as it stands; adding the offset to it would give 15.
  EXPECT_EQ(response_total_size(head(206, {{"content-range", "bytes 5-9/10"}, {"content-length", "5"}}), 5), 10u);
  // With an unknown total, the size is offset 5 plus length 5.
  EXPECT_EQ(response_total_size(head(206, {{"content-range", "bytes 5-9/*"}, {"content-length", "5"}}), 5), 10u);
  // A 200 carries the whole file, so the offset 5 is not added.
  EXPECT_EQ(response_total_size(head(200, {{"content-length", "7"}}), 5), 7u);
  EXPECT_EQ(response_total_size(head(206, {{"content-length", "7"}}), 0), 7u);
  EXPECT_EQ(response_total_size(head(200, {{"content-length", "0"}}), 0), std::nullopt);
  EXPECT_EQ(response_total_size(head(200, {}), 0), std::nullopt);
}

TEST(ResponseValidators, KeepOnlyVisibleAscii) {
  // A tab is allowed inside a value, while 0x7F lies just past the accepted range and drops only
  // its own header, leaving the ETag in place.
  auto v = response_validators(head(200, {{"etag", "\"a\tb\""}, {"last-modified", "bad\x7f"}}));
  EXPECT_EQ(v.etag, "\"a\tb\"");
  EXPECT_EQ(v.last_modified, std::nullopt);
  EXPECT_EQ(if_range_validator(v), "\"a\tb\"");
  EXPECT_EQ(if_range_validator(ResponseValidators{std::nullopt, "lm"}), "lm");
  EXPECT_EQ(if_range_validator(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace avno::assets
