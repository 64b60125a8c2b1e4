#include "shell/access_list.h"

#include <algorithm>

namespace avno::shell {
namespace fs = std::filesystem;
namespace {

// The absolute, normalised form of `path` with existing links resolved, so that "a/../b" or a
// link out of an allowed folder is judged by where it really leads.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

bool is_below(const fs::path& root, const fs::path& path, bool direct_only) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  if (p == path.end()) return false;  // the folder itself is not below itself
  return !direct_only || std::next(p) == path.end();
}

// Whether `name` is longer than `suffix` and ends with it, letters in either case: a document
// keeps the case of its name ("Read.TXT").
bool has_suffix_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(name.substr(name.size() - suffix.size()), suffix, {}, fold, fold);
}

// A path pattern against a resolved path; patterns with an unknown base variable match nothing.
bool path_pattern_matches(std::string_view pattern, const fs::path& path, const PathService& paths) {
  std::expected<fs::path, std::string> base = std::unexpected("");
  std::string_view rest;
  if (pattern.starts_with("$APPDATA")) {
    base = paths.app_data_dir();
    rest = pattern.substr(8);
  } else if (pattern.starts_with("$DOCUMENT")) {
    base = paths.document_dir();
    rest = pattern.substr(9);
  } else if (pattern.starts_with("$TEMP")) {
    base = paths.private_temp_dir();
    rest = pattern.substr(5);
  } else {
    return false;
  }
  if (!base) return false;
  enum { exact, children, below } kind = exact;
  std::string_view suffix;  // "/*.txt": direct children whose names end so
  if (rest.ends_with("/**")) {
    kind = below;
    rest.remove_suffix(3);
  } else if (const auto star = rest.rfind("/*"); star != std::string_view::npos &&
                                                 rest.find('/', star + 1) == std::string_view::npos &&
                                                 rest.find('*', star + 2) == std::string_view::npos) {
    kind = children;
    suffix = rest.substr(star + 2);
    rest = rest.substr(0, star);
  }
  // The base folder may be reached through a link (a data folder moved to another disk); the
  // program's names below it are its own folders, and a link there would lead the scope elsewhere.
  fs::path root = resolved(*base);
  if (const fs::path below = fs::path(std::string(rest)).relative_path(); !below.empty()) root = (root / below).lexically_normal();
  if (kind == exact) return root == path;
  if (!suffix.empty() && !has_suffix_ignoring_case(path.filename().string(), suffix)) return false;
  return is_below(root, path, kind == children);
}

}  // namespace

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessList::AccessList(std::map<std::string, std::vector<Grant>> allowed,
                       std::map<std::uint64_t, Scope> command_scopes, std::map<std::string, Scope> global_scopes)
    : allowed_(std::move(allowed)), command_scopes_(std::move(command_scopes)) {
  for (auto& [ns, scope] : global_scopes) global_scopes_.emplace(ns, std::move(scope));
}

std::expected<const Grant*, std::string> AccessList::resolve(std::string_view key, std::string_view window,
                                                            bool own_origin) const {
  auto it = allowed_.find(std::string(key));
  if (own_origin && it != allowed_.end()) {
    for (const auto& grant : it->second) {
      for (const auto& pattern : grant.window_patterns) {
        if (glob_match(pattern, window)) return &grant;
      }
    }
  }
  return std::unexpected(acl_refusal(key));
}

const Scope* AccessList::command_scope(std::uint64_t id) const {
  auto it = command_scopes_.find(id);
  return it == command_scopes_.end() ? nullptr : &it->second;
}

const Scope* AccessList::global_scope(std::string_view ns) const {
  auto it = global_scopes_.find(ns);
  return it == global_scopes_.end() ? nullptr : &it->second;
}

namespace {
// `path_in_scopes` for a path already resolved.
bool target_in_scopes(const std::vector<const Scope*>& scopes, const fs::path& target, const PathService& paths) {
  bool allowed = false;
  for (const Scope* scope : scopes) {
    if (scope == nullptr) continue;
    for (const auto& d : scope->deny) {
      if (path_pattern_matches(d, target, paths)) return false;
    }
    for (const auto& a : scope->allow) allowed = allowed || path_pattern_matches(a, target, paths);
  }
  return allowed;
}
}  // namespace

bool path_in_scopes(const std::vector<const Scope*>& scopes, const fs::path& path, const PathService& paths) {
  return path.is_absolute() && target_in_scopes(scopes, resolved(path), paths);
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  for (const auto& d : scope.deny) {
    if (glob_match(d, url)) return false;
  }
  for (const auto& a : scope.allow) {
    if (glob_match(a, url)) return true;
  }
  return false;
}

bool FileScope::allows(const fs::path& path) const { return path.is_absolute() && allows_resolved(resolved(path)); }

bool FileScope::allows_resolved(const fs::path& target) const {
  if (fixed_ != nullptr) {
    for (const auto& once : fixed_->until_removed) {
      if (!path_pattern_matches(once, target, paths_)) continue;
      std::lock_guard guard(mutex_);
      if (removed_.contains(target)) return false;
      std::error_code ec;
      if (fs::is_regular_file(fs::symlink_status(target, ec))) return true;
      removed_.insert(target);
      return false;
    }
  }
  if (target_in_scopes({fixed_}, target, paths_)) return true;
  // A picked path never opens the notes folder or the data folder itself.
  if (fixed_ != nullptr) {
    for (const auto& d : fixed_->deny) {
      if (path_pattern_matches(d, target, paths_)) return false;
    }
  }
  std::lock_guard guard(mutex_);
  return picked_.contains(target);
}

std::optional<fs::path> FileScope::resolve_allowed(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  // Resolved once: resolving again could meet a link swapped in since, and lead outside.
  fs::path target = resolved(path);
  if (!allows_resolved(target)) return std::nullopt;
  return target;
}

bool FileScope::gone(const fs::path& path) const {
  if (fixed_ == nullptr || !path.is_absolute()) return false;
  const fs::path target = resolved(path);
  for (const auto& once : fixed_->until_removed) {
    if (path_pattern_matches(once, target, paths_)) return !allows(path);
  }
  return false;
}

void FileScope::add_picked(const fs::path& path) {
  if (!path.is_absolute()) return;
  std::lock_guard guard(mutex_);
  picked_.insert(resolved(path));
}

}  // namespace avno::shell
