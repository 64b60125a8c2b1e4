/*
 * Runs whole downloads against a local test server and checks the result, the bytes on disk, the
 * requests the server saw and the progress events. serve() publishes a body and returns a matching
 * target, which a test may spoil before run() fetches it. A fault callback changes single replies,
 * so it has to be set before run(). The request log grows within a test, so tests with several
 * cases compare counts taken before and after. The last two tests call the address check and the
 * file hashing directly.
 */
#include "libs/assets/file_download.h"

#include <future>

#include "libs/assets/download_test_fixture.h"
#include "libs/assets/file_digest.h"

namespace avno::assets {
namespace {

// With no Accept-Ranges the ranged method is ruled out, so the target goes through the single
// stream and its attempts show as single GETs.
Resource no_ranges() {
  Resource r;
  r.accept_ranges.reset();
  return r;
}

TEST_F(DownloadTest, NoTargetsMeansNoRequestAndNoEvent) {
  ASSERT_TRUE(run({}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadTest, ABadDigestTextIsRefusedBeforeAnyRequest) {
  DownloadTarget t = serve("/f", "abc");
  // Swaps the first digit for a blank, which keeps the length at 64 but leaves 63 digits; a check
  // of the length alone would accept it.
  t.sha256 = " " + t.sha256.substr(1);
  auto r = run({t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid download target: '" + t.sha256 + "' is not a SHA-256 digest");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, AVerifiedFileInPlaceNeedsNoRequest) {
  DownloadTarget t = serve("/model.gguf", "hello");
  write_all(t.path, "hello");
  // The short temporary file and its sidecar look like an interrupted download; the verified file
  // wins over them, and both are removed.
  write_all(download_temp_path(t.path), "hel");
  write_all(partial_metadata_path(t.path), "{}");
  ASSERT_TRUE(run({t}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(leftovers(t));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].event.kind, ProgressKind::Preparing);
  EXPECT_EQ(events_[0].files[0].downloaded, 5u);
  EXPECT_EQ(events_[1].event.kind, ProgressKind::Complete);
}

TEST_F(DownloadTest, AWrongFileInPlaceIsReplaced) {
  DownloadTarget t = serve("/model.gguf", "hello");
  // Same length as the served body, so the digest alone tells the two apart.
  write_all(t.path, "HELLO");
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), "hello");
  EXPECT_EQ(server_.requests("GET").size(), 1u);
}

TEST_F(DownloadTest, AWrongDigestFailsAtOnceAndLeavesNothing) {
  DownloadTarget t = serve("/model.gguf", testing::make_content(3000));
  std::string actual = t.sha256;
  // 64 hex digits are a well-formed digest, so the target gets past the check of its text and
  // fails once the body has been hashed.
  t.sha256 = std::string(64, 'A');
  auto r = run({t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to download model.gguf: model.gguf checksum mismatch: expected " +
                                  std::string(64, 'A') + ", got " + actual);
  EXPECT_EQ(asset_error_code(r.error()), "validation");
  EXPECT_EQ(server_.requests("GET").size(), 1u);
  EXPECT_FALSE(leftovers(t));
  EXPECT_FALSE(fs::exists(t.path));
}

TEST_F(DownloadTest, UpperCaseDigestMatches) {
  std::string body = testing::make_content(100);
  DownloadTarget t = serve("/f", body);
  for (char& c : t.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
}

TEST_F(DownloadTest, StatusRetriesFollowTheRetryRule) {
  struct Case {
    int status;
    std::size_t gets;
  };
  // 404 and 401 end the target after one GET; 503 and 500 use up the three attempts.
  for (Case c : {Case{404, 1}, Case{401, 1}, Case{503, 3}, Case{500, 3}}) {
    SCOPED_TRACE(c.status);
    DownloadTarget t = serve("/s" + std::to_string(c.status), "abc");
    server_.set_fault([&](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
      if (r.method == "GET") plan.status = c.status, plan.body_length = 0;
    });
    // Earlier cases have left their GETs in the log (1, then 2, then 5 in total), so the count is
    // taken as a difference.
    std::size_t before = server_.requests("GET").size();
    auto r = run({t});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Failed to download " + t.label + ": HTTP " + std::to_string(c.status));
    EXPECT_EQ(server_.requests("GET").size() - before, c.gets);
  }
}

TEST_F(DownloadTest, AFailedHeadStillDownloads) {
  std::string body = testing::make_content(2 << 20);
  DownloadTarget t = serve("/f", body);
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    // With the HEAD refused, range support is unknown. The 2 MiB body is over the 1 MiB threshold
    // and would otherwise come in four parts; here it is one GET without a Range.
    if (r.method == "HEAD") plan.status = 405;
  });
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  EXPECT_EQ(get_ranges(), std::vector<std::string>{""});
}

TEST_F(DownloadTest, DeclaredSizeMismatchFailsBeforeDownloading) {
  DownloadTarget t = serve("/f", "abcdef");
  t.size = 5;
  auto r = run({t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to download f: size mismatch: expected 5 bytes, got 6");
  EXPECT_TRUE(server_.requests("GET").empty());
}

TEST_F(DownloadTest, ABodyLongerThanTheSizeLeavesNothing) {
  DownloadTarget t = serve("/f", "abcdef", no_ranges());
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "HEAD") plan.status = 404;
    // With no Content-Length, curl has no declared length at which to stop, so the surplus
    // arrives: 6 + 2 = 8 bytes.
    if (r.method == "GET") plan.extra_body = "gh", plan.omit_content_length = true;
  });
  auto r = run({t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to download f: size mismatch: expected 6 bytes, got 8");
  EXPECT_FALSE(leftovers(t));
  // Too many bytes is final after one attempt, whereas too few is tried again, as the next test
  // shows.
  EXPECT_EQ(server_.requests("GET").size(), 1u);
}

TEST_F(DownloadTest, ABodyShortOnEveryAttemptEndsInSizeMismatch) {
  Resource res = no_ranges();
  res.etag.reset();
  res.last_modified.reset();  // nothing to resume with: every attempt starts at byte 0
  DownloadTarget t = serve("/f", testing::make_content(1000), res);
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    // Without a Content-Length the short body ends with no curl error; the comparison with the
    // expected 1000 bytes is what shows that 10 are missing.
    if (r.method == "GET") plan.body_length = 990, plan.omit_content_length = true;
  });
  auto r = run({t});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to download f: size mismatch: expected 1000 bytes, got 990");
  EXPECT_EQ(get_ranges(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(DownloadTest, ABrokenStreamResumesWithRangeAndValidator) {
  struct Case {
    std::optional<std::string> etag, last_modified;
    std::optional<std::string> if_range;  // nothing: the second request starts over
  };
  // An ETag is preferred to Last-Modified when both are present. With neither, the 50000 bytes
  // already received cannot be tied to the same content and are fetched again.
  const Case cases[] = {
      {"\"e1\"", "Tue, 01 Dec 2026 00:00:00 GMT", "\"e1\""},
      {std::nullopt, "Tue, 01 Dec 2026 00:00:00 GMT", "Tue, 01 Dec 2026 00:00:00 GMT"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    Resource res = no_ranges();
    res.etag = c.etag;
    res.last_modified = c.last_modified;
    res.accept_ranges = "none";  // ranges for resuming, but not for parallel parts
    std::string body = testing::make_content(100000, static_cast<std::uint32_t>(n));
    DownloadTarget t = serve("/r" + std::to_string(n++), body, res);
    server_.set_fault([](const RecordedRequest& r, std::size_t index, ReplyPlan& plan) {
      // index is 0 for a case's first GET even though the HEAD and earlier cases came before it;
      // the second GET is left alone.
      if (r.method == "GET" && index == 0) plan.cut_after = 50000;
    });
    std::size_t before = server_.requests("GET").size();
    ASSERT_TRUE(run({t}));
    EXPECT_EQ(read_all(t.path), body);
    auto gets = server_.requests("GET");
    ASSERT_EQ(gets.size() - before, 2u);
    const RecordedRequest& second = gets.back();
    if (c.if_range) {
      EXPECT_EQ(second.range, "bytes=50000-");
      EXPECT_EQ(second.if_range, c.if_range);
    } else {
      EXPECT_EQ(second.range, std::nullopt);
    }
    EXPECT_EQ(events_.back().files[0].retries, 1u);
    EXPECT_FALSE(leftovers(t));
  }
}

TEST_F(DownloadTest, AResumeAnsweredOddlyStartsAgain) {
  struct Case {
    std::string name;
    std::function<void(ReplyPlan&)> second_reply;
    // A range that starts at 10 instead of 400 cannot be appended to the 400 bytes on disk, so
    // that case costs a third GET from the start.
    std::size_t gets;
  };
  const Case cases[] = {
      {"200 rewrites from byte 0", [](ReplyPlan& p) { p.status = 200, p.body_start = 0, p.body_length = 1000; }, 2},
      {"206 at another offset deletes and retries",
       [](ReplyPlan& p) { p.set_header("Content-Range", "bytes 10-999/1000"); }, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resource res;
    res.accept_ranges = "none";
    std::string body = testing::make_content(1000, 7);
    DownloadTarget t = serve("/o" + std::to_string(n++), body, res);
    server_.set_fault([&](const RecordedRequest& r, std::size_t index, ReplyPlan& plan) {
      if (r.method != "GET") return;
      // The first GET leaves 400 of 1000 bytes behind. The second is planned as a correct 206 for
      // the other 600, which the case then spoils; a third is answered normally.
      if (index == 0) plan.cut_after = 400;
      if (index == 1) {
        if (r.range) plan.status = 206, plan.body_start = 400, plan.body_length = 600;
        c.second_reply(plan);
      }
    });
    std::size_t before = server_.requests("GET").size();
    ASSERT_TRUE(run({t}));
    EXPECT_EQ(read_all(t.path), body);
    EXPECT_EQ(server_.requests("GET").size() - before, c.gets);
  }
}

TEST_F(DownloadTest, ACompleteTemporaryFileIsFinishedWithoutFetching) {
  // As left by a run that ended after the last byte but before the rename.
  std::string body = testing::make_content(5000);
  DownloadTarget t = serve("/f", body, no_ranges());
  write_all(download_temp_path(t.path), body);
  // The sidecar's validator is what allows the temporary file to be taken up again. As its 5000
  // bytes are complete, just the check and the rename remain.
  ASSERT_TRUE(write_partial_metadata(t, ResponseValidators{"\"v1\"", std::nullopt}));
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  EXPECT_TRUE(server_.requests("GET").empty());
  EXPECT_FALSE(leftovers(t));
}

TEST_F(DownloadTest, ACompleteTemporaryFileWithWrongBytesIsFetchedAgain) {
  std::string body = testing::make_content(5000);
  Resource res;
  res.accept_ranges = "none";  // honours Range, but too small for parts anyway
  DownloadTarget t = serve("/f", body, res);
  // Right length but wrong bytes: the digest exposes them, so the file is not finished as in the
  // test above.
  write_all(download_temp_path(t.path), std::string(5000, 'x'));
  ASSERT_TRUE(write_partial_metadata(t, ResponseValidators{"\"v1\"", std::nullopt}));
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(read_all(t.path), body);
  auto gets = server_.requests("GET");
  ASSERT_EQ(gets.size(), 2u) << "a resume at the end (416), then the whole file";
  EXPECT_EQ(gets[0].range, "bytes=5000-");
  EXPECT_EQ(gets[1].range, std::nullopt);
}

TEST_F(DownloadTest, CancellingMidTransferEndsTheDownload) {
  DownloadTarget t = serve("/f", testing::make_content(8 << 20));
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "GET") plan.stall_after = 100000;
  });
  CancelToken cancel;
  auto task = std::async(std::launch::async, [&] { return run({t}, cancel); });
  // Waits until the server has stalled, so the cancel lands in the middle of a transfer rather
  // than before the first request.
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(5)));
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel.request_cancel();
  // The bound only catches a cancellation that is not seen at all; how long it took is recorded.
  ASSERT_EQ(task.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  RecordProperty("cancel_latency_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - cancelled_at)
                                                           .count()));
  auto r = task.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Download cancelled");
  server_.release_stalls();
}

TEST_F(DownloadTest, AStalledBodyTimesOutAndIsRetried) {
  ClientOptions quick;
  // The limit is on silence, not on the whole transfer: the first GET goes quiet after 1000 of
  // 3000 bytes and is given up about 300 ms later.
  quick.read_timeout = std::chrono::milliseconds(300);
  client_ = *HttpClient::create(quick);
  std::string body = testing::make_content(3000);
  DownloadTarget t = serve("/f", body, no_ranges());
  server_.set_fault([](const RecordedRequest& r, std::size_t index, ReplyPlan& plan) {
    if (r.method == "GET" && index == 0) plan.stall_after = 1000;
  });
  ASSERT_TRUE(run({t}));
  server_.release_stalls();
  EXPECT_EQ(read_all(t.path), body);
  // A retry whose own reply was starved past the time-out is retried again: at least two.
  EXPECT_GE(server_.requests("GET").size(), 2u);
}

TEST_F(DownloadTest, TwoTargetsReportInOrder) {
  DownloadTarget a = serve("/a", "aaaa");
  DownloadTarget b = serve("/b", "bbbbbb");
  ASSERT_TRUE(run({a, b}));
  ASSERT_GE(events_.size(), 4u);
  EXPECT_TRUE(events_.front().total.known);
  EXPECT_EQ(events_.front().total.bytes, 10u);
  std::vector<std::string> completed;
  // Running numbers are reported as well, so the test picks out the File events marked
  // file_complete and checks their order.
  for (const auto& e : events_) {
    if (e.event.kind == ProgressKind::File && e.event.file_complete) completed.push_back(e.event.label);
  }
  EXPECT_EQ(completed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events_.back().event.kind, ProgressKind::Complete);
  EXPECT_EQ(events_.back().files[1].downloaded, 6u);
}

TEST_F(DownloadTest, HttpsWithTheTrustedTestCertificate) {
  auto tls = testing::make_test_certificate(dir_ / "tls");
  TestHttpServer secure(tls);
  std::string body = testing::make_content(2 << 20);
  secure.put("/f", Resource{std::make_shared<const std::string>(body)});
  DownloadTarget t{"f", secure.url("/f"), testing::sha256_hex(body), dir_ / "staging" / "f", body.size()};

  auto untrusted = download_file_task({t}, *client_, {}, CancelToken());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(asset_error_code(untrusted.error()), "network");

  ClientOptions trusting;
  trusting.ca_file = tls.certificate.string();
  auto client = *HttpClient::create(trusting);
  ASSERT_TRUE(download_file_task({t}, *client, {}, CancelToken()));
  EXPECT_EQ(read_all(t.path), body);
  // 2 MiB is over the threshold, so the body came in four ranged GETs. The first client added
  // none, because its connection failed before a request could be sent.
  EXPECT_EQ(secure.requests("GET").size(), 4u);

  // A redirect may only lead to another HTTPS address.
  DownloadTarget plain = serve("/plain", "abc");
  // The URL is copied into the callback here, before plain.url is pointed at the HTTPS server;
  // captured after that, the redirect would lead back to itself. HEAD and GET are both redirected.
  secure.set_fault([location = plain.url](const RecordedRequest&, std::size_t, ReplyPlan& p) {
    p = ReplyPlan{};
    p.status = 302;
    p.set_header("Location", location);
  });
  plain.url = secure.url("/moved");
  auto redirected = download_file_task({plain}, *client, {}, CancelToken());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(asset_error_code(redirected.error()), "network");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(secure.requests("GET").size(), 4u + 3u) << "three refused attempts, none followed";
}

TEST(RefusedAddress, OnlyHttpsOrLoopbackHttp) {
  EXPECT_EQ(refused_address("https://example.org/x"), std::nullopt);
  EXPECT_EQ(refused_address("http://127.0.0.1:8080/x"), std::nullopt);
  EXPECT_EQ(refused_address("http://localhost/x"), std::nullopt);
  EXPECT_EQ(refused_address("http://[::1]/x"), std::nullopt);
  EXPECT_NE(refused_address("http://example.org/x"), std::nullopt);
  EXPECT_NE(refused_address("http://127.0.0.1.example.org/x"), std::nullopt);
  // Loopback excuses plain HTTP and no other scheme.
  EXPECT_NE(refused_address("ftp://127.0.0.1/x"), std::nullopt);
  EXPECT_NE(refused_address("file:///etc/passwd"), std::nullopt);
}

TEST(FileDigest, HashAndVerify) {
  fs::path p = fs::temp_directory_path() / ("avno-hash-" + std::to_string(::getpid()));
  // An odd length, 1048593 bytes, so reading in blocks of any even size ends with a part-filled
  // block.
  std::string body = testing::make_content((1 << 20) + 17);
  write_all(p, body);
  EXPECT_EQ(hash_file_sha256(p), testing::sha256_hex(body));
  // Blanks and a line end around the 64 digits are accepted here, while a target whose digest has
  // a blank in place of a digit is refused.
  EXPECT_TRUE(verify_file_sha256(p, " " + testing::sha256_hex(body) + "\n", "x"));
  auto missing = hash_file_sha256(p.string() + ".missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DownloadErrorKind::Io);
  fs::remove(p);
}

}  // namespace
}  // namespace avno::assets
