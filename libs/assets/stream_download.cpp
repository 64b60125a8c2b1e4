// The single-stream method of the file download (see file_download.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "libs/assets/file_digest.h"
#include "libs/assets/file_download.h"

namespace avno::assets {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// This counts the first try too, so a download makes at most two retries.
constexpr int kStreamAttempts = 3;
// This limits only the reports sent while the body streams. The one at the head and the one after
// the transfer ignore it.
constexpr auto kStreamReportEvery = std::chrono::milliseconds(250);

// Counters of the method for the current target, over all its attempts.
struct StreamRun {
  // These references point at the arguments of download_streamed, so a StreamRun must not outlive
  // that call.
  const DownloadTarget& target;
  const FileProgressSink& sink;
  const CancelToken& cancel;
  Clock::time_point start = Clock::now();
  // Bytes received over the network, including any fetched twice. If 600 of 1000 bytes arrive and
  // the next attempt starts again from zero, this ends at 1600 while the file position ends at
  // 1000.
  std::uint64_t transferred = 0;
  std::uint32_t retries = 0;

  void report(std::uint64_t downloaded) const {
    if (sink) sink(FileProgress{target.size, Clock::now() - start, downloaded, transferred, retries});
  }
  // Both files go together, so the next resume_point finds no length and the next attempt asks for
  // the whole file. Errors are dropped because either file may not exist.
  void remove_temp_and_partial() const {
    std::error_code ignored;
    fs::remove(download_temp_path(target.path), ignored);
    fs::remove(partial_metadata_path(target.path), ignored);
  }
};

// One GET of the stream: judges the answer's head, then writes the body to the temporary file.
class StreamAttempt final : public TransferHandler {
 public:
  StreamAttempt(StreamRun& run, std::optional<std::uint64_t> resume) : run_(run), resume_(resume) {}
  // A close error is lost here, which is why download_streamed calls close_file itself before it
  // judges the attempt.
  ~StreamAttempt() override { close_file(); }

  std::optional<DownloadError> fatal;  // ends the method at once
  std::optional<DownloadError> retry;  // another attempt, this error on the last one
  // Position in the file, not bytes of this attempt: a resumed attempt starts at its offset.
  std::uint64_t downloaded = 0;

  // Returning false refuses the body, and the reason is then in `fatal` or `retry`.
  bool on_head(const ResponseHead& head) override {
    const DownloadTarget& t = run_.target;
    bool resuming = resume_.has_value();
    // The server has nothing at the resume offset, so the local bytes are dropped. A 416 to a
    // request without a range takes the general status branch below.
    if (resuming && head.status == 416) return retry_after_reset(DownloadError::http(416));
    if (head.status < 200 || head.status > 299) {
      DownloadError e = DownloadError::http(static_cast<std::uint16_t>(head.status));
      (is_retryable(e) ? retry : fatal) = e;
      return false;
    }
    bool append = false;
    if (resuming && head.status == 206) {
      auto start = content_range_start(head);
      // Appending from any other offset would corrupt the file: with 600 bytes on disk, an answer
      // that starts at 500 would repeat 100 of them.
      if (!start || *start != *resume_) {
        return retry_after_reset(DownloadError::protocol("server resumed from the wrong offset"));
      }
      append = true;
    }
    // A 200 to a resumed request carries the whole file, so counting restarts at 0 and the open
    // below truncates the old bytes.
    std::uint64_t offset = append ? *resume_ : 0;
    ResponseValidators validators = response_validators(head);
    if (auto total = response_total_size(head, offset); total && *total != t.size) {
      remove_download_files(t.path);
      fatal = DownloadError::size_mismatch(t.size, *total);
      return false;
    }
    if (!append) {
      // The bytes now start from zero (also after a 200 to a resumed request): the partial
      // sidecar must describe this answer, or be gone.
      if (if_range_validator(validators)) {
        (void)write_partial_metadata(t, validators);
      } else {
        std::error_code ignored;
        fs::remove(partial_metadata_path(t.path), ignored);
      }
    }
    fs::path temp = download_temp_path(t.path);
    fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) {
      fatal = map_errno(errno);
      return false;
    }
    // Starting at the offset lets the size checks cover the whole file, resumed bytes included.
    downloaded = offset;
    last_report_ = Clock::now();
    run_.report(downloaded);
    return true;
  }

  bool on_data(std::span<const char> data) override {
    const DownloadTarget& t = run_.target;
    // The temporary file stays in place on cancel, so a later call may resume from it.
    if (run_.cancel.is_cancel_requested()) return stop(DownloadError::cancelled());
    // The subtraction cannot wrap, because `downloaded` never exceeds the target size:
    // resume_point rejects longer files and this test guards each chunk. With size 1000 and 900
    // done, a chunk of 150 fails as 100 < 150 and is reported as 1050.
    if (t.size - downloaded < data.size()) {
      close_file();
      remove_download_files(t.path);
      return stop(DownloadError::size_mismatch(t.size, saturating_add<std::uint64_t>(downloaded, data.size())));
    }
    for (std::span<const char> rest = data; !rest.empty();) {
      // write may take only part of the data, so the loop goes on with the rest. A result of 0
      // sets no errno and is reported as EIO.
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return stop(map_errno(n < 0 ? errno : EIO));
      rest = rest.subspan(static_cast<std::size_t>(n));
    }
    downloaded += data.size();
    run_.transferred = saturating_add<std::uint64_t>(run_.transferred, data.size());
    if (Clock::now() - last_report_ >= kStreamReportEvery) {
      run_.report(downloaded);
      last_report_ = Clock::now();
    }
    return true;
  }

