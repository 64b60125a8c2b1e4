// The notes collection commands end to end through `avno --headless`, on folders of real
// Markdown files copied from the system's package documentation at test time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "assistant/model/model_assets.h"
#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/headless_driver.h"
#include "libs/assets/asset_store.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which lets wait_for_log poll before the
// log exists.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies up to `count` Markdown files of /usr/share/doc into `folder`, one name per file;
// falls back to generated notes where the documentation is not installed.
int copy_package_notes(const fs::path& folder, int count) {
  fs::create_directories(folder);
  int copied = 0;
  std::error_code ec;
  // An iteration error ends the walk without failing the test; the notes still lacking are
  // generated below.
  for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator() && copied < count; it.increment(ec)) {
    // On an error file_size returns the largest possible value, which passes this lower bound and
    // is then turned away by the upper bound on the next line.
    if (!it->is_regular_file(ec) || it->path().extension() != ".md" || it->file_size(ec) < 200) continue;
    if (it->file_size(ec) > 200000) continue;
    // Packages often use the same file name, such as README.md, so the copies are numbered to keep
    // them from colliding.
    fs::copy_file(it->path(), folder / ("doc-" + std::to_string(copied) + ".md"), ec);
    // A failed copy does not use up its number, and the loop's increment sets ec afresh, so one
    // unreadable file does not stop the walk.
    if (!ec) ++copied;
  }
  // Numbering goes on where the copies stopped: with a count of 30 and 12 files found, the folder
  // holds doc-0 to doc-11 and gen-12 to gen-29.
  for (; copied < count; ++copied) {
    std::ofstream(folder / ("gen-" + std::to_string(copied) + ".md"))
        << "# Note " << copied << "\n\nSome text about topic " << copied << ".\n";
  }
  return copied;
}

// Two processors give the embedding worker one thread, which the tiny fixture model runs
// fastest with on a busy machine.
constexpr int kProcessors = 2;

// Gives each test its own home folder and its own headless process working in it. Commands go in
// as pieces of JSON text, and answers come back as "ok:" or "err:" followed by JSON. Lines that
// are not answers, such as events and window operations, gather in the driver's other_lines, which
// tests clear before the step they want to observe.
class NotesCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("avno-notes-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    avno_ = std::make_unique<testing::HeadlessDriver>(home_, kProcessors);
  }
  void TearDown() override {
    // The driver goes first, so that the program is not still writing into the folder while it is
    // deleted.
    avno_.reset();
    fs::remove_all(home_);
  }
  std::string call(const std::string& body) { return avno_->call(body); }
  // Picks the folder in the app's folder chooser (which puts it in the page's file scope), then
  // adds it.
  std::string add(const fs::path& folder) {
    // The path is written through the JSON writer's escaping, giving a line such as
    // {"dialog_answer":["/tmp/x/Notes"]}.
    std::string picked = "{\"dialog_answer\":[";
    json::append_string(picked, folder.string());
    // The answer is sent ahead of the command that opens the dialog, so it is waiting when the
    // dialog asks for it.
    avno_->send_line(picked + "]}");
    (void)call(R"("cmd":"plugin:dialog|open","args":{"options":{"directory":true,"multiple":false,"recursive":false}})");
    return add_unpicked(folder);
  }
  // Skips the chooser, so a folder that was not picked before is outside the page's file scope.
  // The path is pasted in unescaped and must contain no quote or backslash.
  std::string add_unpicked(const fs::path& folder) {
    return call(R"("cmd":"notes_add_collection","args":{"sourceRoot":")" + folder.string() + R"("})");
  }
  // Cutting three characters removes "ok:". An error answer then begins with a colon, does not
  // parse, and gives an empty string, as a missing member does. The result is JSON text, so a
  // string value keeps its quotes.
  static std::string field(const std::string& answer, const char* name) {
    auto v = json::parse(answer.substr(3));
    if (!v || v->find(name) == nullptr) return "";
    return json::write(*v->find(name));
  }
  // Takes off the quotes that field leaves on a string. A failed add gives an empty id, so tests
  // that go on to use the id check the answer first or fail at a later expectation.
  static std::string id_of(const std::string& answer) {
    const std::string quoted = field(answer, "id");
    return quoted.size() > 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
  }
  fs::path data() const { return home_ / "d" / "io.orvi.avno"; }
  // The log is written by another process and can lag behind the answer, so it is polled: 200
  // rounds with 20 ms of sleep, about 4 seconds at least before giving up.
  bool wait_for_log(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (read_text(data() / "backend.log").find(text) != std::string::npos) return true;
      ::usleep(20000);
    }
    return false;
  }

  fs::path home_;
  std::unique_ptr<testing::HeadlessDriver> avno_;
};

