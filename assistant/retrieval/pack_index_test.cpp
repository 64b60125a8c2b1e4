/*
 * Runs the pack loader and the revision code against real folders written by the test pack
 * builder. Most cases build a sound pack, damage one thing and compare the exact error, which also
 * pins the order of the checks, since the first failure is the one reported. The later tests cover
 * which revision is chosen, what gets deleted around it, the rules for the pack root and the
 * detection of files changed while open.
 */
#include "assistant/retrieval/pack_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "assistant/retrieval/pack_revisions.h"
#include "assistant/retrieval/testing/pack_builder.h"
#include "assistant/retrieval/testing/temp_folder.h"

namespace avno::retrieval {
namespace {

namespace fs = std::filesystem;
using testing::PackContents;

void write_bytes(const fs::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any load reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string offsets_bytes(std::initializer_list<std::uint64_t> values) {
  std::string out;
  for (std::uint64_t v : values) {
    // Writes the low byte first, as read_offsets expects: 25 becomes the byte 0x19 followed by
    // seven zeros.
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  }
  return out;
}

class PackIndexTest : public ::testing::Test {
 protected:
  // The last component must equal the entry's stable ID, or check_pack_root refuses the folder.
  fs::path root() const { return temp_.path() / "simplewiki"; }
  testing::BuiltPack build(std::uint64_t rows, std::string revision = "simplewiki-2026-01-01") {
    PackContents pack;
    pack.revision = std::move(revision);
    pack.passages = testing::generated_passages(rows);
    auto built = testing::write_pack(root(), pack);
    // Throws because a gtest ASSERT cannot be used in a function that returns a value.
    if (!built) throw std::runtime_error(built.error());
    return *built;
  }
  // A pack that loads gives an empty string, so a damage case that goes unnoticed fails the
  // comparison with its expected message.
  std::string load_error(const testing::BuiltPack& pack) {
    auto index = load_pack_index(pack.folder, pack.entry);
    return index ? "" : index.error().message();
  }
  testing::TempFolder temp_;
};

TEST_F(PackIndexTest, BuiltPackLoadsWithItsManifestValues) {
  const auto pack = build(300);
  auto index = load_pack_index(pack.folder, pack.entry);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ((*index)->count, 300u);
  EXPECT_EQ((*index)->dim, 512u);
  // The blocks hold 128, 128 and 44 rows; the fourth offset marks the end of the last one.
  EXPECT_EQ((*index)->offsets.size(), 4u);  // three blocks of up to 128 rows
  EXPECT_EQ((*index)->revision_id, "simplewiki-2026-01-01");
  EXPECT_EQ((*index)->scale, 127.0f);
}

TEST_F(PackIndexTest, BrokenFilesGetTheirExactErrors) {
  const auto pack = build(200);
  const fs::path f = pack.folder;
  struct Case {
    std::function<void()> damage;
    std::string error;
  };
  // Taken once, before the loop deletes the folder; the manifest cases below edit copies of this
  // text.
  const std::string manifest = testing::manifest_text(PackContents{.revision = "simplewiki-2026-01-01",
                                                               .passages = testing::generated_passages(200)},
                                                      pack.entry);
  const std::string vectors = [&] {
    std::ifstream in(f / "vectors.i8", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Of the two blank manifests, the one of 1048577 bytes is a byte over the limit, while 1048576
  // is allowed and fails only in the parser. With 200 rows the vectors take 200 × 512 = 102400
  // bytes, and two blocks need three offsets, or 24 bytes.
  const Case cases[] = {
      {[&] { write_bytes(f / "manifest.json", ""); }, "invalid knowledge pack: manifest size is outside the supported range"},
      {[&] { write_bytes(f / "manifest.json", std::string(1048577, ' ')); },
       "invalid knowledge pack: manifest size is outside the supported range"},
      {[&] { write_bytes(f / "manifest.json", std::string(1048576, ' ')); },
       "knowledge pack JSON failed: EOF while parsing a value at line 1 column 1048576"},
      {[&] {
         // The file has to go first, since create_directory cannot replace it.
         fs::remove(f / "manifest.json");
         fs::create_directory(f / "manifest.json");
       },
       "invalid knowledge pack: " + (f / "manifest.json").string() + " must be a regular file"},
      {[&] { write_bytes(f / "vectors.i8", vectors.substr(1)); },
       "invalid knowledge pack: vector file has 102399 bytes; expected 102400"},
      {[&] { fs::remove(f / "meta.offsets"); }, "knowledge pack I/O failed: No such file or directory (os error 2)"},
      {[&] { write_bytes(f / "meta.offsets", offsets_bytes({0, 5})); },
       "invalid knowledge pack: metadata offsets have 16 bytes; expected 24"},
      {[&] {
         // Loading compares offsets with the metadata size and does not decompress, so 20 filler
         // bytes are enough to reach the offset checks. Here 25 lies past the end.
         write_bytes(f / "meta.zst", std::string(20, 'z'));
         write_bytes(f / "meta.offsets", offsets_bytes({0, 10, 25}));
       },
       "invalid knowledge pack: metadata offsets must be strictly increasing and in bounds"},
      {[&] {
         // The repeated 10 would make the second block empty.
         write_bytes(f / "meta.zst", std::string(20, 'z'));
         write_bytes(f / "meta.offsets", offsets_bytes({0, 10, 10}));
       },
       "invalid knowledge pack: metadata offsets must be strictly increasing and in bounds"},
      {[&] {
         // Growing and in bounds, but bytes 15 to 19 belong to no block.
         write_bytes(f / "meta.zst", std::string(20, 'z'));
         write_bytes(f / "meta.offsets", offsets_bytes({0, 10, 15}));
       },
       "invalid knowledge pack: final metadata offset must equal metadata size"},
      {[&] {
         // Growth and end are right, so only the start at 5 can fail.
         write_bytes(f / "meta.zst", std::string(20, 'z'));
         write_bytes(f / "meta.offsets", offsets_bytes({5, 10, 20}));
       },
       "invalid knowledge pack: first metadata offset must be zero"},
      {[&] { write_bytes(f / "meta.zst", ""); }, "invalid knowledge pack: metadata file must not be empty"},
      {[&] {
         // 256 is positive and parses, so the manifest gets as far as the contract comparison.
         std::string other = manifest;
         other.replace(other.find("\"dim\": 512"), 10, "\"dim\": 256");
         write_bytes(f / "manifest.json", other);
       },
       "invalid knowledge pack: manifest does not match the selected dataset and v1 index contract"},
      {[&] {
         // Zero is caught before the contract comparison, hence the different message.
         std::string other = manifest;
         other.replace(other.find("\"count\": 200"), 12, "\"count\": 0");
         write_bytes(f / "manifest.json", other);
       },
       "invalid knowledge pack: manifest count, dim, and metadata rows per block must be positive"},
      {[&] {
         // The new name is path-safe too; it fails only because it differs from the folder's name.
         std::string other = manifest;
         other.replace(other.find("simplewiki-2026-01-01"), 21, "simplewiki-2026-09-09");
         write_bytes(f / "manifest.json", other);
       },
       "invalid knowledge pack: manifest dataset must equal its path-safe revision directory"},
      {[&] {
         // Fails while parsing, before any check of the manifest's values.
         std::string other = manifest;
         other.replace(other.find("\"dim\": 512"), 10, "\"dim\": 5.0");
         write_bytes(f / "manifest.json", other);
       },
       "knowledge pack JSON failed: invalid type: floating point `5.0`, expected u32 at line 9 column 12"},
  };
  // Each case starts from a fresh pack at the same path, because the damage functions write
  // through f.
  for (const Case& c : cases) {
    fs::remove_all(f);
    const auto fresh = build(200);
    c.damage();
    EXPECT_EQ(load_error(fresh), c.error);
  }
  // Called directly because loading cannot produce an empty list: a positive count gives at least
  // one block and so two offsets.
  EXPECT_TRUE(check_metadata_offsets({0, 10, 20}, 20));
  EXPECT_EQ(check_metadata_offsets({}, 20).error().detail, "first metadata offset must be zero");
}

TEST_F(PackIndexTest, FolderIdentityChecks) {
  // The folders made below are empty, yet the errors concern their names, since identity is
  // checked before the manifest is opened.
  const auto pack = build(5);
  fs::create_directory_symlink(pack.folder, root() / "linked");
  EXPECT_EQ(load_pack_index(root() / "linked", pack.entry).error().detail,
            "revision path must be a directory, not a symlink");
  fs::create_directory(root() / "a:b");
  EXPECT_EQ(load_pack_index(root() / "a:b", pack.entry).error().detail, "revision directory identity is not path-safe");
  fs::create_directory(root() / "\xFF");
  EXPECT_EQ(load_pack_index(root() / "\xFF", pack.entry).error().detail, "revision directory must have a UTF-8 identity");
}

TEST_F(PackIndexTest, ChoosesTheCatalogueRevisionOrTheNewestAndCleansUp) {
  auto older = build(5, "x-2026-01-01");
  // Both revisions are sound. Around them lie a folder with an unusable manifest, a loose file in
  // the root, and a stray file and directory inside the newer revision.
  build(5, "x-2026-03-01");
  fs::create_directories(root() / "broken");
  write_bytes(root() / "broken" / "manifest.json", "{}");
  write_bytes(root() / "loose-file", "kept");
  write_bytes(root() / "x-2026-03-01" / "stray.txt", "x");
  fs::create_directory(root() / "x-2026-03-01" / "stray-dir");

  config::KnowledgePackEntry entry = older.entry;
  // No folder has this revision, so the greatest name wins. Loading does not read entry.revision,
  // so both packs stay valid for the changed entry.
  entry.revision = "x-2026-02-01";
  auto active = open_pack_index(root(), entry);
  ASSERT_TRUE(active) << active.error().message();
  ASSERT_TRUE(*active);
  EXPECT_EQ((*active)->revision_id, "x-2026-03-01");
  EXPECT_FALSE((*active)->is_current);
  EXPECT_FALSE(fs::exists(root() / "broken"));
  EXPECT_TRUE(fs::exists(root() / "loose-file"));
  EXPECT_FALSE(fs::exists(root() / "x-2026-03-01" / "stray.txt"));
  EXPECT_FALSE(fs::exists(root() / "x-2026-03-01" / "stray-dir"));
  // A sound revision that was not chosen survives open_pack_index.
  EXPECT_TRUE(fs::exists(root() / "x-2026-01-01"));

  // An exact match now beats the newer folder.
  entry.revision = "x-2026-01-01";
  active = open_pack_index(root(), entry);
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->revision_id, "x-2026-01-01");
  EXPECT_TRUE((*active)->is_current);

  // Unlike open_pack_index, this deletes the other revision folders even when they are sound, but
  // still leaves loose files in the root.
  ASSERT_TRUE(open_pack_revision(root(), entry, "x-2026-01-01"));
  EXPECT_FALSE(fs::exists(root() / "x-2026-03-01"));
  EXPECT_TRUE(fs::exists(root() / "loose-file"));
  EXPECT_EQ(open_pack_revision(root(), entry, "a/b").error().message(),
            "invalid retrieval input: active knowledge revision identity is not path-safe");
}

TEST_F(PackIndexTest, PackRootChecks) {
  const auto pack = build(1);
  const fs::path missing = temp_.path() / "elsewhere" / "simplewiki";
  // The root and its parent are created, and having no packs counts as success with an empty
  // optional.
  auto none = open_pack_index(missing, pack.entry);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(fs::is_directory(missing));
  // This call does not create the root, so the missing folder comes back as an I/O error.
  EXPECT_EQ(open_pack_revision(temp_.path() / "gone" / "simplewiki", pack.entry, "r").error().kind,
            KnowledgeError::Kind::io);
  EXPECT_EQ(check_pack_root(temp_.path() / "other", pack.entry, false).error().message(),
            "invalid retrieval input: pack root must end with the selected stable dataset ID");
  // The link carries the right name, so the name check passes and the link itself is what gets
  // refused.
  fs::create_directory(temp_.path() / "links");
  fs::create_directory_symlink(root(), temp_.path() / "links" / "simplewiki");
  EXPECT_EQ(check_pack_root(temp_.path() / "links" / "simplewiki", pack.entry, false).error().detail,
            "pack root must be a directory, not a symlink");
}

TEST_F(PackIndexTest, ChangedFileIsNoticed) {
  const auto pack = build(3);
  auto index = load_pack_index(pack.folder, pack.entry);
  ASSERT_TRUE(index);
  EXPECT_TRUE((*index)->vectors.check_unchanged());
  // Sets only the last-write time and leaves the size alone, showing that the time by itself is
  // enough to be noticed.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (pack.folder / "vectors.i8").c_str(), times, 0), 0);
  EXPECT_EQ((*index)->vectors.check_unchanged().error().message(),
            "invalid knowledge pack: knowledge file changed while open");
  (*index)->metadata.poison_for_test();
  // The metadata file is untouched; the lock fails before the file is even measured.
  EXPECT_EQ((*index)->metadata.check_unchanged().error().detail, "knowledge file lock poisoned");
}

}  // namespace
}  // namespace avno::retrieval
