// A collection kept up to date by its watcher: real inotify, the fixture embedding model, and
// the notes state's clock moved by hand past the quiet period.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/model/model_assets.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_index_command.h"
#include "desktop/commands/notes/notes_schedule.h"
#include "desktop/commands/notes/notes_test_support.h"
#include "assistant/notes/notes_ids.h"
#include "libs/assets/asset_store.h"
#include "shell/runtime.h"
#include "shell/task.h"

namespace avno::desktop::notes {
namespace {

using testing::fresh_dir;
using testing::put;
using testing::TestApp;
namespace stdfs = std::filesystem;
namespace an = assistant::notes;

std::set<std::string> shard_folders(const stdfs::path& index) {
  std::set<std::string> out;
  for (const auto& doc : stdfs::directory_iterator(index / "documents")) {
    for (const auto& rev : stdfs::directory_iterator(doc.path())) out.insert(rev.path().lexically_relative(index));
  }
  return out;
}

// Each test gets its own fixture: six small notes, the embedding model copied into the asset
// store's folder, and a registered collection that has not been indexed yet. Tests change files in
// `folder`, let the watcher notice, move `now`, and call index().
struct UpdateFlow : ::testing::Test {
  TestApp t;
  stdfs::path data = fresh_dir("flow-data");
  stdfs::path folder = fresh_dir("flow-notes");
  std::shared_ptr<State> state;
  std::unique_ptr<model::State> models = model::asset_store_paths(data);
  llm::State llm;
  // The notes state's clock: a late watcher task may still read it after the fixture is gone,
  // so the state shares the value instead of pointing into the fixture.
  std::shared_ptr<std::int64_t> clock_ms = std::make_shared<std::int64_t>(1'800'000'000'000);
  // Assigning to `now` moves the time the state reads, because both reach the same shared value.
  // It must stay declared after `clock_ms`, since members are initialised in declaration order.
  std::int64_t& now = *clock_ms;
  std::string id;