TEST_F(NotesCommandsTest, AddListAndRemoveCollections) {
  const fs::path notes = home_ / "Notes";
  copy_package_notes(notes, 3);
  const std::string added = add(notes);
  ASSERT_EQ(added.rfind("ok:{", 0), 0u) << added;
  const std::string id = id_of(added);
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  // The whole answer is compared, so a new, renamed or reordered member fails here. A collection
  // just added is pending, with nothing indexed and no update due.
  EXPECT_EQ(added, "ok:{\"id\":\"" + id +
                       "\",\"indexedDocumentCount\":0,\"indexingProgress\":null,\"label\":\"Notes\","
                       "\"lastError\":null,\"lastUpdatedAtMs\":null,\"status\":\"pending\",\"updateDueAtMs\":null,"
                       "\"watcherError\":null}");
  EXPECT_TRUE(wait_for_log("collection registered collection=" + id));

  // Same folder (also through a path with a dot component), a child and the storage itself.
  const std::string duplicate = R"(err:{"message":"That folder is already in Your Notes","name":"duplicate"})";
  EXPECT_EQ(add(notes), duplicate);
  // The path now ends in "/.", so the duplicate is only found if paths are normalised before they
  // are compared.
  EXPECT_EQ(add(notes / "." ), duplicate);
  // The child has to exist on disk, so that the refusal is about nesting and not about a missing
  // folder.
  fs::create_directories(notes / "inner");
  EXPECT_EQ(add(notes / "inner"), R"(err:{"message":"Notes collection folders must not contain one another","name":"nested"})");
  // The private storage is never in the page's scope, even when picked; nor is a folder not picked.
  EXPECT_EQ(add(data() / "notes" / "indexes"),
            R"(err:{"message":"Notes folder is outside the allowed filesystem scope","name":"io_scope"})");
  // Created but not picked: the refusal that follows can then only be about the scope.
  fs::create_directories(home_ / "Unpicked");
  EXPECT_EQ(add_unpicked(home_ / "Unpicked"),
            R"(err:{"message":"Notes folder is outside the allowed filesystem scope","name":"io_scope"})");
  // This file also lies inside a registered folder, and the answer about files wins over the one
  // about nesting.
  EXPECT_EQ(add(notes / "doc-0.md"), R"(err:{"message":"Choose a folder, not a file","name":"invalid_folder"})");
  // The chooser's answer is an empty string here, which has its own message and is not reported as
  // a scope error.
  EXPECT_EQ(add(""), R"(err:{"message":"Choose a Notes folder","name":"invalid_folder"})");

  // "Notes2" begins with the text "Notes" but is a sibling. Accepting it shows that nesting is
  // judged by whole path components and not by a string prefix.
  const fs::path sibling = home_ / "Notes2";
  copy_package_notes(sibling, 1);
  const std::string second = add(sibling);
  ASSERT_EQ(second.rfind("ok:{", 0), 0u) << second;
  const std::string id2 = id_of(second);

  const std::string listed = call(R"("cmd":"notes_list_collections","args":{})");
  // The collection registered first is listed first.
  EXPECT_LT(listed.find(id), listed.find(id2)) << listed;
  EXPECT_NE(listed.find("\"label\":\"Notes2\""), std::string::npos);
  // The registry file already holds the second collection while the program is running, so saving
  // does not wait for exit.
  EXPECT_NE(read_text(data() / "notes" / "collections.json").find(id2), std::string::npos);

  // No indexing has run in this test, so an index folder is made by hand to give the removal
  // something to delete.
  fs::create_directories(data() / "notes" / "indexes" / id / "documents");
  EXPECT_EQ(call(R"("cmd":"notes_remove_collection","args":{"collectionId":")" + id + R"("})"), "ok:null");
  EXPECT_FALSE(fs::exists(data() / "notes" / "indexes" / id));
  EXPECT_TRUE(wait_for_log("collection removed collection=" + id));
  // Removing the same id again is an error, not a silent success.
  EXPECT_EQ(call(R"("cmd":"notes_remove_collection","args":{"collectionId":")" + id + R"("})"),
            R"(err:{"message":"Notes collection was not found","name":"not_found"})");
  const std::string after = call(R"("cmd":"notes_list_collections","args":{})");
  EXPECT_EQ(after.find(id), std::string::npos);
  EXPECT_NE(after.find(id2), std::string::npos);
  // The folder is no longer registered, so it can come back under a new ID.
  const std::string again = add(notes / "inner");
  // This folder was refused as nested earlier; with its parent no longer registered the same path
  // is accepted.
  EXPECT_EQ(again.rfind("ok:{", 0), 0u) << again;
}

