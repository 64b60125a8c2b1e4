/*
 * Finds, checks and installs a new release of the running program. A check fetches the feed, picks
 * the entry for this platform and settles what the signed comment says before anything large is
 * downloaded. An install repeats the key and signature work on the offer it is handed, writes the
 * download to a locked staging file, verifies that same open file and renames it over the program.
 * The sweep for stale staging files can run at the same time in another process; the file lock,
 * together with a check that the name still means the locked file, keeps the two apart. Failures
 * come back as text.
 */
#include "shell/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <compare>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "libs/assets/http_client.h"
#include "libs/core/base64.h"
#include "libs/json/reader.h"
#include "libs/log/backend_log.h"
#include "shell/minisign.h"

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

// The feed is held in memory, so it is kept to 1 MiB; the artifact goes to disk and may reach 2
// GiB. The ull matters, since 2 << 30 does not fit a 32-bit int.
constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
constexpr std::uint64_t kMaxArtifactBytes = 2ull << 30;

// The views in `pre` point into the caller's string, so a Version must not outlive the text it was
// parsed from.
struct Version {
  std::uint64_t part[3] = {0, 0, 0};
  std::vector<std::string_view> pre;  // dot-separated identifiers, views into the parsed text
};

// True for an empty text as well; split_pre_release keeps empty identifiers from getting this far.
bool is_numeric(std::string_view id) { return id.find_first_not_of("0123456789") == std::string_view::npos; }

// Pre-release identifiers are non-empty runs of ASCII letters, digits and hyphens.
bool split_pre_release(std::string_view text, std::vector<std::string_view>& out) {
  for (;;) {
    const auto dot = text.find('.');
    const auto id = text.substr(0, dot);
    // An empty identifier comes from a trailing, leading or doubled dot, or from nothing after the
    // hyphen: "rc..1" gives "rc" and then "", which refuses the whole version.
    if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string_view::npos) {
      return false;
    }
    out.push_back(id);
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  // Build metadata goes first because it may hold hyphens itself: in "1.0.0+build-1" the hyphen
  // must not start a pre-release. The first hyphen left is the separator, so "1.0.0-rc-2" has the
  // single identifier "rc-2".
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    if (!split_pre_release(text.substr(dash + 1), v.pre)) return std::nullopt;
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

// Semantic-versioning precedence of one pre-release identifier against another: digits-only
// identifiers by their value (of any length), below every alphanumeric one, which go by ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool numeric_a = is_numeric(a), numeric_b = is_numeric(b);
  if (numeric_a != numeric_b) return numeric_a ? std::strong_ordering::less : std::strong_ordering::greater;
  if (numeric_a) {
    // Without leading zeros the longer number is the larger, and equal lengths compare digit by
    // digit as text, so no integer type can overflow: "10" beats "9" by length. An identifier of
    // zeros alone makes find_first_not_of return npos; the min then strips it to an empty text,
    // which ranks below any other number.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
  }
  return a <=> b;
}

// Collects a body into memory, refusing more than `limit` bytes.
class Collector : public assets::TransferHandler {
 public:
  explicit Collector(std::uint64_t limit) : limit_(limit) {}
  bool on_head(const assets::ResponseHead& head) override {
    status = head.status;
    // Turning down any status but 200 keeps an error page out of the body; `status` is stored
    // first so that fetch can report it.
    return head.status == 200;
  }
  bool on_data(std::span<const char> data) override {
    // Tested before the append, so the body never grows past the limit; a body of exactly `limit_`
    // bytes is accepted.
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
    // write may take only part of the data, so the loop goes on from `done`. An interrupted call
    // is repeated, while a return of 0 counts as failure, as it would otherwise loop forever.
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

// `status` must refer to the sink's own field: on_head fills it during the transfer and it is read
// only afterwards. The artifact's address comes from the unsigned feed, so it passes the same
// address rule as the configured endpoint.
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
  // Tested before `abandoned`, because the sinks also stop the transfer on a status other than
  // 200; in the other order a 404 could be reported as a body that is too large.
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
  // A release ranks above its pre-releases; between pre-releases the first differing
  // identifier decides, and a longer list wins when one is the start of the other.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty();
  return std::lexicographical_compare_three_way(va->pre.begin(), va->pre.end(), vb->pre.begin(), vb->pre.end(),
                                                compare_identifier) > 0;
}

// Splits on spaces and tabs, then each field at its first colon, so a value may contain colons.
// Words without a colon and unknown names are skipped, and a repeated name keeps its last value.
// An empty value counts as missing. The text is not authenticated here; callers pass a comment
// that minisign has already verified.
std::expected<SignedRelease, std::string> parse_trusted_comment(std::string_view comment) {
  SignedRelease release;
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const auto field = comment.substr(0, end);
    comment.remove_prefix(end == std::string_view::npos ? comment.size() : end);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = field.substr(0, colon), value = field.substr(colon + 1);
    if (name == "version") release.version = std::string(value);
    if (name == "platform") release.platform = std::string(value);
  }
  if (release.version.empty() || release.platform.empty()) {
    return std::unexpected("the update signature does not name the signed version and platform");
  }
  return release;
}

