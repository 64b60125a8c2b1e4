/*
 * Pins the rules for IDs, revisions and labels through their exact messages, then follows reader
 * registrations on a real temporary folder. The first two tests are plain calls without shared
 * state. The third depends on scope: a registration lasts as long as the variable holding it, and
 * snapshots taken between scopes show what is still held.
 */
#include "assistant/notes/notes_ids.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "assistant/notes/notes_readers.h"

namespace avno::assistant::notes {
namespace {

// A success becomes blank text, so one string comparison covers both outcomes, and error() is read
// only on a failure.
std::string detail_of(const NotesResult<void>& r) { return r ? "" : r.error().detail; }

TEST(NotesIds, DocumentIdRules) {
  const struct {
    std::string id;
    std::string detail;
  } cases[] = {
      {"a/b.md", ""},
      {"notes.md", ""},
      {"c:x.md", ""},
      {std::string(4096, 'a'), ""},
      {std::string(4097, 'a'), "document ID length is outside the supported range"},
      {"", "document ID length is outside the supported range"},
      {"a\tb.md", "document ID contains a control character"},
      {"a\xc2\x85.md", "document ID contains a control character"},
      {"a\\b.md", "document ID contains an invalid path separator"},
      {"/a.md", "document ID must not be an absolute local path"},
      {"FILE:x.md", "document ID must not be an absolute local path"},
      {"c:/x.md", "document ID must not be an absolute local path"},
      {"a//b.md", "document ID contains an invalid path component"},
      {"a/./b.md", "document ID contains an invalid path component"},
      {"a/../b.md", "document ID contains an invalid path component"},
      {"a/", "document ID contains an invalid path component"},
  };
  // The ID is printed on a mismatch, since the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(detail_of(validate_document_id(c.id)), c.detail) << c.id;
}

TEST(NotesIds, CollectionIdsRevisionsAndLabels) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(detail_of(collection_id_is_uuid(id)), "");
  // Each of these parses as the same UUID and fails only because its printed form differs from the
  // input.
  for (std::string other : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                            "{0f8fad5b-d9cb-469f-a165-70867728950e}"}) {
    EXPECT_EQ(detail_of(collection_id_is_uuid(other)), "collection ID must use canonical lowercase UUID form") << other;
  }
  EXPECT_EQ(detail_of(collection_id_is_uuid("notes")), "collection ID must be a UUID");

  const std::string rev = sha256_hex("abc");
  EXPECT_EQ(rev, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(validate_revision(rev));
  // One bad variant per rule: an upper-case digit at the right length, then 63 digits, then 65.
  std::string upper = rev;
  upper[0] = 'B';
  for (const auto& bad : {upper, rev.substr(1), rev + "0"}) {
    EXPECT_EQ(detail_of(validate_revision(bad)), "revision must be a lowercase SHA-256 digest");
  }
  EXPECT_EQ(shard_folder_key("d", "r"), sha256_raw("d") + sha256_raw("r"));

  EXPECT_EQ(detail_of(check_label_text("   ", "note title")), "note title length or characters are invalid");
  // A tab is refused in a label, although has_unsupported_control accepts it below.
  EXPECT_FALSE(is_valid_label_text("a\tb"));
  EXPECT_TRUE(is_valid_label_text(std::string(4096, 'x')));
  EXPECT_FALSE(is_valid_label_text(std::string(4097, 'x')));
  EXPECT_FALSE(has_unsupported_control("a\tb\r\nc"));
  EXPECT_TRUE(has_unsupported_control("a\fb"));
  EXPECT_TRUE(has_unsupported_control("a\x7f"));

  // The struct holds views, so id and rev must outlive it.
  NoteCitationFields f{id, std::nullopt, "a.md", rev, "Title", std::nullopt};
  EXPECT_TRUE(validate_note_citation_labels(f));
  // Setting the section makes it present, so it is now checked where nullopt was skipped.
  f.section = "";
  EXPECT_EQ(detail_of(validate_note_citation_labels(f)), "note section length or characters are invalid");

  EXPECT_EQ(index_field_error(NotesIndexError::invalid_input("x")), NotesIndexError::invalid_index("x"));
  // An error of another kind loses its own detail and gets the general one.
  EXPECT_EQ(index_field_error(NotesIndexError::not_ready()), NotesIndexError::invalid_index("index field is invalid"));
}

TEST(NotesReaders, LeasesKeepFoldersUntilDropped) {
  // The process ID keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("avno-readers-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Snapshots are asked for by the resolved path, while the readers register through dir and dir /
  // ".", so both spellings must lead to the same entry.
  const auto canonical = std::filesystem::canonical(dir);
  const std::string key = shard_folder_key("d", "r");
  {
    auto whole = register_notes_reader(dir);
    ASSERT_TRUE(whole);
    {
      auto narrowed = register_notes_reader(dir / "." );
      ASSERT_TRUE(narrowed);
      // Before this call the inner reader holds the whole index; afterwards it holds just the one
      // shard key.
      ASSERT_TRUE(narrow_notes_reader(*narrowed, {key}));
      auto snap = notes_readers_snapshot(canonical);
      // Still true because of the outer reader, which was never narrowed.
      EXPECT_TRUE(snap.whole_index);
      EXPECT_EQ(snap.shard_keys, std::set<std::string>{key});
      // A reader can be narrowed once; a second try fails even with the same key.
      EXPECT_FALSE(narrow_notes_reader(*narrowed, {key}));
    }
    // The inner reader went out of scope and took its key with it, leaving the outer hold
    // untouched.
    auto snap = notes_readers_snapshot(canonical);
    EXPECT_TRUE(snap.whole_index);
    EXPECT_TRUE(snap.shard_keys.empty());
  }
  auto gone = notes_readers_snapshot(canonical);
  EXPECT_FALSE(gone.whole_index);
  EXPECT_TRUE(gone.shard_keys.empty());
  // Registering needs an existing folder.
  EXPECT_FALSE(register_notes_reader(dir / "missing"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace avno::assistant::notes
