/*
 * Runs installs against the fixture's server and a temporary store, then compares the files on
 * disk, the requests the server recorded and the states each slot went through. install() blocks
 * its caller and leaves the progress record in progress_, so a test that has to act during a
 * transfer runs it on a second thread. Such a test sets the server fault first, waits for the
 * stall, acts, releases the stalls and joins before it reads the result.
 */
#include "libs/assets/asset_install.h"

#include <condition_variable>
#include <thread>

#include "libs/assets/archive_unpack.h"
#include "libs/assets/download_test_fixture.h"
#include "libs/assets/tar_test_fixture.h"

namespace avno::assets {
namespace {

// Every state change and report, per slot, behind one lock like the real progress record.
struct RecordingProgress : InstallProgress {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<SlotState>> states;  // guarded by mutex
  std::vector<std::size_t> reports;            // guarded by mutex

  explicit RecordingProgress(std::size_t n) : states(n), reports(n) {}
  void set_state(std::size_t slot, SlotState state) override {
    std::lock_guard lock(mutex);
    // at() throws for a slot outside the n the record was made with, so a wrong slot number shows
    // up as an exception instead of a write past the vector.
    states.at(slot).push_back(state);
    changed.notify_all();
  }
  void report(std::size_t slot, const ProgressEvent&, AssetTotal, std::span<const FileProgress>) override {
    std::lock_guard lock(mutex);
    ++reports.at(slot);
  }
};

class InstallTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    store_ = shared_asset_store(dir_ / "root");
    ClientOptions options;
    options.read_timeout = std::chrono::seconds(5);
    configure_download_client(store_, options);
  }

  // Each file's content follows from the length of its name: "model.gguf" has 10 characters and
  // gives make_content(2010, 10) in every asset, "mmproj.gguf" has 11 and gives make_content(2011,
  // 11). Tests rebuild the expected bytes from that rule.
  Asset files_asset(const std::string& id, const std::vector<std::string>& names) {
    AssetFiles files;
    for (const auto& n : names) {
      DownloadTarget t = serve("/" + id + "/" + n, testing::make_content(2000 + n.size(), n.size()));
      files.push_back({n, t.url, t.sha256, t.size});
    }
    // The result is dereferenced without a check, so id and names must pass the validator: safe
    // path components, at least one name, no repeats.
    return *validate_asset({"models", id}, std::move(files));
  }

  // An asset of one file of `bytes`, served by a host that takes ranges or not.
  Asset sized_asset(const std::string& id, std::uint64_t bytes, bool ranges) {
    Resource resource;
    if (!ranges) resource.accept_ranges = std::nullopt;
    DownloadTarget t = serve("/" + id + "/model.gguf", testing::make_content(bytes), resource);
    return *validate_asset({"models", id}, {{"model.gguf", t.url, t.sha256, t.size}});
  }

  // Points later installs at another root, as install() reads store_ on each call. The client
  // options are set again because they are configured per store.
  void use_store_at(const fs::path& root) {
    store_ = shared_asset_store(root);
    ClientOptions options;
    options.read_timeout = std::chrono::seconds(5);
    configure_download_client(store_, options);
  }

  // Runs ensure_assets and keeps the progress record it made.
  std::expected<void, DownloadError> install(const std::vector<Asset>& assets, CancelToken cancel = CancelToken(),
                                             const Discarded& discarded = {}) {
    return ensure_assets(
        store_, assets, cancel,
        [this](std::size_t n) {
          // Reached only when ensure_assets gets past its early refusals, so after a refused call
          // progress_ still holds what it held before.
          auto p = std::make_unique<Proxy>(n);
          progress_ = p->record;
          return p;
        },
        discarded);
  }

  // ensure_assets owns the progress object and destroys it on return. This one forwards to a
  // record held by shared_ptr, which the test can still read afterwards through progress_.
  struct Proxy : InstallProgress {
    std::shared_ptr<RecordingProgress> record;
    explicit Proxy(std::size_t n) : record(std::make_shared<RecordingProgress>(n)) {}
    void set_state(std::size_t s, SlotState st) override { record->set_state(s, st); }
    void report(std::size_t s, const ProgressEvent& e, AssetTotal t, std::span<const FileProgress> f) override {
      record->report(s, e, t, f);
    }
  };

