#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>

#include "libs/assets/http_client.h"
#include "libs/core/base64.h"
#include "libs/json/reader.h"
#include "shell/minisign.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
constexpr std::uint64_t kMaxArtifactBytes = 2ull << 30;

struct Version {
  std::uint64_t part[3] = {0, 0, 0};
  std::string pre;
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  if (auto dash = text.find_first_of("-+"); dash != std::string_view::npos) {
    if (text[dash] == '-') v.pre = std::string(text.substr(dash + 1, text.find('+', dash) - dash - 1));
    text = text.substr(0, dash);
  }
  for (int i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto digits = text.substr(0, end);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v.part[i]);
    if (ec != std::errc{} || p != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return v;
}

// Collects a body into memory, refusing more than `limit` bytes.
class Collector : public assets::TransferHandler {
 public:
  explicit Collector(std::uint64_t limit) : limit_(limit) {}
  bool on_head(const assets::ResponseHead& head) override {
    status = head.status;
    return head.status == 200;
  }
  bool on_data(std::span<const char> data) override {
    if (body.size() + data.size() > limit_) return false;
    body.append(data.data(), data.size());
    return true;
  }
  long status = 0;
  std::string body;

 private:
  std::uint64_t limit_;
};

// Writes the body straight into an open staging file.
class FileSink : public assets::TransferHandler {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool on_head(const assets::ResponseHead& head) override {
    status = head.status;
    return head.status == 200;
  }
  bool on_data(std::span<const char> data) override {
    written += data.size();
    if (written > kMaxArtifactBytes) return false;
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  long status = 0;
  std::uint64_t written = 0;
  bool failed = false;

 private:
  int fd_;
};

std::expected<void, std::string> fetch(const UpdaterConfig& config, const std::string& url,
                                       assets::TransferHandler& sink, const long& status, std::string_view what) {
  if (auto refused = assets::refused_address(url)) return std::unexpected("the " + std::string(what) + " address is refused: " + *refused);
  assets::ClientOptions options;
  options.ca_file = config.ca_file;
  auto client = assets::HttpClient::create(options);
  if (!client) return std::unexpected(client.error().text());
  assets::HttpRequest request;
  request.url = url;
  auto end = assets::run_transfer(**client, request, sink, assets::new_cancel_token());
  if (!end) return std::unexpected(end.error().text());
  if (end->transport_error) return std::unexpected("the " + std::string(what) + " could not be fetched: " + *end->transport_error);
  if (status != 200) return std::unexpected("the " + std::string(what) + " answered HTTP status " + std::to_string(status));
  if (end->abandoned) return std::unexpected("the " + std::string(what) + " is too large or could not be stored");
  return {};
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool version_greater(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return false;
  for (int i = 0; i < 3; ++i) {
    if (va->part[i] != vb->part[i]) return va->part[i] > vb->part[i];
  }
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty();
  return va->pre > vb->pre;
}

std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const UpdaterConfig& config) {
  if (config.pubkey.empty() || config.endpoint.empty()) return std::unexpected("updates are not configured in this build");
  Collector feed(kMaxFeedBytes);
  if (auto got = fetch(config, config.endpoint, feed, feed.status, "update feed"); !got) return std::unexpected(got.error());
  auto raw = json::parse(feed.body);
  if (!raw) return std::unexpected("the update feed is not JSON: " + raw.error().text());
  auto release = json::from_value<ReleaseDescription>(*raw);
  if (!release) return std::unexpected("the update feed is not a release description: " + release.error().text());
  if (!parse_version(release->version)) return std::unexpected("the update feed names no valid version: " + release->version);
  if (!version_greater(release->version, config.current_version)) return std::optional<PendingUpdate>();
  auto platform = release->platforms.find(config.platform);
  if (platform == release->platforms.end()) {
    return std::unexpected("the update feed offers nothing for " + config.platform);
  }
  PendingUpdate update{std::move(*release), platform->second, std::move(*raw)};
  return std::optional(std::move(update));
}

std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const PendingUpdate& update) {
  auto key = minisign::parse_public_key_setting(config.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = core::base64_decode(update.artifact.signature);
  if (!signature) return std::unexpected("the update signature is not valid Base64");
  const std::string_view signature_text(reinterpret_cast<const char*>(signature->data()), signature->size());

  // Staged beside the program so that the final rename stays on one file system.
  std::string staging = (config.program_file.parent_path() / (".avno-update-XXXXXX")).string();
  const int fd = ::mkstemp(staging.data());
  if (fd < 0) return std::unexpected(errno_text("the update cannot be staged beside " + config.program_file.string()));
  struct Cleanup {
    std::string path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{staging};

  FileSink sink(fd);
  auto got = fetch(config, update.artifact.url, sink, sink.status, "update download");
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!got) return std::unexpected(got.error());
  if (sink.failed || !synced) return std::unexpected("the update could not be written to " + staging);

  if (auto verified = minisign::verify_file(*key, signature_text, staging); !verified) {
    return std::unexpected("the update was refused: " + verified.error());
  }
  struct stat old {};
  const mode_t mode = ::stat(config.program_file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
  if (::chmod(staging.c_str(), mode) != 0) return std::unexpected(errno_text("the update cannot be made executable"));
  if (::rename(staging.c_str(), config.program_file.c_str()) != 0) {
    return std::unexpected(errno_text("the update cannot replace " + config.program_file.string()));
  }
  cleanup.keep = true;
  if (const int dir = ::open(config.program_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace avno::shell
