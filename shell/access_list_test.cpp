// The access list's checks: key and window matching, path patterns where deny wins (links and
// ".." judged by where they lead), picked paths, and address patterns.
#include "shell/access_list.h"
#include "shell/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace avno::shell {
namespace {

namespace fs = std::filesystem;

TEST(GlobTest, Patterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://*", "https://a.example/x?y"));
  EXPECT_FALSE(glob_match("https://*", "http://a"));
  EXPECT_TRUE(glob_match("mailto:*", "mailto:"));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXbYbZ"));
}

TEST(AccessListTest, KeysWindowsAndOrigin) {
  AccessList list({{"plugin:fs|exists", {{{"main"}, std::nullopt}}}}, {}, {});
  EXPECT_TRUE(list.resolve("plugin:fs|exists", "main", true).has_value());
  EXPECT_EQ(list.resolve("plugin:fs|exists", "other", true).error(), "Command plugin:fs|exists not allowed by ACL");
  EXPECT_EQ(list.resolve("plugin:fs|exists", "main", false).error(), "Command plugin:fs|exists not allowed by ACL");
  EXPECT_EQ(list.resolve("plugin:fs|read_dir", "main", true).error(), "Command plugin:fs|read_dir not allowed by ACL");
}

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("avno-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data/io.test/att/deep");
    fs::create_directories(root_ / "data/io.test/notes");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "data/io.test/att/link");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    scope_ = {{"$APPDATA/att", "$APPDATA/att/**", "$APPDATA/key.json", "$APPDATA/one/*", "$APPDATA/txt/*.txt"},
              {"$APPDATA", "$APPDATA/notes", "$APPDATA/notes/**"}};
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path app() const { return root_ / "data/io.test"; }
  bool allows(const fs::path& p) const { return path_in_scopes({&scope_}, p, paths_); }

  fs::path root_;
  PathService paths_{"io.test", "/nowhere"};
  Scope scope_;
};

TEST_F(ScopeTest, AllowDenyAndResolution) {
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {app() / "att", true},
      {app() / "att/x.bin", true},
      {app() / "att/deep/y", true},
      {app() / "att/new/not-yet-there", true},
      {app() / "key.json", true},
      {app() / "key.json.bak", false},
      {app() / "one/child", true},
      {app() / "one/child/grandchild", false},
      {app() / "txt/doc.txt", true},
      {app() / "txt/doc.txt.desktop", false},
      {app() / "txt/Read.TXT", true},
      {app() / "txt/Read.Txt", true},
      {app() / "txt/doc.TXT.desktop", false},
      {app() / "txt/.txt", false},
      {app() / "txt/.TXT", false},
      {app() / "txt/sub/doc.txt", false},
      {app() / "txt", false},
      {app(), false},
      {app() / "notes/n.md", false},
      {app() / "backend.log", false},
      {app() / "att/../notes/n.md", false},
      {app() / "att/link/escaped", false},
      {"relative/att", false},
      {root_ / "elsewhere/file", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allows(c.path), c.allowed) << c.path;
}

TEST_F(ScopeTest, PickedPathsJoinButNeverOpenDeniedFolders) {
  FileScope scope(&scope_, paths_);
  const auto picked = root_ / "elsewhere/picked.png";
  EXPECT_FALSE(scope.allows(picked));
  scope.add_picked(picked);
  EXPECT_TRUE(scope.allows(picked));
  EXPECT_FALSE(scope.allows(root_ / "elsewhere/other.png"));
  scope.add_picked(root_ / "elsewhere");
  EXPECT_TRUE(scope.allows(root_ / "elsewhere"));
  EXPECT_FALSE(scope.allows(root_ / "elsewhere/other.png"));  // a folder is not granted recursively
  scope.add_picked(app() / "notes/n.md");
  EXPECT_FALSE(scope.allows(app() / "notes/n.md"));
}

