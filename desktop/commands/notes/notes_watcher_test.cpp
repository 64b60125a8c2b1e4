/*
 * Checks how folder changes turn into pending Notes updates, at two levels. The plain tests call
 * the event classifier and the folder collector directly on a prepared directory and compare their
 * results. The fixture tests register a real folder with a test app, change files on disk and poll
 * until the running watcher has reacted. Watcher threads write the state these tests read, so the
 * polling code locks the mutex of the pending updates or watchers map before looking into it.
 */
#include "desktop/commands/notes/notes_watcher.h"

#include <gtest/gtest.h>

#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_schedule.h"
#include "desktop/commands/notes/notes_test_support.h"

namespace avno::desktop::notes {
namespace {

using testing::fresh_dir;
using testing::put;
using testing::TestApp;
namespace stdfs = std::filesystem;

// The files must exist before the rows are classified, because several rows differ only by what is
// on disk: `link.md` and `a.md` both arrive as file creations, yet the symbolic link yields no
// document.
TEST(NotesWatchEvents, Classification) {
  const stdfs::path root = fresh_dir("classify");
  put(root / "a.md", "x");
  put(root / "sub/b.md", "x");
  put(root / "image.png", "x");
  stdfs::create_directories(root / "folder");
  stdfs::create_directories(root / "chapter.md");
  stdfs::create_symlink(root / "a.md", root / "link.md");
  using K = WatchKind;
  using Sub = WatchSubKind;
  // One event and its expected outcome; an empty `batch` means the event must be ignored.
  struct Row {
    WatchEvent event;
    std::optional<WatcherBatch> batch;
  };
  // A structural change is expected to ask for a rescan and for a refresh of the watches together,
  // so one flag fills both fields. `docs({"a.md"})` therefore expects one document and neither
  // request.
  auto docs = [](std::set<std::string> d, bool structural = false, bool root_changed = false) {
    return std::optional<WatcherBatch>(WatcherBatch{std::move(d), structural, root_changed, structural});
  };
  // The less obvious rows: a rename carries the old and the new path and reports both as
  // documents, plus a structural change. A folder named `chapter.md` counts as a document and as
  // structural. Hidden names and paths outside the root give nothing. Without a path, an `other`
  // event still forces a rescan, while a data change is dropped.
  const std::vector<Row> rows = {
      {{K::create, Sub::file, {root / "a.md"}}, docs({"a.md"})},
      {{K::modify, Sub::data, {root / "sub/b.md"}}, docs({"sub/b.md"})},
      {{K::modify, Sub::data, {root / "image.png"}}, std::nullopt},
      {{K::access, Sub::any, {root / "a.md"}}, std::nullopt},
      {{K::create, Sub::folder, {root / "folder"}}, docs({}, true)},
      {{K::remove, Sub::folder, {root / "gone"}}, docs({}, true)},
      {{K::remove, Sub::file, {root / "gone.md"}}, docs({"gone.md"})},
      {{K::modify, Sub::name, {root / "old.md", root / "a.md"}}, docs({"a.md", "old.md"}, true)},
      {{K::create, Sub::file, {root / ".git/x.md"}}, std::nullopt},
      {{K::create, Sub::file, {root / ".hidden.md"}}, std::nullopt},
      {{K::create, Sub::folder, {root / "chapter.md"}}, docs({"chapter.md"}, true)},
      {{K::create, Sub::file, {root / "link.md"}}, docs({}, true)},
      {{K::remove, Sub::folder, {root}}, docs({}, true, true)},
      {{K::create, Sub::folder, {root.parent_path() / "sibling"}}, std::nullopt},
      {{K::other, Sub::none, {}}, WatcherBatch{{}, true, false, true}},
      {{K::modify, Sub::data, {}}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = classify_watch_event(root, row.event);
    // Names the failing row by its last path, which for the rename row is the new name, `a.md`.
    const std::string where = row.event.paths.empty() ? "(no path)" : row.event.paths.back().string();
    // Stops the test when just one side has a batch, so after the `continue` below both can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), row.batch.has_value()) << where;
    if (!got) continue;
    EXPECT_EQ(got->documents, row.batch->documents) << where;
    EXPECT_EQ(got->rescan, row.batch->rescan) << where;
    EXPECT_EQ(got->root_changed, row.batch->root_changed) << where;
    EXPECT_EQ(got->refresh_watches, row.batch->refresh_watches) << where;
  }
  // A failure of the watcher itself says nothing about what was missed, so all three flags are
  // expected.
  auto failure = classify_watch_event(root, WatchFailure{"overflow"});
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->rescan && failure->root_changed && failure->refresh_watches);
}

TEST(NotesWatchEvents, WatchedFoldersSkipHiddenFoldersAndLinks) {
  const stdfs::path root = fresh_dir("collect");
  stdfs::create_directories(root / "a/b");
  stdfs::create_directories(root / ".git/objects");
  stdfs::create_directories(root / "elsewhere-target");
  // The link's target lies inside the root as well, so the expected set shows both rules at once:
  // `elsewhere-target` appears under its own path and `linked` does not appear at all.
  stdfs::create_directory_symlink(root / "elsewhere-target", root / "linked");
  std::set<stdfs::path> folders;
  ASSERT_TRUE(collect_watch_dirs(root, folders));
  EXPECT_EQ(folders, (std::set<stdfs::path>{root, root / "a", root / "a/b", root / "elsewhere-target"}));
  std::set<stdfs::path> none;
  ASSERT_TRUE(collect_watch_dirs(root / "missing", none).error().name == "source_unavailable");
}

// Fixture with one registered collection on an empty folder. `folder` is built from `parent`, so
// it has to stay declared after it.
struct Watched : ::testing::Test {
  TestApp t;
  stdfs::path data = fresh_dir("watch-data");
  stdfs::path parent = fresh_dir("watch-parent");
  stdfs::path folder = parent / "Notes";
  std::shared_ptr<State> state;
  std::string id;