TEST_F(NotesCommandsTest, RegistrationsSurviveARestart) {
  const fs::path notes = home_ / "Notes";
  copy_package_notes(notes, 1);
  const std::string id = id_of(add(notes));
  // The reset has to come before the assignment. make_unique alone would start the second process
  // before the first is destroyed, and both would work in the same home folder.
  avno_.reset();
  avno_ = std::make_unique<testing::HeadlessDriver>(home_, kProcessors);
  const std::string listed = call(R"("cmd":"notes_list_collections","args":{})");
  // The new process can know the id only from what the first one left on disk.
  EXPECT_NE(listed.find(id), std::string::npos) << listed;
}


// The installed knowledge embedding model: the fixture model copied into the asset store.
void install_embedding_model(const fs::path& data) {
  // The store is rooted at "assets" in the data folder, the same place the headless program uses,
  // so the file placed here counts as installed there.
  const auto store = assets::shared_asset_store(data / "assets");
  // The folder follows from the asset's key, so the fixture lands where the real embedding model
  // would be.
  const fs::path dir = assets::asset_dir(store, ::avno::model::knowledge_embedding_asset().key);
  fs::create_directories(dir);
  fs::copy_file(::avno::llm::testing::tiny_model_files().embedding, dir / "model.gguf",
                fs::copy_options::overwrite_existing);
}

// The revision folders of every indexed note.
std::set<std::string> shard_folders(const fs::path& index) {
  // Entries look like documents/<note>/<revision>, relative to the index. A set keeps them sorted,
  // which the set_difference calls in the test below depend on.
  std::set<std::string> out;
  for (const auto& doc : fs::directory_iterator(index / "documents")) {
    for (const auto& rev : fs::directory_iterator(doc.path())) out.insert(rev.path().lexically_relative(index));
  }
  return out;
}

