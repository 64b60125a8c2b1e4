/*
 * Opens the notes storage for one process at a time and holds the state that the commands, the
 * watchers and retrieval share. Opening takes the owner lock first, then reads the registry,
 * cleans up index folders and derives a first status for each collection from disk. Registry,
 * statuses, pending updates, watchers and cache each have their own mutex; the functions here take
 * them one after another, never nested, and hand out copies. Shutting down stops the watchers
 * before it clears what they might still fill.
 */
#include "desktop/commands/notes/notes_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "desktop/commands/notes/notes_search.h"
#include "desktop/commands/notes/notes_watcher.h"

#include "assistant/notes/notes_index_files.h"
#include "assistant/notes/notes_index_validation.h"
#include "assistant/notes/notes_ids.h"
#include "desktop/commands/notes/notes_storage.h"
#include "libs/core/utf8.h"

namespace avno::desktop::notes {
namespace fs = std::filesystem;
using assistant::notes::NotesIndexErrorKind;

namespace {

// The summary shown at opening. A manifest whose first inventory is complete counts even
// without notes, so that a folder with no usable note shows its own error.
assistant::notes::NotesResult<assistant::notes::IndexSummary> opening_summary(const fs::path& index_root,
                                                                              const std::string& id) {
  namespace an = assistant::notes;
  // Checked before the ID is joined to the index root as a folder name.
  if (auto r = an::collection_id_is_uuid(id); !r) return an::fail(std::move(r.error()));
  auto read = an::read_notes_manifest_with_backup(index_root / id, id, false);
  if (!read) return an::fail(std::move(read.error()));
  if (!read->manifest.initial_inventory_complete) return an::fail(an::NotesIndexError::not_ready());
  return an::IndexSummary{read->modified_at_ms, read->manifest.documents.size()};
}

// Looks only at the folder and the manifest, without loading vectors or scanning notes, so the
// result is provisional until the start-up comparison replaces it.
CollectionStatusRecord initial_status(const fs::path& index_root, const RegisteredCollection& c) {
  CollectionStatusRecord record;
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted as a source folder here.
  if (::stat(c.source_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    record.status = NotesCollectionStatus::unavailable;
    record.last_error = std::string(kSourceFolderUnavailableText);
    return record;
  }
  auto summary = opening_summary(index_root, c.id);
  if (summary && summary->document_count > 0) {
    record.status = NotesCollectionStatus::ready;
    record.index_present = true;
    record.indexed_document_count = summary->document_count;
    if (summary->modified_at_ms) record.last_updated_ms = static_cast<std::uint64_t>(*summary->modified_at_ms);
  } else if (summary) {
    // The inventory finished without finding a usable note. This differs from the pending case
    // below, where indexing can still bring notes.
    record.status = NotesCollectionStatus::error;
    record.last_error = std::string(kNoNotesText);
  } else if (const auto kind = summary.error().kind; kind == NotesIndexErrorKind::incompatible_index ||
                                                     kind == NotesIndexErrorKind::not_ready ||
                                                     kind == NotesIndexErrorKind::io) {
    // An incompatible, unfinished or unreadable index is shown as waiting for indexing, with no
    // error text. The remaining kinds of failure ask the user to rebuild.
    record.status = NotesCollectionStatus::pending;
  } else {
    record.status = NotesCollectionStatus::error;
    record.last_error = std::string(kRebuildText);
  }
  return record;
}

// Returns the descriptor, not just success, because the lock lasts only while it stays open. The
// file itself stays on disk; its existence alone does not mean that the storage is in use.
NotesCommandResult<int> take_owner_lock(const fs::path& notes_folder) {
  const fs::path path = notes_folder / ".owner.lock";
  // O_CLOEXEC keeps child programs from inheriting the descriptor, which would hold the lock after
  // this process ends. O_NOFOLLOW refuses a symbolic link in place of the lock file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(kStorageIo);
  // LOCK_NB makes a second instance fail at once with kNotesInUse instead of hanging until the
  // first one exits.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(err == EWOULDBLOCK ? kNotesInUse : kStorageIo);
  }
  return fd;
}

std::string label_of(const std::string& root) {
  // Trailing slashes would leave an empty file name: "/home/u/Work notes/" gives "Work notes". For
  // "/" the last slash is kept, the name is empty and the fallback is used.
  std::string_view text = root;
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::string name = fs::path(std::string(text)).filename().string();
  // A file name on Linux can be any bytes, so one that is not valid UTF-8 is replaced by the
  // fallback text.
  if (name.empty() || !core::check_utf8(core::text_bytes(name))) return "Selected folder";
  return name;
}

}  // namespace

std::int64_t system_clock_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The cache does no locking of its own; callers hold the mutex of the Guarded object around it.
void IndexCache::insert(const std::string& id, Index index, std::uint64_t size) {
  // The old entry goes first, so its size is not counted against the new one. If the new index is
  // larger than the whole budget, nothing is cached under this ID afterwards.
  remove(id);
  if (size > budget_) return;
  // Evicts the least recently used entry until the new one fits. With budget 100, entries of 50
  // and 40, and a new size of 30, the total of 120 is too much; dropping the older 50 leaves 70.
  // An overflowing sum counts as over budget.
  while (!entries_.empty()) {
    std::uint64_t total = 0;
    if (!__builtin_add_overflow(used_, size, &total) && total <= budget_) break;
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    remove(oldest->first);
  }
  ++clock_;
  used_ += size;
  entries_[id] = Entry{std::move(index), size, clock_};
}

IndexCache::Index IndexCache::lookup(const std::string& id) {
  // Each lookup that finds an entry gives it the newest stamp, so reading protects it from
  // eviction. A miss returns null and changes no entry.
  ++clock_;
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  it->second.stamp = clock_;
  return it->second.index;
}

// The ID may be a reference to the key inside the entry being removed, as in the eviction loop, so
// it must not be used after the erase.
void IndexCache::remove(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Limited to used_ so that the unsigned total cannot wrap below zero.
  used_ -= std::min(used_, it->second.size);
  entries_.erase(it);
}

void IndexCache::clear() {
  entries_.clear();
  used_ = 0;
}

// Takes ownership of the lock descriptor. Registry, statuses and cache are behind shared pointers,
// so that a search handle can hold on to them independently of this object.
State::State(fs::path root, RegistryStore store, std::map<std::string, CollectionStatusRecord> records, int fd)
    : index_root(std::move(root)),
      registry(std::make_shared<Guarded<RegistryStore>>()),
      statuses(std::make_shared<Guarded<std::map<std::string, CollectionStatusRecord>>>()),
      index_cache(std::make_shared<Guarded<IndexCache>>()),
      lock_fd_(fd) {
  registry->value = std::move(store);
  statuses->value = std::move(records);
}

State::~State() {
  // Closing the descriptor releases the owner lock, after which another instance can open the
  // storage.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

NotesCommandResult<std::shared_ptr<State>> open_notes_storage(const fs::path& data_dir) {
  const fs::path notes = data_dir / "notes";
  if (auto r = prepare_storage_folder(notes); !r) return fail(std::move(r.error()));
  // The lock comes before the registry is read and before index folders are cleaned up, so none of
  // that touches storage that a running instance owns.
  auto fd = take_owner_lock(notes);
  if (!fd) return fail(std::move(fd.error()));
  // Until the State is constructed nothing else owns the descriptor, so each failing path below
  // has to call this before it returns.
  auto close_lock = [&] { ::close(*fd); };
  const fs::path index_root = notes / "indexes";
  if (auto r = prepare_storage_folder(index_root); !r) {
    close_lock();
    return fail(std::move(r.error()));
  }
  auto store = read_notes_registry(notes);
  if (!store) {
    close_lock();
    return fail(std::move(store.error()));
  }
  // The registered collections decide which index folders are kept. If the registry is disabled,
  // its list cannot be relied on for that and nothing is cleaned up.
  if (!store->disabled_reason) clean_unregistered_indexes(index_root, store->collections);
  std::map<std::string, CollectionStatusRecord> records;
  for (const auto& c : store->collections) records.insert_or_assign(c.id, initial_status(index_root, c));
  return std::make_shared<State>(index_root, std::move(*store), std::move(records), *fd);
}

// Returns a copy, which stays valid after the mutex is released even if the collection is removed
// meanwhile.
NotesCommandResult<RegisteredCollection> find_registered_collection(State& state, const std::string& id) {
  std::lock_guard lock(state.registry->mutex);
  const RegistryStore& store = state.registry->value;
  // A disabled registry makes every lookup fail with the stored reason, even for an ID that is in
  // the list.
  if (store.disabled_reason) return fail(CommandError::named(kIncompatibleRegistry.code, *store.disabled_reason));
  for (const auto& c : store.collections) {
    if (c.id == id) return c;
  }
  return fail(kCollectionNotFound);
}

CollectionStatusRecord get_status_record(State& state, const std::string& id) {
  std::lock_guard lock(state.statuses->mutex);
  auto it = state.statuses->value.find(id);
  // An unknown ID gives a default record, so callers cannot tell it apart from a fresh one.
  return it == state.statuses->value.end() ? CollectionStatusRecord{} : it->second;
}

void put_status_record(State& state, const std::string& id, CollectionStatusRecord record) {
  std::lock_guard lock(state.statuses->mutex);
  state.statuses->value.insert_or_assign(id, std::move(record));
}

bool has_usable_index(State& state, const std::string& id) { return get_status_record(state, id).index_present; }

// Returns true only if the stored text changed, which lets a caller skip announcing a state that
// is already shown.
bool set_watcher_error(State& state, const std::string& id, bool failed) {
  std::lock_guard lock(state.statuses->mutex);
  auto it = state.statuses->value.find(id);
  // Unlike put_status_record, this never creates a record, so a late watcher report cannot bring
  // back a collection without one.
  if (it == state.statuses->value.end()) return false;
  auto& error = it->second.watcher_error;
  if (failed) {
    if (error == kWatcherErrorText) return false;
    error = std::string(kWatcherErrorText);
    return true;
  }
  if (!error) return false;
  error.reset();
  return true;
}

std::shared_ptr<shell::Semaphore> collection_operation_lock(State& state, const std::string& id) {
  std::lock_guard lock(state.operation_locks.mutex);
  // The semaphore is made on first use and then reused, so all operations on one collection wait
  // on the same object. Callers get shared ownership and wait on it after this mutex has been
  // released.
  auto& slot = state.operation_locks.value[id];
  if (!slot) slot = std::make_shared<shell::Semaphore>();
  return slot;
}

NotesCollectionView make_collection_view(const RegisteredCollection& c, const CollectionStatusRecord& r,
                                         std::optional<std::int64_t> due_ms) {
  NotesCollectionView view;
  view.id = c.id;
  view.label = label_of(c.source_root);
  view.status = r.status;
  view.indexing_progress = r.indexing_progress;
  view.indexed_document_count = r.indexed_document_count;
  if (r.last_updated_ms) view.last_updated_at_ms = static_cast<std::int64_t>(*r.last_updated_ms);
  view.update_due_at_ms = due_ms;
  view.last_error = r.last_error;
  view.watcher_error = r.watcher_error;
  return view;
}

// Registry, status and due time are read under three separate locks in turn, so the view can
// combine values from slightly different moments.
NotesCommandResult<NotesCollectionView> notes_collection_view(State& state, const std::string& id) {
  auto collection = find_registered_collection(state, id);
  if (!collection) return fail(std::move(collection.error()));
  const CollectionStatusRecord record = get_status_record(state, id);
  std::optional<std::int64_t> due;
  {
    std::lock_guard lock(state.pending_updates.mutex);
    auto it = state.pending_updates.value.find(id);
    if (it != state.pending_updates.value.end()) due = it->second.due_ms;
  }
  return make_collection_view(*collection, record, due);
}

// Shares the registry and the cache instead of copying them, so a search sees later registry
// changes and fills the same cache.
NotesSearchHandle clone_notes_handle(State& state) { return {state.index_root, state.registry, state.index_cache}; }

std::vector<std::string> notes_retrieval_snapshot(State& state) {
  std::set<std::string> usable;
  {
    std::lock_guard lock(state.statuses->mutex);
    for (const auto& [id, r] : state.statuses->value) {
      // A pending collection still qualifies if it has an index, so retrieval can go on using the
      // old one while an update waits.
      if (r.index_present && r.status != NotesCollectionStatus::unavailable && r.status != NotesCollectionStatus::error) {
        usable.insert(id);
      }
    }
  }
  std::vector<RegisteredCollection> registered;
  {
    std::lock_guard lock(state.registry->mutex);
    registered = state.registry->value.collections;
  }
  std::vector<std::string> out;
  // Walks the registry list, not the set, so the IDs come out in registration order and a status
  // left without a registered collection is dropped.
  for (const auto& c : registered) {
    if (usable.contains(c.id)) out.push_back(c.id);
  }
  return out;
}

void drop_cached_index(State& state, const std::string& id) {
  std::lock_guard lock(state.index_cache->mutex);
  state.index_cache->value.remove(id);
}

void shutdown_notes(shell::App& app) {
  auto state = app.states().try_state<State>();
  if (!state) return;
  std::map<std::string, std::unique_ptr<CollectionWatcher>> stopped;
  {
    std::lock_guard lock(state->watchers.mutex);
    // The watchers are moved out under the lock and destroyed after it. Joining with the mutex
    // held would deadlock if a watcher thread were waiting for the same mutex.
    stopped.swap(state->watchers.value);
  }
  stopped.clear();  // joins each watcher's thread, outside the lock
  {
    // Batches and pending updates are cleared after the join, so a watcher thread that was still
    // finishing cannot add to them again.
    std::lock_guard lock(state->watcher_batches.mutex);
    state->watcher_batches.value.clear();
  }
  {
    std::lock_guard lock(state->pending_updates.mutex);
    state->pending_updates.value.clear();
  }
  std::lock_guard lock(state->index_cache->mutex);
  state->index_cache->value.clear();
}

}  // namespace avno::desktop::notes
