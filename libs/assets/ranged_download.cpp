/*
 * Fetches the missing byte ranges of one file side by side on the calling thread and writes them
 * through a shared descriptor. download_ranges loads the range record, opens and sizes the
 * temporary file, seeds the counters and hands over to run_parts, which turns incomplete ranges
 * into RangePart handlers of one TransferGroup. Body bytes go through on_data to the file first,
 * then to the counters, and from time to time to the sidecar; finish then decides between done,
 * another attempt and failure. The three locks of RangeDownloadState are never held together, so
 * they need no order among themselves.
 */
#include "libs/assets/ranged_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "libs/assets/download_sidecar.h"

namespace avno::assets {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAttempts = 3;
constexpr auto kReportEvery = std::chrono::milliseconds(250);

// `bytes` includes what earlier runs left on disk, while `transferred` and `retries` count this
// run alone: a part resumed at 300000 bytes starts as {300000, 0, 0}.
struct RangePartState {
  std::uint64_t bytes = 0;
  std::uint64_t transferred = 0;
  std::uint32_t retries = 0;
};

// Shared by the parts of one file for one ranged download; the parts run on one thread, the
// locks keep the counters, the sidecar and the sink consistent for readers on other threads.
struct RangeDownloadState {
  std::filesystem::path sidecar_path;
  const CancelToken& cancel;
  std::uint64_t total_size;
  const std::optional<ResponseValidators>& validators;
  const HttpClient& client;
  const DownloadTarget& target;
  // Owned by download_ranges, which closes it once run_parts has returned; the parts only write
  // through it.
  int fd = -1;
  std::mutex state_mutex;  // "range state lock"
  std::vector<RangePartState> parts;
  std::mutex metadata_mutex;  // "range metadata lock"
  RangeDownloadMetadata metadata;
  std::mutex progress_mutex;  // "progress lock"
  const FileProgressSink& sink;
  Clock::time_point start;
};

// Sums the parts under the state lock and lets it go before calling the sink, so a slow sink does
// not hold up the counters. The sink runs under the progress lock, which is not recursive, so it
// must not lead back into this function.
void report_range_progress(RangeDownloadState& s) {
  FileProgress p;
  p.total = s.total_size;
  {
    std::lock_guard lock(s.state_mutex);
    for (const auto& part : s.parts) {
      p.downloaded = saturating_add(p.downloaded, part.bytes);
      p.transferred = saturating_add(p.transferred, part.transferred);
      p.retries = saturating_add(p.retries, part.retries);
    }
  }
  p.downloaded = std::min(p.downloaded, s.total_size);
  p.elapsed = Clock::now() - s.start;
  std::lock_guard lock(s.progress_mutex);
  if (s.sink) s.sink(p);
}

// Called only once all bytes of the part have been written to the file. `written` keeps its last
// noted value, so for a complete part the flag counts and not that number.
std::expected<void, DownloadError> mark_range_complete(RangeDownloadState& s, std::size_t index) {
  std::lock_guard lock(s.metadata_mutex);
  s.metadata.ranges[index].complete = true;
  return write_range_metadata(s.sidecar_path, s.metadata);
}

// Notes in the sidecar what an incomplete part holds, so that a later run goes on from there.
std::expected<void, DownloadError> record_part_written(RangeDownloadState& s, std::size_t index, std::uint64_t written) {
  std::lock_guard lock(s.metadata_mutex);
  s.metadata.ranges[index].written = written;
  return write_range_metadata(s.sidecar_path, s.metadata);
}

// After a run that did not finish: what every incomplete part holds, for the next run. A failed
// write only costs those parts their bytes.
void record_parts_written(RangeDownloadState& s) {
  std::vector<std::uint64_t> bytes;
  {
    std::lock_guard lock(s.state_mutex);
    for (const auto& part : s.parts) bytes.push_back(part.bytes);
  }
  std::lock_guard lock(s.metadata_mutex);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto& part = s.metadata.ranges[i];
    // A part that has all its bytes but was never marked complete keeps its earlier count.
    // Resuming it at its full length would ask for a range that starts past its end, such as
    // bytes=262144-262143.
    if (!part.complete && bytes[i] < saturating_length(part.start, part.end)) part.written = bytes[i];
  }
  (void)write_range_metadata(s.sidecar_path, s.metadata);
}

void count_range_retry(RangeDownloadState& s, std::size_t index) {
  std::lock_guard lock(s.state_mutex);
  s.parts[index].retries = saturating_add(s.parts[index].retries, 1u);
}

