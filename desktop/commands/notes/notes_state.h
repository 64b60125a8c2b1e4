#pragma once
// The managed notes state: the private notes storage ("notes" in the data folder) held by this
// process through its owner lock, the registry of collections, one status record per
// collection, the pending updates, the cache of loaded indexes and one operation lock per
// collection. Registered only when the storage opens.
//
// Thread contract: every table has its own mutex (named beside it); operations take one mutex
// at a time, never holding one across file work. The registry and the cache are shared with
// retrieval work through `NotesSearchHandle`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/commands/notes/notes_errors.h"
#include "desktop/commands/notes/notes_registry.h"
#include "desktop/records/notes_registry_records.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace avno::desktop::notes {

struct LoadedCollectionIndex;  // a collection index loaded for search (notes_search.h)
struct CollectionWatcher;      // a collection's folder watcher (notes_watcher.h)

// Changes gathered by a collection's watcher and not yet recorded.
struct WatcherBatch {
  std::set<std::string> documents;
  bool rescan = false;           // the next update rescans the whole folder
  bool root_changed = false;     // the watched folders are refreshed from nothing
  bool refresh_watches = false;  // the watched folders are refreshed before recording
};

// The system clock in whole milliseconds since the Unix epoch; 0 before it or out of range.
std::int64_t system_clock_ms();

inline constexpr std::uint64_t kIndexCacheBudget = 268435456;
// How long after the last change a collection's update falls due.
inline constexpr std::int64_t kQuietPeriodMs = 300000;

// A value and the mutex that guards it.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;  // guarded by mutex
};

struct CollectionStatusRecord {
  std::optional<std::uint64_t> last_updated_ms;
  std::optional<std::string> last_error;
  std::optional<std::string> watcher_error;
  std::uint64_t indexed_document_count = 0;
  std::optional<std::uint8_t> indexing_progress;
  bool index_present = false;
  NotesCollectionStatus status = NotesCollectionStatus::pending;
  friend bool operator==(const CollectionStatusRecord&, const CollectionStatusRecord&) = default;
};

// A collection's changes not yet indexed, and when their update falls due.
struct PendingUpdate {
  std::set<std::string> documents;
  std::int64_t due_ms = 0;
  std::uint64_t change_count = 0;
  bool structural = false;
  bool immediate = false;
  bool forced = false;
};

// Loaded indexes within a byte budget, least recently used dropped first. Not synchronised:
// callers hold its Guarded mutex (the index-cache lock).
class IndexCache {
 public:
  using Index = std::shared_ptr<const LoadedCollectionIndex>;
  explicit IndexCache(std::uint64_t budget = kIndexCacheBudget) : budget_(budget) {}

  // Replaces the entry of the ID; an index larger than the whole budget is not kept.
  void insert(const std::string& id, Index index, std::uint64_t size);
  // The entry, marked as the most recently used; null when absent.
  Index lookup(const std::string& id);
  void remove(const std::string& id);
  void clear();
  std::uint64_t used() const { return used_; }
  bool contains(const std::string& id) const { return entries_.contains(id); }

 private:
  struct Entry {
    Index index;
    std::uint64_t size = 0;
    std::uint64_t stamp = 0;
  };
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  std::uint64_t clock_ = 0;
  std::map<std::string, Entry> entries_;
};

class State {
 public:
  State(std::filesystem::path index_root, RegistryStore registry,
        std::map<std::string, CollectionStatusRecord> statuses, int owner_lock_fd);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  const std::filesystem::path index_root;
  const std::shared_ptr<Guarded<RegistryStore>> registry;  // the registry lock
  const std::shared_ptr<Guarded<std::map<std::string, CollectionStatusRecord>>> statuses;  // the status lock
  const std::shared_ptr<Guarded<IndexCache>> index_cache;  // the index-cache lock
  Guarded<std::map<std::string, std::shared_ptr<shell::Semaphore>>> operation_locks;
  Guarded<std::map<std::string, PendingUpdate>> pending_updates;  // the pending-update lock
  Guarded<std::map<std::string, std::unique_ptr<CollectionWatcher>>> watchers;  // the watchers lock
  // A present entry with an empty slot: the drain task took everything so far.
  Guarded<std::map<std::string, std::optional<WatcherBatch>>> watcher_batches;  // the batches lock
  // Wall-clock milliseconds since the Unix epoch (0 before it); replaced by tests.
  std::function<std::int64_t()> clock = system_clock_ms;
  // Set before the state is shared; shorter only for tests.
  std::int64_t quiet_period_ms = kQuietPeriodMs;

 private:
  int lock_fd_;  // holds the owner lock for the life of the state
};

// What retrieval work keeps of the state.
struct NotesSearchHandle {
  std::filesystem::path index_root;
  std::shared_ptr<Guarded<RegistryStore>> registry;
  std::shared_ptr<Guarded<IndexCache>> index_cache;
};

// Opens "notes" in the data folder (0700; a link or file there is refused), takes the owner lock
// ".owner.lock" (notes_in_use while another process holds it), prepares "indexes", reads the
// registry, removes index folders of unregistered collections and builds each collection's
// initial status. Nothing is left open on failure.
NotesCommandResult<std::shared_ptr<State>> open_notes_storage(const std::filesystem::path& data_dir);

NotesCommandResult<RegisteredCollection> find_registered_collection(State& state, const std::string& id);
CollectionStatusRecord get_status_record(State& state, const std::string& id);
void put_status_record(State& state, const std::string& id, CollectionStatusRecord record);
bool has_usable_index(State& state, const std::string& id);
// Sets or clears the watcher error; true when it changed (the caller then emits the view).
bool set_watcher_error(State& state, const std::string& id, bool failed);
std::shared_ptr<shell::Semaphore> collection_operation_lock(State& state, const std::string& id);
NotesCommandResult<NotesCollectionView> notes_collection_view(State& state, const std::string& id);
NotesCollectionView make_collection_view(const RegisteredCollection& collection, const CollectionStatusRecord& record,
                                         std::optional<std::int64_t> due_ms);

NotesSearchHandle clone_notes_handle(State& state);
// Registered collections (in registry order) with a usable index that is neither unavailable nor in error.
std::vector<std::string> notes_retrieval_snapshot(State& state);
void drop_cached_index(State& state, const std::string& id);

// Starts the watchers of the registered collections (detached task of the setup hook).
void start_notes_watcher(shell::App& app);
// Exit clean-up: drops pending updates and cached indexes; the registry, statuses and owner
// lock stay. Nothing happens without a notes state. Safe to call twice.
void shutdown_notes(shell::App& app);

}  // namespace avno::desktop::notes
