/*
 * Opens notes storage on temporary folders laid out by hand and checks what comes back: folder
 * modes, error values, the status of collections, the index folders left over and the eviction
 * order of the cache. One fixture starts from a bare data folder; the other starts with "indexes"
 * in place, so that a registry file and indexes can be planted first. Planting has to come before
 * the open, because the open reads the registry and cleans the index folders. The cache test
 * touches no files.
 */
#include "desktop/commands/notes/notes_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "assistant/notes/notes_index_files.h"
#include "assistant/notes/notes_index_validation.h"
#include "desktop/commands/notes/notes_test_support.h"

namespace avno::desktop::notes {
namespace {

namespace stdfs = std::filesystem;

class NotesStorageOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name keep parallel runs and neighbouring tests out of each
    // other's folders.
    dir_ = stdfs::temp_directory_path() /
           ("avno-notes-open-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_ / "data");
    stdfs::create_directories(dir_ / "elsewhere");
    // The umask is fixed so the result does not depend on the caller's shell. Under 022 a plain
    // mkdir gives 0755, so the exact 0700 expected below cannot come from the umask. It is
    // process-wide, hence the restore in TearDown.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    stdfs::remove_all(dir_);
  }
  // Reads the mode of the entry itself; a link is not followed to its target.
  static stdfs::perms mode_of(const stdfs::path& p) { return stdfs::symlink_status(p).permissions(); }

  stdfs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(NotesStorageOpen, FoldersArePrivate) {
  auto state = open_notes_storage(dir_ / "data");
  ASSERT_TRUE(state);
  EXPECT_EQ(mode_of(dir_ / "data" / "notes"), stdfs::perms::owner_all);
  EXPECT_EQ(mode_of(dir_ / "data" / "notes" / "indexes"), stdfs::perms::owner_all);
  EXPECT_EQ(mode_of(dir_ / "data" / "notes" / ".owner.lock"), stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(NotesStorageOpen, LinksInPlaceOfTheFoldersAreRefused) {
  // The target is a real, empty folder, so following the link would succeed; its staying empty
  // shows that nothing was created through it.
  stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "data" / "notes");
  auto linked = open_notes_storage(dir_ / "data");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "Notes storage path is invalid");
  EXPECT_EQ(linked.error().name, "invalid_path");
  EXPECT_TRUE(stdfs::is_empty(dir_ / "elsewhere"));

  // Removes only the link. The second half repeats the check one level deeper, with a real "notes"
  // folder holding a linked "indexes".
  stdfs::remove(dir_ / "data" / "notes");
  stdfs::create_directory(dir_ / "data" / "notes");
  stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "data" / "notes" / "indexes");
  auto indexes = open_notes_storage(dir_ / "data");
  ASSERT_FALSE(indexes);
  EXPECT_EQ(indexes.error().name, "invalid_path");
  EXPECT_TRUE(stdfs::is_empty(dir_ / "elsewhere"));
}

TEST_F(NotesStorageOpen, FailuresCarryNoSystemText) {
  std::ofstream(dir_ / "data" / "notes") << "a file";
  auto file = open_notes_storage(dir_ / "data");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), (CommandError{"Notes storage path is invalid", "invalid_path"}));

  stdfs::remove(dir_ / "data" / "notes");
  stdfs::remove(dir_ / "data");
  // With a file in place of the parent, nothing exists at "data/notes" itself, so the error is
  // `io` and not `invalid_path`.
  std::ofstream(dir_ / "data") << "not a folder";
  auto not_folder = open_notes_storage(dir_ / "data");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), (CommandError{"Notes storage operation failed", "io"}));
}

const std::string kCollectionA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kCollectionB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kC = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kD = "886313e1-3b8a-5372-9b90-0c9aee199e5d";