// Follows one collection through its life: a failed run without the embedding model, a full run,
// an edit and a deletion that wait for the quiet period, a forced update, opening a note, and a
// refused stale call. The steps build on each other, so moving one changes what the later ones
// see.
TEST_F(NotesCommandsTest, IndexesAFolderOfPackageNotesAndUpdatesOnlyWhatChanged) {
  const fs::path notes = home_ / "Notes";
  const int count = copy_package_notes(notes, 30);
  // The bytes ff and fe cannot occur in UTF-8, so this note cannot be read as text. It must be
  // skipped without failing the run.
  std::ofstream(notes / "broken.md", std::ios::binary) << "# Bad\n\xff\xfe not text\n";
  // A file with no bytes. Like the broken one it is missing from the indexed count below.
  std::ofstream(notes / "empty.md");
  const std::string id = id_of(add(notes));
  // The same call is used three more times below: for the full run, during the quiet period, and
  // after the epoch has moved.
  const std::string index_call =
      R"("cmd":"notes_index_collection","args":{"collectionId":")" + id + R"(","force":false,"retrievalEpoch":0})";

  // Without the embedding model the run stops at the first note and the collection shows why.
  EXPECT_EQ(call(index_call),
            R"(err:{"message":"The knowledge embedding model is not downloaded","name":"embedding_missing"})");
  EXPECT_NE(call(R"("cmd":"notes_list_collections","args":{})").find("\"status\":\"error\""), std::string::npos);
  // The failed run leaves no manifest behind, so an unfinished index cannot be taken for a
  // complete one.
  EXPECT_FALSE(fs::exists(data() / "notes" / "indexes" / id / "manifest.json"));

  install_embedding_model(data());
  // Drops the events of the failed run, which would otherwise put an "error" into the statuses
  // collected below.
  avno_->other_lines.clear();
  const std::string indexed = call(index_call);
  ASSERT_EQ(indexed.rfind("ok:{", 0), 0u) << indexed;
  EXPECT_NE(indexed.find("\"status\":\"ready\""), std::string::npos) << indexed;
  // The folder holds count + 2 files, 32 here, and 30 are indexed: the broken and the empty note
  // are left out.
  EXPECT_NE(indexed.find("\"indexedDocumentCount\":" + std::to_string(count)), std::string::npos) << indexed;
  EXPECT_NE(indexed.find("\"needsRerun\":false"), std::string::npos) << indexed;
  // Views went from indexing through progress to ready.
  std::vector<std::string> statuses;
  // Events are read in the order they arrived, and each adds the status it carries; a view with
  // another status, such as pending, adds nothing.
  for (const auto& line : avno_->other_lines) {
    if (line.find("\"notes-state-changed\"") == std::string::npos) continue;
    for (const char* s : {"indexing", "ready", "error"}) {
      if (line.find(std::string("\"status\":\"") + s + "\"") != std::string::npos) statuses.push_back(s);
    }
  }
  // At least one view has to come between the first "indexing" and the final "ready", so progress
  // was reported along the way.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "indexing");
  EXPECT_EQ(statuses.back(), "ready");
  EXPECT_TRUE(wait_for_log("note skipped collection=" + id + " document=broken.md"));
  EXPECT_TRUE(wait_for_log("index completed collection=" + id + " indexed=" + std::to_string(count)));
  const fs::path index = data() / "notes" / "indexes" / id;
  const std::string manifest = read_text(index / "manifest.json");
  EXPECT_NE(manifest.find("\"initial_inventory_complete\": true"), std::string::npos);
  EXPECT_EQ(manifest.find("broken.md"), std::string::npos);
  const auto before = shard_folders(index);
  // One revision folder for each indexed note, since a first run has no older revisions to leave
  // behind.
  EXPECT_EQ(before.size(), static_cast<std::size_t>(count));

  // One edit: the watcher schedules one update, due after the quiet period.
  avno_->other_lines.clear();
  // Taken before the write, so the due time cannot be earlier than this plus the quiet period. It
  // is wall-clock time because updateDueAtMs counts from the same epoch.
  const auto edited_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  std::ofstream(notes / "doc-0.md", std::ios::app) << "\n\nAn added paragraph.\n";
  const std::string scheduled = avno_->wait_event("notes-state-changed", 10);
  ASSERT_FALSE(scheduled.empty());
  auto payload = json::parse(scheduled);
  const auto due = static_cast<std::int64_t>(payload->find("payload")->find("updateDueAtMs")->as_uint64());
  // The quiet period is 300000 ms, five minutes. The upper bound allows ten seconds for the
  // watcher to notice the edit and schedule the update.
  EXPECT_GE(due, edited_at + 300000);
  EXPECT_LE(due, edited_at + 300000 + 10000);
  // An ordinary call does not cut the quiet period short; only the forced one below does.
  EXPECT_EQ(call(index_call), R"(err:{"message":"Notes update is waiting for the quiet period","name":"not_due"})");
  // A deletion joins the same pending update; a forced call indexes both now: a new revision for
  // the edited note only, and the deleted note's shard goes.
  fs::remove(notes / "doc-1.md");
  // The deletion has to be seen by the watcher before the forced run starts.
  EXPECT_FALSE(avno_->wait_event("notes-state-changed", 10).empty());
  // On a busy machine the watcher can hand over one change in several batches; the forced run
  // below must come after the last of them, or a late batch schedules the update again.
  while (!avno_->wait_event("notes-state-changed", 2).empty()) {
  }
  const std::string forced_call =
      R"("cmd":"notes_index_collection","args":{"collectionId":")" + id + R"(","force":true,"retrievalEpoch":0})";
  const std::string updated = call(forced_call);
  ASSERT_EQ(updated.rfind("ok:{", 0), 0u) << updated;
  // One note was deleted and none was added, so 30 becomes 29; the edited note still counts once.
  EXPECT_NE(updated.find("\"indexedDocumentCount\":" + std::to_string(count - 1)), std::string::npos) << updated;
  // The forced run also clears the schedule, so no second update for the same changes is left
  // waiting.
  EXPECT_NE(updated.find("\"updateDueAtMs\":null"), std::string::npos) << updated;
  const auto after = shard_folders(index);
  std::vector<std::string> added, removed;
  // The first call finds folders present only after the update, the second those present only
  // before it.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
  // Only the edited note gets a new revision folder. The sum is 30 + 1 - 2 = 29, so every
  // untouched note kept the folder it had.
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(removed.size(), 2u);  // the old revision of doc-0.md and doc-1.md

  // A cited note opens through the opener (a window op line here), only at its indexed revision.
  const std::string revision = json::parse(read_text(index / "manifest.json"))
                                   ->find("documents")->find("doc-2.md")->find("revision")->as_string();
  // Cleared so that the open_path line found below can only come from this call.
  avno_->other_lines.clear();
  const std::string open_call = R"("cmd":"notes_open_document","args":{"collectionId":")" + id +
                                R"(","documentId":"doc-2.md","indexedRevision":")";
  EXPECT_EQ(call(open_call + revision + R"("})"), "ok:null");
  const std::string opened = R"({"window":"main","op":"open_path","path":")" + (notes / "doc-2.md").string() + "\"}";
  EXPECT_NE(std::find(avno_->other_lines.begin(), avno_->other_lines.end(), opened), avno_->other_lines.end());
  // Any revision other than the indexed one is refused, so a citation cannot open text that
  // differs from what the answer was based on.
  EXPECT_EQ(call(open_call + std::string(64, '0') + R"("})"),
            R"(err:{"message":"Source note changed after this answer was generated","name":"source_changed"})");

  // A stale epoch is refused before anything starts.
  EXPECT_EQ(call(R"("cmd":"llm_cancel","args":{"jobId":0})"), "ok:null");
  // The cancel moved the epoch on, so index_call, which still carries epoch 0, is now stale.
  EXPECT_EQ(call(index_call), R"(err:{"message":"Notes indexing cancelled","name":"cancelled"})");
  EXPECT_TRUE(wait_for_log("index cancelled before start collection=" + id));
}

