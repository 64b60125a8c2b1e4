/*
 * Exercises loading, searching and locator lookup against real index files written through the
 * indexing functions, with hand-made vectors in place of a model. Each test stores notes through
 * the fixture, publishes a manifest and only then loads, because loading works from the published
 * manifest. Vectors lie on single axes, so a score is simply the product of two chosen numbers, or
 * zero when the axes differ. The last test goes one level up and checks the cache and the
 * collection labels.
 */
#include "desktop/commands/notes/notes_search.h"

#include <gtest/gtest.h>

#include <cmath>

#include "assistant/notes/notes_collection_index.h"
#include "desktop/commands/notes/notes_retrieval.h"
#include "desktop/commands/notes/notes_test_support.h"

namespace avno::desktop::notes {
namespace {

using testing::fresh_dir;
namespace stdfs = std::filesystem;

constexpr const char* kSearchCollectionId = "3b241101-e2bb-4255-8caf-4136c566a962";

// One vector per chunk: `value` on dimension `axis`, zero elsewhere.
std::vector<float> axis_vector(std::size_t axis, float value) {
  // 512 is the dimension the index is built with; the query check below expects the same number in
  // its message.
  std::vector<float> v(512, 0.0f);
  v[axis] = value;
  return v;
}

std::vector<float> query_on(std::size_t axis, float value = 1.0f) { return axis_vector(axis, value); }

// One collection in its own directory. The order of use is store, publish, load; a note stored
// after the last publish is not in the manifest that load reads.
struct IndexFixture {
  // Declared before index because members are initialised in this order and index is opened inside
  // this directory.
  stdfs::path indexes = fresh_dir("search-idx");
  an::CollectionIndex index = *an::open_collection_index(indexes, kSearchCollectionId);

  // Stores a note whose chunk c gets vector `vectors[c]`.
  std::size_t store(const std::string& id, const std::string& text, const std::vector<std::vector<float>>& vectors) {
    auto prepared = an::prepare_notes_document(id, text);
    EXPECT_TRUE(prepared);
    const std::size_t chunks = prepared->chunks.size();
    auto staged = an::stage_notes_document(index, std::move(*prepared), {id, text.size(), 1000});
    EXPECT_TRUE(staged);
    // Extra vectors are dropped and missing ones are filled up with a weak vector on axis 511, so
    // the count always equals the number of chunks. A filler scores 0 against a query on axis 0,
    // well below the threshold.
    std::vector<std::vector<float>> embeddings(vectors.begin(), vectors.begin() + std::min(vectors.size(), chunks));
    while (embeddings.size() < chunks) embeddings.push_back(axis_vector(511, 0.1f));
    EXPECT_TRUE(an::store_notes_document(index, *staged, embeddings));
    return chunks;
  }
  // Passing false publishes a manifest whose first inventory is still unfinished, which
  // load_collection_index answers with not_ready.
  void publish(bool complete = true) { ASSERT_TRUE(an::write_index_manifest(index, complete)); }
  LoadedCollectionIndex load() {
    auto loaded = load_collection_index(indexes, kSearchCollectionId);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    return std::move(*loaded);
  }
};

// Builds a note with n level-two headings and one short paragraph under each; the tests rely on
// this giving one chunk per part, numbered from 0.
std::string sections(int n) {
  std::string text = "# Long note\n\n";
  for (int i = 0; i < n; ++i) text += "## Part " + std::to_string(i) + "\n\nParagraph number " + std::to_string(i) + ".\n\n";
  return text;
}

TEST(NotesSearch, QueriesAreChecked) {
  IndexFixture f;
  f.store("a.md", "# A\n\nAlpha.\n", {axis_vector(0, 1.0f)});
  f.publish();
  const auto index = f.load();
  // The length is checked before the values, so this query fails on its 768 dimensions alone.
  auto wide = search_collection_index(index, std::vector<float>(768, 0.1f));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), an::NotesIndexError::invalid_input("query has 768 dimensions; expected 512"));
  auto q = query_on(0);
  // The length is right here, so only the NaN in component 7 can cause the refusal.
  q[7] = std::nanf("");
  EXPECT_EQ(search_collection_index(index, q).error(),
            an::NotesIndexError::invalid_input("query contains a non-finite component"));
}