class NotesStateOpened : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the log at the test's own file before an open can write to it.
    testing::test_log();
    dir_ = testing::fresh_dir("notes-state");
    notes_ = dir_ / "data" / "notes";
    stdfs::create_directories(notes_ / "indexes");
  }
  void register_collections(const std::vector<RegisteredCollection>& collections) {
    testing::put(notes_ / "collections.json", write_registry_file(RegistryFile{1, collections}).value());
  }
  // An index whose first inventory is complete, holding `documents` notes.
  void make_index(const std::string& id, std::size_t documents) {
    const auto folder = notes_ / "indexes" / id;
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(assistant::notes::require_index_directory(folder / "documents"));
    auto m = assistant::notes::new_notes_manifest(id);
    const std::string d(64, 'a');
    // A count of 2 gives n0.md and n1.md; a count of 0 leaves a complete manifest without notes.
    for (std::size_t i = 0; i < documents; ++i) m.documents["n" + std::to_string(i) + ".md"] = {d, 10, 1, 1, d, d};
    ASSERT_TRUE(assistant::notes::write_notes_manifest(folder, m, true));
  }
  stdfs::path dir_, notes_;
};

TEST_F(NotesStateOpened, OneOwnerPerDataFolder) {
  auto first = open_notes_storage(dir_ / "data");
  ASSERT_TRUE(first);
  // The first state is still alive in this same process, so the lock has to conflict within one
  // process too, which a per-process fcntl record lock would not do.
  auto second = open_notes_storage(dir_ / "data");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (CommandError{"Your Notes is already open in another Avno instance", "notes_in_use"}));
  // Resets the shared pointer inside the result, the only reference held here, so the state is
  // destroyed and its lock released before the third open.
  first->reset();
  EXPECT_TRUE(open_notes_storage(dir_ / "data"));
}