// One part's attempts; the driver below starts each attempt and judges its end. Every attempt
// asks for the part from its first byte not yet written, so bytes that came are never fetched twice.
class RangePart final : public TransferHandler {
 public:
  // `end` is the last byte of the part, not one past it: 0-262143 has an expected length of
  // 262144. `written` must not exceed that length, because on_data subtracts the one from the
  // other.
  RangePart(RangeDownloadState& s, std::size_t index, std::uint64_t start, std::uint64_t end, std::uint64_t written)
      : s_(s), index_(index), start_(start), end_(end), expected_(saturating_length(start, end)), written_(written) {}

  // Starts the next attempt; Cancelled when the token is set.
  std::expected<std::size_t, DownloadError> start_attempt(TransferGroup& group) {
    ++attempt_;
    if (s_.cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
    report_range_progress(s_);
    // Status and fatal error belong to one attempt and are cleared, so that finish does not judge
    // this one by the last. `written_` carries over: a part at 1048576 that was cut after 1000
    // bytes now asks for bytes=1049576-2097151.
    status_ = 0;
    fatal_.reset();
    HttpRequest request{HttpMethod::Get, s_.target.url,
                        {{"Range", fmt::format("bytes={}-{}", start_ + written_, end_)}}};
    // With If-Range a server whose file has changed answers 200 with the whole new file instead of
    // 206. That status ends the ranged download, so bytes of two versions are not mixed.
    if (auto validator = if_range_validator(s_.validators)) request.headers.emplace_back("If-Range", *validator);
    return group.add(request, *this);
  }

  enum class Verdict { Done, Retry };

  // Judges the end of the current attempt.
  std::expected<Verdict, DownloadError> finish(const TransferEnd& end) {
    // An error set by a handler call comes first: it is final whatever attempt this is, and the
    // transfer's own end would only show that it was abandoned.
    if (fatal_) return std::unexpected(*fatal_);
    bool last = attempt_ >= kAttempts;
    if (end.transport_error) return retry_or(DownloadError::network(*end.transport_error), last);
    if (status_ != 206) {
      DownloadError http = DownloadError::http(static_cast<std::uint16_t>(status_));
      // 200 means the range was not honoured and 416 that it was refused; asking again would not
      // help, so both are final at the first answer. A retryable status such as 503 uses up the
      // attempts.
      if (status_ == 200 || status_ == 416 || !is_retryable(http)) return std::unexpected(http);
      return retry_or(http, last);
    }
    if (written_ == expected_) {
      {
        std::lock_guard lock(s_.state_mutex);
        s_.parts[index_].bytes = expected_;
      }
      if (auto marked = mark_range_complete(s_, index_); !marked) return std::unexpected(marked.error());
      report_range_progress(s_);
      return Verdict::Done;
    }
    // The transfer ended without an error but short of the part's length; the next attempt goes on
    // from `written_`.
    return retry_or(DownloadError::size_mismatch(expected_, written_), last);
  }

  bool on_head(const ResponseHead& head) override {
    status_ = head.status;
    if (status_ != 206) return false;
    // Compared with the range this attempt asked for, not with the whole part, and before any body
    // byte reaches the file. A mismatch is kept as fatal and so not retried.
    if (auto checked = check_content_range(head, start_ + written_, end_, s_.total_size); !checked) {
      fatal_ = checked.error();
      return false;
    }
    last_report_ = Clock::now();
    return true;
  }

  bool on_data(std::span<const char> data) override {
    if (s_.cancel.is_cancel_requested()) return fail(DownloadError::cancelled());
    // Refused before the write, since a surplus byte would land in the next part: byte 262145 of
    // part 0-262143 belongs at offset 262144. The check also keeps `written_` within `expected_`,
    // so the subtraction cannot wrap.
    if (data.size() > expected_ - written_) return fail(DownloadError::protocol("received more bytes than requested"));
    if (auto w = write_range_bytes(s_.fd, data, start_ + written_); !w) return fail(w.error());
    // Advanced only after the whole piece was written, so the counters and the sidecar never claim
    // bytes that a failed write left out.
    written_ += data.size();
    {
      std::lock_guard lock(s_.state_mutex);
      s_.parts[index_].bytes = written_;
      s_.parts[index_].transferred = saturating_add<std::uint64_t>(s_.parts[index_].transferred, data.size());
    }
    if (Clock::now() - last_report_ >= kReportEvery) {
      // Also noted on disk, so that what came survives the program's end; a whole part is noted
      // as complete when its attempt ends.
      if (written_ < expected_) {
        if (auto recorded = record_part_written(s_, index_, written_); !recorded) return fail(recorded.error());
      }
      report_range_progress(s_);
      last_report_ = Clock::now();
    }
    return true;
  }

 private:
  // A handler can only answer with false; the reason waits in `fatal_` until finish returns it.
  bool fail(DownloadError e) {
    fatal_ = std::move(e);
    return false;
  }
  // Retry only counts and reports; the caller has to start the next attempt. With three attempts a
  // part has at most two retries, and the third failure returns its error.
  std::expected<Verdict, DownloadError> retry_or(DownloadError e, bool last) {
    if (last) return std::unexpected(std::move(e));
    count_range_retry(s_, index_);
    report_range_progress(s_);
    return Verdict::Retry;
  }

  RangeDownloadState& s_;
  std::size_t index_;
  std::uint64_t start_, end_, expected_;
  std::uint64_t written_;  // bytes of the part on disk, from its start
  int attempt_ = 0;
  long status_ = 0;
  std::optional<DownloadError> fatal_;
  Clock::time_point last_report_;
};

// Runs the incomplete parts together until all are done or one fails for good.
std::expected<void, DownloadError> run_parts(RangeDownloadState& s) {
  // Declared before the group so that it is destroyed after it: on an early return running
  // transfers still point at these handlers.
  std::vector<std::unique_ptr<RangePart>> parts;
  {
    std::lock_guard lock(s.metadata_mutex);
    for (std::size_t i = 0; i < s.metadata.ranges.size(); ++i) {
      const auto& r = s.metadata.ranges[i];
      if (!r.complete) parts.push_back(std::make_unique<RangePart>(s, i, r.start, r.end, r.written));
    }
  }
  TransferGroup group(s.client, s.cancel);
  std::map<std::size_t, RangePart*> by_transfer;
  for (auto& part : parts) {
    auto id = part->start_attempt(group);
    if (!id) return std::unexpected(id.error());
    by_transfer[*id] = part.get();
  }
  for (;;) {
    auto end = group.next();
    if (!end) return std::unexpected(end.error());
    // Nothing is running any more, which means success: a failed part has already returned its
    // error, and a retried part is started again before the next wait. With no incomplete part
    // this is reached at once.
    if (!*end) return {};
    RangePart* part = by_transfer.at((*end)->id);
    by_transfer.erase((*end)->id);
    auto verdict = part->finish(**end);
    if (!verdict) return std::unexpected(verdict.error());
    if (*verdict == RangePart::Verdict::Retry) {
      auto id = part->start_attempt(group);
      if (!id) return std::unexpected(id.error());
      by_transfer[*id] = part;
    }
  }
}

}  // namespace