  AssetStore store_;
  std::shared_ptr<RecordingProgress> progress_;
};

using S = SlotState;

TEST_F(InstallTest, InstallsEveryAssetAndSkipsInstalledOnes) {
  const Asset model = files_asset("chat", {"model.gguf", "mmproj.gguf"});
  const Asset embed = files_asset("embed", {"model.gguf"});
  ASSERT_TRUE(install({model, embed}));
  EXPECT_EQ(read_all(dir_ / "root/models/chat/model.gguf"), testing::make_content(2000 + 10, 10));
  EXPECT_EQ(read_all(dir_ / "root/models/embed/model.gguf"), testing::make_content(2000 + 10, 10));
  EXPECT_EQ(read_all(dir_ / "root/models/chat/mmproj.gguf"), testing::make_content(2000 + 11, 11));
  EXPECT_FALSE(fs::exists(dir_ / "root/.staging/models/chat"));
  EXPECT_EQ(progress_->states[0], (std::vector<S>{S::Waiting, S::Running, S::Done}));
  EXPECT_EQ(progress_->states[1], (std::vector<S>{S::Waiting, S::Running, S::Done}));
  EXPECT_GT(progress_->reports[0], 0u);

  // Counted after the first install, so an equal count later shows that the second call sent not
  // even a HEAD. That call also made a new record, which is why its slot holds Waiting and Done
  // alone.
  const std::size_t requests = server_.requests().size();
  ASSERT_TRUE(install({model, embed}));
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_EQ(progress_->states[0], (std::vector<S>{S::Waiting, S::Done}));
  EXPECT_EQ(progress_->reports[0], 0u);
}

TEST_F(InstallTest, RefusalsBeforeAnythingStarts) {
  const Asset a = files_asset("a", {"model.gguf"});
  CancelToken cancelled;
  cancelled.request_cancel();
  auto early = install({a, a}, cancelled);  // cancellation is looked at before the list
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, DownloadErrorKind::Cancelled);

  auto dup = install({a, a});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "invalid download target: duplicate asset key models/a");

  // The lock is looked up but never acquired, and the returned handle is dropped at once. The
  // lookup of a key below models/a is by itself enough for the later lookup of models/a to be
  // refused.
  ASSERT_TRUE(lock_for_key(*store_.shared, {"models", "a", "inner"}));
  auto overlap = install({a});
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().kind, DownloadErrorKind::InvalidTarget);

  EXPECT_FALSE(progress_);  // no progress record was made by any of them
  EXPECT_TRUE(server_.requests().empty());
  // An empty list has to succeed before the workers start: run(0) would index an empty results
  // vector.
  EXPECT_TRUE(install({}));
}

TEST_F(InstallTest, ChoosesTheFirstFinalError) {
  using R = std::expected<void, DownloadError>;
  const R ok;
  const R net = std::unexpected(DownloadError::target("a", DownloadError::network("reset")));
  const R net2 = std::unexpected(DownloadError::network("second"));
  const R gone = std::unexpected(DownloadError::target("b", DownloadError::http(404)));
  // The network error is retryable and the 404 is not, so the later 404 displaces it. In the next
  // line both are retryable and the first one stays.
  EXPECT_EQ(pick_install_result(std::vector<R>{net, gone}).error().text(), gone.error().text());
  EXPECT_EQ(pick_install_result(std::vector<R>{net, net2}).error().text(), net.error().text());
  EXPECT_TRUE(pick_install_result(std::vector<R>{ok, ok}));

  // The same through real downloads: one asset's file is missing (404), the other's server breaks off.
  const Asset missing = *validate_asset({"models", "missing"}, {{"model.gguf", server_.url("/nothing"), std::string(64, 'a'), 10}});
  const Asset flaky = files_asset("flaky", {"model.gguf"});
  // The fault touches the GET alone; the HEAD for the same path is answered normally.
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.path == "/flaky/model.gguf" && r.method == "GET") plan.status = 503;
  });
  // flaky comes first in the list, so position alone would report its 503. Results are stored by
  // list index, so which thread ends first does not matter either; the 404 wins because it is not
  // retryable.
  auto r = install({flaky, missing});
  ASSERT_FALSE(r);
  EXPECT_EQ(asset_error_code(r.error()), "http");
  EXPECT_NE(r.error().text().find("HTTP 404"), std::string::npos) << r.error().text();
  EXPECT_EQ(progress_->states[0].back(), S::Failed);
  EXPECT_EQ(progress_->states[1].back(), S::Failed);
}

