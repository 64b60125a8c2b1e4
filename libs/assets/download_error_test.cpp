/*
 * Fixes the text, code and retry answer of download errors, including nested ones, and the mapping
 * from errno to StorageFull or Io. It also covers the cancel token and the semaphore: copies of a
 * token share one state, and a cancel ends a wait for a permit.
 */
#include "libs/assets/download_error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "libs/assets/cancel_token.h"

namespace avno::assets {
namespace {

using E = DownloadError;

struct ErrorCase {
  E error;
  std::string text;
  std::string code;
  bool retryable;
};

TEST(DownloadError, TextCodeAndRetryOfEachVariant) {
  // The nested rows show that code and retry come from the innermost source: a Target over a
  // Fallback whose single error is Cancelled answers "cancelled" and is final, though its ranged
  // error is HTTP 200.
  const ErrorCase cases[] = {
      {E::cancelled(), "Download cancelled", "cancelled", false},
      {E::target("model.gguf", E::http(404)), "Failed to download model.gguf: HTTP 404", "http", false},
      {E::fallback(E::network("x"), E::protocol("y")),
       "network: x; range download fallback was used after: range protocol violation: y", "network", true},
      {E::target("a", E::fallback(E::cancelled(), E::http(200))),
       "Failed to download a: Download cancelled; range download fallback was used after: HTTP 200", "cancelled",
       false},
      {E::validation("m checksum mismatch"), "m checksum mismatch", "validation", false},
      {E::http(402), "HTTP 402", "http", true},
      {E::http(416), "HTTP 416", "http", true},
      {E::http(500), "HTTP 500", "http", true},
      {E::http(401), "HTTP 401", "http", false},
      {E::http(403), "HTTP 403", "http", false},
      {E::size_mismatch(10, 7), "size mismatch: expected 10 bytes, got 7", "size_mismatch", true},
      {E::invalid_target("bad"), "invalid download target: bad", "invalid_target", true},
      {E::storage_full(), "not enough storage space", "storage_full", false},
      {E::json("bad json"), "bad json", "json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_download_error(c.error), c.text);
    EXPECT_EQ(asset_error_code(c.error), c.code);
    EXPECT_EQ(is_retryable(c.error), c.retryable);
  }
}

TEST(DownloadError, StorageFullComesOnlyFromTheDiskFullErrors) {
  for (int err : {ENOSPC, EDQUOT}) {
    EXPECT_EQ(map_errno(err).kind, DownloadErrorKind::StorageFull);
  }
  E denied = map_errno(EACCES);
  EXPECT_EQ(denied.kind, DownloadErrorKind::Io);
  EXPECT_EQ(denied.text(), std::generic_category().message(EACCES));
  EXPECT_EQ(asset_error_code(denied), "io");
  EXPECT_TRUE(is_retryable(denied));
}

TEST(CancelToken, SetOnceWakesWaitersOnce) {
  CancelToken token;
  CancelToken clone = token;
  int wakes = 0;
  token.add_wake([&] { ++wakes; });
  EXPECT_FALSE(clone.is_cancel_requested());
  clone.request_cancel();
  // The second request must not run the wake again, hence the count of 1 below.
  clone.request_cancel();
  EXPECT_TRUE(token.is_cancel_requested());
  EXPECT_EQ(wakes, 1);
  token.wait_for_cancel();  // already set: returns at once
}

TEST(Semaphore, CancelEndsAWaitWithoutAPermit) {
  Semaphore sem(1);
  CancelToken none;
  // Takes the only permit with a token that is never cancelled, so the next acquire can't succeed
  // and only its cancel can end it.
  ASSERT_TRUE(sem.acquire(none));
  CancelToken cancel;
  // The cancel may come before or during the wait; acquire has to return false in both cases.
  std::thread canceller([&] { cancel.request_cancel(); });
  // An EXPECT, so that the join below is still reached on failure; destroying a joinable thread
  // would end the process.
  EXPECT_FALSE(sem.acquire(cancel));
  canceller.join();
  sem.release();
  // One permit was taken and one released; a cancelled wait must not change the count.
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace avno::assets
