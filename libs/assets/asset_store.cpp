/*
 * Maps asset keys to folders under a root and keeps one in-process state per resolved root. A
 * handle pairs the caller's spelling of the root with that state: paths are built from the
 * spelling, while the client and key locks are found through the state. staging_paths names where
 * an asset's files are to land; commit_staged_asset then strips that folder and renames it to the
 * asset folder, where is_asset_installed looks. The registry, the client and the key locks each
 * have their own mutex, but the file system steps take none.
 */
#include "libs/assets/asset_store.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

namespace avno::assets {

namespace fs = std::filesystem;

namespace {

// Weak pointers keep the registry from prolonging a state's life: it ends with its last owner, and
// the registry only finds states still in use.
struct Registry {
  std::mutex mutex;
  std::map<fs::path, std::weak_ptr<StoreShared>> stores;  // guarded by mutex
};

Registry& registry() {
  static Registry r;
  return r;
}

// True when one key is a prefix of the other, equal keys included: {models} and {models, x} are
// related, {models, x} and {models, y} are not. Related keys name the same folder or nested ones.
bool key_related(const AssetKey& a, const AssetKey& b) {
  std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

}  // namespace

fs::path store_registry_key(const fs::path& root) {
  fs::path absolute = root;
  std::error_code ec;
  if (!root.empty()) {
    fs::path made = fs::absolute(root, ec);
    if (!ec) absolute = made;
  }
  std::vector<fs::path> remembered;  // components below the deepest existing ancestor
  fs::path current = absolute;
  // Walks up until an ancestor resolves, then puts the stripped names back in reverse. If only
  // /t/root exists, /t/root/a/b strips b, then a, and appends a, then b, to the canonical /t/root.
  // A ".." below a missing folder stays as written.
  for (;;) {
    fs::path canonical = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) canonical /= *it;
      return canonical;
    }
    fs::path parent = current.parent_path();
    if (parent == current || current.empty()) break;
    // A trailing slash yields an empty filename, which must not come back as a component.
    if (!current.filename().empty()) remembered.push_back(current.filename());
    current = parent;
  }
  return absolute;
}

AssetStore shared_asset_store(const fs::path& root) {
  fs::path key = store_registry_key(fs::path(root));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.stores, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<StoreShared> shared;
  // lock() can still return null, because another thread may drop the last handle after the sweep
  // above; the stale entry is then overwritten below.
  if (auto it = r.stores.find(key); it != r.stores.end()) shared = it->second.lock();
  if (!shared) {
    shared = std::make_shared<StoreShared>();
    r.stores[key] = shared;
  }
  return AssetStore{root, shared};
}

void configure_download_client(const AssetStore& store, ClientOptions options) {
  std::lock_guard lock(store.shared->client_mutex);
  // Affects only a later build; an existing client keeps the options it was created with.
  store.shared->client_options = std::move(options);
}

std::expected<std::shared_ptr<HttpClient>, DownloadError> download_client(const AssetStore& store) {
  ClientOptions options;
  {
    std::lock_guard lock(store.shared->client_mutex);
    if (store.shared->http_client) return store.shared->http_client;
    options = store.shared->client_options;
  }
  // Built without the mutex, so other callers are not held up meanwhile. Two threads may both
  // build; the check below keeps the client stored first and both return that one. A failed build
  // stores nothing, so the next call tries again.
  auto built = HttpClient::create(std::move(options));
  if (!built) return std::unexpected(built.error());
  std::lock_guard lock(store.shared->client_mutex);
  if (!store.shared->http_client) store.shared->http_client = *built;
  return store.shared->http_client;
}

std::expected<std::shared_ptr<Semaphore>, DownloadError> lock_for_key(StoreShared& shared, const AssetKey& key) {
  std::lock_guard lock(shared.key_locks_mutex);
  // A plain map lookup would miss nested keys, so entries are tested one by one. Keys added here
  // never nest with each other, so an overlapping entry can't hide an equal one.
  for (const auto& [registered, semaphore] : shared.key_locks) {
    if (!key_related(registered, key)) continue;
    if (registered.size() == key.size()) return semaphore;
    return std::unexpected(DownloadError::invalid_target(
        fmt::format("asset keys {} and {} overlap", key_text(registered), key_text(key))));
  }
  auto semaphore = std::make_shared<Semaphore>(1);
  shared.key_locks.emplace(key, semaphore);
  return semaphore;
}

std::expected<std::shared_ptr<Semaphore>, DownloadError> asset_key_lock(const AssetStore& store, const Asset& asset) {
  return lock_for_key(*store.shared, asset.key);
}