  void SetUp() override {
    (void)testing::test_log();
    testing::keep_to_processors(2);
    for (int i = 0; i < 6; ++i) {
      put(folder / ("note-" + std::to_string(i) + ".md"),
          "# Note " + std::to_string(i) + "\n\nThe text of note " + std::to_string(i) + ".\n");
    }
    models->store = std::make_shared<assets::AssetStore>(assets::shared_asset_store(data / "assets"));
    const stdfs::path dir = assets::asset_dir(*models->store, ::avno::model::knowledge_embedding_asset().key);
    stdfs::create_directories(dir);
    stdfs::copy_file(::avno::llm::testing::tiny_model_files().embedding, dir / "model.gguf");
    state = *open_notes_storage(data);
    state->clock = [clock = clock_ms] { return *clock; };
    t.app->states().manage(state);
    id = add_notes_collection(*t.app, *state, folder.string())->id;
  }
  // Runs while the app, the models and the folders still exist, and also after a failed ASSERT in
  // the test body.
  void TearDown() override { shutdown_notes(*t.app); }
  // Passes the epoch as it stands at the time of the call, so runs started here are never stale. A
  // test that wants a stale run has to call notes_index_collection itself.
  NotesCommandResult<NotesIndexOutcome> index(bool force = false) {
    return shell::block_on(notes_index_collection(*t.app, *models, llm, id, force, llm.retrieval_epoch->load()));
  }
  // No pending entry reads as 0, so waiting for a value above 0 is also waiting for the entry to
  // appear. The lock is needed because the watcher's tasks write this map from other threads.
  std::uint64_t change_count() {
    std::lock_guard lock(state->pending_updates.mutex);
    auto it = state->pending_updates.value.find(id);
    return it == state->pending_updates.value.end() ? 0 : it->second.change_count;
  }
  // Waits until the watcher has handled every event of the saves so far: no batch of the
  // collection is waiting or being handled, and the change count held still meanwhile.
  bool watcher_settled() {
    // Tests for the key, not for a batch in it. The drain task empties the slot when it takes a
    // batch but leaves the key until it finds nothing more, so a missing key means neither waiting
    // nor running.
    const auto idle = [&] {
      std::lock_guard lock(state->watcher_batches.mutex);
      return !state->watcher_batches.value.contains(id);
    };
    std::uint64_t seen = change_count();
    // `seen` is replaced on every attempt, so an attempt that notices a new count only records it
    // and the next one has to find it unchanged.
    return TestApp::eventually([&] {
      const std::uint64_t count = change_count();
      const bool still = count == seen && idle();
      seen = count;
      if (!still) return false;
      ::usleep(300000);
      // The second look comes 0.3 seconds after the first, so that an event still on its way from
      // inotify has time to show up as a new batch or a higher count.
      return idle() && change_count() == seen;
    }, 20000);
  }
  stdfs::path index_folder() const { return data / "notes" / "indexes" / id; }
};

// Indexing and removal of one collection wait for its operation lock in the order they came,
// holding no thread meanwhile: a removal queued behind an indexing run never overtakes it (the
// run would find its collection gone), and the one-thread pool that started both still runs
// other work while they wait.
TEST_F(UpdateFlow, IndexingAndRemovalWaitForTheOperationLockInArrivalOrder) {
  using IndexOutcome = shell::TaskOutcome<NotesCommandResult<NotesIndexOutcome>>;
  using RemoveOutcome = shell::TaskOutcome<NotesCommandResult<void>>;
  const auto operation_lock = collection_operation_lock(*state, id);
  // The test takes the lock first, which forces both commands to queue. The optional lets it give
  // the permit back at a chosen point instead of at the end of the scope.
  auto held = std::make_optional(operation_lock->acquire());
  const auto queued = [&](size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang, not a speed
    while (operation_lock->waiting() < count && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return operation_lock->waiting() == count;
  };
  // With one thread, a command that blocked while waiting would keep the second submit from ever
  // running, and queued(2) would give up and return false.
  shell::ElasticPool pool("one-thread", 1);
  std::promise<IndexOutcome> indexed;
  std::promise<RemoveOutcome> removed;
  pool.submit([&] {
    shell::start<NotesCommandResult<NotesIndexOutcome>>(
        notes_index_collection(*t.app, *models, llm, id, true, llm.retrieval_epoch->load()),
        [&](IndexOutcome outcome) { indexed.set_value(std::move(outcome)); });
  });
  // The removal is submitted only once the indexing run is seen in the queue. This fixes the
  // arrival order that the rest of the test relies on.
  ASSERT_TRUE(queued(1));
  pool.submit([&] {
    shell::start<NotesCommandResult<void>>(notes_remove_collection(*t.app, id),
                                           [&](RemoveOutcome outcome) { removed.set_value(std::move(outcome)); });
  });
  ASSERT_TRUE(queued(2)) << "the waiting indexing run holds the pool's only thread";
  std::promise<void> other_work;
  pool.submit([&] { other_work.set_value(); });
  EXPECT_EQ(other_work.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  held.reset();
  // Both results are awaited before the test goes on, because the callbacks write to promises that
  // are locals of this function.
  IndexOutcome index_outcome = indexed.get_future().get();
  RemoveOutcome remove_outcome = removed.get_future().get();
  // There are two layers to check: the outer outcome says whether the task itself completed, the
  // inner one whether the command succeeded.
  ASSERT_TRUE(index_outcome && remove_outcome);
  ASSERT_TRUE(*index_outcome) << index_outcome->error().message;
  // A ready collection shows that the run still found it, so it went before the removal; the last
  // check shows that the removal then took effect.
  EXPECT_EQ(index_outcome->value().collection.status, NotesCollectionStatus::ready);
  ASSERT_TRUE(*remove_outcome) << remove_outcome->error().message;
  EXPECT_FALSE(find_registered_collection(*state, id));
}

TEST_F(UpdateFlow, OneEditIsOneUpdateAfterTheQuietPeriodForThatNoteOnly) {
  auto first = index();
  ASSERT_TRUE(first) << first.error().message << " " << first.error().name.value_or("");
  EXPECT_EQ(first->collection.status, NotesCollectionStatus::ready);
  EXPECT_EQ(first->collection.indexed_document_count, 6u);
  const auto before = shard_folders(index_folder());

  // The clock stands still unless the test moves it, so the due time can be checked exactly rather
  // than within a range.
  const std::int64_t edited_at = now;
  put(folder / "note-2.md", "# Note 2\n\nRewritten text of the second note.\n");
  ASSERT_TRUE(TestApp::eventually([&] { return change_count() > 0; }));
  // The clock may move only after this. An event of the same save handled later could be recorded
  // at the new time and shift the due time.
  ASSERT_TRUE(watcher_settled());
  EXPECT_EQ(notes_collection_view(*state, id)->update_due_at_ms, edited_at + kQuietPeriodMs);

  // The two sides of the limit: one millisecond before the due time the call is refused, and at
  // the due time itself it runs.
  now = edited_at + kQuietPeriodMs - 1;
  EXPECT_EQ(index().error().name, "not_due");
  // Marked after the refused call, so the log text checked below comes from the accepted run
  // alone.
  const auto mark = testing::log_mark();
  now = edited_at + kQuietPeriodMs;
  auto updated = index();
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->collection.status, NotesCollectionStatus::ready);
  EXPECT_FALSE(updated->collection.update_due_at_ms);
  const std::string log = testing::log_since(mark);
  EXPECT_NE(log.find("index started collection=" + id + " updating=true rebuild=false"), std::string::npos) << log;
  // One new revision, of that note; every other shard stays as it was.
  const auto after = shard_folders(index_folder());
  // std::set_difference needs sorted input, which the sets give. If note 2 goes from revision A to
  // B, `added` holds B's path and `removed` holds A's.
  std::vector<std::string> added, removed;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(removed.size(), 1u);
  // Equal parents mean that the old and the new revision belong to the same document folder, so
  // one was replaced by the other.
  EXPECT_EQ(stdfs::path(added[0]).parent_path(), stdfs::path(removed[0]).parent_path());
  // Nothing else is due: the next unforced call indexes nothing new.
  EXPECT_TRUE(index());
  EXPECT_EQ(shard_folders(index_folder()), after);

  // A deleted note: its shard goes with the next update.
  put(folder / "note-4.md", "");
  stdfs::remove(folder / "note-4.md");
  ASSERT_TRUE(TestApp::eventually([&] { return change_count() > 0; }));
  ASSERT_TRUE(watcher_settled());
  // `now` has not moved since the deletion was noticed, so adding the quiet period lands exactly
  // on the moment the update is due.
  now += kQuietPeriodMs;
  auto deleted = index();
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(deleted->collection.indexed_document_count, 5u);
  EXPECT_EQ(shard_folders(index_folder()).size(), 5u);
}

TEST_F(UpdateFlow, ForcedCallsIndexInsideTheQuietPeriodAndAStaleEpochChangesNothing) {
  ASSERT_TRUE(index());
  put(folder / "note-0.md", "# Note 0\n\nChanged.\n");
  ASSERT_TRUE(TestApp::eventually([&] { return change_count() > 0; }));
  // Ten seconds pass, which is still inside the quiet period, as the refused call below confirms.
  now += 10000;
  EXPECT_EQ(index().error().name, "not_due");
  const auto status = get_status_record(*state, id);
  const auto mark = testing::log_mark();
  // The call is forced so that the quiet period cannot be what refuses it; only the epoch, one
  // ahead of the current one, is left as the cause. The status record is compared before and
  // after.
  EXPECT_EQ(shell::block_on(notes_index_collection(*t.app, *models, llm, id, true, llm.retrieval_epoch->load() + 1)).error(),
            (CommandError{"Notes indexing cancelled", "cancelled"}));
  EXPECT_NE(testing::log_since(mark).find("index cancelled before start collection=" + id), std::string::npos);
  EXPECT_EQ(get_status_record(*state, id), status);
  auto forced = index(true);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(forced->collection.status, NotesCollectionStatus::ready);
}

TEST_F(UpdateFlow, AnInvalidatedCollectionIsRebuiltAndCitedNotesOpenThroughTheOpener) {
  ASSERT_TRUE(index());
  invalidate_collection_index(*t.app, *state, id);
  EXPECT_EQ(get_status_record(*state, id).status, NotesCollectionStatus::pending);
  const auto mark = testing::log_mark();
  // Neither forced nor preceded by a clock change: an invalidated collection does not wait for a
  // quiet period. The log line must say updating=false, a full run instead of an update.
  auto rebuilt = index();
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_NE(testing::log_since(mark).find("index started collection=" + id + " updating=false"), std::string::npos);
  EXPECT_EQ(rebuilt->collection.indexed_document_count, 6u);

  // A citation carries the SHA-256 of the note's bytes, and the note opens only while the file
  // still has that hash.
  const std::string revision = an::sha256_hex(testing::get(folder / "note-1.md"));
  EXPECT_TRUE(notes_open_document(*t.app, id, "note-1.md", revision));
  EXPECT_EQ(t.opened(), std::vector<std::string>{(folder / "note-1.md").string()});
  // The same digest in capitals is refused as a changed source, so the revision is compared as
  // exact text. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  std::string upper = revision;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(notes_open_document(*t.app, id, "note-1.md", upper).error(),
            (CommandError{"Source note changed after this answer was generated", "source_changed"}));
  put(folder / "plain.txt", "text");
  // The hash given is the right one for the content, here and for run.md below, so the refusal can
  // only come from the kind of file.
  EXPECT_EQ(notes_open_document(*t.app, id, "plain.txt", an::sha256_hex("text")).error(),
            (CommandError{"Unsupported note document", "invalid_document"}));
  // A note name linking to another kind of file inside the collection is not handed on.
  put(folder / "run.sh", "#!/bin/sh\n");
  stdfs::create_symlink(folder / "run.sh", folder / "run.md");
  EXPECT_EQ(notes_open_document(*t.app, id, "run.md", an::sha256_hex("#!/bin/sh\n")).error().message,
            "Unsupported note document");
  EXPECT_EQ(notes_open_document(*t.app, "0f8fad5b-d9cb-469f-a165-70867728950e", "note-1.md", revision).error().name,
            "not_found");
  // A cited note that was deleted, directly or behind a link, is gone rather than changed.
  const std::string second = an::sha256_hex(testing::get(folder / "note-2.md"));
  stdfs::remove(folder / "note-2.md");
  stdfs::create_symlink(folder / "nowhere.md", folder / "dangling.md");
  for (const char* gone : {"note-2.md", "dangling.md"}) {
    EXPECT_EQ(notes_open_document(*t.app, id, gone, second).error(), (CommandError{"Source note no longer exists", "not_found"})) << gone;
  }
  // Still the single opening from the start of the test: none of the refused calls reached the
  // opener.
  EXPECT_EQ(t.opened().size(), 1u);
}

}  // namespace
}  // namespace avno::desktop::notes

