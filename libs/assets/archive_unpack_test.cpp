/*
 * Checks the path rule, the extraction and the installation of tar.gz archives with real files in
 * a temporary folder. Archives are built in memory from entry lists, written to disk and unpacked,
 * and the resulting tree or error is compared. The extraction tests call extract_tar_gz directly,
 * while the installation tests place an archive in an asset's staging folder and run the complete
 * step.
 */
#include "libs/assets/archive_unpack.h"

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/assets/tar_test_fixture.h"

namespace avno::assets {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using Type = TarEntry::Type;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anyone reads it.
  std::ofstream(p, std::ios::binary) << text;
}

// Relative paths of everything below `dir`, folders marked with a trailing "/".
std::set<std::string> tree(const fs::path& dir) {
  // A set makes the comparison independent of the order in which the file system lists entries.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel processes out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("avno-tar-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what a crashed run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every call overwrites the same archive and unpacks into the same "out". A test may call it
  // repeatedly, because extract_tar_gz clears the destination first.
  std::expected<fs::path, DownloadError> extract(const std::vector<TarEntry>& entries,
                                                 CancelToken cancel = CancelToken()) {
    write_file(dir_ / "a.tar.gz", testing::make_tar_gz(entries));
    return extract_tar_gz(dir_ / "a.tar.gz", dir_ / "out", cancel);
  }

  fs::path dir_;
};

// Covers both separators, drive prefixes with and without a slash, and ".." at the start, in the
// middle and at the end. The path is printed on failure to show which case broke.
TEST(ArchivePaths, OnlyNamesAndCurrentFolderSteps) {
  const std::pair<const char*, bool> cases[] = {
      {"a/b.txt", true},     {"./a/b", true},       {"a\\b", true},        {"dir/", true},
      {"/etc/passwd", false}, {"\\x", false},       {"C:/x", false},       {"c:x", false},
      {"../x", false},        {"a/../../x", false}, {"a\\..\\x", false},   {"a/..", false},
      {"", false},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_archive_path(path), safe) << path;
}

TEST_F(ArchiveTest, RootIsTheSingleTopFolderOtherwiseTheDestination) {
  // "model/sub" has no entry of its own, so this also shows that missing parent folders are
  // created.
  auto one_folder = extract({{"model", Type::folder}, {"model/a.bin", Type::file, "A"}, {"model/sub/b", Type::file, "B"}});
  ASSERT_TRUE(one_folder) << one_folder.error().text();
  EXPECT_EQ(*one_folder, dir_ / "out" / "model");
  EXPECT_EQ(tree(*one_folder), (std::set<std::string>{"a.bin", "sub/", "sub/b"}));

  // "./y" must arrive as "y". With two entries at the top there is no single folder to return.
  auto two_files = extract({{"x", Type::file, "1"}, {"./y", Type::file, "2"}});
  ASSERT_TRUE(two_files);
  EXPECT_EQ(*two_files, dir_ / "out");
  EXPECT_EQ(tree(dir_ / "out"), (std::set<std::string>{"x", "y"}));

  // One top-level entry is not enough: it is a file, so the root stays the destination.
  auto one_file = extract({{"only", Type::file, "z"}});
  ASSERT_TRUE(one_file);
  EXPECT_EQ(*one_file, dir_ / "out");
  EXPECT_EQ(read_file(dir_ / "out" / "only"), "z");
}

TEST_F(ArchiveTest, ALaterEntryReplacesAnEarlierOne) {
  // The second text is shorter on purpose. Without truncation the file would read "second longer",
  // the tail of the first text left in place.
  auto root = extract({{"f", Type::file, "first, longer"}, {"f", Type::file, "second"}});
  ASSERT_TRUE(root);
  EXPECT_EQ(read_file(dir_ / "out" / "f"), "second");
}