// A chat turn grounded on a note: the indexed note's excerpt is retrieved, prepared into the
// prompt's knowledge block and saved as the reply's source, and that citation opens the note.
TEST_F(NotesCommandsTest, APreparedTurnCitesANoteAndTheCitationOpensIt) {
  const fs::path notes = home_ / "Notes";
  fs::create_directories(notes);
  // Kept in a variable because the same sentence is looked for in the retrieval result and in both
  // prompts.
  const std::string fact = "The Silver River flows through the old harbour town.";
  std::ofstream(notes / "harbour.md") << "# Harbour town\n\n" << fact << "\n";
  // A second note on another subject, so that the search has more than one document to rank.
  std::ofstream(notes / "garden.md") << "# Garden\n\nTomatoes need sun and water every day.\n";
  install_embedding_model(data());
  const std::string id = id_of(add(notes));
  const std::string indexed = call(R"("cmd":"notes_index_collection","args":{"collectionId":")" + id +
                                   R"(","force":false,"retrievalEpoch":0})");
  ASSERT_NE(indexed.find("\"status\":\"ready\""), std::string::npos) << indexed;

  const std::string question = "Which river flows through the old harbour town?";
  // Only this collection is enabled and the list of stable ids is empty, so notes are the only
  // source the excerpt can come from.
  const std::string found = call(R"("cmd":"knowledge_retrieve","args":{"input":{"query":")" + question +
                                 R"(","enabledStableIds":[],"enabledNoteCollectionIds":[")" + id +
                                 R"("],"maxContextUtf8Bytes":6000,"retrievalEpoch":0}})");
  ASSERT_TRUE(found.starts_with("ok:{")) << found;
  EXPECT_NE(found.find(fact), std::string::npos) << found;
  auto retrieved = json::parse(found.substr(3));
  // The candidates are handed to conversation_prepare as they are, so a result without them would
  // make the rest pointless.
  ASSERT_TRUE(retrieved && retrieved->find("candidates")) << found;

  const std::string key = chat_db::chat_crypto_generate_key();
  // The chat database has to be open before a session or message can be stored; a fresh key suits
  // the empty home of this test.
  ASSERT_EQ(call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key + R"(","recoveryKeysB64":[]}})"), "ok:true");
  auto session = json::parse(call(R"("cmd":"chat_db_create_session","args":{"title":"Rivers"})").substr(3));
  const std::string session_id = session->find("sessionUuid")->as_string();
  // The question is stored before the turn is prepared: its id becomes the path, and its text is
  // sent again as the expected user text.
  auto asked = json::parse(call(R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session_id +
                                R"(","sender":"self","text":")" + question + R"(","parentMessageUuid":null}})")
                               .substr(3));
  const std::string message_id = asked->find("messageUuid")->as_string();
  const auto model = avno_->model_in_store(::avno::llm::testing::tiny_model_files().scripted_chat);
  // The model is loaded first and the context made after it. The context's answer repeats its
  // size, 3072 tokens.
  ASSERT_EQ(call(R"("cmd":"llm_load_model","args":{"params":{"model_path":")" + model + R"("}})"), "ok:null");
  ASSERT_EQ(call(R"("cmd":"llm_create_context","args":{"params":{"context_size":3072}})"), "ok:3072");

  // One token ties three calls together: the preparation, the generation and the saving of the
  // reply. The sources found in the first reach the saved message through it.
  const std::string token = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a31";
  const std::string prepared = avno_->call(
      R"("cmd":"conversation_prepare","args":{"input":{"sessionUuid":")" + session_id + R"(","path":[")" + message_id +
          R"("],"system":"Be brief.","current":")" + question + R"(","expectedUserText":")" + question +
          R"(","historyQuery":null,"groundingCandidates":)" + json::write(*retrieved->find("candidates")) +
          R"(,"maxTokens":64,"preparationToken":")" + token + R"(","cancellationEpoch":0,"resolutionToken":null}})",
      300);
  ASSERT_TRUE(prepared.starts_with("ok:{")) << prepared;
  auto turn = json::parse(prepared.substr(3));
  std::string prompt;
  // The messages are joined, so the check does not depend on which of them carries the knowledge
  // block.
  for (const auto& m : turn->find("messages")->as_array()) prompt += m.find("content")->as_string() + "\n";
  const std::size_t block = prompt.find("----- BEGIN KNOWLEDGE CONTEXT -----");
  ASSERT_NE(block, std::string::npos) << prompt;
  // The search starts at the opening marker, and the position must lie before the closing one, so
  // the sentence is proven to be inside the block and not merely somewhere in the prompt.
  const std::size_t excerpt = prompt.find(fact, block);
  EXPECT_NE(excerpt, std::string::npos) << prompt;
  EXPECT_LT(excerpt, prompt.find("----- END KNOWLEDGE CONTEXT -----", block)) << prompt;

  // The prepared messages go back unchanged, and temperature 0 makes the model take its most
  // likely token each time, which keeps the run repeatable.
  const std::string generated = avno_->call(R"("cmd":"llm_generate_chat_stream","args":{"request":{"messages":)" +
                                                json::write(*turn->find("messages")) +
                                                R"(,"temperature":0,"max_tokens":64},"preparationToken":")" + token + "\"}",
                                            120);
  ASSERT_TRUE(generated.starts_with("ok:{")) << generated;
  // The reply's text is given here and not taken from the model, so the citation cannot depend on
  // what the fixture generated.
  const std::string saved = call(R"("cmd":"chat_db_finish_reply","args":{"input":{"preparationToken":")" + token +
                                 R"(","text":"The Silver River."}})");
  ASSERT_TRUE(saved.starts_with("ok:{")) << saved;
  // The reply cites the note (the random fixture model may rank the other note too): its
  // collection, document and the revision that was indexed.
  const json::Value* cited = nullptr;
  auto reply = json::parse(saved.substr(3));
  for (const auto& source : reply->find("message")->find("sources")->as_array()) {
    const json::Value* reference = source.find("reference");
    // The type is tested first, so the reference is looked into only for notes; another kind of
    // source need not have a documentId.
    if (source.find("type")->as_string() == "localNote" && reference->find("documentId")->as_string() == "harbour.md") {
      // Points into the parsed reply, which therefore has to stay alive as long as cited is used.
      cited = reference;
    }
  }
  ASSERT_NE(cited, nullptr) << saved;
  EXPECT_EQ(cited->find("collectionId")->as_string(), id);

  // Opens the note with the revision stored in the citation. The file has not changed since it was
  // indexed, so the call succeeds.
  avno_->other_lines.clear();
  EXPECT_EQ(call(R"("cmd":"notes_open_document","args":{"collectionId":")" + id + R"(","documentId":"harbour.md",)" +
                 R"("indexedRevision":")" + cited->find("indexedRevision")->as_string() + R"("})"),
            "ok:null");
  const std::string opened = R"({"window":"main","op":"open_path","path":")" + (notes / "harbour.md").string() + "\"}";
  EXPECT_NE(std::find(avno_->other_lines.begin(), avno_->other_lines.end(), opened), avno_->other_lines.end());

  // A question that points back at the answer carries the cited note over, read again from its
  // collection: the next turn is grounded on it with no new search.
  const std::string reply_id = reply->find("message")->find("messageUuid")->as_string();
  // Names neither the river nor the town, so a search on these words alone would have little to
  // find the note by.
  const std::string followup_question = "and what about its population?";
  const std::string inserted = call(R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session_id +
                                    R"(","sender":"self","text":")" + followup_question +
                                    R"(","parentMessageUuid":")" + reply_id + R"("}})");
  // The new message has the reply as its parent, which makes a chain of three messages.
  auto followup = json::parse(inserted.substr(3));
  ASSERT_TRUE(followup && followup->find("messageUuid")) << inserted;
  // The path lists that chain from the oldest to the newest: question, reply, follow-up.
  const std::string path = R"([")" + message_id + R"(",")" + reply_id + R"(",")" +
                           followup->find("messageUuid")->as_string() + R"("])";
  // A token of its own for the resolution step. The command answers with the same token, and the
  // next preparation passes it as resolutionToken beside a new preparationToken.
  const std::string carried = "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a32";
  EXPECT_EQ(call(R"("cmd":"conversation_resolve_followup","args":{"input":{"token":")" + carried +
                 R"(","sessionUuid":")" + session_id + R"(","path":)" + path + R"(,"question":")" + followup_question +
                 R"(","enabledStableIds":[],"enabledNoteCollectionIds":[")" + id +
                 R"("],"cancellationEpoch":0,"candidates":null}})"),
            "ok:\"" + carried + "\"");
  // No candidates are passed this time, so the grounding has to come from the resolved follow-up.
  const std::string next = avno_->call(
      R"("cmd":"conversation_prepare","args":{"input":{"sessionUuid":")" + session_id + R"(","path":)" + path +
          R"(,"system":"Be brief.","current":")" + followup_question + R"(","expectedUserText":")" + followup_question +
          R"(","historyQuery":null,"groundingCandidates":null,"maxTokens":64,"preparationToken":")" +
          "6f1c2b9e-4a53-4c1e-9d7a-0b8e2f4c6a33" + R"(","cancellationEpoch":0,"resolutionToken":")" + carried + "\"}}",
      300);
  ASSERT_TRUE(next.starts_with("ok:{")) << next;
  auto next_turn = json::parse(next.substr(3));
  std::string next_prompt;
  for (const auto& m : next_turn->find("messages")->as_array()) next_prompt += m.find("content")->as_string() + "\n";
  const std::size_t carried_block = next_prompt.find("----- BEGIN KNOWLEDGE CONTEXT -----");
  ASSERT_NE(carried_block, std::string::npos) << next_prompt;
  // The history holds only the first question and the short reply "The Silver River.", so the full
  // sentence can only have come from the note itself.
  EXPECT_NE(next_prompt.find(fact, carried_block), std::string::npos) << next_prompt;
}

}  // namespace
}  // namespace avno::desktop
