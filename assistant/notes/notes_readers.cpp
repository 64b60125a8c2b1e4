/*
 * Counts active readers for each index path in one registry behind a mutex. A lease starts as one
 * whole-index count, may be narrowed once to counts on shard keys, and gives back what it holds
 * when destroyed. A snapshot copies the current state, which can change as soon as the lock is
 * released.
 */
#include "assistant/notes/notes_readers.h"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

namespace avno::assistant::notes {
namespace {

struct Entry {
  // Number of leases not yet narrowed.
  std::uint64_t whole = 0;
  // Readers per shard key; a key is erased when its last reader goes, so a present key means at
  // least one.
  std::map<std::string, std::uint64_t> shards;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;  // guarded by mutex
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: leases may be dropped during exit
  return *r;
}

std::string key_of(const std::filesystem::path& p) { return p.lexically_normal().string(); }

}  // namespace

NotesReaderLease::NotesReaderLease(NotesReaderLease&& other) noexcept
    : path_(std::move(other.path_)), whole_(other.whole_), keys_(std::move(other.keys_)) {
  // An empty path marks a lease that holds nothing. A moved-from string has no guaranteed content,
  // so without this both leases could release the same count.
  other.path_.clear();
}

NotesReaderLease::~NotesReaderLease() {
  if (path_.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(path_);
  if (it == r.entries.end()) return;
  Entry& e = it->second;
  if (whole_) {
    if (e.whole > 0) --e.whole;
  } else {
    for (const auto& k : keys_) {
      auto s = e.shards.find(k);
      if (s == e.shards.end()) continue;
      if (s->second <= 1) {
        e.shards.erase(s);
      } else {
        --s->second;
      }
    }
  }
  if (e.whole == 0 && e.shards.empty()) r.entries.erase(it);
}

NotesResult<NotesReaderLease> register_notes_reader(const std::filesystem::path& index_folder) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(index_folder, ec);
  if (ec) return fail(NotesIndexError::io(ec));
  const std::string path = key_of(canonical);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  Entry& e = r.entries[path];
  if (e.whole == std::numeric_limits<std::uint64_t>::max()) {
    return fail(NotesIndexError::invalid_index("active Notes reader count overflow"));
  }
  ++e.whole;
  return NotesReaderLease(path);
}

NotesResult<void> narrow_notes_reader(NotesReaderLease& lease, const std::set<std::string>& keys) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(lease.path_);
  if (it == r.entries.end() || !lease.whole_) {
    return fail(NotesIndexError::invalid_index("active Notes reader registration is missing"));
  }
  Entry& e = it->second;
  if (e.whole == 0) return fail(NotesIndexError::invalid_index("active Notes reader registration is inconsistent"));
  // All counters are tested before any is changed, so a failure leaves the lease holding its
  // whole-index count.
  for (const auto& k : keys) {
    auto s = e.shards.find(k);
    if (s != e.shards.end() && s->second == std::numeric_limits<std::uint64_t>::max()) {
      return fail(NotesIndexError::invalid_index("active Notes revision reader count overflow"));
    }
  }
  // The exchange happens under one lock, so no snapshot sees the reader missing between its two
  // forms. With no keys the entry stays, empty, until the lease is dropped.
  --e.whole;
  lease.whole_ = false;
  for (const auto& k : keys) {
    ++e.shards[k];
    lease.keys_.push_back(k);
  }
  return {};
}

NotesReadersSnapshot notes_readers_snapshot(const std::filesystem::path& canonical_index_folder) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  NotesReadersSnapshot out;
  auto it = r.entries.find(key_of(canonical_index_folder));
  if (it == r.entries.end()) return out;
  out.whole_index = it->second.whole != 0;
  for (const auto& [k, n] : it->second.shards) out.shard_keys.insert(k);
  return out;
}

}  // namespace avno::assistant::notes