// Loops because pwrite may write less than asked: 6 of 10 bytes at offset 4 leave 4 bytes for
// offset 10. Empty data succeeds without a call. The descriptor's own position is neither used nor
// moved.
std::expected<void, DownloadError> write_range_bytes(int fd, std::span<const char> data, std::uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(map_errno(errno));
    if (n == 0) {
      return std::unexpected(
          DownloadError::io_error(std::make_error_code(std::errc::io_error), "failed to write range bytes"));
    }
    data = data.subspan(static_cast<std::size_t>(n));
    offset = saturating_add<std::uint64_t>(offset, static_cast<std::uint64_t>(n));
  }
  return {};
}

std::expected<RangeTotals, DownloadError> download_ranges(const DownloadTarget& target,
                                                          const std::optional<ResponseValidators>& validators,
                                                          const HttpClient& client, const CancelToken& cancel,
                                                          const FileProgressSink& sink) {
  Clock::time_point start = Clock::now();
  auto metadata = prepare_range_metadata(target, target.size, validators);
  if (!metadata) return std::unexpected(metadata.error());
  std::filesystem::path temp = download_temp_path(target.path);
  // Opened without O_TRUNC, since the bytes of an earlier run are what the sidecar's counts refer
  // to.
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(map_errno(errno));
  if (::ftruncate(fd, static_cast<off_t>(target.size)) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(map_errno(err));
  }
  RangeDownloadState s{range_metadata_path(target.path), cancel, target.size, validators, client, target, fd,
                       {}, {}, {}, std::move(*metadata), {}, sink, start};
  // One entry per range in the same order; the same index is used for both lists throughout.
  for (const auto& r : s.metadata.ranges) {
    s.parts.push_back(RangePartState{part_bytes_kept(r), 0, 0});
  }
  report_range_progress(s);
  auto result = run_parts(s);
  // A close error counts only when the run itself succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && result) result = std::unexpected(map_errno(errno));
  if (!result) {
    record_parts_written(s);
    return std::unexpected(result.error());
  }
  report_range_progress(s);
  RangeTotals totals{start, 0, 0};
  std::lock_guard lock(s.state_mutex);
  for (const auto& part : s.parts) {
    totals.transferred = saturating_add(totals.transferred, part.transferred);
    totals.retries = saturating_add(totals.retries, part.retries);
  }
  return totals;
}

}  // namespace avno::assets