TEST_F(ArchiveTest, RefusedArchives) {
  const std::string special = "tar archive contains a link or special file";
  const std::string unsafe = "tar archive contains an unsafe path";
  // Where a good entry comes first, the refusal happens midway through the archive. The empty list
  // unpacks without an error and is refused only when the root is chosen.
  const std::pair<std::vector<TarEntry>, std::string> cases[] = {
      {{{"ok", Type::file, "1"}, {"link", Type::symlink, "/etc/passwd"}}, special},
      {{{"ok", Type::file, "1"}, {"hard", Type::hardlink, "ok"}}, special},
      {{{"pipe", Type::fifo}}, special},
      {{{"/abs", Type::file, "1"}}, unsafe},
      {{{"a/../../escape", Type::file, "1"}}, unsafe},
      {{{"../escape", Type::file, "1"}}, unsafe},
      {{}, "tar archive is empty"},
  };
  for (const auto& [entries, text] : cases) {
    auto r = extract(entries);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), text);
  }
  // Both "../escape" and "a/../../escape" would land here, one level above "out", if the path
  // check let them through.
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
}

TEST_F(ArchiveTest, DamagedDataIsAnIoErrorAndCancelStops) {
  write_file(dir_ / "bad.tar.gz", "not gzip at all");
  auto bad = extract_tar_gz(dir_ / "bad.tar.gz", dir_ / "out", CancelToken());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, DownloadErrorKind::Io);
  // A tar that is not gzip-compressed is refused too.
  write_file(dir_ / "plain.tar", testing::make_tar({{"f", Type::file, "x"}}));
  // The tar itself is well formed, so it is the filter check after opening that refuses it.
  auto plain = extract_tar_gz(dir_ / "plain.tar", dir_ / "out", CancelToken());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, DownloadErrorKind::Io);
  CancelToken cancel;
  // The flag is set before extraction starts, so even a valid archive ends as Cancelled before its
  // first header is read.
  cancel.request_cancel();
  auto r = extract({{"f", Type::file, "x"}}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DownloadErrorKind::Cancelled);
}

class UnpackTest : public ArchiveTest {
 protected:
  // The result is dereferenced unchecked, so the arguments have to be ones that
  // validate_archive_asset accepts. Nothing is fetched from the address; the tests write the
  // archive themselves.
  Asset archive_asset() { return *validate_archive_asset({"models", "speech"}, "https://h/a.tar.gz", std::string(64, 'a'), 1); }
};

TEST_F(UnpackTest, MovesTheRootIntoTheAssetFolderAndClearsStaging) {
  AssetStore store = shared_asset_store(dir_ / "root");
  const Asset asset = archive_asset();
  const fs::path staging = staging_dir(store, asset);
  write_file(staging / kArchiveFileName, testing::make_tar_gz({{"v3/encoder.onnx", Type::file, "E"}, {"v3/tokens.txt", Type::file, "T"}}));
  // If this file survived, ".extracted" would hold two entries, the root would no longer be "v3",
  // and the installed paths would change.
  write_file(staging / kExtractedFolderName / "stale", "from an earlier run");
  // The old content must be gone afterwards, which shows that the folder is replaced and not
  // merged.
  write_file(asset_dir(store, asset.key) / "old", "replaced");
  ASSERT_TRUE(unpack_asset_archive(store, asset, CancelToken()));
  // The names have lost their "v3/" prefix, because the single top folder itself becomes the asset
  // folder.
  EXPECT_EQ(tree(asset_dir(store, asset.key)), (std::set<std::string>{"encoder.onnx", "tokens.txt"}));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(is_asset_installed(store, asset));
}

TEST_F(UnpackTest, AFailedExtractionKeepsTheArchiveOnly) {
  AssetStore store = shared_asset_store(dir_ / "root");
  const Asset asset = archive_asset();
  const fs::path staging = staging_dir(store, asset);
  // The plain file "a" is written before the link is refused, so there is a partial extraction to
  // clean up.
  write_file(staging / kArchiveFileName, testing::make_tar_gz({{"a", Type::file, "1"}, {"l", Type::symlink, "a"}}));
  auto r = unpack_asset_archive(store, asset, CancelToken());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tar archive contains a link or special file");
  EXPECT_FALSE(fs::exists(staging / kExtractedFolderName));
  // The archive has to survive for the next attempt, and the asset folder must not appear, since
  // the move is never reached.
  EXPECT_TRUE(fs::exists(staging / kArchiveFileName));
  EXPECT_FALSE(fs::exists(asset_dir(store, asset.key)));
}

}  // namespace
}  // namespace avno::assets