TEST_F(InstallTest, TwoPermitsPerRootAndCancelEndsTheWaits) {
  const Asset a = files_asset("a", {"model.gguf"});
  const Asset b = files_asset("b", {"model.gguf"});
  const Asset c = files_asset("c", {"model.gguf"});
  // Each GET stops after 10 bytes, so a running asset keeps its permit for as long as the test
  // needs to look at the count.
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "GET") plan.stall_after = 10;
  });
  CancelToken cancel;
  std::expected<void, DownloadError> result;
  std::thread runner([&] { result = install({a, b, c}, cancel); });
  // Two transfers stall; the third asset must still be waiting for a permit.
  ASSERT_TRUE(server_.wait_for_requests(4, std::chrono::seconds(10)));  // two HEAD, two GET
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(10)));
  EXPECT_EQ(store_.shared->install_permits->available(), 0u);
  // Cancel comes before the release. In the other order a freed transfer could go on, end and hand
  // its permit to the third asset.
  cancel.request_cancel();
  server_.release_stalls();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DownloadErrorKind::Cancelled);
  // The three threads race for two permits, so which asset is left out is not fixed. The test
  // counts the slots that went from Waiting straight to Failed instead of naming one.
  std::size_t never_ran = 0;
  for (const auto& states : progress_->states) {
    EXPECT_EQ(states.back(), S::Failed);
    if (states == std::vector<S>{S::Waiting, S::Failed}) ++never_ran;
  }
  EXPECT_EQ(never_ran, 1u);
  // The permits are handed back when each SemaphorePermit goes out of scope, so both must be free
  // again once the runner has joined.
  EXPECT_EQ(store_.shared->install_permits->available(), 2u);
  EXPECT_EQ(server_.requests("GET").size(), 2u);
}

TEST_F(InstallTest, SecondCallerOfOneKeyWaitsThenFindsItInstalled) {
  const Asset a = files_asset("a", {"model.gguf"});
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "GET") plan.stall_after = 100;
  });
  std::expected<void, DownloadError> first, second;
  std::thread one([&] { first = ensure_assets(store_, {a}, CancelToken(), [](std::size_t n) { return std::make_unique<RecordingProgress>(n); }); });
  // The stall shows that the first caller is inside its transfer and so holds the key lock before
  // the second one starts.
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(10)));
  std::thread two([&] { second = ensure_assets(store_, {a}, CancelToken(), [](std::size_t n) { return std::make_unique<RecordingProgress>(n); }); });
  // Cleared before the release, or the resumed GET would stall again. Nothing waits for the second
  // caller to reach the lock; the checks below hold whether it had to wait or came after the
  // install was finished.
  server_.set_fault({});
  server_.release_stalls();  // the cut transfer resumes on its next attempt
  one.join();
  two.join();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(is_asset_installed(store_, a));
  for (const auto& r : server_.requests("HEAD")) EXPECT_EQ(r.path, "/a/model.gguf");
  EXPECT_EQ(server_.requests("HEAD").size(), 1u);  // the second caller downloaded nothing
}