  void SetUp() override {
    (void)testing::test_log();
    stdfs::create_directories(folder);
    state = *open_notes_storage(data);
    t.app->states().manage(state);
    id = add_notes_collection(*t.app, *state, folder.string())->id;
    // Drops whatever events registration produced, so `views()` starts empty in each test.
    t.clear_events();
  }
  // Runs before the fixture's members are destroyed, so the app and the state still exist while
  // the watchers are shut down.
  void TearDown() override { shutdown_notes(*t.app); }
  // Returns the payloads of the state events in order. The prefix with its trailing space is 20
  // characters long, hence `substr(20)`.
  std::vector<std::string> views() {
    std::vector<std::string> out;
    for (const auto& e : t.events()) {
      if (e.rfind("notes-state-changed ", 0) == 0) out.push_back(e.substr(20));
    }
    return out;
  }
};

TEST_F(Watched, ANewNoteSchedulesAnUpdateAndOtherFilesDoNot) {
  // Taken before the first write, which makes it a lower bound for the moment the update was
  // scheduled; the due time must then lie between this plus the quiet period and the time of the
  // check plus the quiet period.
  const std::int64_t before = system_clock_ms();
  put(folder / "image.png", "png");
  put(folder / "a.md", "# A\n");
  ASSERT_TRUE(TestApp::eventually([&] { return !views().empty(); }));
  const auto view = notes_collection_view(*state, id);
  ASSERT_TRUE(view->update_due_at_ms);
  EXPECT_GE(*view->update_due_at_ms, before + kQuietPeriodMs);
  EXPECT_LE(*view->update_due_at_ms, system_clock_ms() + kQuietPeriodMs);
  {
    std::lock_guard lock(state->pending_updates.mutex);
    // The image was written before the note, and comparing the whole set shows that it added no
    // document.
    EXPECT_EQ(state->pending_updates.value.at(id).documents, std::set<std::string>{"a.md"});
    EXPECT_FALSE(state->pending_updates.value.at(id).structural);
  }
  for (const auto& v : views()) EXPECT_NE(v.find("\"updateDueAtMs\":"), std::string::npos);

  // A new folder is watched after the refresh, so a note saved in it is seen.
  stdfs::create_directories(folder / "sub");
  // The note below must wait until the new folder is in the watched set; written earlier, it could
  // go unnoticed by the watcher.
  ASSERT_TRUE(TestApp::eventually([&] {
    std::lock_guard lock(state->watchers.mutex);
    return state->watchers.value.at(id)->watched.contains(folder / "sub");
  }));
  put(folder / "sub/b.md", "# B\n");
  ASSERT_TRUE(TestApp::eventually([&] {
    std::lock_guard lock(state->pending_updates.mutex);
    return state->pending_updates.value.at(id).documents.contains("sub/b.md");
  }));
}

TEST_F(Watched, TheFolderGoneAndBack) {
  // Set before the removal so that the search covers just the log text written from here on.
  const auto mark = testing::log_mark();
  stdfs::remove_all(folder);
  ASSERT_TRUE(TestApp::eventually([&] {
    return testing::log_since(mark).find("watcher refresh failed collection=" + id +
                                         " error=The Notes folder could not be watched") != std::string::npos;
  }));
  ASSERT_TRUE(TestApp::eventually([&] {
    auto v = notes_collection_view(*state, id);
    return v->status == NotesCollectionStatus::unavailable && v->watcher_error;
  }));
  EXPECT_EQ(*notes_collection_view(*state, id)->watcher_error,
            "Changes cannot be watched automatically. Refresh this folder manually.");
  // The test issues no command after this; the return to pending and the cleared errors have to
  // come from the watching side alone.
  stdfs::create_directories(folder);
  ASSERT_TRUE(TestApp::eventually([&] {
    auto v = notes_collection_view(*state, id);
    return v->status == NotesCollectionStatus::pending && !v->watcher_error && !v->last_error;
  }));
}

TEST_F(Watched, RemovalStopsTheWatcher) {
  // A second folder stays watched: its note is seen after the late note was written, so by
  // then a watcher still running on the removed folder would have seen the late one too.
  const stdfs::path other = parent / "Other";
  stdfs::create_directories(other);
  const std::string other_id = add_notes_collection(*t.app, *state, other.string())->id;
  ASSERT_TRUE(remove_notes_collection(*state, id));
  {
    std::lock_guard lock(state->watchers.mutex);
    EXPECT_FALSE(state->watchers.value.contains(id));
  }
  // Clears events caused by the removal itself, which may still name the collection, so the loop
  // below judges later ones.
  t.clear_events();
  put(folder / "late.md", "# Late\n");
  put(other / "sentinel.md", "# Sentinel\n");
  ASSERT_TRUE(TestApp::eventually([&] {
    std::lock_guard lock(state->pending_updates.mutex);
    return state->pending_updates.value.contains(other_id);
  }));
  for (const auto& view : views()) EXPECT_EQ(view.find(id), std::string::npos) << view;
  // Taken after the polling lambda has released the same mutex, and held to the end of the test
  // body.
  std::lock_guard lock(state->pending_updates.mutex);
  EXPECT_FALSE(state->pending_updates.value.contains(id));
}

TEST_F(Watched, RepairRestartsAWatcherThatLostItsFolder) {
  {
    std::lock_guard lock(state->watchers.mutex);
    // Takes the watcher away while the collection stays registered, which is the state the repair
    // has to recover from.
    state->watchers.value.erase(id);
  }
  auto collection = *find_registered_collection(*state, id);
  ASSERT_TRUE(repair_notes_watcher(*t.app, *state, collection));
  EXPECT_TRUE(state->watchers.value.at(id)->watched.contains(folder));
  // With the folder gone, repair must report an error with this exact message and name instead of
  // succeeding.
  stdfs::remove_all(folder);
  EXPECT_EQ(repair_notes_watcher(*t.app, *state, collection).error(),
            (CommandError{"Source folder is unavailable", "source_unavailable"}));
}

}  // namespace
}  // namespace avno::desktop::notes
