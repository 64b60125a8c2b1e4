// The access list's checks: key and window matching, path patterns where deny wins (links and
// ".." judged by where they lead), picked paths, and address patterns.
#include "shell/access_list.h"

#include <unistd.h>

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
    scope_ = {{"$APPDATA/att", "$APPDATA/att/**", "$APPDATA/key.json", "$APPDATA/one/*"},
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

TEST(UrlScopeTest, OpenerPatterns) {
  Scope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  for (const char* ok : {"https://a.example/", "http://a", "mailto:x@y", "tel:+1"}) EXPECT_TRUE(url_in_scope(scope, ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "HTTPS://A", ""}) {
    EXPECT_FALSE(url_in_scope(scope, no)) << no;
  }
}

}  // namespace
}  // namespace avno::shell
