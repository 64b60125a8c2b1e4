/*
 * Tests reconciling against real pack folders written below a temporary asset store, and the
 * mapping from pack errors to command codes. The fixture keeps one store, one catalogue entry and
 * one loaded map for a whole test, so successive reconciles see what the earlier ones left. Each
 * test changes the files between calls and then looks at both the returned outcome and the loaded
 * index.
 */
#include "desktop/commands/knowledge/pack_reconcile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assistant/retrieval/pack_index.h"
#include "assistant/retrieval/pack_search.h"
#include "assistant/retrieval/testing/pack_builder.h"
#include "assistant/retrieval/testing/temp_folder.h"

namespace avno::desktop::knowledge {
namespace {

namespace fs = std::filesystem;
using records::KnowledgePackStatus;

class ReconcileTest : public ::testing::Test {
 protected:
  ReconcileTest() : store_(assets::shared_asset_store(temp_.path() / "assets")) {}

  // The asset folder of the catalogue's revision is computed just to take its parent, the folder
  // in which the revisions lie side by side.
  fs::path pack_root() const { return assets::asset_dir(store_, {"knowledge", "simplewiki", entry_.revision}).parent_path(); }
  void build(const std::string& revision) {
    retrieval::testing::PackContents pack;
    pack.revision = revision;
    pack.passages = retrieval::testing::generated_passages(300);
    auto built = retrieval::testing::write_pack(pack_root(), pack);
    ASSERT_TRUE(built) << built.error();
  }
  std::expected<PackReconcileOutcome, CommandError> reconcile() { return reconcile_pack(store_, loaded_, entry_); }
  // Answers a shared pointer, so the index a test holds stays alive after a reconcile has replaced
  // or erased its entry in the map.
  std::shared_ptr<retrieval::PackIndex> loaded_index() {
    auto packs = loaded_->lock_ignoring_poison();
    auto it = packs->find("simplewiki");
    return it == packs->end() ? nullptr : it->second.index;
  }

  // Must stay declared before store_: members are initialised in declaration order, and the
  // initialiser of store_ reads temp_.path().
  retrieval::testing::TempFolder temp_;
  assets::AssetStore store_;
  config::KnowledgePackEntry entry_ = *config::knowledge_pack_by_id("simplewiki");
  std::shared_ptr<sync::PoisonMutex<LoadedPacks>> loaded_ = std::make_shared<sync::PoisonMutex<LoadedPacks>>();
};

TEST_F(ReconcileTest, StatusFollowsTheInstalledRevisions) {
  auto none = reconcile();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, KnowledgePackStatus::download);
  EXPECT_FALSE(none->revision_id);
  EXPECT_EQ(loaded_index(), nullptr);

  // A valid revision that is not the catalogue's is still loaded and searchable; only its status
  // tells that an update exists.
  build("simplewiki-2026-01-01");
  auto older = reconcile();
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, KnowledgePackStatus::update_available);
  EXPECT_EQ(older->revision_id, "simplewiki-2026-01-01");
  ASSERT_NE(loaded_index(), nullptr);
  EXPECT_EQ(loaded_index()->revision_id, "simplewiki-2026-01-01");

  // The catalogue's revision replaces the older one, whose folder goes.
  build(entry_.revision);
  auto current = reconcile();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, KnowledgePackStatus::ready);
  EXPECT_EQ(current->revision_path, (pack_root() / entry_.revision).string());
  EXPECT_EQ(loaded_index()->revision_id, entry_.revision);
  EXPECT_FALSE(fs::exists(pack_root() / "simplewiki-2026-01-01"));

  // Gone from disk: dropped from the loaded packs.
  fs::remove_all(pack_root() / entry_.revision);
  auto gone = reconcile();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, KnowledgePackStatus::download);
  EXPECT_EQ(loaded_index(), nullptr);
}

TEST_F(ReconcileTest, KeepsTheOpenIndexUnlessItsFilesChanged) {
  build(entry_.revision);
  ASSERT_TRUE(reconcile());
  // Holding this pointer keeps the first index allocated, so a newly opened one cannot get the
  // same address and the pointer comparisons below are reliable.
  const auto first = loaded_index();
  ASSERT_TRUE(reconcile());
  EXPECT_EQ(loaded_index(), first);

  // A changed file would fail every search of the kept index; it is opened again instead.
  const fs::path vectors = pack_root() / entry_.revision / "vectors.i8";
  // Sets access and modification time to one second after the Unix epoch. The bytes of the file
  // stay the same, so the changed timestamp alone has to be noticed.
  const struct timespec times[2] = {{1, 0}, {1, 0}};
  std::vector<float> query(512, 0.01f);
  // The search succeeds before the file is touched, which ties the later failure to the timestamp
  // and not to the query.
  ASSERT_TRUE(retrieval::search_pack_vectors(*loaded_index(), query, 2, 0.0f));
  ASSERT_EQ(::utimensat(AT_FDCWD, vectors.c_str(), times, 0), 0);
  const auto stale = retrieval::search_pack_vectors(*first, query, 2, 0.0f);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "invalid knowledge pack: knowledge file changed while open");
  ASSERT_TRUE(reconcile());
  // The path of the revision is the same as before, so a new pointer shows that the file check,
  // not the path comparison, caused the reopening.
  ASSERT_NE(loaded_index(), first);
  EXPECT_TRUE(retrieval::search_pack_vectors(*loaded_index(), query, 2, 0.0f));
}

TEST(KnowledgeCommandError, CodesFollowTheErrorKind) {
  using retrieval::KnowledgeError;
  // ShortRead takes no text of its own, so the loop compares with the error's own message instead
  // of a fixed string.
  const std::pair<KnowledgeError, std::string> cases[] = {
      {KnowledgeError::InvalidInput("x"), "invalid_input"},
      {KnowledgeError::InvalidPack("x"), "invalid_pack"},
      {KnowledgeError::ShortRead(), "io"},
      {KnowledgeError::MetadataDecompression("x"), "zstd"},
  };
  for (const auto& [error, code] : cases) {
    const CommandError e = knowledge_command_error(error);
    EXPECT_EQ(e.name, code);
    EXPECT_EQ(e.message, error.message());
  }
}

}  // namespace
}  // namespace avno::desktop::knowledge
