/*
 * Runs the registry code against real files in a new folder for each test. Cases put chosen bytes
 * under the main and backup names, call a read or a write, and then compare the store, the folder
 * listing and the log lines added since a mark. Together they cover recovery, other versions,
 * limits on the file itself, the collection rules and replacement.
 */
#include "desktop/commands/notes/notes_registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/commands/notes/notes_test_support.h"

namespace avno::desktop::notes {
namespace {

using namespace testing;

// Both are well-formed UUIDs, so a case that uses them fails only for the rule it is about.
const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Serializes without validating, which lets cases put registries on disk that a normal write would
// refuse.
std::string registry_text(const std::vector<RegisteredCollection>& collections) {
  return write_registry_file(RegistryFile{1, collections}).value();
}

// Sorted, since directory order is unspecified and the results are compared as whole lists.
std::vector<std::string> names(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class NotesRegistryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test_log();
    folder_ = fresh_dir("registry") / "notes";
    stdfs::create_directory(folder_);
  }
  stdfs::path main() const { return folder_ / "collections.json"; }
  stdfs::path backup() const { return folder_ / "collections.json.backup"; }
  stdfs::path folder_;
};

// Each row gives the two files' content, absent when nullopt, then the collections expected after
// a read and whether the files end up quarantined. Main and backup hold different numbers of
// collections where both are valid, so the count shows which one won: 2 for "main and stale
// backup" means main was kept.
TEST_F(NotesRegistryFiles, RecoveryOfEveryFileState) {
  const std::string one = registry_text({{kA, "/home/u/Notes"}});
  const std::string two = registry_text({{kA, "/home/u/Notes"}, {kB, "/home/u/Notes2"}});
  const struct {
    const char* name;
    std::optional<std::string> main, backup;
    std::size_t collections;
    bool quarantined;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, 0, false},
      {"main only", one, std::nullopt, 1, false},
      {"main and stale backup", two, one, 2, false},
      {"damaged main, valid backup", "{", two, 2, false},
      {"backup only", std::nullopt, two, 2, false},
      {"both damaged", "{", "", 0, true},
      {"damaged main only", "[]", std::nullopt, 0, true},
      {"id not a UUID", registry_text({{"notes", "/x"}}), std::nullopt, 0, true},
      {"relative root", registry_text({{kA, "x"}}), std::nullopt, 0, true},
      {"nested roots", registry_text({{kA, "/n/Notes"}, {kB, "/n/Notes/Work"}}), std::nullopt, 0, true},
      {"repeated id", registry_text({{kA, "/a"}, {kA, "/b"}}), std::nullopt, 0, true},
      {"version not a number", R"({"schemaVersion":"x","collections":[]})", std::nullopt, 0, true},
      {"unknown member", R"({"schemaVersion":1,"collections":[{"id":")" + kA + R"(","sourceRoot":"/a","x":1}],"y":2})",
       std::nullopt, 1, false},
      {"other id forms",
       registry_text({{"0F8FAD5B-D9CB-469F-A165-70867728950E", "/a"}, {"{" + kB + "}", "/b"},
                      {"urn:uuid:16fd2706-8baf-433b-82eb-8c7fada847da", "/c"}}),
       std::nullopt, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from an empty folder; a quarantined file from an earlier row would otherwise
    // satisfy the name check below.
    stdfs::remove_all(folder_);
    stdfs::create_directory(folder_);
    if (c.main) put(main(), *c.main);
    if (c.backup) put(backup(), *c.backup);
    // One leftover is a file and one a folder, as recovery must remove both kinds by prefix.
    put(folder_ / ".collections.tmp-left", "partial");
    stdfs::create_directory(folder_ / ".collections.tmp-folder");
    // The mark limits the log search to lines written by this row.
    const std::size_t mark = log_mark();
    auto store = read_notes_registry(folder_);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->collections.size(), c.collections);
    EXPECT_FALSE(store->disabled_reason);
    const auto left = names(folder_);
    const bool quarantine_logged =
        log_since(mark).find("[Notes] invalid registry quarantined; starting with no registered folders\n") !=
        std::string::npos;
    EXPECT_EQ(quarantine_logged, c.quarantined);
    for (const auto& n : left) EXPECT_FALSE(n.starts_with(".collections.tmp-")) << n;
    if (c.quarantined) {
      EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) {
        // "collections.json.invalid-" has 25 characters and a UUID's text 36. A quarantined backup
        // starts with "collections.json.backup" and does not match.
        return n.starts_with("collections.json.invalid-") && n.size() == 25 + 36;
      }));
      EXPECT_FALSE(stdfs::exists(main()));
      // The next start sees an empty registry and logs nothing.
      const std::size_t again = log_mark();
      ASSERT_TRUE(read_notes_registry(folder_));
      EXPECT_EQ(log_since(again), "");
    } else if (c.collections > 0) {
      // The row "nothing" also expects no quarantine but leaves no file, hence the condition on
      // the count.
      EXPECT_EQ(left, std::vector<std::string>{"collections.json"});
    }
  }
}