TEST_F(ScopeTest, FilesUntilRemovedLeaveTheScopeOnceGone) {
  Scope with_key = scope_;
  with_key.until_removed = {"$APPDATA/legacy.json"};
  FileScope scope(&with_key, paths_);
  EXPECT_FALSE(scope.allows(app() / "legacy.json"));  // absent: never admitted, not even to be made
  EXPECT_TRUE(scope.gone(app() / "legacy.json"));
  std::ofstream(app() / "legacy.json") << "{}";
  EXPECT_FALSE(scope.allows(app() / "legacy.json"));  // once gone, gone for the run
  FileScope later(&with_key, paths_);
  EXPECT_TRUE(later.allows(app() / "legacy.json"));
  EXPECT_FALSE(later.gone(app() / "legacy.json"));
  fs::remove(app() / "legacy.json");
  EXPECT_FALSE(later.allows(app() / "legacy.json"));
  EXPECT_FALSE(later.gone(app() / "key.json"));
}

// The file operations use the path the scope judged, and check on the open descriptor that it
// still leads there: a folder on the way swapped for a link after the check is refused.
TEST_F(ScopeTest, APathSwappedAfterTheCheckIsRefused) {
  FileScope scope(&scope_, paths_);
  fs::create_directories(app() / "att/sub");
  std::ofstream(app() / "att/sub/a1") << "sealed";
  std::ofstream(root_ / "elsewhere/a1") << "someone else's";
  auto checked = scope.resolve_allowed(app() / "att/sub/a1");
  ASSERT_TRUE(checked);
  auto fd = open_resolved(*checked, O_RDONLY);
  ASSERT_TRUE(fd) << std::strerror(fd.error());
  ::close(*fd);

  fs::rename(app() / "att/sub", app() / "att/moved");
  fs::create_directory_symlink(root_ / "elsewhere", app() / "att/sub");
  auto swapped = open_resolved(*checked, O_RDONLY);
  EXPECT_FALSE(swapped);
  auto folder = open_resolved_parent(*checked);
  EXPECT_FALSE(folder);
  fs::remove(app() / "att/sub");
  std::ofstream(root_ / "a1-target") << "x";
  fs::rename(app() / "att/moved", app() / "att/sub");
  fs::remove(app() / "att/sub/a1");
  fs::create_symlink(root_ / "a1-target", app() / "att/sub/a1");
  EXPECT_FALSE(open_resolved(*checked, O_RDONLY));  // the last part a link: not followed
  EXPECT_EQ(scope.resolve_allowed(app() / "att/link/escaped"), std::nullopt);
}

// A pattern's base folder may be reached through a link (a data folder moved to another disk),
// but the folders the pattern names below it are the program's own: one of them made a link to
// somewhere else leads the scope nowhere.
TEST_F(ScopeTest, APatternsFolderMadeALinkDoesNotTakeTheScopeWithIt) {
  FileScope scope(&scope_, paths_);
  fs::create_directories(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere/a1") << "someone else's";
  fs::remove_all(app() / "att");
  fs::create_directories(app());
  fs::create_directory_symlink(root_ / "elsewhere", app() / "att");
  EXPECT_FALSE(allows(app() / "att/a1"));
  EXPECT_EQ(scope.resolve_allowed(app() / "att/a1"), std::nullopt);
  EXPECT_FALSE(allows(root_ / "elsewhere/a1"));
  fs::remove(app() / "att");
  fs::create_directories(app() / "att");
  EXPECT_EQ(scope.resolve_allowed(app() / "att/a1"), app() / "att/a1");
}

TEST(UrlScopeTest, OpenerPatterns) {
  Scope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  for (const char* ok : {"https://a.example/", "http://a", "mailto:x@y", "tel:+1"}) EXPECT_TRUE(url_in_scope(scope, ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "HTTPS://A", ""}) {
    EXPECT_FALSE(url_in_scope(scope, no)) << no;
  }
}

}  // namespace
}  // namespace avno::shell