TEST_F(InstallTest, CancelAfterTheLastAssetStillAnswersCancelled) {
  const Asset a = files_asset("a", {"model.gguf"});
  CancelToken cancel;
  // The cancel arrives as the asset reaches Done, after its files were committed.
  struct CancelOnDone : RecordingProgress {
    // A copy of the test's token. The test relies on copies sharing one flag, since ensure_assets
    // looks at the caller's token and not at this one.
    CancelToken cancel;
    CancelOnDone(std::size_t n, CancelToken c) : RecordingProgress(n), cancel(std::move(c)) {}
    void set_state(std::size_t slot, SlotState state) override {
      RecordingProgress::set_state(slot, state);
      if (state == SlotState::Done) cancel.request_cancel();
    }
  };
  auto r = ensure_assets(store_, {a}, cancel, [&](std::size_t n) { return std::make_unique<CancelOnDone>(n, cancel); });
  // The asset's own result is a success here. Cancelled comes from the second look at the token,
  // which ensure_assets takes after all threads have joined and before it picks a result; the
  // committed files stay in place.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DownloadErrorKind::Cancelled);
  EXPECT_TRUE(is_asset_installed(store_, a));
}

TEST_F(InstallTest, ADownloadThatRunsOutOfSpaceLeavesNothingStaged) {
  // A 512 KiB file system for 2 MiB files: what was written cannot be finished there, and kept it
  // would hold the disk at zero bytes free.
  fs::path small = dir_ / "small";
  bool mounted = false;
  testing::mount_small_filesystem(small, "512k", mounted);
  // Without the mount the test ends here and checks nothing.
  if (!mounted) return;
  use_store_at(small / "root");
  const auto free_before = free_bytes_at(small);
  ASSERT_TRUE(free_before);
  for (const bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "in parts" : "as one stream");
    const Asset a = sized_asset(ranges ? "parts" : "stream", 2 * 1024 * 1024, ranges);
    // install() goes straight to ensure_assets, which does not call check_room_for, so the
    // transfer really starts and fails while it writes.
    auto r = install({a});
    ASSERT_FALSE(r);
    EXPECT_EQ(asset_error_code(r.error()), "storage_full") << r.error().text();
    EXPECT_FALSE(fs::exists(staging_dir(store_, a)));
    // Equal figures also catch space held outside the asset's staging folder. The second round
    // depends on it too, as it starts on the same file system.
    EXPECT_EQ(free_bytes_at(small), free_before);
  }
  testing::unmount_small_filesystem(small);
}

TEST_F(InstallTest, ADownloadTheRoomCheckLetsThroughFitsToItsLastBlock) {
  // Files about as large as a small file system's free space, in parts and as one stream: each is
  // refused before anything is asked or written, or it installs. One of exactly the free bytes
  // does not fit (its download record needs a block too).
  fs::path small = dir_ / "small";
  bool mounted = false;
  testing::mount_small_filesystem(small, "4m", mounted);
  if (!mounted) return;
  use_store_at(small / "root");
  // Made before the first measurement, so whatever the folder itself takes is already out of the
  // free figure.
  fs::create_directories(small / "root" / ".staging");
  const auto block = block_size_at(small);
  ASSERT_TRUE(block);
  int n = 0;
  for (const bool ranges : {true, false}) {
    // With F blocks free, the check asks for the file's blocks, rounded up, plus two for the file
    // and two for the asset. Three blocks short gives F - 3 + 4 = F + 1 and is refused; eight
    // short gives F - 4 and passes. One byte short still rounds up to F blocks, so it is refused
    // like the full size.
    for (const std::uint64_t short_by : {std::uint64_t{0}, std::uint64_t{1}, *block, 2 * *block, 3 * *block, 8 * *block}) {
      SCOPED_TRACE((ranges ? "in parts, " : "as one stream, ") + std::to_string(short_by) + " bytes short of the free space");
      const auto free = free_bytes_at(small / "root" / ".staging");
      ASSERT_TRUE(free);
      const Asset a = sized_asset("fit" + std::to_string(n++), *free - short_by, ranges);
      const std::size_t requests = server_.requests().size();
      if (auto room = check_room_for(store_, {a}); !room) {
        EXPECT_EQ(asset_error_code(room.error()), "storage_full");
        EXPECT_GT(room.error().needed, room.error().available);
        EXPECT_NE(short_by, 8 * *block) << "refused with room to spare";
      } else {
        EXPECT_NE(short_by, 0u) << "let through with its bytes alone";
        auto installed = install({a});
        ASSERT_TRUE(installed) << installed.error().text();
        // Frees the space for the next round, which measures again and uses a key of its own. The
        // continue skips the checks below, which hold for a refused asset only.
        fs::remove_all(asset_dir(store_, a.key));
        continue;
      }
      EXPECT_EQ(server_.requests().size(), requests);
      EXPECT_FALSE(fs::exists(staging_dir(store_, a)));
    }
  }
  testing::unmount_small_filesystem(small);
}

