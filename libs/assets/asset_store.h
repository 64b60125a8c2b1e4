// The private asset store: one folder tree per root, its shared state (HTTP client, per-key
// locks, install permits), its layout (asset folders, ".staging"), the installed test and the
// commit of a staged asset. Start here; asset.h holds the records, file_download.h the transfer.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/assets/asset.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"
#include "libs/assets/http_client.h"

namespace avno::assets {

// One per distinct root in the process, shared by all its handles. Own synchronisation.
struct StoreShared {
  std::mutex client_mutex;
  std::shared_ptr<HttpClient> http_client;  // guarded by client_mutex; set once
  ClientOptions client_options;             // guarded by client_mutex; read when the client is built

  std::mutex key_locks_mutex;
  std::map<AssetKey, std::shared_ptr<Semaphore>> key_locks;  // guarded by key_locks_mutex; only grows

  std::shared_ptr<Semaphore> install_permits = std::make_shared<Semaphore>(2);
};

// A handle: the root exactly as the caller spelled it, and the root's shared state.
struct AssetStore {
  std::filesystem::path root;
  std::shared_ptr<StoreShared> shared;
};

// The registry key of a root: absolute, with its deepest existing ancestor canonicalised.
std::filesystem::path store_registry_key(const std::filesystem::path& root);

// The handle of `root`; spellings that resolve to one folder share one StoreShared. Thread-safe.
AssetStore shared_asset_store(const std::filesystem::path& root);

// Options of the store's client, used when it is first built (tests: a CA file, short waits).
void configure_download_client(const AssetStore& store, ClientOptions options);

// The store's HTTP client, built on first use; Network when it cannot be built. Thread-safe.
std::expected<std::shared_ptr<HttpClient>, DownloadError> download_client(const AssetStore& store);

// The one-permit semaphore of the asset's key; InvalidTarget "asset keys <a> and <b> overlap"
// when a registered key nests with it. Thread-safe.
std::expected<std::shared_ptr<Semaphore>, DownloadError> asset_key_lock(const AssetStore& store, const Asset& asset);
std::expected<std::shared_ptr<Semaphore>, DownloadError> lock_for_key(StoreShared& shared, const AssetKey& key);

std::filesystem::path join_key(const std::filesystem::path& base, const AssetKey& key);
std::filesystem::path asset_dir(const AssetStore& store, const AssetKey& key);
std::filesystem::path staging_dir(const AssetStore& store, const Asset& asset);

// asset_dir/name when the asset has Files contents with a file of exactly that name.
std::optional<std::filesystem::path> asset_file_path(const AssetStore& store, const Asset& asset,
                                                     std::string_view name);

// The asset's download targets in the staging folder; nothing is created.
std::vector<DownloadTarget> staging_paths(const AssetStore& store, const Asset& asset);

// Files: every file present as a regular file (not checked further). Archive: the folder exists.
bool is_asset_installed(const AssetStore& store, const Asset& asset);

// A regular file judged without following links (symbolic links, FIFOs and devices are not).
bool is_regular_file_entry(const std::filesystem::path& path);
// A directory judged without following links.
bool is_real_folder(const std::filesystem::path& path);

// Checks the staged files, removes every other entry of the staging folder and moves it to
// the asset folder. Validation "<path> is not a regular file"; file errors StorageFull or Io.
std::expected<void, DownloadError> commit_staged_asset(const AssetStore& store, const Asset& asset,
                                                       const AssetFiles& files);

// Replaces `destination` with `source` (parents created, the old entry removed, then renamed).
std::expected<void, DownloadError> move_into_place(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination);

// Removes a folder with its content, or the entry itself (a link, never its target); a missing
// entry is success.
std::expected<void, DownloadError> remove_existing_path(const std::filesystem::path& path);

}  // namespace avno::assets

namespace avno::model {

// The managed model-file state that the setup hook creates. `model_download` guarded by its mutex.
struct State {
  std::filesystem::path asset_root;
  std::filesystem::path legacy_models_dir;
  std::shared_ptr<assets::AssetStore> store;
  std::mutex model_download_mutex;
  std::optional<assets::CancelToken> model_download;  // guarded by model_download_mutex
};

// "assets" and "models" under the data folder; creates no folder.
std::unique_ptr<State> asset_store_paths(const std::filesystem::path& data_folder);

}  // namespace avno::model
