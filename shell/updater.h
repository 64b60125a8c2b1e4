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

// Whether version text `a` is greater than `b` (x.y.z with an optional "-pre" that sorts below
// the release); texts that are no version are never greater.
bool version_greater(std::string_view a, std::string_view b);

// Nothing when the feed offers no newer version for this platform; an error in words when the
// feed cannot be fetched or read, or updates are not configured.
std::expected<std::optional<PendingUpdate>, std::string> check_for_update(const UpdaterConfig& config);

// Downloads, verifies and installs `update` over the program file.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const PendingUpdate& update);

}  // namespace avno::shell