TEST_F(InstallTest, ACancelledDownloadKeepsItsPartialFilesUnlessDiscarded) {
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "GET") plan.stall_after = 64 * 1024;
  });
  std::size_t requests = 0;
  for (const bool discarded : {false, true}) {
    // Added up over the rounds, because the server's request list is not cleared between them: the
    // first round waits for 5 requests, the second for 10.
    requests += 5;  // a HEAD, then the four parts, each stalled
    SCOPED_TRACE(discarded ? "discarded" : "kept");
    const Asset a = sized_asset(discarded ? "discarded" : "kept", 2 * 1024 * 1024, true);
    CancelToken cancel;
    std::expected<void, DownloadError> result;
    std::thread runner([&] { result = install({a}, cancel, [discarded] { return discarded; }); });
    ASSERT_TRUE(server_.wait_for_requests(requests, std::chrono::seconds(10)));
    // Waits for four stalls, so every part has been cut short before the cancel and none can
    // complete first.
    ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(10), 4));
    cancel.request_cancel();
    server_.release_stalls();
    runner.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::Cancelled);
    const fs::path temp = download_temp_path(staging_dir(store_, a) / "model.gguf");
    // Resuming takes both the partial file and the range record, so the two must be kept together
    // or go together.
    EXPECT_EQ(fs::exists(temp), !discarded);
    EXPECT_EQ(fs::exists(range_metadata_path(staging_dir(store_, a) / "model.gguf")), !discarded);
  }
}

TEST_F(InstallTest, ADiscardedWholeTransferAfterRefusedPartsLeavesNothing) {
  // The host answers the parts with the whole file, so the download falls back to one transfer,
  // which stalls until the person discards it.
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method != "GET") return;
    // A ranged GET is answered in full and does not stall; only the plain GET of the fallback
    // does. The stall awaited below therefore means that the single transfer is under way.
    if (r.range) return plan.ignore_range();
    plan.stall_after = 64 * 1024;
  });
  const Asset a = sized_asset("whole", 2 * 1024 * 1024, true);
  CancelToken cancel;
  std::expected<void, DownloadError> result;
  std::thread runner([&] { result = install({a}, cancel, [] { return true; }); });
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(10)));
  cancel.request_cancel();
  server_.release_stalls();
  runner.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(asset_error_code(result.error()), "cancelled");
  // This is the check that counts. ensure_assets answers Cancelled by itself once the token is
  // set, whatever the asset returned, while the folder goes only if run_asset_install saw the code
  // "cancelled" in the asset's own error.
  EXPECT_FALSE(fs::exists(staging_dir(store_, a)));
}

