/*
 * Runs downloads against a test server and checks which byte ranges were requested, what lies on
 * disk and what the progress events say. A test serves a body, may set a fault that edits replies,
 * calls run and then compares get_ranges with the expected Range headers. Recorded requests pile
 * up over several runs, so tests with a second run remember the count before it. The last test
 * leaves the server out and calls write_range_bytes directly.
 */
#include "libs/assets/ranged_download.h"

#include <fcntl.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "libs/assets/download_test_fixture.h"

namespace avno::assets {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Parallel requests arrive in no fixed order, so they are compared as sets. A set hides
// duplicates, which is why several tests check the number of requests as well.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST_F(DownloadTest, LargeFileArrivesInFourParallelParts) {
  std::string body = testing::make_content(64 * kMiB);
  DownloadTarget t = serve("/big.gguf", body);
  ASSERT_TRUE(run({t}));
  // 64 MiB make four parts of 16777216 bytes, so part k starts at k * 16777216 and ends one byte
  // before the next.
  EXPECT_EQ(read_all(t.path), body);
  EXPECT_EQ(as_set(get_ranges()), (std::set<std::string>{"bytes=0-16777215", "bytes=16777216-33554431",
                                                         "bytes=33554432-50331647", "bytes=50331648-67108863"}));
  for (const auto& r : server_.requests("GET")) EXPECT_EQ(r.if_range, "\"v1\"");
  // Four parts at once need four connections, as HTTP/1.1 carries one transfer at a time on each.
  EXPECT_GE(server_.max_connections(), 4u);
  EXPECT_FALSE(leftovers(t));
}

TEST_F(DownloadTest, OneMebibyteIsTheRangedThreshold) {
  Resource upper;
  // The unit is given in upper case to show that its letter case does not matter.
  upper.accept_ranges = "BYTES";
  DownloadTarget at = serve("/at", testing::make_content(kMiB), upper);
  DownloadTarget below = serve("/below", testing::make_content(kMiB - 1, 2));
  ASSERT_TRUE(run({at, below}));
  auto ranges = get_ranges();
  // Four parts of 262144 bytes for the first file and one request for the second. A GET without a
  // Range header is listed as an empty string.
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(as_set({ranges.begin(), ranges.begin() + 4}),
            (std::set<std::string>{"bytes=0-262143", "bytes=262144-524287", "bytes=524288-786431",
                                   "bytes=786432-1048575"}));
  EXPECT_EQ(ranges[4], "") << "one byte less: a single stream";
}

TEST_F(DownloadTest, ACutPartIsRetriedAloneFromWhereItWasCut) {
  std::string body = testing::make_content(4 * kMiB);
  DownloadTarget t = serve("/f", body);
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    static int cuts = 0;
    // The counter rises only for the part ending at 2097151, since the range test comes first. Its
    // first two attempts are cut after 1000 bytes and the third, the last one allowed, goes
    // through.
    if (r.range && r.range->ends_with("-2097151") && cuts++ < 2) plan.cut_after = 1000;
  });
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  auto ranges = get_ranges();
  // The starts move on by the 1000 bytes that came each time: 1048576, 1049576, 1050576. With the
  // other three parts that makes six requests.
  for (const char* attempt : {"bytes=1048576-2097151", "bytes=1049576-2097151", "bytes=1050576-2097151"}) {
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), attempt), 1) << attempt;
  }
  EXPECT_EQ(ranges.size(), 6u);
  ASSERT_FALSE(events_.empty());
  const RecordedEvent& done = events_.back();
  EXPECT_EQ(done.event.kind, ProgressKind::Complete);
  EXPECT_EQ(done.files[0].retries, 2u);
  EXPECT_EQ(done.files[0].transferred, 4 * kMiB) << "no byte is fetched twice";
}

