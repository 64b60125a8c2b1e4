/*
 * Exercises the store against a real folder tree in the temporary directory. Each test gets its
 * own tree from the fixture, with an existing "root" folder as the usual store root, and checks
 * the returned paths, the shared state or what is left on disk. No test downloads anything: staged
 * and installed files are written by hand, and the URLs and digests only have to pass validation.
 */
#include "libs/assets/asset_store.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace avno::assets {
namespace {

namespace fs = std::filesystem;
const std::string kStoreSha(64, 'a');

// Creates the parent folders too, so a test can place a nested file in one call.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class AssetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate trees; a
    // leftover tree of the same name is cleared first.
    dir_ = fs::temp_directory_path() /
           ("avno-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Asset files_asset(AssetKey key, std::vector<std::string> names) {
    AssetFiles files;
    for (auto& n : names) files.push_back({n, "https://h/" + n, kStoreSha, 1});
    // Dereferences the result unchecked, so callers must pass a valid key and at least one name,
    // without duplicates.
    return *validate_asset(std::move(key), std::move(files));
  }

  fs::path dir_;
};

TEST_F(AssetStoreTest, KeyLocksAreSharedPerKeyAndNeverNest) {
  AssetStore store = shared_asset_store(dir_ / "root");
  auto x = lock_for_key(*store.shared, {"models", "x"});
  ASSERT_TRUE(x);
  EXPECT_TRUE(lock_for_key(*store.shared, {"models", "y"}));
  auto again = lock_for_key(*store.shared, {"models", "x"});
  ASSERT_TRUE(again);
  // The same semaphore object must come back, as two separate ones would let two holders in for
  // one key.
  EXPECT_EQ(x->get(), again->get());
  auto parent = lock_for_key(*store.shared, {"models"});
  ASSERT_FALSE(parent);
  // Both registered keys nest with {models}, so either may be named; the test does not depend on
  // the order of the scan.
  std::string text = parent.error().text();
  EXPECT_TRUE(text == "invalid download target: asset keys models/x and models overlap" ||
              text == "invalid download target: asset keys models/y and models overlap")
      << text;
  // The overlap is refused in the other direction too, when the new key is the longer one.
  EXPECT_FALSE(lock_for_key(*store.shared, {"models", "x", "deeper"}));
}

TEST_F(AssetStoreTest, SpellingsOfOneRootShareOneState) {
  fs::create_symlink(dir_ / "root", dir_ / "link");
  AssetStore a = shared_asset_store(dir_ / "root");
  AssetStore b = shared_asset_store(dir_ / "link");
  fs::path cwd = fs::current_path();
  // Relative roots resolve against the working directory, which belongs to the whole process, so
  // it is restored as soon as both handles are made.
  fs::current_path(dir_);
  AssetStore c = shared_asset_store("root");
  AssetStore d = shared_asset_store("root/not/yet/there/..");
  fs::current_path(cwd);
  EXPECT_EQ(a.shared, b.shared);
  EXPECT_EQ(a.shared, c.shared);
  EXPECT_NE(a.shared, d.shared);  // missing components compare as written
  // Sharing a state does not rewrite the root: each handle keeps its caller's spelling.
  EXPECT_EQ(b.root, dir_ / "link");
  EXPECT_EQ(c.root, "root");
  AssetStore other = shared_asset_store(dir_ / "other");
  EXPECT_NE(a.shared, other.shared);
  // An empty root is not turned into the working directory.
  EXPECT_EQ(shared_asset_store("").root, "");
}

TEST_F(AssetStoreTest, AStoreGoneFromEveryHandleIsMadeAfresh) {
  // A weak pointer observes the state without being an owner that would keep it alive.
  std::weak_ptr<StoreShared> first;
  {
    AssetStore s = shared_asset_store(dir_ / "root");
    first = s.shared;
  }
  EXPECT_TRUE(first.expired());
  AssetStore again = shared_asset_store(dir_ / "root");
  // Two free permits are the initial count of a new state.
  EXPECT_EQ(again.shared->install_permits->available(), 2u);
}

TEST_F(AssetStoreTest, LayoutAndTargets) {
  AssetStore store = shared_asset_store(dir_ / "root");
  Asset asset = files_asset({"models", "m"}, {"model.gguf", "mmproj.gguf"});
  auto targets = staging_paths(store, asset);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1].path, dir_ / "root" / ".staging" / "models" / "m" / "mmproj.gguf");
  EXPECT_EQ(targets[1].label, "mmproj.gguf");
  EXPECT_EQ(*asset_file_path(store, asset, "model.gguf"), dir_ / "root" / "models" / "m" / "model.gguf");
  // Names are compared byte by byte, so case matters even on a file system that ignores it.
  EXPECT_FALSE(asset_file_path(store, asset, "MODEL.gguf"));
  Asset archive = *validate_archive_asset({"speech", "p"}, "https://h/a.tar.gz", kStoreSha, 5);
  auto archive_targets = staging_paths(store, archive);
  ASSERT_EQ(archive_targets.size(), 1u);
  // An archive has no file name of its own, so its label is the last key component.
  EXPECT_EQ(archive_targets[0].label, "p");
  EXPECT_EQ(archive_targets[0].path, dir_ / "root" / ".staging" / "speech" / "p" / ".archive.tar.gz");
  // Computing paths must leave the disk alone.
  EXPECT_FALSE(fs::exists(dir_ / "root" / ".staging"));
}