TEST_F(InstallTest, WhatIsStillNeededIsToldWithoutAskingTheHost) {
  const std::uint64_t size = 3 * 1024 * 1024;
  const Asset a = sized_asset("a", size, true);
  const fs::path file = staging_dir(store_, a) / "model.gguf";
  const DownloadTarget target = staging_paths(store_, a).at(0);
  EXPECT_EQ(bytes_still_needed(store_, {a}), size);
  // A stream's partial file counts when its sidecar vouches for it.
  write_all(download_temp_path(file), std::string(1000, 'x'));
  // The 1000 bytes have no record yet and count as nothing. Once the metadata is written the need
  // drops to 3145728 - 1000 = 3144728.
  EXPECT_EQ(bytes_still_needed(store_, {a}), size);
  ASSERT_TRUE(write_partial_metadata(target, ResponseValidators{"\"v1\"", std::nullopt}));
  EXPECT_EQ(bytes_still_needed(store_, {a}), size - 1000);
  // Parts count when complete, whatever validator their sidecar holds.
  remove_download_files(file);
  auto fresh = prepare_range_metadata(target, size, ResponseValidators{"\"v7\"", std::nullopt});
  ASSERT_TRUE(fresh);
  write_all(download_temp_path(file), "");
  // resize_file needs an existing file, hence the empty write before it. The full length proves
  // nothing about the content, so only the range marked complete is subtracted.
  fs::resize_file(download_temp_path(file), size);
  fresh->ranges[1].complete = true;
  ASSERT_TRUE(write_range_metadata(range_metadata_path(file), *fresh));
  // Range ends are inclusive, hence the + 1: a range from 0 to 1023 holds 1024 bytes.
  EXPECT_EQ(bytes_still_needed(store_, {a}), size - (fresh->ranges[1].end - fresh->ranges[1].start + 1));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallTest, ADownloadThatCannotFitIsRefusedWithBothFigures) {
  const Asset small = sized_asset("small", 4096, true);
  EXPECT_TRUE(check_room_for(store_, {small}));
  // A pinned size no disk here has room for: refused before anything is asked or written.
  Asset huge = small;
  // Changed after validation, which does not look at sizes. The copy also needs its own key, so
  // that its staging path differs from that of the small asset.
  std::get<AssetFiles>(huge.contents)[0].size = std::uint64_t{1} << 60;
  huge.key = {"models", "huge"};
  // check_room_for lets everything through when the free space cannot be told, so the refusal
  // below depends on this figure. The folder does not exist yet; the figure comes from its nearest
  // existing ancestor.
  ASSERT_TRUE(free_bytes_at(store_.root / ".staging"));
  auto refused = check_room_for(store_, {small, huge});
  ASSERT_FALSE(refused);
  EXPECT_EQ(asset_error_code(refused.error()), "storage_full");
  EXPECT_FALSE(is_retryable(refused.error()));
  // Counted in the blocks of the disk (both sizes are whole ones), with two beside each file
  // (its record, the disk's index of it) and two for each asset's folders.
  const auto block = block_size_at(store_.root);
  ASSERT_TRUE(block);
  // With blocks of 4096 bytes the extras are 8 * 4096 = 32768 bytes on top of the two sizes.
  const std::uint64_t needed = (std::uint64_t{1} << 60) + 4096 + 2 * 2 * *block + 2 * 2 * *block;
  // The free figure is taken from the error itself, as a second measurement could differ while
  // other programs write to the disk.
  EXPECT_EQ(refused.error().text(), "not enough storage space: " + std::to_string(needed) + " bytes needed, " +
                                        std::to_string(refused.error().available) + " bytes free");
  EXPECT_GT(refused.error().available, 0u);
  EXPECT_FALSE(fs::exists(store_.root / ".staging"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallTest, AnArchiveAssetIsUnpackedIntoPlace) {
  const std::string tar = testing::make_tar_gz({{"parakeet/encoder.onnx", testing::TarEntry::Type::file, "enc"}});
  DownloadTarget t = serve("/speech.tar.gz", tar);
  const Asset speech = *validate_archive_asset({"models", "speech"}, t.url, t.sha256, t.size);
  ASSERT_TRUE(install({speech}));
  // The archive's top folder is dropped: its entry lies one folder deep, yet the file lands
  // directly in models/speech. The asset holds an AssetArchive, so files() is null and the install
  // unpacks instead of committing staged files.
  EXPECT_EQ(read_all(dir_ / "root/models/speech/encoder.onnx"), "enc");
  EXPECT_FALSE(fs::exists(dir_ / "root/.staging/models/speech"));
}

}  // namespace
}  // namespace avno::assets
