/*
 * Checks the totals, the percent rounding and the exact event text of the three download kinds. A
 * recording transport appends each emitted event to the fixture's list as its name, a space and
 * the payload, and the tests compare that list in order. The last test drives the same path
 * through ProgressLock, as an installer would.
 */
#include "desktop/download_progress_aggregate.h"

#include <cmath>

#include <gtest/gtest.h>

namespace avno::desktop {
namespace {

struct RecordingTransport : shell::Transport {
  // Borrowed from the fixture, so the list must live as long as the transport.
  std::vector<std::string>* events;
  explicit RecordingTransport(std::vector<std::string>* e) : events(e) {}
  void start(shell::App&) override {}
  std::expected<void, std::string> window_op(const std::string&, shell::WindowOp) override { return {}; }
  void emit(std::string_view name, std::string_view payload) override {
    events->push_back(std::string(name) + " " + std::string(payload));
  }
};

class AggregateTest : public ::testing::Test {
 protected:
  // Declared before the application so that it is built first and destroyed last; the
  // application's transport holds a pointer to it.
  std::vector<std::string> events;
  shell::AppHandle app = shell::Builder()
                             .build({"io.test", "T", "1", {{"main"}}}, std::make_unique<RecordingTransport>(&events), "/")
                             .value();

  static model::FileDownloadProgress record(std::optional<std::uint64_t> size, std::uint64_t downloaded) {
    model::FileDownloadProgress r;
    r.total_size = size;
    r.downloaded = downloaded;
    r.label = "part";
    return r;
  }
};

// Changes one aggregate step by step, so each expectation depends on the slots and states left by
// the steps before it.
TEST_F(AggregateTest, TotalsAcrossFiles) {
  auto a = new_progress_aggregate(2, app);
  a.slots[0] = record(100, 50);
  a.slots[1] = record(300, 0);
  a.states = {FileState::running, FileState::waiting};
  auto t = total_progress(a);
  EXPECT_EQ(t.downloaded, 50u);
  EXPECT_EQ(t.total, 400u);
  // 50 of 100 + 300 bytes is 12.5 percent.
  EXPECT_DOUBLE_EQ(t.fraction, 12.5);
  EXPECT_FALSE(t.queued);

  a.states = {FileState::waiting, FileState::waiting};
  EXPECT_TRUE(total_progress(a).queued);

  a.slots[1].reset();  // a waiting file without a record leaves no total...
  a.states = {FileState::running, FileState::waiting};
  EXPECT_FALSE(total_progress(a).total);
  a.states[1] = FileState::finished;  // ...a finished one does not block it
  // Only the first file's 100 bytes count; the finished file without a record adds 0.
  EXPECT_EQ(total_progress(a).total, 100u);

  a.slots[0] = record(100, 250);
  EXPECT_DOUBLE_EQ(total_progress(a).fraction, 100.0);
  // A file of unknown size removes the total, but its 70 received bytes are still counted.
  a.slots[0] = record(std::nullopt, 70);
  EXPECT_FALSE(total_progress(a).total);
  EXPECT_EQ(total_progress(a).downloaded, 70u);

  auto empty = new_progress_aggregate(0, app);
  // No files means a known total of 0, not an absent one.
  EXPECT_EQ(total_progress(empty).total, 0u);
}

TEST_F(AggregateTest, WholePercent) {
  // Covers truncation (99.9 gives 99), the upper limit (100 gives 99), a negative value, one far
  // beyond the int32 range and not-a-number.
  const std::pair<double, std::int32_t> cases[] = {{12.5, 12}, {99.9, 99}, {100.0, 99}, {-3.0, 0}, {1e300, 99}, {NAN, 0}};
  for (const auto& [fraction, percent] : cases) EXPECT_EQ(whole_percent(fraction), percent) << fraction;
}

TEST_F(AggregateTest, EventsOfTheThreeKinds) {
  auto model = new_progress_aggregate(2, app);
  // Both files are waiting, so the status is the queued one. File 1 never gets a record in this
  // test, which is why totalBytes stays null in all three model events.
  set_file_progress(model, 0, FileState::waiting);
  model.slots[0] = record(2048, 1024);
  publish_download_progress(model, 0, *model.slots[0]);
  // One running file is enough to end the queued state, so the same record now gives a downloading
  // status.
  model.states[0] = FileState::running;
  publish_download_progress(model, 0, *model.slots[0]);

  auto voice = new_voice_progress_aggregate(1, app, std::make_shared<const std::string>("v1"));
  // 999 of 1000 bytes is 99.9 percent, which the voice event caps at 99.0.
  voice.slots[0] = record(1000, 999);
  voice.states[0] = FileState::running;
  publish_download_progress(voice, 0, *voice.slots[0]);

  auto pack = new_knowledge_progress_aggregate(1, app, "simplewiki");
  // The running file has no record, so the total is unknown, the fraction stays 0 and the event
  // says 0 percent.
  set_file_progress(pack, 0, FileState::running);

  const std::vector<std::string> expected = {
      R"(llm-download-progress {"percent":0,"status":"Download queued","bytesDownloaded":0,"totalBytes":null})",
      R"(llm-download-progress {"percent":0,"status":"Download queued","bytesDownloaded":1024,"totalBytes":null})",
      R"(llm-download-progress {"percent":0,"status":"Downloading... 1.0 KB","bytesDownloaded":1024,"totalBytes":null})",
      R"(voice-event {"type":"progress","id":"v1","percent":99.0,"status":"Downloading... 999.0 B / 1000.0 B"})",
      R"(knowledge-download-progress {"stableId":"simplewiki","percent":0})",
  };
  EXPECT_EQ(events, expected);
}

TEST_F(AggregateTest, InstallerUpdatesGoThroughTheProgressLock) {
  using assets::ProgressKind;
  using assets::SlotState;
  ProgressLock lock(new_progress_aggregate(2, app));
  std::vector<assets::FileProgress> files = {{2048, {}, 1024, 0, 0}};
  lock.set_state(0, SlotState::Waiting);
  lock.set_state(1, SlotState::Done);  // an installed asset: no record, still no hold on the total
  // Ends the queued state, but slot 0 still has no record, so this event has no total yet.
  lock.set_state(0, SlotState::Running);
  // The first record brings the size: slot 1 is done and adds 0, so 1024 of 2048 bytes gives 50
  // percent.
  lock.report(0, {ProgressKind::Preparing}, {true, 2048}, files);
  files[0].downloaded = 2048;
  // All 2048 bytes are there, yet the event says 99, because whole_percent never gives 100.
  lock.report(0, {ProgressKind::File, true, 0, "model.gguf"}, {true, 2048}, files);
  const std::vector<std::string> expected = {
      R"(llm-download-progress {"percent":0,"status":"Download queued","bytesDownloaded":0,"totalBytes":null})",
      R"(llm-download-progress {"percent":0,"status":"Download queued","bytesDownloaded":0,"totalBytes":null})",
      R"(llm-download-progress {"percent":0,"status":"Downloading...","bytesDownloaded":0,"totalBytes":null})",
      R"(llm-download-progress {"percent":50,"status":"Downloading... 1.0 KB / 2.0 KB","bytesDownloaded":1024,"totalBytes":2048})",
      R"(llm-download-progress {"percent":99,"status":"Downloading... 2.0 KB / 2.0 KB","bytesDownloaded":2048,"totalBytes":2048})",
  };
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace avno::desktop