  // Stays true after close_file, since download_streamed asks only once the descriptor is gone.
  bool body_opened() const { return fd_ >= 0 || closed_; }

  // Closes the temporary file; a failing close means the bytes may not be on disk.
  std::optional<DownloadError> close_file() {
    if (fd_ < 0) return std::nullopt;
    int rc = ::close(fd_);
    // Cleared even when close fails, so a later call, such as the destructor's, does not close the
    // same number again.
    fd_ = -1;
    closed_ = true;
    if (rc != 0) return map_errno(errno);
    return std::nullopt;
  }

 private:
  bool stop(DownloadError e) {
    fatal = std::move(e);
    return false;
  }
  bool retry_after_reset(DownloadError e) {
    run_.remove_temp_and_partial();
    retry = std::move(e);
    return false;
  }

  StreamRun& run_;
  std::optional<std::uint64_t> resume_;
  int fd_ = -1;
  bool closed_ = false;
  Clock::time_point last_report_;
};

// Where the attempt starts: the temporary file's length when the partial sidecar vouches for it.
std::optional<std::pair<std::uint64_t, std::string>> resume_point(const DownloadTarget& t) {
  std::uint64_t length = existing_file_length(download_temp_path(t.path)).value_or(0);
  // A file longer than the target cannot be its beginning, so nothing of it is kept.
  if (length > t.size) {
    remove_download_files(t.path);
    return std::nullopt;
  }
  if (length == 0) return std::nullopt;
  auto validator = read_partial_validator(t);
  // Without a validator the server cannot be asked whether the bytes still match, so the attempt
  // fetches from zero.
  if (!validator) return std::nullopt;
  return std::pair{length, *validator};
}

}  // namespace

// Each pass finds its resume point, runs one GET and sorts the result: fatal errors return at
// once, retryable ones go through `again`, and a full-length file goes to finish_target.
std::expected<TargetOutcome, DownloadError> download_streamed(const DownloadTarget& target,
                                                              const HttpClient& client, const CancelToken& cancel,
                                                              const FileProgressSink& sink) {
  StreamRun run{target, sink, cancel};
  auto outcome = [&] { return TargetOutcome{Clock::now() - run.start, target.size, run.transferred, run.retries}; };
  for (int attempt = 1;; ++attempt) {
    bool last = attempt >= kStreamAttempts;
    // Returns the error on the last attempt. Otherwise it counts a retry and returns nothing,
    // which tells the caller to loop.
    auto again = [&](DownloadError e) -> std::optional<DownloadError> {
      if (last) return e;
      run.retries = saturating_add(run.retries, 1u);
      return std::nullopt;
    };
    if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
    auto resume = resume_point(target);
    // A temporary file that already holds every byte is checked before anything is fetched
    // again, so a finished download that was not yet renamed is not thrown away.
    if (resume && resume->first == target.size &&
        verify_file_sha256(download_temp_path(target.path), target.sha256, target.label)) {
      if (auto finished = finish_target(target, partial_metadata_path(target.path)); !finished) {
        return std::unexpected(finished.error());
      }
      return outcome();
    }
    HttpRequest request{HttpMethod::Get, target.url, {}};
    if (resume) {
      // If-Range makes the server send the whole file with 200 when its validator no longer
      // matches. A full-length file that failed its digest asks from its own end, and a 416 to
      // that resets it.
      request.headers = {{"Range", fmt::format("bytes={}-", resume->first)}, {"If-Range", resume->second}};
    }
    StreamAttempt handler(run, resume ? std::optional(resume->first) : std::nullopt);
    auto end = run_transfer(client, request, handler, cancel);
    // Closed before any result is judged, so all bytes are handed over before finish_target or the
    // next resume_point looks at the file.
    auto close_error = handler.close_file();
    if (!end) return std::unexpected(end.error());
    if (handler.fatal) return std::unexpected(*handler.fatal);
    if (close_error) return std::unexpected(*close_error);
    if (handler.retry) {
      if (auto e = again(*handler.retry)) return std::unexpected(*e);
      continue;
    }
    // Skipped when no body was opened, as `downloaded` is then still 0 and the progress would seem
    // to fall back.
    if (handler.body_opened()) run.report(handler.downloaded);
    if (end->transport_error) {
      if (auto e = again(DownloadError::network(*end->transport_error))) return std::unexpected(*e);
      continue;
    }
    if (handler.downloaded == target.size) {
      if (auto finished = finish_target(target, partial_metadata_path(target.path)); !finished) {
        return std::unexpected(finished.error());
      }
      return outcome();
    }
    // The transfer ended without an error but short. It cannot be too long here, because on_data
    // stops that case as fatal.
    if (auto e = again(DownloadError::size_mismatch(target.size, handler.downloaded))) return std::unexpected(*e);
  }
}

}  // namespace avno::assets
