#include "desktop/commands/notes/notes_indexing_run.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/notes/notes_collection_index.h"
#include "desktop/commands/notes/notes_scan.h"
#include "desktop/commands/notes/notes_test_support.h"
#include "libs/build_paths/build_paths.h"

namespace avno::desktop::notes {
namespace {

using testing::fresh_dir;
using testing::put;
namespace stdfs = std::filesystem;
namespace an = assistant::notes;

constexpr const char* kId = "0f0e0d0c-0b0a-4908-8706-050403020100";

struct Fixture {
  stdfs::path root = fresh_dir("run-src");
  stdfs::path indexes = fresh_dir("run-idx");
  std::atomic<std::uint64_t> epoch{0};

  IndexRunRequest request(bool with_model = true) {
    IndexRunRequest r;
    r.scanned = *scan_notes_folder(root.string());
    r.index_root = indexes;
    r.collection_id = kId;
    r.root = root.string();
    r.epoch = &epoch;
    if (with_model) r.embedding_model = ::avno::llm::testing::tiny_model_files().embedding;
    r.resource_dir = ::avno::build_paths::resource_dir();
    return r;
  }
  std::size_t still_to_index() {
    auto index = an::open_collection_index(indexes, kId);
    std::vector<an::IndexedSource> sources;
    const auto scanned = scan_notes_folder(root.string());
    for (const auto& n : *scanned) {
      sources.push_back({n.document_id, n.source_size, n.source_modified_at_ms});
    }
    return an::plan_index_changes(*index, sources, {}, false)->to_index.size();
  }
};

TEST(NotesIndexingRun, BadNotesAreSkippedAndTheRestIsIndexed) {
  Fixture f;
  put(f.root / "a.md", "# Alpha\n\nFirst note.\n");
  put(f.root / "b.md", "not \xff UTF-8");
  put(f.root / "c/d.md", "## Section\n\nNested note.\n");
  auto outcome = run_notes_indexing(f.request());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->indexed, 2u);
  ASSERT_EQ(outcome->skipped.size(), 1u);
  EXPECT_EQ(outcome->skipped[0].path, "b.md");
  EXPECT_FALSE(outcome->changed_note);

  // Nothing changed: a rerun needs no model at all and stores the same two notes.
  auto again = run_notes_indexing(f.request(false));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->indexed, 2u);
  // A full rescan reads every note again but reuses every stored shard: still no model.
  auto rescan = f.request(false);
  rescan.full_rescan = true;
  EXPECT_TRUE(run_notes_indexing(rescan));
}

// Root reads any file whatever its mode; while this lives, the calling thread (and the threads it
// starts) goes without the two capabilities that allow that, so a file of mode 000 is refused
// with EACCES as for any user.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutFileAccessOverride() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
  WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// A note left out must leave the index too, whatever left it out: when its removal fails, that
