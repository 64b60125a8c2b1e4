// The access list of the pages' plugin calls: which plugin commands a window may call from the
// application's own pages, and the scopes (paths, addresses) their arguments must lie in.
// The program's own commands are not on it. Built once; `FileScope` is the only part that
// changes afterwards (paths the user picked in a dialog), under its own lock. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/paths.h"

namespace avno::shell {

// One grant of a command key ("plugin:fs|read_file") to windows whose label matches a pattern.
struct Grant {
  std::vector<std::string> window_patterns;
  std::optional<std::uint64_t> scope_id;
};

// Allow and deny patterns: "$APPDATA/x" (that path), "$APPDATA/x/*" (direct children),
// "$APPDATA/x/*.txt" (direct children whose names end so, in either case), "$APPDATA/x/**"
// (anything below), or address globs such as "https://*". "$TEMP" is the private temporary
// folder. Deny wins.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  // Exact file paths admitted only while they exist as regular files: once such a file is gone
  // (at start or after its removal) it leaves the scope for the rest of the run.
  std::vector<std::string> until_removed;
};

class AccessList {
 public:
  AccessList(std::map<std::string, std::vector<Grant>> allowed, std::map<std::uint64_t, Scope> command_scopes,
             std::map<std::string, Scope> global_scopes);

  // The grant that admits `key` for `window`; refused ("Command <key> not allowed by ACL") when
  // no grant matches or the call does not come from the application's own pages.
  std::expected<const Grant*, std::string> resolve(std::string_view key, std::string_view window,
                                                   bool own_origin) const;
  const Scope* command_scope(std::uint64_t id) const;
  // The scope of a namespace ("fs", "opener"), or null.
  const Scope* global_scope(std::string_view ns) const;

  const std::map<std::string, std::vector<Grant>>& allowed() const { return allowed_; }

 private:
  std::map<std::string, std::vector<Grant>> allowed_;
  std::map<std::uint64_t, Scope> command_scopes_;
  std::map<std::string, Scope, std::less<>> global_scopes_;
};

// "Command " + key + " not allowed by ACL".
std::string acl_refusal(std::string_view key);

// `*` matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `path` (absolute) lies in the path patterns of `scopes`: some allow value matches and
// no deny value does. `$APPDATA` and `$DOCUMENT` come from `paths`. Links are resolved first.
bool path_in_scopes(const std::vector<const Scope*>& scopes, const std::filesystem::path& path,
                    const PathService& paths);
// The same for address patterns.
bool url_in_scope(const Scope& scope, std::string_view url);

// The file-system scope of the running program: the fixed "fs" scope plus every path the user
// picked in a file dialog (the path itself, a folder not recursively).
class FileScope {
 public:
  FileScope(const Scope* fixed, const PathService& paths) : fixed_(fixed), paths_(paths) {}
  bool allows(const std::filesystem::path& path) const;
  // The path as the scope judged it (absolute, links resolved) when allowed: the file operations
  // go on with exactly that path.
  std::optional<std::filesystem::path> resolve_allowed(const std::filesystem::path& path) const;
  // Whether `path` is an `until_removed` file that is gone: it is refused, yet "does it exist"
  // has the plain answer no.
  bool gone(const std::filesystem::path& path) const;
  void add_picked(const std::filesystem::path& path);

 private:
  bool allows_resolved(const std::filesystem::path& target) const;

  const Scope* fixed_;
  const PathService& paths_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> picked_;   // guarded by mutex_
  mutable std::set<std::filesystem::path> removed_;  // guarded by mutex_: `until_removed` files seen gone
};

}  // namespace avno::shell