TEST_F(DownloadTest, AnInterruptedRangedDownloadResumesOnlyTheMissingParts) {
  std::string body = testing::make_content(64 * kMiB);
  DownloadTarget t = serve("/big.gguf", body);
  // Parts 1 and 3 stall halfway while parts 0 and 2 complete; then the run is cancelled.
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    // 8 MiB is half of a 16 MiB part.
    if (r.range == "bytes=16777216-33554431" || r.range == "bytes=50331648-67108863") plan.stall_after = 8 * kMiB;
  });
  CancelToken cancel;
  // The run blocks until the cancel, so it needs a thread of its own. `t` and `cancel` are
  // captured by reference and are used until first.get() returns.
  auto first = std::async(std::launch::async, [&] { return run({t}, cancel); });
  // Parts 0 and 2 whole while parts 1 and 3 hang at their stall: the sidecar marks 0 and 2. The
  // sidecar is the only sign of a finished part that does not depend on when progress is
  // reported, so it is polled (bounded) rather than waited for through the events.
  bool parts_done = false;
  // At most 2000 waits of 10 ms, about 20 seconds. The sidecar may not exist yet, so a read
  // without a result just means another round.
  for (int i = 0; i < 2000 && !parts_done; ++i) {
    auto m = read_range_metadata(t.path);
    parts_done = m && m->ranges.size() == 4 && m->ranges[0].complete && m->ranges[2].complete;
    if (!parts_done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(parts_done);
  auto m = read_range_metadata(t.path);
  ASSERT_TRUE(m);
  EXPECT_TRUE(!m->ranges[1].complete && !m->ranges[3].complete);
  cancel.request_cancel();
  auto result = first.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Download cancelled");
  // Released only after the run has returned, so the held-back halves cannot arrive and change
  // what the parts kept.
  server_.release_stalls();
  EXPECT_TRUE(fs::exists(download_temp_path(t.path)));
  // What the two cut parts hold (as much of their first halves as had arrived) is noted too.
  m = read_range_metadata(t.path);
  ASSERT_TRUE(m);
  // How much had arrived at the cancel varies, so only the upper limit is fixed and the actual
  // counts feed the checks of the second run.
  const std::uint64_t kept1 = m->ranges[1].written, kept3 = m->ranges[3].written;
  EXPECT_LE(kept1, 8 * kMiB);
  EXPECT_LE(kept3, 8 * kMiB);

  server_.set_fault({});
  std::size_t before = server_.requests("GET").size();
  events_.clear();
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  auto ranges = get_ranges();
  std::vector<std::string> second(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end());
  // Each request starts at the part's start plus its kept bytes: with all 8 MiB kept, part 1 asks
  // for bytes=25165824-33554431.
  EXPECT_EQ(as_set(second), (std::set<std::string>{"bytes=" + std::to_string(16777216 + kept1) + "-33554431",
                                                   "bytes=" + std::to_string(50331648 + kept3) + "-67108863"}));
  EXPECT_EQ(second.size(), 2u);
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[0].event.kind, ProgressKind::Preparing);
  // The first event already counts the two whole parts, 2 * 16 MiB, and what the two cut parts
  // kept.
  EXPECT_EQ(events_[0].files[0].downloaded, 32 * kMiB + kept1 + kept3);
}

TEST_F(DownloadTest, ACancelledPartGoesOnFromTheBytesItKept) {
  std::string body = testing::make_content(4 * kMiB);
  // 4 MiB make parts of 1 MiB, so the first part ends at byte kMiB - 1, which is how the fault
  // below is told which one to cut.
  DownloadTarget t = serve("/f", body);
  // Part 0 is cut after 300000 bytes, and its next attempt hangs before any byte, until the cancel.
  server_.set_fault(testing::cut_first_part_then_hang("/f", kMiB - 1, 300000, std::nullopt));
  CancelToken cancel;
  auto first = std::async(std::launch::async, [&] { return run({t}, cancel); });
  // The cancel has to wait for the hanging second attempt; only then is it certain that the 300000
  // bytes of the first have been taken in.
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(20)));
  cancel.request_cancel();
  auto result = first.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DownloadErrorKind::Cancelled);
  server_.release_stalls();
  auto m = read_range_metadata(t.path);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->ranges.size(), 4u);
  EXPECT_FALSE(m->ranges[0].complete);
  // An exact number is possible here because the second attempt hangs before its first byte.
  EXPECT_EQ(m->ranges[0].written, 300000u);

  server_.set_fault({});
  const std::size_t before = server_.requests("GET").size();
  events_.clear();
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  std::set<std::string> expected;
  std::uint64_t kept = 0;
  // Whether the other three parts were done at the cancel is not fixed, so the expected requests
  // are derived from the sidecar. Part 0 gives bytes=300000-1048575.
  for (const auto& part : m->ranges) {
    kept += part_bytes_kept(part);
    if (!part.complete) expected.insert("bytes=" + std::to_string(part.start + part.written) + "-" + std::to_string(part.end));
  }
  const auto ranges = get_ranges();
  EXPECT_EQ(as_set({ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()}), expected);
  EXPECT_EQ(ranges.size() - before, expected.size());
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_[0].files[0].downloaded, kept);
}

TEST_F(DownloadTest, ServerIgnoringRangesFallsBackToOneStream) {
  std::string body = testing::make_content(2 * kMiB);
  DownloadTarget t = serve("/f", body);
  // Answers a ranged GET as a server without range support would, with status 200 and the whole
  // body. The later GET without a range is left alone and succeeds.
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "GET" && r.range) {
      plan.status = 200;
      plan.body_start = 0;
      plan.body_length = 2 * kMiB;
      plan.set_header("Content-Range", "");
    }
  });
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  auto ranges = get_ranges();
  // The number of ranged requests is not checked, since the first 200 stops the parts wherever
  // they are.
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 1) << "one whole-file stream after the parts";
  EXPECT_FALSE(leftovers(t));
}