namespace {

// The update may be installed only if what the key signed is exactly what the feed offers, for
// this platform, and newer than the running version: the feed's own fields are unsigned, so an
// old signed build under a higher label is refused here.
std::expected<void, std::string> check_signed_release(const UpdaterConfig& config, const std::string& offered,
                                                      std::string_view comment) {
  auto signed_release = parse_trusted_comment(comment);
  if (!signed_release) return std::unexpected("the update was refused: " + signed_release.error());
  // Compared as text, not by precedence: an offer of "v0.1.24" does not match a signature for
  // "0.1.24", although both parse to the same version.
  if (signed_release->version != offered) {
    return std::unexpected("the update was refused: the feed offers version " + offered + " but the signature is for version " +
                           signed_release->version);
  }
  if (signed_release->platform != config.platform) {
    return std::unexpected("the update was refused: the signature is for " + signed_release->platform + ", not " + config.platform);
  }
  if (!version_greater(signed_release->version, config.current_version)) {
    return std::unexpected("the update was refused: the signed version " + signed_release->version +
                           " is not newer than the running version " + config.current_version);
  }
  return {};
}

// The feed wraps the whole minisign signature file in Base64. Only that outer layer is removed
// here; the minisign functions read the text inside.
std::expected<std::string, std::string> signature_text(const PendingUpdate& update) {
  auto signature = core::base64_decode(update.artifact.signature);
  if (!signature) return std::unexpected("the update signature is not valid Base64");
  return std::string(signature->begin(), signature->end());
}

// Staging and renaming go through a descriptor of the program's folder; a folder another
// account can write would let it swap the staged file, so none is updated.
std::expected<int, std::string> open_program_folder(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(errno_text("the program's folder " + folder.string() + " cannot be opened"));
  struct stat st {};
  if (::fstat(dir, &st) != 0) {
    // The message is built before close, which may change errno.
    auto text = errno_text("the program's folder " + folder.string() + " cannot be read");
    ::close(dir);
    return std::unexpected(std::move(text));
  }
  // The owner must be this user or root, since an owner can grant itself write access at any time.
  // On a folder with a POSIX access list the group bits show the list's mask, so write access
  // given to a named user under a mask with w is refused here too.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    ::close(dir);
    return std::unexpected("updates are not installed into " + folder.string() + ": other users can write to it");
  }
  return dir;
}

// staging_name and is_staging_name share these constants. After a change to them, the sweep no
// longer recognises files left under the earlier form.
constexpr std::string_view kStagingPrefix = ".avno-update-";
constexpr std::string_view kStagingDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t kStagingSuffixLength = 12;

// The random suffix only makes a clash unlikely; the exclusive create in create_staging_file is
// what rules out reusing an existing file.
std::string staging_name() {
  std::random_device random;
  std::string name(kStagingPrefix);
  for (size_t i = 0; i < kStagingSuffixLength; ++i) name += kStagingDigits[random() % kStagingDigits.size()];
  return name;
}