TEST(NotesSearch, ThresholdPerNoteLimitAndOrder) {
  IndexFixture f;
  // A note of ten chunks, all similar to the query: only its three best come back.
  std::vector<std::vector<float>> ten;
  // Scores rise with the chunk number, from 0.6 for chunk 0 to about 0.87 for chunk 9. All ten
  // pass the threshold, so only the limit of three per note can shorten the list.
  for (int c = 0; c < 10; ++c) ten.push_back(axis_vector(0, 0.6f + 0.03f * static_cast<float>(c)));
  // The count is checked because the expected chunk numbers below hold only if each vector landed
  // on its own section.
  EXPECT_EQ(f.store("long.md", sections(10), ten), 10u);
  f.publish();
  auto hits = search_collection_index(f.load(), query_on(0));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].locator.chunk_index, 9u);
  EXPECT_EQ((*hits)[1].locator.chunk_index, 8u);
  EXPECT_EQ((*hits)[0].title, "Long note");
  EXPECT_EQ((*hits)[0].section, "Part 9");
  EXPECT_NE((*hits)[0].text.find("Paragraph number 9"), std::string::npos);

  // Exactly 0.5 is a hit, the next float below is not; equal scores go by document ID bytes.
  IndexFixture g;
  g.store("a.md", "# a\n\nLower case.\n", {axis_vector(0, 1.0f)});
  g.store("B.md", "# B\n\nUpper case.\n", {axis_vector(0, 1.0f)});
  g.publish();
  const auto index = g.load();
  auto at_half = search_collection_index(index, query_on(0, 0.5f));
  ASSERT_TRUE(at_half);
  ASSERT_EQ(at_half->size(), 2u);
  // Both notes score 0.5, so the ID decides: 'B' is byte 0x42 and 'a' is 0x61, which puts the
  // upper-case name first.
  EXPECT_EQ((*at_half)[0].locator.document_id, "B.md");
  EXPECT_EQ((*at_half)[1].locator.document_id, "a.md");
  EXPECT_EQ((*at_half)[0].score, 0.5f);
  // The largest float below 0.5 must give no hit, which pins the threshold as inclusive and the
  // score as exact at this point.
  EXPECT_TRUE(search_collection_index(index, query_on(0, std::nextafter(0.5f, 0.0f)))->empty());
  // A query on axis 3 shares no component with the stored vectors; every score is 0 and the result
  // is an empty list, not an error.
  EXPECT_TRUE(search_collection_index(index, query_on(3))->empty());
}

TEST(NotesSearch, FiveHitsAtMostAcrossNotes) {
  IndexFixture f;
  // Four notes with three chunks each give twelve candidates above the threshold, and none is lost
  // to the limit per note.
  for (int n = 0; n < 4; ++n) {
    f.store("n" + std::to_string(n) + ".md", sections(3),
            {axis_vector(0, 0.9f), axis_vector(0, 0.8f), axis_vector(0, 0.7f)});
  }
  f.publish();
  auto hits = search_collection_index(f.load(), query_on(0));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 5u);
  std::vector<std::string> order;
  for (const auto& h : *hits) order.push_back(h.locator.document_id + "#" + std::to_string(h.locator.chunk_index));
  // The four chunks scoring 0.9 come first, ordered by document ID. The fifth place goes to the
  // 0.8 group, where n0.md has the lowest ID.
  EXPECT_EQ(order, (std::vector<std::string>{"n0.md#0", "n1.md#0", "n2.md#0", "n3.md#0", "n0.md#1"}));
}