TEST_F(NotesStateOpened, InitialStatusOfEachCollection) {
  // "gone" is left out on purpose: kD is registered with a source folder that does not exist.
  for (const auto* name : {"ready", "empty", "never", "damaged"}) stdfs::create_directories(dir_ / name);
  register_collections({{kCollectionA, (dir_ / "ready").string()},
                        {kCollectionB, (dir_ / "empty").string()},
                        {kC, (dir_ / "never").string()},
                        {kD, (dir_ / "gone").string()},
                        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", (dir_ / "damaged").string()}});
  make_index(kCollectionA, 2);
  make_index(kCollectionB, 0);
  stdfs::create_directories(notes_ / "indexes" / "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // A lone brace is not complete JSON, so this index folder exists but its manifest cannot be
  // parsed.
  testing::put(notes_ / "indexes" / "6ba7b810-9dad-11d1-80b4-00c04fd430c8" / "manifest.json", "{");
  testing::put(notes_ / "indexes" / "stray-file", "x");
  // The name is only the first eight characters of a registered ID. Clean-up compares whole names,
  // so this folder must go, as must the stray file.
  stdfs::create_directories(notes_ / "indexes" / kC.substr(0, 8));

  auto state = open_notes_storage(dir_ / "data");
  ASSERT_TRUE(state) << state.error().message;
  State& s = **state;
  const auto ready = get_status_record(s, kCollectionA);
  EXPECT_EQ(ready.status, NotesCollectionStatus::ready);
  EXPECT_TRUE(ready.index_present);
  EXPECT_EQ(ready.indexed_document_count, 2u);
  EXPECT_TRUE(ready.last_updated_ms.has_value());
  EXPECT_EQ(get_status_record(s, kCollectionB).status, NotesCollectionStatus::error);
  EXPECT_EQ(get_status_record(s, kCollectionB).last_error,
            "No supported non-empty UTF-8 notes were found");
  // The source folder exists but no index does, which leaves the default record: pending, no
  // index, zero documents, no errors.
  EXPECT_EQ(get_status_record(s, kC), CollectionStatusRecord{});
  EXPECT_EQ(get_status_record(s, kD).status, NotesCollectionStatus::unavailable);
  EXPECT_EQ(get_status_record(s, kD).last_error, "Source folder is unavailable");
  EXPECT_EQ(get_status_record(s, "6ba7b810-9dad-11d1-80b4-00c04fd430c8").last_error, "The local index needs to be rebuilt");
  // Only the first collection qualifies: the others have an empty index, no index, a missing
  // source folder or a damaged manifest.
  EXPECT_EQ(notes_retrieval_snapshot(s), std::vector<std::string>{kCollectionA});

  // Only index folders of registered collections stay.
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(notes_ / "indexes")) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Sorted, the IDs starting with 0, 6 and 7 match the
  // expected list; kC and kD never had a folder under their full ID.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{kCollectionA, "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                                            kCollectionB}));

  auto view = notes_collection_view(s, kCollectionA);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->label, "ready");
  EXPECT_EQ(view->status, NotesCollectionStatus::ready);
  EXPECT_EQ(notes_collection_view(s, "nope").error(), (CommandError{"Notes collection was not found", "not_found"}));
  // The root path has no last component to use as a label, so the fixed text appears; the next
  // case shows that a trailing slash is accepted.
  EXPECT_EQ(make_collection_view({kCollectionA, "/"}, {}, 5).label, "Selected folder");
  EXPECT_EQ(make_collection_view({kCollectionA, "/n/Notes/"}, {}, 5).update_due_at_ms, 5);

  EXPECT_TRUE(set_watcher_error(s, kCollectionA, true));
  // Repeating the same value reports no change, so a caller that emits on true sends nothing
  // twice. An unknown ID also gives false.
  EXPECT_FALSE(set_watcher_error(s, kCollectionA, true));
  EXPECT_EQ(get_status_record(s, kCollectionA).watcher_error,
            "Changes cannot be watched automatically. Refresh this folder manually.");
  EXPECT_TRUE(set_watcher_error(s, kCollectionA, false));
  EXPECT_FALSE(set_watcher_error(s, kCollectionA, false));
  EXPECT_FALSE(set_watcher_error(s, "nope", true));
  // Both calls must return the same semaphore; separate ones would let two operations on one
  // collection overlap.
  EXPECT_EQ(collection_operation_lock(s, kCollectionA), collection_operation_lock(s, kCollectionA));
}

TEST_F(NotesStateOpened, AnIncompatibleRegistryDisablesLookups) {
  testing::put(notes_ / "collections.json", R"({"schemaVersion":2,"collections":[]})");
  // No readable registry names this folder. It must survive the open, since cleaning against an
  // empty list would delete every index.
  stdfs::create_directories(notes_ / "indexes" / kCollectionA);
  auto state = open_notes_storage(dir_ / "data");
  ASSERT_TRUE(state);
  EXPECT_EQ(find_registered_collection(**state, kCollectionA).error(),
            (CommandError{"This version of Avno cannot use the existing Notes registry",
                          "incompatible_registry"}));
  EXPECT_TRUE(stdfs::exists(notes_ / "indexes" / kCollectionA));
}

TEST(NotesIndexCache, LeastRecentlyUsedWithinTheBudget) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  IndexCache cache;
  // The cache counts the size it is given, so null indexes will do. Lookup could not tell them
  // from absent entries, which is why the checks use `contains`.
  cache.insert("a", nullptr, 200 * MiB);
  // The default budget is 256 MiB: 200 + 100 = 300 exceeds it, so "a" is dropped and 100 remain.
  cache.insert("b", nullptr, 100 * MiB);
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_TRUE(cache.contains("b"));
  // 300 MiB exceeds the whole budget, so "c" is refused without evicting "b".
  cache.insert("c", nullptr, 300 * MiB);
  EXPECT_FALSE(cache.contains("c"));
  EXPECT_EQ(cache.used(), 100 * MiB);
  cache.insert("d", nullptr, 100 * MiB);
  (void)cache.lookup("b");
  // "b" and "d" hold 200 MiB and "e" would make 300. The lookup just made "b" newer than "d", so
  // "d" goes although it was inserted later.
  cache.insert("e", nullptr, 100 * MiB);
  EXPECT_TRUE(cache.contains("b"));
  EXPECT_FALSE(cache.contains("d"));
  cache.remove("b");
  EXPECT_EQ(cache.used(), 100 * MiB);
}

}  // namespace
}  // namespace avno::desktop::notes