// Needs the exact length as well as the prefix: ".avno-update-notes" has a suffix of 5 characters,
// not 12, and is left alone.
bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  name.remove_prefix(kStagingPrefix.size());
  return name.size() == kStagingSuffixLength && name.find_first_not_of(kStagingDigits) == std::string_view::npos;
}

// Whether `name` in the folder `dir` is still the file open as `fd`.
bool names_file(int dir, const std::string& name, int fd) {
  struct stat named {}, opened {};
  // Device and inode together identify a file, and the inode cannot be reused while `fd` holds it
  // open. A symbolic link put under the name is compared as itself, not as its target.
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// A new staging file in `dir`, locked for as long as it stays open: a start's sweep of stale
// staging files leaves a locked file alone. A sweep may have removed the name just before the
// lock was taken, so the name must still be this file once the lock is held. -1 with errno set
// when none can be made.
int create_staging_file(int dir, std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = staging_name();
    // O_EXCL fails on any existing name, links included. Read access is needed because the
    // finished download is verified through this same descriptor.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX) != 0) {
      const int err = errno;
      ::unlinkat(dir, name.c_str(), 0);
      ::close(fd);
      // The cleanup calls may overwrite errno, which the caller turns into its message.
      errno = err;
      return -1;
    }
    // If a sweep got the lock first and removed the name, the file is now nameless and could not
    // be renamed later, so it is dropped and a new name is tried, 8 times at most.
    if (names_file(dir, name, fd)) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool updates_configured(const UpdaterConfig& config) { return !config.pubkey.empty() && !config.endpoint.empty(); }

std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const UpdaterConfig& config) {
  if (!updates_configured(config)) return std::unexpected(std::string(kUpdatesNotConfigured));
  auto key = minisign::parse_public_key_setting(config.pubkey);
  if (!key) return std::unexpected(key.error());
  Collector feed(kMaxFeedBytes);
  if (auto got = fetch(config, config.endpoint, feed, feed.status, "update feed"); !got) return std::unexpected(got.error());
  auto raw = json::parse(feed.body);
  if (!raw) return std::unexpected("the update feed is not JSON: " + raw.error().text());
  auto release = json::from_value<ReleaseDescription>(*raw);
  if (!release) return std::unexpected("the update feed is not a release description: " + release.error().text());
  // version_greater answers false for a text that is no version, so without this test a broken
  // feed would look like one with no update.
  if (!parse_version(release->version)) return std::unexpected("the update feed names no valid version: " + release->version);
  // An offer that is not newer ends here as an empty result, before its platform or signature is
  // looked at.
  if (!version_greater(release->version, config.current_version)) return std::optional<PendingUpdate>();
  auto platform = release->platforms.find(config.platform);
  if (platform == release->platforms.end()) {
    return std::unexpected("the update feed offers nothing for " + config.platform);
  }
  PendingUpdate update{std::move(*release), platform->second, std::move(*raw)};
  auto signature = signature_text(update);
  if (!signature) return std::unexpected(signature.error());
  // The artifact has not been fetched yet, so only the signed comment can be settled here; this
  // spares a large download for an offer that would be refused anyway. The file's own bytes are
  // checked in download_and_install.
  auto comment = minisign::verified_trusted_comment(*key, *signature);
  if (!comment) return std::unexpected("the update was refused: " + comment.error());
  if (auto checked = check_signed_release(config, update.release.version, *comment); !checked) {
    return std::unexpected(checked.error());
  }
  return std::optional(std::move(update));
}