// failure ends the run rather than a manifest being written that still lists the note.
TEST(NotesIndexingRun, AFailedRemovalOfALeftOutNoteIsTheRunsError) {
  struct Case {
    const char* name;
    const char* content;                                                  // b.md as the scan sees it
    void (*refuse)(const stdfs::path& note, const stdfs::path& outside);  // after the scan
  };
  const Case cases[] = {
      {"not UTF-8", "no longer \xff UTF-8 at all", [](const stdfs::path&, const stdfs::path&) {}},
      {"no read access", "# Beta\n\nSecond note, edited.\n",
       [](const stdfs::path& note, const stdfs::path&) { ::chmod(note.c_str(), 0); }},
      {"a link leading out of the folder", "# Beta\n\nSecond note, edited.\n",
       [](const stdfs::path& note, const stdfs::path& outside) {
         stdfs::remove(note);
         stdfs::create_symlink(outside, note);
       }},
      {"a FIFO", "# Beta\n\nSecond note, edited.\n",
       [](const stdfs::path& note, const stdfs::path&) {
         stdfs::remove(note);
         ::mkfifo(note.c_str(), 0644);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    put(f.root / "a.md", "# Alpha\n\nFirst note.\n");
    put(f.root / "b.md", "# Beta\n\nSecond note.\n");
    ASSERT_TRUE(run_notes_indexing(f.request()));
    const stdfs::path outside = fresh_dir("run-outside") / "elsewhere.md";
    put(outside, "# Elsewhere\n\nNot in the collection.\n");
    put(f.root / "b.md", c.content);
    auto request = f.request(false);
    c.refuse(f.root / "b.md", outside);
    request.on_index_opened = [](an::CollectionIndex& index) { index.source_bytes = 0; };  // the totals broke
    auto outcome = [&] {
      WithoutFileAccessOverride as_a_user;
      return run_notes_indexing(request);
    }();
    EXPECT_FALSE(outcome) << "b.md was left out without leaving the index";
    if (!outcome) {
      EXPECT_EQ(outcome.error(), CommandError::named("invalid_index", "The Notes index is invalid"));
    }
    // The manifest on disk still lists both notes, as the last run wrote it.
    EXPECT_EQ(an::open_collection_index(f.indexes, kId)->manifest.documents.size(), 2u);
  }
}

TEST(NotesIndexingRun, ANoteRefusedAsANoteIsSkippedAndTheRestIsIndexed) {
  struct Case {
    const char* name;
    void (*refuse)(const stdfs::path& note, const stdfs::path& outside);  // after the scan
    const char* reason;
  };
  const Case cases[] = {
      {"no read access", [](const stdfs::path& note, const stdfs::path&) { ::chmod(note.c_str(), 0); },
       "Source note path is not allowed"},
      {"a link leading out of the folder",
       [](const stdfs::path& note, const stdfs::path& outside) {
         stdfs::remove(note);
         stdfs::create_symlink(outside, note);
       },
       "Source note path is not allowed"},
      {"a FIFO",
       [](const stdfs::path& note, const stdfs::path&) {
         stdfs::remove(note);
         ::mkfifo(note.c_str(), 0644);
       },
       "Source note is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    put(f.root / "a.md", "# Alpha\n\nFirst.\n");
    put(f.root / "b.md", "# Beta\n\nSecond.\n");
    put(f.root / "c.md", "# Gamma\n\nThird.\n");
    const stdfs::path outside = fresh_dir("run-outside") / "elsewhere.md";
    put(outside, "# Elsewhere\n\nNot in the collection.\n");
    auto r = f.request();
    c.refuse(f.root / "b.md", outside);
    auto outcome = [&] {
      WithoutFileAccessOverride as_a_user;
      return run_notes_indexing(r);
    }();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->changed_note);
    EXPECT_TRUE(outcome->rerun_document_ids.empty());
    EXPECT_EQ(outcome->indexed, 2u);
    ASSERT_EQ(outcome->skipped.size(), 1u);
    EXPECT_EQ(outcome->skipped[0].path, "b.md");
    EXPECT_EQ(outcome->skipped[0].reason, c.reason);
    auto index = an::open_collection_index(f.indexes, kId);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->manifest.initial_inventory_complete);
    EXPECT_FALSE(index->manifest.documents.contains("b.md"));
  }
}

TEST(NotesIndexingRun, ANoteReadableAgainIsIndexedByTheNextRun) {
  Fixture f;
  put(f.root / "a.md", "# Alpha\n\nFirst.\n");
  put(f.root / "b.md", "# Beta\n\nSecond.\n");
  ::chmod((f.root / "b.md").c_str(), 0);
  {
    WithoutFileAccessOverride as_a_user;
    auto first = run_notes_indexing(f.request());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->indexed, 1u);
  }
  ::chmod((f.root / "b.md").c_str(), 0644);
  auto next = run_notes_indexing(f.request());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->indexed, 2u);
  EXPECT_TRUE(next->skipped.empty());
}

// A note of white space alone has nothing to index: it is left out with its reason, where it used
// to be indexed as one chunk holding its own path.
TEST(NotesIndexingRun, ANoteOfWhiteSpaceAloneIsLeftOut) {
  Fixture f;
  put(f.root / "a.md", "# Alpha\n\nFirst note.\n");
  put(f.root / "blank.md", " \n\t\r\n  ");
  auto outcome = run_notes_indexing(f.request());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->indexed, 1u);
  ASSERT_EQ(outcome->skipped.size(), 1u);
  EXPECT_EQ(outcome->skipped[0].path, "blank.md");
  EXPECT_EQ(outcome->skipped[0].reason, "source document must not be empty");
}

