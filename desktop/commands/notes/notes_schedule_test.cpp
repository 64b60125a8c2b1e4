#include "desktop/commands/notes/notes_schedule.h"

#include <gtest/gtest.h>

#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_test_support.h"

namespace avno::desktop::notes {
namespace {

using testing::fresh_dir;
namespace stdfs = std::filesystem;

struct Scheduled : ::testing::Test {
  testing::TestApp t;
  stdfs::path data = fresh_dir("sched-data");
  stdfs::path folder = fresh_dir("sched-notes");
  std::shared_ptr<State> state;
  // The notes state's clock: a late watcher task may still read it after the fixture is gone,
  // so the state shares the value instead of pointing into the fixture.
  std::shared_ptr<std::int64_t> clock_ms = std::make_shared<std::int64_t>(1'700'000'000'000);
  std::int64_t& now = *clock_ms;
  std::string id;

  void SetUp() override {
    (void)testing::test_log();
    state = *open_notes_storage(data);
    state->clock = [clock = clock_ms] { return *clock; };
    t.app->states().manage(state);
    id = add_notes_collection(*t.app, *state, folder.string())->id;
  }
  // The collection's watcher thread must end before the app it reports to goes.
  void TearDown() override { shutdown_notes(*t.app); }
  std::optional<std::int64_t> due() { return notes_collection_view(*state, id)->update_due_at_ms; }
};

TEST_F(Scheduled, QuietPeriodAndForcedClaims) {
  // Nothing pending: a claim passes even when it respects the quiet period.
  auto empty = claim_collection_update(*state, id, false, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->change_count, 0u);
  EXPECT_TRUE(empty->documents.empty());

  const std::int64_t t0 = now;
  mark_collection_changed(*t.app, *state, id, "a.md", false);
  EXPECT_EQ(due(), t0 + kQuietPeriodMs);
  now = t0 + kQuietPeriodMs - 1;
  EXPECT_EQ(claim_collection_update(*state, id, false, true).error(),
            (CommandError{"Notes update is waiting for the quiet period", "not_due"}));
  EXPECT_TRUE(claim_collection_update(*state, id, false, false));  // a first indexing never waits
  now = t0 + kQuietPeriodMs;
  auto claim = claim_collection_update(*state, id, false, true);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->documents, std::vector<std::string>{"a.md"});
  EXPECT_EQ(claim->change_count, 1u);
  EXPECT_FALSE(claim->full_rescan);

  // A later change moves the due time; force passes it and lets unforced claims through until
  // the next change.
  note_watcher_changes(*t.app, *state, id, {"b.md", "c.md"}, true);
  EXPECT_EQ(due(), now + kQuietPeriodMs);
  auto forced = claim_collection_update(*state, id, true, true);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->full_rescan);
  EXPECT_EQ(forced->change_count, 2u);
  EXPECT_TRUE(claim_collection_update(*state, id, false, true));
  mark_collection_changed(*t.app, *state, id, "d.md", false);
  EXPECT_FALSE(claim_collection_update(*state, id, false, true));

