// The program's own updater: fetches the release description from the configured endpoint,
// offers only a newer version, downloads it to a staging file beside the program, verifies its
// minisign signature against the configured key, and only then replaces the program file
// atomically. Nothing downloaded is ever run or installed unverified.
// Blocking functions: call them from a worker thread. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin_records.h"

namespace avno::shell {

struct UpdaterConfig {
  std::string endpoint;  // HTTPS (plain HTTP only to loopback, for tests)
  std::string pubkey;    // Base64 of a minisign public-key file; empty: updates not configured
  std::string current_version;
  std::filesystem::path program_file;  // the file an install replaces
  std::string ca_file;                 // extra trust anchor (tests); empty: the system's store
  std::string platform = "linux-x86_64";
};

struct PendingUpdate {
  ReleaseDescription release;
  ReleasePlatform artifact;
  json::Value raw_json;
};

// What a release's signature says it is for. The release is signed with the trusted comment
// "version:<x.y.z> platform:<name>" (other name:value fields, such as minisign's own
// timestamp and file, may stand beside them); the feed's own version field is not signed.
struct SignedRelease {
  std::string version;
  std::string platform;
};
std::expected<SignedRelease, std::string> parse_trusted_comment(std::string_view comment);

// Whether version text `a` is greater than `b` by semantic-versioning precedence: x.y.z, then an
// optional "-pre.release" below the release, compared identifier by identifier (digits-only ones
// as numbers); "+build" is ignored. Texts that are no version are never greater.
bool version_greater(std::string_view a, std::string_view b);

// Whether the build names a feed and the key its releases are signed with. A build without
// them (the repository's placeholder settings) offers no updates at all.
bool updates_configured(const UpdaterConfig& config);
inline constexpr std::string_view kUpdatesNotConfigured = "updates are not configured in this build";

// Nothing when the feed offers no newer version for this platform; an error in words when the
// feed cannot be fetched or read, updates are not configured, or the offered release's signed
// version and platform are not the offer (a replayed older build is refused here).
std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const UpdaterConfig& config);

// Downloads, verifies and installs `update` over the program file. The staged file is checked
// from its open descriptor and renamed through a descriptor of the program's folder; a folder
// other users can write is refused. The staged file is locked (flock) until the install ends.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const PendingUpdate& update);

// Removes the staging files an install cut short (a crash mid-download) left beside the
// program: regular files of this user named like a staged update, unless an install (of a run
// in another environment, say) holds its lock. For the start of a run; any thread. Writes each
// removal to the backend log.
void remove_stale_staging_files(const UpdaterConfig& config);

}  // namespace avno::shell