namespace avno::desktop::notes {
namespace {

// Start-up: a note edited while the program was closed, with its size and time put back, is
// found by its hash and gets an update due after the quiet period.
TEST(NotesStartUp, AnEditWhileClosedIsFoundByItsHash) {
  (void)testing::test_log();
  testing::keep_to_processors(2);
  const stdfs::path data = fresh_dir("startup-data");
  const stdfs::path folder = fresh_dir("startup-notes");
  for (const char* name : {"a.md", "b.md"}) put(folder / name, std::string("# ") + name + "\n\nSome text.\n");
  std::string id;
  {
    // The first session lives in this block, so its app and state are gone before the note is
    // edited and no watcher can see the change.
    TestApp t;
    auto models = model::asset_store_paths(data);
    models->store = std::make_shared<assets::AssetStore>(assets::shared_asset_store(data / "assets"));
    const stdfs::path dir = assets::asset_dir(*models->store, ::avno::model::knowledge_embedding_asset().key);
    stdfs::create_directories(dir);
    stdfs::copy_file(::avno::llm::testing::tiny_model_files().embedding, dir / "model.gguf");
    auto state = *open_notes_storage(data);
    t.app->states().manage(state);
    id = add_notes_collection(*t.app, *state, folder.string())->id;
    llm::State llm;
    ASSERT_TRUE(shell::block_on(notes_index_collection(*t.app, *models, llm, id, false, 0)));
    shutdown_notes(*t.app);
  }
  struct stat before {};
  ASSERT_EQ(::stat((folder / "b.md").c_str(), &before), 0);
  put(folder / "b.md", "# b.md\n\nSome TEXT.\n");  // same length
  // utimensat takes the access time first and the modification time second. With both restored and
  // the length kept, size and modification time no longer show the edit.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "b.md").c_str(), times, 0), 0);

  TestApp t;
  auto state = *open_notes_storage(data);
  const std::int64_t now = 1'900'000'000'000;
  // Set before the watcher starts, so that the due time given to the edit found at start-up is
  // exactly `now` plus the quiet period.
  state->clock = [now] { return now; };
  t.app->states().manage(state);
  start_notes_watcher(*t.app);
  ASSERT_TRUE(TestApp::eventually([&] {
    std::lock_guard lock(state->pending_updates.mutex);
    return state->pending_updates.value.contains(id);
  }));
  {
    std::lock_guard lock(state->pending_updates.mutex);
    // Only the edited note is listed; a.md, whose content is the same, must not be.
    EXPECT_EQ(state->pending_updates.value.at(id).documents, std::set<std::string>{"b.md"});
    EXPECT_EQ(state->pending_updates.value.at(id).due_ms, now + kQuietPeriodMs);
  }
  const auto view = notes_collection_view(*state, id);
  // The earlier index stays in use while the update is pending: the status is still ready and both
  // notes are counted.
  EXPECT_EQ(view->status, NotesCollectionStatus::ready);
  EXPECT_EQ(view->indexed_document_count, 2u);
  EXPECT_TRUE(TestApp::eventually([&] {
    std::lock_guard lock(state->watchers.mutex);
    return state->watchers.value.contains(id);
  }));
  {
    std::lock_guard lock(state->index_cache->mutex);
    // No indexing call was made in this session, so the cached index can only have come from the
    // start-up work.
    EXPECT_TRUE(state->index_cache->value.contains(id));
  }
  shutdown_notes(*t.app);
}

}  // namespace
}  // namespace avno::desktop::notes