TEST(NotesSearch, IncompleteInventoryIsNotReadyAndLocatorsMatchTheirRevision) {
  IndexFixture f;
  f.store("a.md", "# A\n\nAlpha.\n", {axis_vector(0, 1.0f)});
  f.publish(false);
  // The note is stored and readable, yet the collection is refused as long as the manifest says
  // the inventory is incomplete.
  EXPECT_EQ(load_collection_index(f.indexes, kSearchCollectionId).error().kind,
            an::NotesIndexErrorKind::not_ready);
  f.publish(true);
  const auto index = f.load();
  // The size also counts strings, document entries and the lease, so it must exceed the vector
  // bytes alone.
  EXPECT_GT(loaded_index_size(index), index.vectors.size());
  const auto& doc = index.documents.at(0);
  records::NotePassageLocator locator{kSearchCollectionId, "a.md", doc.revision, doc.shard_sha256,
                                      0};
  auto found = find_note_passage(index, locator);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->text, "Alpha.");
  EXPECT_EQ((*found)->score, 0.0f);
  // A re-indexed note, a chunk past the end and another collection: nothing.
  auto revised = locator, past_end = locator, elsewhere = locator;
  revised.indexed_revision = std::string(64, 'a');
  // The note has a single chunk, number 0, so 1 is the first number out of range and tests the
  // edge of the check.
  past_end.chunk_index = 1;
  elsewhere.collection_id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  for (const auto& stale : {revised, past_end, elsewhere}) {
    auto none = find_note_passage(index, stale);
    // The outer result must be a success and the optional inside it empty; an error here would
    // mean a stale locator was treated as a failure.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_EQ(load_collection_index(f.indexes, "not-a-uuid").error().kind, an::NotesIndexErrorKind::invalid_input);
}

TEST(NotesSearch, SearchNotesCachesTheLoadedIndexAndLabelsCollections) {
  IndexFixture f;
  f.store("a.md", "# A\n\nAlpha.\n", {axis_vector(0, 1.0f)});
  f.publish();
  // The handle is put together by hand, without a State, since searching needs only the index
  // root, the registry and the cache.
  NotesSearchHandle handle{f.indexes, std::make_shared<Guarded<RegistryStore>>(), std::make_shared<Guarded<IndexCache>>()};
  // Both collections are registered, but only the first has an index on disk. The root path "/"
  // has no last component, which the label check below depends on.
  handle.registry->value.collections = {
      {kSearchCollectionId, "/"}, {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "/home/u/Work notes"}};
  auto hits = search_notes(handle, kSearchCollectionId, query_on(0));
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
  EXPECT_TRUE(handle.index_cache->value.contains(kSearchCollectionId));
  // The cached index holds the vectors (only the hits' shard.json are read again); a failed
  // search caches nothing.
  for (const auto& e : stdfs::recursive_directory_iterator(f.indexes / kSearchCollectionId)) {
    // With the vector files gone, loading again from disk would fail, so the next successful
    // search proves that the cached copy was used.
    if (e.path().filename() == "vectors.i8") stdfs::remove(e.path());
  }
  EXPECT_EQ(search_notes(handle, kSearchCollectionId, query_on(0))->size(), 1u);
  EXPECT_FALSE(search_notes(handle, kSearchCollectionId, std::vector<float>(3, 0.0f)));
  // This collection is registered but was never indexed, so loading fails and, as the next check
  // shows, leaves no cache entry.
  EXPECT_FALSE(search_notes(handle, "7c9e6679-7425-40de-944b-e07fc1f90ae7", query_on(0)));
  EXPECT_FALSE(handle.index_cache->value.contains("7c9e6679-7425-40de-944b-e07fc1f90ae7"));

  EXPECT_EQ(collection_label(handle, kSearchCollectionId), "Selected folder");
  EXPECT_EQ(collection_label(handle, "7c9e6679-7425-40de-944b-e07fc1f90ae7"), "Work notes");
  // An ID that is not registered gets no label at all, not the fallback text.
  EXPECT_EQ(collection_label(handle, "0f8fad5b-d9cb-469f-a165-70867728950e"), std::nullopt);
}

}  // namespace
}  // namespace avno::desktop::notes
