/*
 * Runs the index files code on real folders under the system's temporary directory. A fixture
 * creates an empty index per test, and its store helper publishes complete shards through the
 * production write path. The tests then plant damaged, missing or oversized files and compare
 * error texts, file bytes and folder listings. Several tests work in stages, where each stage
 * starts from the files or expectations the one before it left, so the order of statements
 * matters.
 */
#include "assistant/notes/notes_index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "assistant/notes/notes_fs.h"
#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_format.h"
#include "assistant/notes/notes_readers.h"

namespace avno::assistant::notes {
namespace {

namespace stdfs = std::filesystem;
// Also used as the index folder's name, because write_notes_manifest takes the collection ID from
// there.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Truncates and overwrites in place, which lets a test plant contents that the checked write
// functions would refuse.
void put(const stdfs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::vector<std::string> names(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}
std::string error_text(const NotesIndexError& e) { return e.text(); }

class NotesIndexFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name keep parallel runs apart; the removal that follows clears what an
    // aborted run left under the same name.
    root_ = stdfs::temp_directory_path() /
            ("avno-index-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    index_ = root_ / kId;
    ASSERT_TRUE(require_index_directory(index_ / "documents"));
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // A document with `chunks` chunks stored in a published shard folder; returns its entry.
  NotesManifestDocument store(const std::string& doc_id, std::uint32_t chunks) {
    // The revision depends only on the document ID, so storing the same ID twice aims at the same
    // final folder.
    PreparedNotesDocument prepared{doc_id, sha256_hex(doc_id + " bytes"), "Title", {}};
    for (std::uint32_t i = 0; i < chunks; ++i) prepared.chunks.push_back({std::nullopt, "chunk " + std::to_string(i)});
    const std::string shard = json::to_text(notes_document_to_shard(kId, prepared));
    std::string vectors(chunks * kVectorBytes, '\0');
    for (std::size_t i = 0; i < vectors.size(); ++i) vectors[i] = static_cast<char>(quantize_component(0.5f));
    const stdfs::path final_folder = shard_folder_path(index_, doc_id, prepared.revision);
    EXPECT_TRUE(require_index_directory(final_folder.parent_path()));
    // The staging folder sits beside the final one, so publishing is a rename within one parent
    // folder.
    const stdfs::path staging = final_folder.parent_path() / ("." + prepared.revision + ".tmp-x");
    EXPECT_TRUE(require_index_directory(staging));
    // The expectations point to prepared, which must stay alive until write_notes_shard returns.
    ShardExpectations expect{kId, doc_id, prepared.revision, chunks, sha256_hex(shard), sha256_hex(vectors), &prepared};
    auto w = write_notes_shard(staging, shard, vectors, expect, final_folder);
    EXPECT_TRUE(w) << (w ? "" : w.error().text());
    // The fixed 100 and 5 let two calls with the same arguments return equal entries.
    return {prepared.revision, 100, 5, chunks, expect.shard_sha256, expect.vectors_sha256};
  }

  stdfs::path root_;
  stdfs::path index_;
};

TEST_F(NotesIndexFiles, NewManifestLayoutAndChecks) {
  NotesManifest m = new_notes_manifest(kId);
  auto bytes = serialize_notes_manifest(m, kId);
  ASSERT_TRUE(bytes);
  // Pins the exact end of the file: documents is the last member, and one line feed follows the
  // closing brace.
  EXPECT_TRUE(bytes->ends_with("\"documents\": {}\n}\n")) << *bytes;
  ASSERT_TRUE(write_notes_manifest(index_, m, false));
  EXPECT_EQ(get(index_ / "manifest.json"), *bytes);
  EXPECT_EQ(stdfs::status(index_ / "manifest.json").permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);
  // The listing also shows that neither the temporary file nor a backup outlives a successful
  // write.
  EXPECT_EQ(names(index_), (std::vector<std::string>{"documents", "manifest.json"}));
  EXPECT_EQ(read_notes_manifest(index_ / "manifest.json", kId, false).value(), m);
  // The same file reads well without the readiness demand, so only the false inventory flag causes
  // this error.
  EXPECT_EQ(read_notes_manifest(index_ / "manifest.json", kId, true).error(), NotesIndexError::not_ready());

  NotesManifest v3 = m;
  v3.schema_version = 3;
  EXPECT_EQ(validate_notes_manifest(v3, kId, false).error(), NotesIndexError::incompatible_index());
  NotesManifest scale = m;
  scale.index_contract.quantization_scale = 128;
  EXPECT_EQ(validate_notes_manifest(scale, kId, false).error(), NotesIndexError::incompatible_index());
  // The uppercase form of the same UUID is refused for its form, before the comparison with the
  // manifest's ID can matter.
  EXPECT_EQ(validate_notes_manifest(m, "0F8FAD5B-D9CB-469F-A165-70867728950E", false).error().detail,
            "collection ID must use canonical lowercase UUID form");
  NotesManifest other = m;
  other.collection_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(validate_notes_manifest(other, kId, false).error().detail,
            "manifest collection ID does not match its directory");
}

TEST_F(NotesIndexFiles, ManifestEntriesAndTotals) {
  const std::string d(64, 'a');
  const struct {
    NotesManifestDocument entry;
    std::string detail;
  } cases[] = {
      {{d, 0, std::nullopt, 1, d, d}, ""},
      {{d, 1, std::nullopt, 2, d, d}, "manifest document chunk count is invalid"},
      {{d, 4, std::nullopt, 0, d, d}, "manifest document chunk count is invalid"},
      {{d, 2097153, std::nullopt, 1, d, d}, "manifest source size exceeds the supported limit"},
      {{d, 4, std::nullopt, 1, "A" + d.substr(1), d}, "revision must be a lowercase SHA-256 digest"},
      {{d, 4, std::nullopt, 1, d, ""}, "revision must be a lowercase SHA-256 digest"},
  };
  // The first case shows that an empty source may have one chunk. The next two refuse 2 chunks for
  // 1 byte and 0 chunks for 4 bytes; 2097153 is one byte over 2 MiB.
  for (const auto& c : cases) {
    auto r = validate_manifest_entry("a.md", c.entry);
    EXPECT_EQ(r ? "" : r.error().detail, c.detail);
  }
  // The entry is the valid first case, so only the backslash in the ID can cause the error.
  EXPECT_EQ(validate_manifest_entry("a\\b.md", cases[0].entry).error(),
            NotesIndexError::invalid_index("document ID contains an invalid path separator"));

  NotesManifest m = new_notes_manifest(kId);
  // 64 entries of 2097152 bytes and 2048 chunks land exactly on both totals, which are still
  // allowed.
  for (int i = 0; i < 64; ++i) m.documents["n" + std::to_string(i)] = {d, 2097152, std::nullopt, 2048, d, d};
  EXPECT_TRUE(validate_notes_manifest(m, kId, false));  // exactly 128 MiB and 131072 chunks
  // One byte moves from n0 to the extra entry, so the byte total stays at 128 MiB while the chunks
  // rise to 131073. Only the chunk limit is exceeded.
  m.documents["n0"].source_size = 2097151;
  m.documents["extra"] = {d, 1, std::nullopt, 1, d, d};
  EXPECT_EQ(validate_notes_manifest(m, kId, false).error().detail,
            "collection exceeds the supported aggregate index size");
}

TEST_F(NotesIndexFiles, ManifestFileKindAndSize) {
  const auto path = index_ / "manifest.json";
  put(path, "");
  EXPECT_EQ(read_notes_manifest(path, kId, false).error().detail, "manifest size is outside the supported range");
  stdfs::resize_file(path, kMaxIndexFileBytes + 1);
  EXPECT_EQ(read_notes_manifest(path, kId, false).error().detail, "manifest size is outside the supported range");
  // At exactly the limit the size check passes and the zero-filled content reaches the JSON
  // parser, hence the different error kind.
  stdfs::resize_file(path, kMaxIndexFileBytes);
  EXPECT_EQ(read_notes_manifest(path, kId, false).error().kind, NotesIndexErrorKind::json);
  stdfs::remove(path);

  NotesManifest m = new_notes_manifest(kId);
  // The link's target is a valid manifest, so the refusal can only come from the link itself.
  put(root_ / "real.json", serialize_notes_manifest(m, kId).value());
  stdfs::create_symlink(root_ / "real.json", path);
  EXPECT_EQ(read_notes_manifest(path, kId, false).error().detail, "manifest must be a regular file");
  stdfs::remove(path);
  stdfs::create_directory(path);
  EXPECT_EQ(read_notes_manifest(path, kId, false).error().detail, "manifest must be a regular file");
  stdfs::remove(path);
  // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test instead
  // of returning an error.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_notes_manifest(path, kId, false).error().detail, "manifest must be a regular file");
  auto missing = read_notes_manifest(index_ / "nothing.json", kId, false);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(error_text(missing.error()).rfind("Notes index I/O failed: ", 0), 0u);
}

TEST_F(NotesIndexFiles, QuantisationRoundsHalfToEven) {
  // The results fit a scale of 127: 0.5 gives 63.5 and rounds to 64, 0.004 gives 0.508 and rounds
  // to 1, 0.0039 gives about 0.495 and rounds to 0. Inputs beyond 1 are clamped, and the lowest
  // result is -127, not -128.
  const std::pair<float, int> cases[] = {{0.5f, 64},  {-0.5f, -64}, {2.0f, 127},   {-3.0f, -127},
                                         {0.004f, 1}, {0.0039f, 0}, {1.0f, 127},   {-1.0f, -127}};
  for (auto [in, out] : cases) EXPECT_EQ(quantize_component(in), out) << in;
}

TEST_F(NotesIndexFiles, ShardsAreWrittenOnceAndCheckedFromDisk) {
  const auto entry = store("a/b.md", 3);
  const auto folder = shard_folder_path(index_, "a/b.md", entry.revision);
  // Three chunks of 512 bytes each.
  EXPECT_EQ(stdfs::file_size(folder / "vectors.i8"), 1536u);
  // The staging folder is gone because the rename turned it into the final folder.
  EXPECT_EQ(names(folder.parent_path()), std::vector<std::string>{entry.revision});
  // Expectations built from the manifest entry alone, with a null pointer in place of the prepared
  // document.
  ShardExpectations expect{kId, "a/b.md", entry.revision, 3, entry.shard_sha256, entry.vectors_sha256, nullptr};
  EXPECT_TRUE(validate_notes_shard(folder, expect));

  // Publishing again over a valid folder succeeds without replacing it.
  const auto again = store("a/b.md", 3);
  EXPECT_EQ(again, entry);

  std::string vectors = get(folder / "vectors.i8");
  stdfs::permissions(folder / "vectors.i8", stdfs::perms::owner_all);
  // Dropping one byte breaks both length and digest; the length error shows which check comes
  // first.
  put(folder / "vectors.i8", vectors.substr(1));
  EXPECT_EQ(validate_notes_shard(folder, expect).error().detail, "shard vector byte length does not match its metadata");
  // The full length is back and a single bit differs, so the digest check has to catch it.
  vectors[7] ^= 1;
  put(folder / "vectors.i8", vectors);
  EXPECT_EQ(validate_notes_shard(folder, expect).error().detail, "shard vector digest does not match its manifest");

  // From here the mistakes pile up on purpose. The vectors are still damaged, yet the shape error
  // is reported, so shape is checked before the vector file's digest.
  expect.chunk_count = 4;
  EXPECT_EQ(validate_notes_shard(folder, expect).error().detail, "shard chunk/vector shape is invalid");
  // A wrong metadata digest now hides the wrong chunk count, which places that check before the
  // shape check.
  expect.shard_sha256 = std::string(64, '0');
  EXPECT_EQ(validate_notes_shard(folder, expect).error().detail, "shard metadata digest does not match its manifest");
  // With the metadata digest right again and the count still 4, the identity error shows that
  // identity is also checked before shape.
  expect.document_id = "other.md";
  expect.shard_sha256 = entry.shard_sha256;
  EXPECT_EQ(validate_notes_shard(folder, expect).error().detail, "shard identity does not match its manifest");
}

TEST_F(NotesIndexFiles, RecoveryAtOpen) {
  NotesManifest m = new_notes_manifest(kId);
  const std::string valid = serialize_notes_manifest(m, kId).value();
  // Crash between the two renames: only the backup and a temporary file are left.
  put(index_ / "manifest.json.backup", valid);
  put(index_ / ".manifest.tmp-0f8fad5b-d9cb-469f-a165-70867728950e", "partial");
  // Recovery must also clear an entry with the temporary prefix that is a folder.
  stdfs::create_directory(index_ / ".manifest.tmp-folder");
  ASSERT_TRUE(recover_notes_manifest(index_, kId));
  EXPECT_EQ(names(index_), (std::vector<std::string>{"documents", "manifest.json"}));
  EXPECT_EQ(get(index_ / "manifest.json"), valid);

  // Both present, main valid: the backup goes even when it is damaged.
  put(index_ / "manifest.json.backup", "{");
  ASSERT_TRUE(recover_notes_manifest(index_, kId));
  EXPECT_EQ(names(index_), (std::vector<std::string>{"documents", "manifest.json"}));

  // Both present, main damaged: the backup replaces it.
  put(index_ / "manifest.json", "{");
  put(index_ / "manifest.json.backup", valid);
  ASSERT_TRUE(recover_notes_manifest(index_, kId));
  EXPECT_EQ(get(index_ / "manifest.json"), valid);

  // Both damaged: the open fails with the backup's error and both stay.
  put(index_ / "manifest.json", "{");
  put(index_ / "manifest.json.backup", "");
  // The damaged main would give a JSON error, so this size text proves that the backup's error is
  // the one returned.
  EXPECT_EQ(recover_notes_manifest(index_, kId).error().detail, "manifest size is outside the supported range");
  EXPECT_EQ(names(index_), (std::vector<std::string>{"documents", "manifest.json", "manifest.json.backup"}));
}

TEST_F(NotesIndexFiles, ReadOnlyLoadFallsBackToTheBackup) {
  NotesManifest m = new_notes_manifest(kId);
  // Both reads below demand a ready manifest, so the flag must be set before it is serialized.
  m.initial_inventory_complete = true;
  m.documents["a/b.md"] = store("a/b.md", 1);
  put(index_ / "manifest.json.backup", serialize_notes_manifest(m, kId).value());
  auto read = read_notes_manifest_with_backup(index_, kId, true);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->manifest, m);
  EXPECT_TRUE(read->modified_at_ms.has_value());
  // The backup keeps its name: this read falls back to it but leaves the repair to
  // recover_notes_manifest.
  EXPECT_EQ(names(index_), (std::vector<std::string>{"documents", "manifest.json.backup"}));
  // A damaged main must lead to the backup just as a missing one does, for the summary too.
  put(index_ / "manifest.json", "{");
  EXPECT_TRUE(read_notes_manifest_with_backup(index_, kId, true));
  auto summary = read_index_summary(root_, kId);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->document_count, 1u);
  EXPECT_EQ(read_index_summary(root_, "NOT-A-UUID").error().detail, "collection ID must be a UUID");
}

TEST_F(NotesIndexFiles, SweepKeepsWhatTheManifestOrAReaderNames) {
  const auto kept = store("kept.md", 1);
  const auto leased = store("leased.md", 1);
  store("gone.md", 1);
  put(index_ / "documents" / "stray", "x");
  // The link points to the folder that holds the whole index, so a sweep that followed it would
  // delete the index itself.
  stdfs::create_directory_symlink(root_, index_ / "documents" / "link");
  const auto kept_folder = shard_folder_path(index_, "kept.md", kept.revision);
  // Imitates a staging folder left by an interrupted write, next to the revision that must stay.
  stdfs::create_directory(kept_folder.parent_path() / ("." + kept.revision + ".tmp-left"));
  // Only kept.md is named, so leased.md can survive solely through the reader registered below.
  std::map<std::string, NotesManifestDocument> docs{{"kept.md", kept}};

  {
    auto whole = register_notes_reader(index_);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(sweep_notes_documents(index_, docs));
    // The five entries are the three document folders, the stray file and the link.
    EXPECT_EQ(names(index_ / "documents").size(), 5u);  // nothing removed while a whole-index reader lives
    // After narrowing, the reader holds one shard only, so the next sweep may remove everything
    // else the manifest does not name.
    ASSERT_TRUE(narrow_notes_reader(*whole, {shard_folder_key(sha256_hex("leased.md"), leased.revision)}));
    ASSERT_TRUE(sweep_notes_documents(index_, docs));
    std::vector<std::string> expected{sha256_hex("kept.md"), sha256_hex("leased.md")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(index_ / "documents"), expected);
    EXPECT_EQ(names(kept_folder.parent_path()), std::vector<std::string>{kept.revision});
    EXPECT_TRUE(stdfs::exists(root_ / kId));  // the link's target is untouched
  }
  // The reader went out of scope with the block, so nothing protects leased.md any more.
  ASSERT_TRUE(sweep_notes_documents(index_, docs));
  EXPECT_EQ(names(index_ / "documents"), std::vector<std::string>{sha256_hex("kept.md")});
}

TEST_F(NotesIndexFiles, ManifestSizeLimitOnWriting) {
  const std::string d(64, 'a');
  NotesManifest m = new_notes_manifest(kId);
  std::vector<std::string> ids;
  auto id_of = [](int i, std::size_t length) {
    std::string id = "n" + std::to_string(i) + "/";
    // Padding to a fixed total length absorbs the digits of the number, so entries 7 and 1500 take
    // equal space in the file.
    return id + std::string(length - id.size(), 'x');
  };
  m.documents[id_of(0, 4000)] = {d, 0, std::nullopt, 1, d, d};
  const std::size_t one = serialize_notes_manifest(m, kId).value().size();
  m.documents[id_of(1, 4000)] = {d, 0, std::nullopt, 1, d, d};
  // The growth caused by a second entry, its separator included, which is what each further entry
  // of this length costs.
  const std::size_t step = serialize_notes_manifest(m, kId).value().size() - one;
  m.documents.clear();
  // The first entry costs one and the others cost step, so this is the largest number of entries
  // that still fits.
  const int count = static_cast<int>((kMaxIndexFileBytes - one) / step) + 1;
  for (int i = 0; i < count; ++i) ids.push_back(id_of(i, 4000));
  // Every byte added to an ID adds one byte to the file: lengthen IDs until it is exactly 8 MiB.
  std::size_t missing = kMaxIndexFileBytes - (one + static_cast<std::size_t>(count - 1) * step);
  for (auto& id : ids) {
    // An ID grows from 4000 to at most 4096 characters, 96 at a time, until the missing bytes are
    // used up.
    const std::size_t grow = std::min<std::size_t>(missing, 4096 - id.size());
    id += std::string(grow, 'y');
    missing -= grow;
  }
  for (const auto& id : ids) m.documents[id] = {d, 0, std::nullopt, 1, d, d};
  // Guards the arithmetic above: without an exact hit, the following checks would not test the
  // boundary.
  ASSERT_EQ(serialize_notes_manifest(m, kId).value().size(), kMaxIndexFileBytes);
  ASSERT_TRUE(write_notes_manifest(index_, m, false));
  EXPECT_EQ(read_notes_manifest(index_ / "manifest.json", kId, false).value(), m);

  // One more short entry takes the file from exactly at the limit to over it.
  m.documents["z"] = {d, 0, std::nullopt, 1, d, d};
  EXPECT_EQ(serialize_notes_manifest(m, kId).error(),
            NotesIndexError::too_large("The folder contains too many notes to index"));
  EXPECT_EQ(write_notes_manifest(index_, m, false).error().kind, NotesIndexErrorKind::collection_too_large);
  // The refused write left no temporary file, and the manifest stored before it is still in place.
  EXPECT_EQ(names(index_), (std::vector<std::string>{"documents", "manifest.json"}));
}

}  // namespace
}  // namespace avno::assistant::notes