TEST_F(DownloadTest, FallbackFailureNamesBothErrors) {
  DownloadTarget t = serve("/model.gguf", testing::make_content(2 * kMiB));
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method != "GET") return;
    // The parts fail with 200 and the single stream after them with 404, so the two errors can be
    // told apart in the message.
    if (r.range) return plan.ignore_range();
    plan.status = 404;
    plan.body_length = 0;
  });
  auto r = run({t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to download model.gguf: HTTP 404; range download fallback was used after: HTTP 200");
  EXPECT_EQ(asset_error_code(r.error()), "http");
}

// Each case spoils only the first part's answer. The fallback stream gets 503, so the run fails
// and its message shows the range error that led there.
TEST_F(DownloadTest, PartAnswersThatBreakTheRangeRulesAreNotRetried) {
  struct Case {
    std::function<void(ReplyPlan&)> fault;
    std::string ranged_error;
  };
  const Case cases[] = {
      {[](ReplyPlan& p) { p.set_header("Content-Range", "bytes 0-100/400"); },
       "range protocol violation: range mismatch: expected 0-262143, got 0-100"},
      {[](ReplyPlan& p) { p.set_header("Content-Length", "99"); p.body_length = 99; },
       "range protocol violation: range length mismatch: expected 262144, got 99"},
      {[](ReplyPlan& p) { p.extra_body = "x"; p.omit_content_length = true; },
       "range protocol violation: received more bytes than requested"},
      {[](ReplyPlan& p) { p.status = 416; p.body_length = 0; }, "HTTP 416"},
      {[](ReplyPlan& p) { p.status = 404; p.body_length = 0; }, "HTTP 404"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ranged_error);
    std::string path = "/case" + std::to_string(n++);
    DownloadTarget t = serve(path, testing::make_content(kMiB));
    server_.set_fault([&](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
      if (r.method != "GET") return;
      if (r.range == "bytes=0-262143") return c.fault(plan);
      if (!r.range) plan.status = 503, plan.body_length = 0;
    });
    std::size_t before = server_.requests("GET").size();
    auto result = run({t});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Failed to download " + t.label + ": HTTP 503; range download fallback was used after: " + c.ranged_error);
    auto ranges = get_ranges();
    // Exactly one request for the spoiled part shows that it was not retried; counting starts at
    // `before` because the cases share one server.
    EXPECT_EQ(std::count(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end(), "bytes=0-262143"), 1);
    EXPECT_FALSE(leftovers(t));
  }
}

TEST_F(DownloadTest, RetryableStatusOfAPartIsTriedThreeTimes) {
  std::string body = testing::make_content(kMiB);
  DownloadTarget t = serve("/f", body);
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    static int seen = 0;
    // Two 503 answers and a good one use all three attempts. No body came with the 503s, so the
    // same range is asked for each time and matches here again.
    if (r.range == "bytes=262144-524287" && seen++ < 2) plan.status = 503, plan.body_length = 0;
  });
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  EXPECT_EQ(events_.back().files[0].retries, 2u);
}

TEST_F(DownloadTest, FullDiskEndsARangedDownloadWithoutFallback) {
  // A 256 KiB file system for a 2 MiB file: a chunk write fails with ENOSPC. Without the right to
  // mount, the test runs again inside a user and mount namespace of its own, where it may.
  fs::path small = dir_ / "small";
  bool mounted = false;
  testing::mount_small_filesystem(small, "256k", mounted);
  if (!mounted) return;
  DownloadTarget t = serve("/f", testing::make_content(2 * kMiB));
  // Only the destination moves to the small file system; the served address stays as it was.
  t.path = small / "f";
  auto r = run({t});
  // Unmounted before the checks, since a failing ASSERT returns at once and would leave it
  // mounted.
  testing::unmount_small_filesystem(small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to download f: not enough storage space");
  EXPECT_EQ(asset_error_code(r.error()), "storage_full");
  for (const auto& req : server_.requests("GET")) EXPECT_TRUE(req.range.has_value()) << "no fallback stream";
}

TEST(WriteRangeBytes, WritesAtTheOffsetWithoutMovingOthers) {
  // The process id keeps test processes running at the same time apart.
  fs::path p = fs::temp_directory_path() / ("avno-pwrite-" + std::to_string(::getpid()));
  write_all(p, "..........");
  int fd = ::open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::string data = "abc";
  // Offset 4 puts the three bytes at positions 4 to 6 of ten; the dots on both sides must stay.
  ASSERT_TRUE(write_range_bytes(fd, data, 4));
  ::close(fd);
  EXPECT_EQ(read_all(p), "....abc...");
  fs::remove(p);
}

}  // namespace
}  // namespace avno::assets