TEST_F(AssetStoreTest, InstalledMeansRegularFilesOrARealFolder) {
  AssetStore store = shared_asset_store(dir_ / "root");
  Asset asset = files_asset({"models", "m"}, {"model.gguf"});
  fs::path installed = dir_ / "root" / "models" / "m" / "model.gguf";
  EXPECT_FALSE(is_asset_installed(store, asset));
  write_file(dir_ / "real.gguf", "x");
  fs::create_directories(installed.parent_path());
  // The link leads to a proper regular file, so a check that followed links would wrongly pass.
  fs::create_symlink(dir_ / "real.gguf", installed);
  EXPECT_FALSE(is_asset_installed(store, asset));
  fs::remove(installed);
  // A FIFO has the right name but is not a regular file, so existence alone is not enough.
  ASSERT_EQ(::mkfifo(installed.c_str(), 0600), 0);
  EXPECT_FALSE(is_asset_installed(store, asset));
  fs::remove(installed);
  write_file(installed, "x");
  EXPECT_TRUE(is_asset_installed(store, asset));

  Asset archive = *validate_archive_asset({"speech", "p"}, "u", kStoreSha, 5);
  EXPECT_FALSE(is_asset_installed(store, archive));
  // The folder is empty: for an archive, its presence is the whole test.
  fs::create_directories(dir_ / "root" / "speech" / "p");
  EXPECT_TRUE(is_asset_installed(store, archive));
}

TEST_F(AssetStoreTest, CommitKeepsOnlyTheFilesAndReplacesTheOldFolder) {
  AssetStore store = shared_asset_store(dir_ / "root");
  Asset asset = files_asset({"models", "m"}, {"model.gguf"});
  fs::path staging = staging_dir(store, asset);
  write_file(staging / "model.gguf", "new");
  // Leftovers next to the wanted file: two stray files and a folder with content, which needs
  // recursive removal.
  write_file(staging / "model.gguf.tmp", "t");
  write_file(staging / "model.gguf.tmp.ranges.json", "{}");
  write_file(staging / "sub" / "x", "x");
  write_file(dir_ / "root" / "models" / "m" / "old.gguf", "old");
  ASSERT_TRUE(commit_staged_asset(store, asset, *asset.files()));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir_ / "root" / "models" / "m")) names.push_back(e.path().filename());
  // old.gguf is gone as well, since the folder is replaced and not merged.
  EXPECT_EQ(names, std::vector<std::string>{"model.gguf"});
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(AssetStoreTest, CommitRefusesALinkedStagedFile) {
  AssetStore store = shared_asset_store(dir_ / "root");
  Asset asset = files_asset({"models", "m"}, {"model.gguf"});
  fs::path staging = staging_dir(store, asset);
  write_file(dir_ / "elsewhere", "x");
  fs::create_directories(staging);
  fs::create_symlink(dir_ / "elsewhere", staging / "model.gguf");
  auto r = commit_staged_asset(store, asset, *asset.files());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), (staging / "model.gguf").string() + " is not a regular file");
  // The refusal comes before the move, so not even an empty asset folder appears.
  EXPECT_FALSE(fs::exists(dir_ / "root" / "models" / "m"));
}

TEST_F(AssetStoreTest, RemovingALinkNeverTouchesItsTarget) {
  write_file(dir_ / "target" / "keep", "x");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  ASSERT_TRUE(remove_existing_path(dir_ / "link"));
  // symlink_status asks about the link itself; following it would make a dangling link look
  // removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
  EXPECT_TRUE(fs::exists(dir_ / "target" / "keep"));
  EXPECT_TRUE(remove_existing_path(dir_ / "missing"));
  // Given the folder itself rather than a link to it, the content goes too.
  ASSERT_TRUE(remove_existing_path(dir_ / "target"));
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(AssetStoreTest, ModelStateNamesItsFoldersAndCreatesNone) {
  auto state = model::asset_store_paths(dir_ / "data");
  EXPECT_EQ(state->asset_root, dir_ / "data" / "assets");
  EXPECT_EQ(state->legacy_models_dir, dir_ / "data" / "models");
  EXPECT_EQ(state->store->root, dir_ / "data" / "assets");
  EXPECT_FALSE(state->model_download);
  // The data folder never existed, so this also covers opening a store on a missing root.
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

}  // namespace
}  // namespace avno::assets