fs::path join_key(const fs::path& base, const AssetKey& key) {
  fs::path out = base;
  for (const auto& component : key) out /= component;
  return out;
}

fs::path asset_dir(const AssetStore& store, const AssetKey& key) { return join_key(store.root, key); }

fs::path staging_dir(const AssetStore& store, const Asset& asset) {
  // An asset key may not begin with ".staging", so this tree can't coincide with an asset folder.
  // Sharing the root matters to the commit, since a rename does not cross file systems.
  return join_key(store.root / ".staging", asset.key);
}

std::optional<fs::path> asset_file_path(const AssetStore& store, const Asset& asset, std::string_view name) {
  const AssetFiles* files = asset.files();
  if (!files) return std::nullopt;
  for (const auto& file : *files) {
    if (file.name == name) return asset_dir(store, asset.key) / file.name;
  }
  return std::nullopt;
}

std::vector<DownloadTarget> staging_paths(const AssetStore& store, const Asset& asset) {
  fs::path staging = staging_dir(store, asset);
  std::vector<DownloadTarget> targets;
  if (const AssetFiles* files = asset.files()) {
    for (const auto& f : *files) targets.push_back(DownloadTarget{f.name, f.url, f.sha256, staging / f.name, f.size});
  } else if (const AssetArchive* a = asset.archive()) {
    // back() needs a key with at least one component; {speech, p} gives the label p.
    targets.push_back(DownloadTarget{asset.key.back(), a->url, a->sha256, staging / ".archive.tar.gz", a->size});
  }
  return targets;
}

bool is_regular_file_entry(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_real_folder(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_asset_installed(const AssetStore& store, const Asset& asset) {
  fs::path dir = asset_dir(store, asset.key);
  if (const AssetFiles* files = asset.files()) {
    return std::all_of(files->begin(), files->end(),
                       [&](const AssetFile& f) { return is_regular_file_entry(dir / f.name); });
  }
  return is_real_folder(dir);
}

std::expected<void, DownloadError> commit_staged_asset(const AssetStore& store, const Asset& asset,
                                                       const AssetFiles& files) {
  fs::path staging = staging_dir(store, asset);
  auto not_regular = [](const fs::path& p) {
    return std::unexpected(DownloadError::validation(fmt::format("{} is not a regular file", p.string())));
  };
  // Every wanted file is checked before anything is removed, so a missing or linked one fails with
  // the staging folder untouched.
  for (const auto& file : files) {
    if (!is_regular_file_entry(staging / file.name)) return not_regular(staging / file.name);
  }
  std::error_code ec;
  std::vector<fs::path> entries;
  // Paths are collected first, because it is unspecified whether a directory iterator notices
  // entries removed while it runs.
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::unexpected(map_io_error(ec));
  for (const auto& entry : entries) {
    std::string name = entry.filename().string();
    bool wanted = std::any_of(files.begin(), files.end(), [&](const AssetFile& f) { return f.name == name; });
    if (wanted) {
      if (!is_regular_file_entry(entry)) return not_regular(entry);
    } else if (auto removed = remove_existing_path(entry); !removed) {
      return removed;
    }
  }
  return move_into_place(staging, asset_dir(store, asset.key));
}

std::expected<void, DownloadError> move_into_place(const fs::path& source, const fs::path& destination) {
  // A bare name such as "m" has no parent path and is refused before the disk is touched.
  if (!destination.has_parent_path()) return std::unexpected(DownloadError::invalid_target(destination.string()));
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected(map_io_error(ec));
  // rename can't replace a folder that has content, so the old entry has to go first.
  if (auto removed = remove_existing_path(destination); !removed) return removed;
  fs::rename(source, destination, ec);
  if (ec) return std::unexpected(map_io_error(ec));
  return {};
}

std::expected<void, DownloadError> remove_existing_path(const fs::path& path) {
  struct stat st{};
  // lstat describes the entry itself, so a link to a folder takes the plain remove branch and only
  // the link goes.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(map_errno(errno));
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return std::unexpected(map_io_error(ec));
  return {};
}

}  // namespace avno::assets

namespace avno::model {

std::unique_ptr<State> asset_store_paths(const std::filesystem::path& data_folder) {
  auto state = std::make_unique<State>();
  state->asset_root = data_folder / "assets";
  // Works before the folder exists, as the registry key then rests on the nearest existing
  // ancestor.
  state->store = std::make_shared<assets::AssetStore>(assets::shared_asset_store(state->asset_root));
  state->legacy_models_dir = data_folder / "models";
  return state;
}

}  // namespace avno::model