// The collections member is a string, which a full parse would refuse, so the result shows that
// the version is settled first. The backup is damaged on purpose: it must survive, as recovery
// stops at main's version.
TEST_F(NotesRegistryFiles, AnotherVersionIsKeptAndDisablesChanges) {
  for (const std::string version : {"2", "0"}) {
    const std::string text = R"({"schemaVersion":)" + version + R"(,"collections":"whatever"})";
    put(main(), text);
    put(backup(), "{");
    const std::size_t mark = log_mark();
    auto store = read_notes_registry(folder_);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->collections.empty());
    EXPECT_EQ(store->disabled_reason, "This version of Avno cannot use the existing Notes registry");
    EXPECT_NE(log_since(mark).find("incompatible registry preserved; Notes are disabled for this version"),
              std::string::npos);
    EXPECT_EQ(get(main()), text);
    EXPECT_EQ(get(backup()), "{");
    // Even an empty, valid registry is refused, because the disabled reason is checked before
    // anything else.
    auto write = write_notes_registry(*store, RegistryFile{});
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(),
              (CommandError{"This version of Avno cannot use the existing Notes registry", "incompatible_registry"}));
    EXPECT_EQ(get(main()), text);
  }
}

TEST_F(NotesRegistryFiles, SizeKindAndLimits) {
  std::string exact = registry_text({});
  // Pads with spaces just before the closing "}\n", where JSON allows them, so the text stays
  // valid at exactly the limit.
  exact.insert(exact.size() - 2, std::string(kMaxRegistryBytes - exact.size(), ' '));
  ASSERT_EQ(exact.size(), kMaxRegistryBytes);
  put(main(), exact);
  EXPECT_TRUE(read_registry_file(main()));
  // One more trailing space is still valid JSON; only the size can cause this failure.
  put(main(), exact + " ");
  EXPECT_EQ(read_registry_file(main()).error().name, "invalid_registry");
  put(main(), "");
  EXPECT_EQ(read_registry_file(main()).error().name, "invalid_registry");
  stdfs::remove(main());
  // The link's target is a valid registry, so the refusal comes from the link itself.
  put(folder_ / "real.json", registry_text({}));
  stdfs::create_symlink(folder_ / "real.json", main());
  EXPECT_EQ(read_registry_file(main()).error().name, "invalid_registry");
  stdfs::remove(main());
  stdfs::create_directory(main());
  EXPECT_EQ(read_registry_file(main()).error().name, "invalid_registry");
  stdfs::remove(main());
  // Opening a FIFO for reading waits for a writer, so this would hang if the type were not checked
  // before the read.
  ASSERT_EQ(::mkfifo(main().c_str(), 0600), 0);
  EXPECT_EQ(read_registry_file(main()).error().name, "invalid_registry");
  // A missing file is a storage error and not damage, so it would not lead to quarantine.
  EXPECT_EQ(read_registry_file(folder_ / "missing").error(), (CommandError{"Notes storage operation failed", "io"}));
}

// The first two rows pass: "Notes2" merely shares leading text with "Notes", and "notes" differs
// in case. The others break one rule each: nesting with the inner root first, equality but for a
// trailing separator, "/" around everything, a malformed ID, and a byte that is not UTF-8.
TEST_F(NotesRegistryFiles, ChecksOnCollections) {
  const struct {
    std::vector<RegisteredCollection> collections;
    std::string code;
  } cases[] = {
      {{{kA, "/n/Notes"}, {kB, "/n/Notes2"}}, ""},
      {{{kA, "/n/Notes"}, {kB, "/n/notes"}}, ""},
      {{{kA, "/n/Notes/Work"}, {kB, "/n/Notes"}}, "invalid_registry"},
      {{{kA, "/n/Notes"}, {kB, "/n/Notes/"}}, "invalid_registry"},
      {{{kA, "/"}, {kB, "/n"}}, "invalid_registry"},
      {{{"x", "/n"}}, "registry"},
      {{{kA, "/n\xff"}}, "invalid_registry"},
  };
  for (const auto& c : cases) {
    auto r = validate_registry(RegistryFile{1, c.collections});
    EXPECT_EQ(r ? "" : r.error().name.value_or("?"), c.code) << c.collections.back().source_root;
  }
  EXPECT_EQ(validate_registry(RegistryFile{2, {}}).error().name, "incompatible_registry");
}

TEST_F(NotesRegistryFiles, WritesReplaceThroughATemporaryFile) {
  auto store = read_notes_registry(folder_);
  ASSERT_TRUE(store);
  // The first write finds no main file and so makes no backup; the second one below has a file to
  // replace.
  ASSERT_TRUE(write_notes_registry(*store, RegistryFile{}));
  EXPECT_EQ(get(main()), "{\n  \"schemaVersion\": 1,\n  \"collections\": []\n}\n");
  EXPECT_EQ(stdfs::status(main()).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);

  const RegistryFile two{1, {{kA, "/n/Notes"}, {kB, "/n/Notes2"}}};
  ASSERT_TRUE(write_notes_registry(*store, two));
  EXPECT_EQ(store->collections, two.collections);
  // A finished write leaves neither the backup nor the temporary file.
  EXPECT_EQ(names(folder_), std::vector<std::string>{"collections.json"});
  // Reads from disk again, since the store alone would not show that the file was replaced.
  EXPECT_EQ(read_notes_registry(folder_)->collections, two.collections);

  // Refused writes change neither the disk nor the store.
  const std::string before = get(main());
  EXPECT_EQ(write_notes_registry(*store, RegistryFile{1, {{kA, "/n\xff"}}}).error().name, "invalid_registry");
  EXPECT_EQ(write_notes_registry(*store, RegistryFile{1, {{kA, "/n"}, {kB, "/n/x"}}}).error().name, "invalid_registry");
  EXPECT_EQ(get(main()), before);
  EXPECT_EQ(store->collections, two.collections);
}

}  // namespace
}  // namespace avno::desktop::notes