// Takes nothing for granted from check_for_update, as the caller may pass an offer that was built
// or changed elsewhere. Until the rename, each early return leaves the program file as it was.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const PendingUpdate& update) {
  auto key = minisign::parse_public_key_setting(config.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = signature_text(update);
  if (!signature) return std::unexpected(signature.error());
  const std::string program_name = config.program_file.filename().string();
  if (program_name.empty()) return std::unexpected("the program's own file is not known, so it cannot be updated");

  // Staged beside the program so that the final rename stays on one file system.
  auto opened = open_program_folder(config.program_file.parent_path());
  if (!opened) return std::unexpected(opened.error());
  // Cleans up on every return. The staged name is removed while its lock is still held, and the
  // folder is closed last because the removal goes through it.
  struct Descriptors {
    int dir = -1, file = -1;
    std::string staged;
    bool keep = false;
    ~Descriptors() {
      if (!keep && !staged.empty()) ::unlinkat(dir, staged.c_str(), 0);
      if (file >= 0) ::close(file);  // and with it the staging file's lock
      ::close(dir);
    }
  } held{*opened};
  held.file = create_staging_file(held.dir, held.staged);
  if (held.file < 0) {
    // After a failed create the name may belong to someone else's file, for instance when every
    // attempt met an existing one; clearing it stops the destructor from deleting that file.
    held.staged.clear();
    return std::unexpected(errno_text("the update cannot be staged beside " + config.program_file.string()));
  }

  FileSink sink(held.file);
  auto got = fetch(config, update.artifact.url, sink, sink.status, "update download");
  // The data is flushed before the rename, so that a crash soon after it does not leave the
  // program's name on a file whose contents never reached the disk.
  const bool synced = ::fsync(held.file) == 0;
  if (!got) return std::unexpected(got.error());
  if (sink.failed || !synced) return std::unexpected("the update could not be written beside " + config.program_file.string());

  // Reads through the descriptor that was written to, not by opening the name again, so the bytes
  // verified are those of the file held open.
  auto comment = minisign::verify_descriptor(*key, *signature, held.file);
  if (!comment) return std::unexpected("the update was refused: " + comment.error());
  if (auto checked = check_signed_release(config, update.release.version, *comment); !checked) {
    return std::unexpected(checked.error());
  }
  struct stat old {};
  const bool had_program = ::fstatat(held.dir, program_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  // Keeps the old file's permissions except write for group and others and the special bits: 0775
  // becomes 0755, and 0700 stays. With no regular file under the name, a symbolic link included,
  // 0755 is used.
  const mode_t mode = had_program ? (old.st_mode & 0755) : 0755;
  if (::fchmod(held.file, mode) != 0) return std::unexpected(errno_text("the update cannot be made executable"));
  // The rename swaps the name in one step, so a start at any moment finds either the old or the
  // new program. A process already running keeps the old file.
  if (::renameat(held.dir, held.staged.c_str(), held.dir, program_name.c_str()) != 0) {
    return std::unexpected(errno_text("the update cannot replace " + config.program_file.string()));
  }
  // The staging name no longer exists, so the destructor must not try to remove it. The folder is
  // then synced because the rename is a change to the folder, not to the file.
  held.keep = true;
  ::fsync(held.dir);
  return {};
}

void remove_stale_staging_files(const UpdaterConfig& config) {
  if (config.program_file.empty()) return;
  const auto folder = config.program_file.parent_path();
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  // Belongs to `listing` and is closed by closedir, so it must not be closed separately or used
  // after that.
  const int dir = ::dirfd(listing);
  // Names are gathered first and removed afterwards, so the folder is not changed while it is
  // being read.
  std::vector<std::string> stale;
  // Compares with the effective user, so even a run as root leaves other users' staging files in
  // place.
  auto is_ours = [](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); };
  while (const dirent* entry = ::readdir(listing)) {
    struct stat st {};
    if (is_staging_name(entry->d_name) && ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && is_ours(st)) {
      stale.emplace_back(entry->d_name);
    }
  }
  for (const auto& name : stale) {
    // An update that is being downloaded or installed holds its staging file's lock.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A name can vanish between the listing and this open, for example when an install finishes;
    // that is no error.
    if (fd < 0) continue;
    struct stat st {};
    // The file is examined again through the descriptor, as the name may have changed hands since
    // the listing. LOCK_NB skips a file in use instead of waiting for its download, and the name
    // is compared once the lock is held, since its former holder may have renamed or removed it.
    if (::fstat(fd, &st) == 0 && is_ours(st) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_file(dir, name, fd) &&
        ::unlinkat(dir, name.c_str(), 0) == 0) {
      log::write_backend_log("Updater", "removed a stale update staging file path=" + (folder / name).string());
    }
    ::close(fd);
  }
  ::closedir(listing);
}

}  // namespace avno::shell
