// Updates of one collection's index on real folders: the document checks with their texts, the
// collection limits, the tracked manifest length against the file, and the inventory check that
// runs before anything is read.
#include "assistant/notes/notes_collection_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_validation.h"

namespace avno::assistant::notes {
namespace {

namespace stdfs = std::filesystem;
const std::string kIndexId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One row per chunk, each of the right width and finite, so a store that fails with these rows
// fails for another reason.
std::vector<std::vector<float>> embeddings_for(const PreparedNotesDocument& doc, float value = 0.25f) {
  return std::vector<std::vector<float>>(doc.chunks.size(), std::vector<float>(kVectorBytes, value));
}


// Gives each test a new index in a folder of its own, which is removed afterwards. Tests may also
// edit index_ directly to reach states that would take too long to build from notes.
class CollectionIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test name keep test processes that run at the same time apart.
    root_ = stdfs::temp_directory_path() /
            ("avno-collection-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process ID may have left, so that the index opens
    // without a manifest.
    stdfs::remove_all(root_);
    auto opened = open_collection_index(root_, kIndexId);
    ASSERT_TRUE(opened) << opened.error().text();
    index_ = std::move(*opened);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Prepares, stages and stores one note; its error when any step fails.
  NotesResult<void> index_note(const std::string& id, const std::string& text) {
    auto prepared = prepare_notes_document(id, text);
    if (!prepared) return fail(prepared.error());
    // The modification time is fixed at 1000, so entries made here differ only through their ID
    // and content.
    auto staged = stage_notes_document(index_, *prepared, {id, text.size(), 1000});
    if (!staged) return fail(staged.error());
    return store_notes_document(index_, *staged, embeddings_for(staged->prepared));
  }
  void expect_length_matches_file() {
    // Passing the current flag keeps the write from adjusting the tracked length, so the
    // comparison tests the length as the preceding changes left it.
    ASSERT_TRUE(write_index_manifest(index_, index_.manifest.initial_inventory_complete));
    EXPECT_EQ(index_.manifest_length, stdfs::file_size(index_.folder / "manifest.json"));
  }

  stdfs::path root_;
  CollectionIndex index_;
};

TEST_F(CollectionIndexTest, NoteBytesAreRefusedWithTheirReasons) {
  struct Case {
    std::string bytes;
    std::string detail;
  };
  // The cases follow different exits of prepare_notes_document: "caf\xc3" ends in the middle of a
  // two-byte character, while "\xc2\x85" is valid UTF-8 for U+0085 and so gets as far as the
  // control character check. The last is one byte over the size limit.
  const Case cases[] = {
      {"", "source document must not be empty"},
      {" \n\t\r\n \xe2\x80\x83 ", "source document must not be empty"},  // U+2003 is white space too
      {"caf\xc3", "source document is not valid UTF-8"},
      {"line\x01", "source document contains an unsupported control character"},
      {"c1 \xc2\x85 control", "source document contains an unsupported control character"},
      {std::string(kMaxNoteBytes + 1, 'a'), "source document exceeds the supported size"},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_notes_document("a.md", c.bytes);
    ASSERT_FALSE(prepared) << c.detail;
    EXPECT_EQ(prepared.error(), NotesIndexError::invalid_input(c.detail));
  }
  // Tab, carriage return and line feed are control characters too, but they have to be accepted in
  // a note.
  auto fine = prepare_notes_document("a.md", "# Title\n\n\ttabbed text\r\n");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->title, "Title");
}

TEST_F(CollectionIndexTest, APreparedDocumentIsCheckedAgainstItsSource) {
  // The valid starting point; the second chunk has a section so that a case can damage it.
  const PreparedNotesDocument good{"a.md", sha256_hex("x"), "Title", {{std::nullopt, "text"}, {"Part", "more"}}};
  const IndexedSource source{"a.md", 10, 5};
  ASSERT_TRUE(check_prepared_document(good, source));
  struct Case {
    std::function<void(PreparedNotesDocument&, IndexedSource&)> change;
    std::string detail;
  };
  // Each case breaks one rule. "b.md" is itself a valid ID, so that case gets past the format
  // check and fails on the comparison with the source.
  const Case cases[] = {
      {[](auto&, auto& s) { s.source_size = kMaxNoteBytes + 1; }, "source document exceeds the supported size"},
      {[](auto& d, auto&) { d.revision[0] = 'A'; }, "revision must be a lowercase SHA-256 digest"},
      {[](auto& d, auto&) { d.document_id = "b.md"; }, "prepared document does not match its source metadata"},
      {[](auto& d, auto&) { d.title = " \t "; }, "prepared title length is outside the supported range"},
      {[](auto& d, auto&) { d.title = "tab\tin title"; }, "prepared title length is outside the supported range"},
      {[](auto& d, auto&) { d.chunks.clear(); }, "prepared document must contain chunks"},
      {[](auto& d, auto&) { d.chunks[1].section = std::string(4097, 's'); }, "prepared chunk section is invalid"},
      {[](auto& d, auto&) { d.chunks[1].text = "   "; }, "prepared chunk text is invalid"},
      {[](auto& d, auto&) { d.chunks[0].text = std::string(1401, 't'); }, "prepared chunk text is invalid"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case keep one case's damage out of the next.
    PreparedNotesDocument doc = good;
    IndexedSource src = source;
    c.change(doc, src);
    auto checked = check_prepared_document(doc, src);
    ASSERT_FALSE(checked) << c.detail;
    EXPECT_EQ(checked.error(), NotesIndexError::invalid_input(c.detail));
  }
  // The other side of the 1401-byte case: a text of exactly 1400 bytes is accepted.
  PreparedNotesDocument at_limit = good;
  at_limit.chunks[0].text = std::string(1400, 't');
  EXPECT_TRUE(check_prepared_document(at_limit, source));
}

// The manifest length is kept from entry sizes; it must equal the file after every change.
TEST_F(CollectionIndexTest, TheTrackedManifestLengthIsTheFileLength) {
  // Before the first note the length covers a manifest with no entries, the starting point for the
  // differences added later.
  EXPECT_EQ(index_.manifest_length, serialize_notes_manifest(index_.manifest, kIndexId).value().size());
  expect_length_matches_file();
  ASSERT_TRUE(index_note("a.md", "# A\n\nfirst\n"));
  expect_length_matches_file();
  // The quotes in this ID are escaped in JSON and take two bytes each, so a length counted from
  // the raw ID would come out 2 short.
  ASSERT_TRUE(index_note("b/\"quoted\".md", "# B\n\nsecond, with a longer text\n"));
  ASSERT_TRUE(index_note("c.md", "# C\n\nthird\n\n## Part\n\nmore\n"));
  expect_length_matches_file();
  // The source size goes from 11 to 30 bytes, still two digits, so what this mainly shows is that
  // the old entry is taken off and not counted twice.
  ASSERT_TRUE(index_note("a.md", "# A\n\nfirst, edited and longer\n"));  // replaced
  expect_length_matches_file();
  // Here the flag is passed as true, so the tracked length must follow the shorter word as well.
  ASSERT_TRUE(write_index_manifest(index_, true));
  EXPECT_EQ(index_.manifest_length, stdfs::file_size(index_.folder / "manifest.json"));

  // Removing a note lowers the length by its entry's share; an unknown note changes nothing.
  const std::uint64_t before = index_.manifest_length;
  // Measured before the removal, while the entry is still in the manifest.
  const std::uint64_t share = manifest_entry_size("c.md", index_.manifest.documents.at("c.md")).value();
  ASSERT_TRUE(remove_indexed_documents(index_, {"c.md", "never-indexed.md"}));
  EXPECT_EQ(index_.manifest_length, before - share);
  expect_length_matches_file();
  // Removing the last entry also frees the line feed and indentation around the members, 2 bytes
  // more than its own share.
  ASSERT_TRUE(remove_indexed_documents(index_, {"a.md", "b/\"quoted\".md"}));
  expect_length_matches_file();
  EXPECT_EQ(index_.source_bytes, 0u);
  EXPECT_EQ(index_.chunk_total, 0u);

  // A reopened index starts from the file.
  ASSERT_TRUE(index_note("d.md", "# D\n\nfourth\n"));
  expect_length_matches_file();
  // Opening computes the length from the manifest as a whole, while index_ reached its value
  // through differences; both must agree.
  EXPECT_EQ(open_collection_index(root_, kIndexId).value().manifest_length, index_.manifest_length);
}

// A note that would push the manifest past its limit is refused when it is staged, before it is
// embedded; replacing a note by one of the same size still fits.
TEST_F(CollectionIndexTest, TheManifestLimitIsFoundWhenANoteIsStaged) {
  ASSERT_TRUE(index_note("a.md", "# A\n\nfirst\n"));
  // With the limit set to the present length there is no room for a single further byte.
  index_.manifest_limit = index_.manifest_length;
  auto prepared = prepare_notes_document("b.md", "# B\n\nsecond\n");
  ASSERT_TRUE(prepared);
  // Staging alone returns the error, with no embeddings made.
  EXPECT_EQ(stage_notes_document(index_, *prepared, {"b.md", 12, 1000}).error(),
            NotesIndexError::too_large("The folder contains too many notes to index"));
  // One changed letter gives a new revision but the same size of 11 bytes, so the new entry is as
  // long as the old and exactly fits.
  EXPECT_TRUE(index_note("a.md", "# A\n\nfirsT\n"));
  EXPECT_EQ(index_.manifest_length, index_.manifest_limit);
}

TEST_F(CollectionIndexTest, StoringChecksItsDocumentAndEmbeddings) {
  auto prepared = prepare_notes_document("a.md", "# A\n\nfirst\n\n## Part\n\nmore\n");
  ASSERT_TRUE(prepared);
  auto staged = stage_notes_document(index_, *prepared, {"a.md", 24, 1000});
  ASSERT_TRUE(staged);
  // The NaN case below writes to the second row, which exists only if the note gave at least two
  // chunks.
  ASSERT_GE(staged->prepared.chunks.size(), 2u);
  const auto good = embeddings_for(staged->prepared);
  auto short_row = good;
  // Leaves one row a value short while the number of rows stays right, so the failure comes from
  // the row's own check.
  short_row[0].pop_back();
  auto infinite = good;
  infinite[0][3] = std::numeric_limits<float>::infinity();
  auto nan = good;
  nan[1][0] = std::numeric_limits<float>::quiet_NaN();
  auto one_less = good;
  one_less.pop_back();
  struct Case {
    std::vector<std::vector<float>> embeddings;
    std::string detail;
  };
  // The empty list fails because nothing has been stored for this note yet, so staging found no
  // vectors to reuse.
  const Case cases[] = {
      {one_less, "embedding count does not match prepared chunks"},
      {short_row, "embedding shape or values are invalid"},
      {infinite, "embedding shape or values are invalid"},
      {nan, "embedding shape or values are invalid"},
      {{}, "document requires embeddings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_notes_document(index_, *staged, c.embeddings).error(), NotesIndexError::invalid_input(c.detail));
  }
  // The document and embeddings are good; only the collection ID differs, and that is enough for a
  // refusal.
  auto elsewhere = *staged;
  elsewhere.collection_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(store_notes_document(index_, elsewhere, good).error(),
            NotesIndexError::invalid_input("validated document belongs to another collection"));
  // None of the refused stores may leave an entry or a changed length behind.
  EXPECT_TRUE(index_.manifest.documents.empty());
  EXPECT_EQ(index_.manifest_length, serialize_notes_manifest(index_.manifest, kIndexId).value().size());
  // The same staged value is still usable after the failed attempts, since storing takes it as
  // const.
  ASSERT_TRUE(store_notes_document(index_, *staged, good));
  EXPECT_EQ(index_.chunk_total, staged->prepared.chunks.size());
}

// The collection's note count: a new note beyond 20000 is refused, a replaced one is not.
TEST_F(CollectionIndexTest, The20001stNewNoteIsRefusedWhileAReplacementFits) {
  const std::string d(64, 'a');
  // The entries go straight into the manifest without shards, which is enough because
  // check_collection_limits looks only at what is in memory.
  for (int i = 0; i < 20000; ++i) index_.manifest.documents["n" + std::to_string(i)] = {d, 1, 1, 1, d, d};
  // Each entry has a size of 1 and one chunk, so both totals are 20000. They are set by hand
  // because the loop bypassed the code that tracks them.
  index_.source_bytes = 20000;
  index_.chunk_total = 20000;
  index_.manifest_length = serialize_notes_manifest(index_.manifest, kIndexId).value().size();
  const PreparedNotesDocument doc{"", d, "Title", {{std::nullopt, "text"}}};
  auto as = [&](std::string id) {
    PreparedNotesDocument named = doc;
    named.document_id = std::move(id);
    return named;
  };
  // 20000 entries plus a new one is over the limit; replacing "n7" below leaves the count at
  // 20000.
  EXPECT_EQ(check_collection_limits(index_, as("new.md"), {"new.md", 1, 1}).error(),
            NotesIndexError::too_large("The folder contains too many notes to index"));
  auto replaced = check_collection_limits(index_, as("n7"), {"n7", 1, 1});
  ASSERT_TRUE(replaced) << replaced.error().text();
  // The replacement has the same field lengths as the entry it replaces, so the net change is 0.
  EXPECT_EQ(replaced->manifest_length, index_.manifest_length);

  // At the chunk limit, swapping one chunk for one gives max - 1 + 1 and passes; two chunks give
  // max - 1 + 2 and are refused.
  index_.chunk_total = kMaxCollectionChunks;
  EXPECT_EQ(check_collection_limits(index_, as("n7"), {"n7", 1, 1}).value().chunk_total, kMaxCollectionChunks);
  PreparedNotesDocument two = as("n7");
  two.chunks.push_back({std::nullopt, "more"});
  EXPECT_EQ(check_collection_limits(index_, two, {"n7", 2, 1}).error(),
            NotesIndexError::too_large("The folder contains too many note chunks to index"));
  // The same step for content: replacing a size of 1 by 2 gives max - 1 + 2. The single chunk
  // keeps the chunk total at its limit, so the content is what fails.
  index_.source_bytes = kMaxCollectionBytes;
  EXPECT_EQ(check_collection_limits(index_, as("n7"), {"n7", 2, 1}).error(),
            NotesIndexError::too_large("The folder contains too much note content to index"));
}

TEST_F(CollectionIndexTest, TheInventoryIsCheckedBeforeAnythingIsRead) {
  std::vector<IndexedSource> notes;
  for (int i = 0; i < 30; ++i) notes.push_back({"note-" + std::to_string(i) + ".md", 100, 1000});
  // IDs that need escaping or are not ASCII, any size and time, and a later note of an ID.
  notes.push_back({"dir/\"quoted\" caf\xc3\xa9.md", kMaxNoteBytes, std::nullopt});
  // Covers the shortest size, the single digit 0, and a negative time, whose minus sign adds a
  // byte.
  notes.push_back({"neg.md", 0, -5});
  // Shares its ID with an earlier note but has a shorter size and a longer time, so the trial
  // length is right only if the later one is counted.
  notes.push_back({"note-3.md", 7, 12345678901});
  EXPECT_TRUE(check_inventory_fits(kIndexId, notes));
  // The trial manifest of one-chunk entries: refused by a limit just below its size.
  NotesManifest trial = new_notes_manifest(kIndexId);
  const std::string d(64, 'a');
  // Assigning by key lets the later note of an ID win, as the inventory check does.
  for (const auto& n : notes) trial.documents[n.document_id] = {d, n.source_size, n.source_modified_at_ms, 1, d, d};
  const std::uint64_t size = serialize_notes_manifest(trial, kIndexId).value().size();
  // The limit is inclusive: the exact size passes and one byte less does not, which would expose
  // an error of even one byte in the computed length.
  EXPECT_TRUE(check_inventory_fits(kIndexId, notes, size));
  EXPECT_EQ(check_inventory_fits(kIndexId, notes, size - 1).error(),
            NotesIndexError::too_large("The folder contains too many notes to index"));

  EXPECT_EQ(check_inventory_fits("not-a-uuid", notes).error().kind, NotesIndexErrorKind::invalid_input);
  auto bad_id = notes;
  // A relative path that climbs out of the folder is not a valid document ID.
  bad_id[3].document_id = "../up.md";
  EXPECT_EQ(check_inventory_fits(kIndexId, bad_id).error().kind, NotesIndexErrorKind::invalid_input);
  auto big = notes;
  big[4].source_size = kMaxNoteBytes + 1;
  EXPECT_EQ(check_inventory_fits(kIndexId, big).error(),
            NotesIndexError::invalid_input("source document exceeds the supported size"));
  std::vector<IndexedSource> heavy;
  // Each note is at the largest size allowed for one, and 65 are far below the note limit, so only
  // their sum can be refused.
  for (int i = 0; i < 65; ++i) heavy.push_back({"h" + std::to_string(i), kMaxNoteBytes, 1});
  EXPECT_EQ(check_inventory_fits(kIndexId, heavy).error(),
            NotesIndexError::too_large("The folder contains too much note content to index"));
  // All 20001 share one ID and would make a single manifest entry, which shows that the count is
  // taken before duplicates are merged.
  std::vector<IndexedSource> many(20001, IndexedSource{"x", 1, 1});
  EXPECT_EQ(check_inventory_fits(kIndexId, many).error(),
            NotesIndexError::too_large("The folder contains too many notes to index"));
}

}  // namespace
}  // namespace avno::assistant::notes