// Every note needs a manifest entry, so a folder whose entries alone would pass the manifest's
// limit is refused before the first note is read or embedded (here the embedding model does not
// even exist), and nothing is written; a limit that holds them lets the run go on.
TEST(NotesIndexingRun, AFolderWhoseManifestWouldNotFitIsRefusedBeforeAnyEmbedding) {
  Fixture f;
  for (int i = 0; i < 12; ++i) put(f.root / ("note-" + std::to_string(100 + i) + ".md"), "# N\n\ntext\n");
  auto r = f.request(false);
  r.embedding_model = f.root / "no-such-model.gguf";
  r.manifest_limit = 2000;
  EXPECT_EQ(run_notes_indexing(r).error(),
            (CommandError{"The folder contains too many notes to index", "collection_too_large"}));
  EXPECT_FALSE(stdfs::exists(f.indexes / kId));

  // Room for the entries: the run reaches the first embedding, which needs the model.
  r.manifest_limit = 1'000'000;
  EXPECT_NE(run_notes_indexing(r).error().name, "collection_too_large");
}

TEST(NotesIndexingRun, WithoutTheModelNothingIsWritten) {
  Fixture f;
  put(f.root / "a.md", "# Alpha\n\nFirst note.\n");
  EXPECT_EQ(run_notes_indexing(f.request(false)).error(),
            (CommandError{"The knowledge embedding model is not downloaded", "embedding_missing"}));
  EXPECT_FALSE(stdfs::exists(f.indexes / kId / "manifest.json"));
}

TEST(NotesIndexingRun, AnInterruptedRunResumesWithoutRedoingCheckpointedNotes) {
  Fixture f;
  for (int i = 0; i < 10; ++i) put(f.root / ("n" + std::to_string(100 + i) + ".md"), "# N" + std::to_string(i) + "\n\ntext\n");
  auto r = f.request();
  int reports = 0;
  // The second report follows the first checkpoint; cancel there, as an exit would.
  r.progress = [&](const IndexProgress&) {
    if (++reports == 2) f.epoch.fetch_add(1);
  };
  EXPECT_EQ(run_notes_indexing(r).error(), (CommandError{"Notes indexing cancelled", "cancelled"}));
  const std::size_t left = f.still_to_index();
  EXPECT_LT(left, 10u);
  EXPECT_GT(left, 0u);

  auto resumed = f.request();
  resumed.expected_epoch = 1;
  std::uint64_t first_processed = 0;
  resumed.progress = [&](const IndexProgress& p) {
    if (first_processed == 0) first_processed = p.processed;
  };
  auto outcome = run_notes_indexing(resumed);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->indexed, 10u);
  EXPECT_EQ(first_processed, 10u - left);  // the finished notes are not planned again
  EXPECT_EQ(f.still_to_index(), 0u);
}

TEST(NotesIndexingRun, ANoteGoneAfterTheScanStopsTheRunEarly) {
  Fixture f;
  put(f.root / "a.md", "# Alpha\n\nFirst.\n");
  put(f.root / "b.md", "# Beta\n\nSecond.\n");
  put(f.root / "c.md", "# Gamma\n\nThird.\n");
  auto r = f.request();
  stdfs::remove(f.root / "b.md");
  auto outcome = run_notes_indexing(r);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(outcome->changed_note);
  EXPECT_EQ(*outcome->changed_note, "b.md");
  EXPECT_EQ(outcome->rerun_document_ids, (std::vector<std::string>{"b.md", "c.md"}));
  EXPECT_EQ(outcome->indexed, 1u);
  // The next run's scan no longer lists it and indexes the rest.
  auto next = run_notes_indexing(f.request());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->indexed, 2u);
}

}  // namespace
}  // namespace avno::desktop::notes