  // A change for an unregistered collection is ignored.
  note_watcher_changes(*t.app, *state, "0f8fad5b-d9cb-469f-a165-70867728950e", {"x.md"}, false);
  EXPECT_FALSE(state->pending_updates.value.contains("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST_F(Scheduled, AShorterQuietPeriodOfTheStateMovesTheDueTime) {
  state->quiet_period_ms = 20000;
  mark_collection_changed(*t.app, *state, id, "a.md", false);
  EXPECT_EQ(due(), now + 20000);
  now += 19999;
  EXPECT_FALSE(claim_collection_update(*state, id, false, true));
  now += 1;
  EXPECT_TRUE(claim_collection_update(*state, id, false, true));
}

TEST_F(Scheduled, SettlingAfterARun) {
  using S = NotesCollectionStatus;
  // A change recorded during a first indexing: not settled, run again, still "indexing".
  mark_collection_changed(*t.app, *state, id, "a.md", false);
  const auto claim = *claim_collection_update(*state, id, false, false);
  mark_collection_changed(*t.app, *state, id, "b.md", false);
  auto record = get_status_record(*state, id);
  record.status = S::indexing;
  record.indexing_progress = 40;
  put_status_record(*state, id, record);
  auto first = finish_collection_update(*state, id, claim.change_count, 3, false, false, 5);
  EXPECT_FALSE(first.settled);
  EXPECT_TRUE(first.needs_rerun);
  EXPECT_EQ(get_status_record(*state, id).status, S::indexing);
  EXPECT_EQ(get_status_record(*state, id).indexing_progress, 40);

  // Current and complete: settled, ready, the pending update gone; with no notes: the error text.
  const auto again = *claim_collection_update(*state, id, true, false);
  auto done = finish_collection_update(*state, id, again.change_count, 3, false, false, 5);
  EXPECT_TRUE(done.settled);
  EXPECT_FALSE(due());
  record = get_status_record(*state, id);
  EXPECT_EQ(record.status, S::ready);
  EXPECT_EQ(record.last_updated_ms, 5u);
  EXPECT_TRUE(record.index_present);
  auto none = finish_collection_update(*state, id, 0, 0, false, true, std::nullopt);
  record = get_status_record(*state, id);
  EXPECT_TRUE(none.settled);
  EXPECT_EQ(record.status, S::error);
  EXPECT_EQ(record.last_error, "No supported non-empty UTF-8 notes were found");
  EXPECT_FALSE(record.last_updated_ms);

  // keep_pending_documents replaces the set only while no change arrived.
  mark_collection_changed(*t.app, *state, id, "x.md", true);
  const auto count = state->pending_updates.value.at(id).change_count;
  keep_pending_documents(*state, id, count, {"y.md"});
  EXPECT_EQ(state->pending_updates.value.at(id).documents, std::set<std::string>{"y.md"});
  EXPECT_FALSE(state->pending_updates.value.at(id).structural);
  keep_pending_documents(*state, id, count - 1, {"z.md"});
  EXPECT_EQ(state->pending_updates.value.at(id).documents, std::set<std::string>{"y.md"});
}

TEST_F(Scheduled, ProgressIsLoggedAtEachTenth) {
  auto record = get_status_record(*state, id);
  record.status = NotesCollectionStatus::indexing;
  put_status_record(*state, id, record);
  t.clear_events();
  const auto mark = testing::log_mark();
  for (std::uint8_t p : {5, 5, 6, 19, 20, 100}) report_index_progress(*t.app, *state, id, {p, 1, 100, p});
  const std::string log = testing::log_since(mark);
  std::vector<int> logged;
  for (int p : {5, 6, 19, 20, 100}) {
    if (log.find("index progress collection=" + id + " percent=" + std::to_string(p) + " processed=") != std::string::npos) {
      logged.push_back(p);
    }
  }
  EXPECT_EQ(logged, (std::vector<int>{5, 19, 20, 100}));
  EXPECT_EQ(t.events().size(), 5u);  // the repeated 5 emits nothing
}

TEST_F(Scheduled, FolderGoneAndBackAsChangesAreRecorded) {
  stdfs::remove_all(folder);
  mark_collection_changed(*t.app, *state, id, "a.md", false);
  auto record = get_status_record(*state, id);
  EXPECT_EQ(record.status, NotesCollectionStatus::unavailable);
  EXPECT_EQ(record.last_error, "Source folder is unavailable");
  stdfs::create_directories(folder);
  mark_collection_changed(*t.app, *state, id, "a.md", false);
  record = get_status_record(*state, id);
  EXPECT_EQ(record.status, NotesCollectionStatus::pending);
  EXPECT_FALSE(record.last_error);
}

}  // namespace
}  // namespace avno::desktop::notes
