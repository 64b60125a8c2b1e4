// The chat-database commands end to end through `avno --headless`, on a real database file in
// a temporary home folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/commands/chat_db/testing/secret_service.h"
#include "desktop/headless_driver.h"
#include "libs/json/reader.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home folder, named by process id and test name, so that tests running
// side by side do not share a database. The fixture starts no application: a test makes its own
// driver, which lets it lay out files before the start or start a second run on the same folder.
class ChatDbCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-chatdb-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left a folder of this name, and its database
    // would be written with another key.
    fs::remove_all(home_);
    fs::create_directories(home_);
    data_ = home_ / "d" / "io.orvi.avno";
    key_ = chat_db::chat_crypto_generate_key();
  }
  void TearDown() override { testing::remove_secret_home(home_); }

  // Gives the `cmd` and `args` members of an open call with the fixture's key. `recovery` is
  // pasted in as JSON text, so it must be a whole array such as `["k1","k2"]`. The closing braces
  // end `input` and `args` only.
  std::string open_call(const std::string& recovery = "[]") {
    return R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key_ + R"(","recoveryKeysB64":)" + recovery + "}}";
  }
  // The value of `member` in an "ok:{...}" answer.
  static std::string member(const std::string& answer, const char* member) {
    // Cutting three characters removes "ok:". From an "err:{...}" answer it leaves ":{...", which
    // is no JSON, so a failed call gives an empty string here.
    auto v = json::parse(answer.substr(3));
    if (!v || v->find(member) == nullptr) return "";
    return v->find(member)->as_string();
  }

  fs::path home_;
  fs::path data_;
  std::string key_;
};

TEST_F(ChatDbCommandsTest, NothingWorksOnTheDatabaseBeforeItIsOpened) {
  testing::HeadlessDriver avno(home_);
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_has_existing_store","args":{})"), "ok:false");
  // The driver is already running while the folders are made, so the next two answers show that
  // the command looks at the disk on each call.
  fs::create_directories(data_ / "avno_llmchat_attachments_v2");  // empty: no store yet
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_has_existing_store","args":{})"), "ok:false");
  fs::create_directories(data_ / "avno_llmchat_attachments");
  // A single file in the legacy attachments folder is enough to count as an existing store, even
  // with no database file.
  std::ofstream(data_ / "avno_llmchat_attachments" / "a1") << "x";
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_has_existing_store","args":{})"), "ok:true");
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_list_sessions","args":{})"),
            R"(err:{"message":"Chat DB not initialized","name":"db"})");
  // The identifier is checked before the database is looked for.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_get_session","args":{"sessionUuid":"abc"})"),
            R"(err:{"message":"UUID parsing failed: invalid length: found 3","name":null})");
  const std::string bad_key = avno.call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":"!!","recoveryKeysB64":[]}})");
  EXPECT_NE(bad_key.find(R"(,"name":"base64_decode"})"), std::string::npos) << bad_key;
  // Four base64 characters carry three bytes, so "AAAA" passes the decoding that "!!" failed and
  // is stopped by the length check.
  const std::string short_key = avno.call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":"AAAA","recoveryKeysB64":[]}})");
  EXPECT_EQ(short_key, R"(err:{"message":"invalid encryption key length: expected 32, got 3","name":null})");
  EXPECT_EQ(avno.call(open_call()), "ok:true");
  EXPECT_FALSE(fs::exists(data_ / "avno_llmchat_attachments"));  // a stray legacy folder goes
  // The legacy folder that gave true earlier is gone, so this answer rests on what the open itself
  // left on disk.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_has_existing_store","args":{})"), "ok:true");
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_list_sessions","args":{})"), "ok:[]");
  EXPECT_EQ(avno.exit_code(), 0);
}

// Another local user must not list or read anything in the data folder: every folder 0700 and
// every file 0600, the chat database and its journal included, also where an older run left
// the default modes behind.
TEST_F(ChatDbCommandsTest, EverythingOnDiskIsTheUsersAlone) {
  fs::create_directories(data_ / "avno_llmchat_attachments_v2");
  std::ofstream(data_ / "avno_llmchat_attachments_v2" / "old") << "left by an older run";
  // The modes are set outright because those of new files depend on the umask of whoever runs the
  // test. Under a strict umask the files would start out private and the test would prove nothing.
  for (const auto& p : {data_, data_ / "avno_llmchat_attachments_v2"}) fs::permissions(p, fs::perms(0755));
  fs::permissions(data_ / "avno_llmchat_attachments_v2" / "old", fs::perms(0644));
  {
    // The driver lives in its own block, so it is gone before the folder is walked.
    testing::HeadlessDriver avno(home_);
    ASSERT_EQ(avno.call(open_call()), "ok:true");
    const std::string session = member(avno.call(R"("cmd":"chat_db_create_session","args":{"title":"T"})"), "sessionUuid");
    ASSERT_FALSE(session.empty());
    // This folder is made through the general file-system command, which must give private modes
    // just as the chat store does. The path is pasted into the JSON unescaped, so it must hold no
    // quote or backslash.
    ASSERT_EQ(avno.call(R"("cmd":"plugin:fs|mkdir","args":{"path":)" + std::string("\"") +
                        (data_ / "avno_llmchat_attachments_v2" / "more").string() + R"(","options":{"recursive":true}})"),
              "ok:null");
    ASSERT_EQ(avno.exit_code(), 0);
  }
  size_t files = 0, folders = 0;
  for (const auto& e : fs::recursive_directory_iterator(home_ / "d")) {
    // `symlink_status` judges a link by itself and not by its target. The mask keeps the set-id
    // and sticky bits too, so the comparisons below demand exactly 0700 or 0600.
    const auto mode = static_cast<unsigned>(fs::symlink_status(e.path()).permissions() & fs::perms::all);
    if (e.is_directory()) {
      ++folders;
      EXPECT_EQ(mode, 0700u) << e.path();
    } else {
      ++files;
      EXPECT_EQ(mode, 0600u) << e.path();
    }
  }
  EXPECT_EQ(static_cast<unsigned>(fs::status(data_).permissions() & fs::perms::all), 0700u);
  // The counts keep the walk from passing on an empty tree. The three folders are the data folder,
  // the attachments folder and the "more" folder made through the command.
  EXPECT_GE(folders, 3u);
  EXPECT_GE(files, 3u);  // the log, the chat database and the older run's file at least
}

TEST_F(ChatDbCommandsTest, SessionsAndMessagesRoundTrip) {
  testing::HeadlessDriver avno(home_);
  ASSERT_EQ(avno.call(open_call()), "ok:true");
  const std::string created = avno.call(R"("cmd":"chat_db_create_session","args":{"title":"Trip"})");
  const std::string session = member(created, "sessionUuid");
  // A hyphenated UUID has 32 hexadecimal digits and 4 hyphens.
  ASSERT_EQ(session.size(), 36u) << created;
  // Identifiers are compared as UUIDs, not as text: the upper-case form finds the same session,
  // and the answer still carries the stored spelling.
  std::string upper = session;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_get_session","args":{"sessionUuid":")" + upper + R"("})"), created);
  // The form without hyphens is accepted as well, and a well-formed identifier of no session
  // answers null instead of an error.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_get_session","args":{"sessionUuid":"00000000000040008000000000000001"})"), "ok:null");
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_update_session_title","args":{"sessionUuid":")" + session + R"(","title":"Trip 2"})"),
            "ok:null");

  // A message from "self" is sent with a source, yet its answer must show an empty `sources` list
  // and the text unchanged.
  const std::string asked = avno.call(
      R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session +
      R"(","sender":"self","text":"Where?","parentMessageUuid":null,)"
      R"("attachments":[{"id":"att-1","kind":"image","size":12,"name":"map.png"}],"sources":[["avnoPack",["d","D","c","T","u","l","lu"]]]}})");
  // The driver prints answers with their keys in byte order.
  for (const char* part : {R"("attachments":[{"id":"att-1","kind":"image","name":"map.png","size":12}])",
                           R"("parentMessageUuid":null,"sender":"self","sessionUuid")", R"("sources":[],"text":"Where?"})"})
    EXPECT_NE(asked.find(part), std::string::npos) << part << " in " << asked;
  const std::string question = member(asked, "messageUuid");

  // The reply names the question as its parent. Its text is sent with a space at each end and
  // comes back trimmed, and the third string of the source entry, "c", comes back as the
  // citation's `credit`.
  const std::string answered = avno.call(
      R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session + R"(","sender":"assistant","text":" There. ","parentMessageUuid":")" +
      question + R"(","sources":[["avnoPack",["d","D","c","T","https://example.org/wiki/T","CC BY-SA 4.0",)"
      R"("https://creativecommons.org/licenses/by-sa/4.0/"]]]}})");
  // The answer is stored with its sources block (checked citations only) and shown without it.
  EXPECT_NE(answered.find(R"("sources":[{"citation":{"credit":"c",)"), std::string::npos) << answered;
  EXPECT_NE(answered.find(R"("sender":"assistant")"), std::string::npos) << answered;
  EXPECT_EQ(member(answered, "text"), "There.");
  EXPECT_EQ(member(answered, "parentMessageUuid"), question);

  const std::string messages = avno.call(R"("cmd":"chat_db_get_messages","args":{"sessionUuid":")" + session + R"("})");
  // Without its "ok:" the insert answer is the bare message object, which must appear letter for
  // letter in the list. Both commands therefore have to write a message the same way.
  EXPECT_NE(messages.find(asked.substr(3)), std::string::npos) << messages;
  EXPECT_NE(messages.find(answered.substr(3)), std::string::npos) << messages;
  const std::string previews = avno.call(R"("cmd":"chat_db_list_sessions_with_preview","args":{})");
  EXPECT_NE(previews.find(R"("title":"Trip 2")"), std::string::npos) << previews;
  // The preview is taken from the reply, the later of the two messages, and shows no trace of the
  // sources block.
  EXPECT_NE(previews.find(R"("lastMessagePreview":"There.",)"), std::string::npos) << previews;

  // Inserting under a given identifier can be repeated: the second call answers exactly as the
  // first. The upper-case identifier is stored in lower case.
  const std::string given = R"("cmd":"chat_db_insert_message_with_uuid","args":{"input":{"messageUuid":"ABCDEF00-0000-4000-8000-000000000001","sessionUuid":")" +
                            session + R"(","sender":"other","text":"kept","createdAt":7}})";
  const std::string first = avno.call(given);
  EXPECT_NE(first.find(R"("messageUuid":"abcdef00-0000-4000-8000-000000000001")"), std::string::npos) << first;
  EXPECT_EQ(avno.call(given), first);

  // Deleting a session answers the ids of the attachments its messages held, here the one sent
  // with the question.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_delete_session","args":{"sessionUuid":")" + session + R"("})"), R"(ok:["att-1"])");
  // Changing the title of a session that is gone is an error, whereas reading an unknown session
  // answers null.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_update_session_title","args":{"sessionUuid":")" + session + R"(","title":"x"})"),
            R"(err:{"message":"Session not found: )" + session + R"(","name":null})");
  EXPECT_EQ(avno.exit_code(), 0);

  // The session and message commands write no log lines of their own: the store's opening is all
  // that the log holds of the chat store.
  std::ifstream log(data_ / "backend.log");
  std::vector<std::string> chat_db_lines;
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find("][ChatDb] ");
    // The marker "][ChatDb] " is ten characters long, so the kept text starts right at the
    // message.
    if (at != std::string::npos) chat_db_lines.push_back(line.substr(at + 10));
  }
  // This must stop the test on failure, since the next lines index both entries.
  ASSERT_EQ(chat_db_lines.size(), 2u) << ::testing::PrintToString(chat_db_lines);
  EXPECT_EQ(chat_db_lines[0].rfind("opening chat DB db=", 0), 0u) << chat_db_lines[0];
  EXPECT_EQ(chat_db_lines[1], "chat DB opened");
}

TEST_F(ChatDbCommandsTest, MessageInputsAreCheckedBeforeAnythingIsStored) {
  testing::HeadlessDriver avno(home_);
  ASSERT_EQ(avno.call(open_call()), "ok:true");
  const std::string session = member(avno.call(R"("cmd":"chat_db_create_session","args":{"title":""})"), "sessionUuid");
  // The text ends after a comma inside `input`. Each case adds its remaining fields, and the loop
  // closes `input` and `args` with two braces.
  const std::string head = R"("cmd":"chat_db_insert_message","args":{"input":{"sessionUuid":")" + session + R"(",)";
  struct Case {
    std::string fields;
    std::string answer;
  };
  // Sender names are case-sensitive, and an empty parent identifier is not taken as an absent one.
  // In the last case the first attachment is valid and the second is not, which must refuse the
  // whole message.
  const Case cases[] = {
      {R"("sender":"Assistant","text":"x")", R"(err:{"message":"Unsupported sender: Assistant","name":"db_invalid_sender"})"},
      {R"("sender":"self","text":"x","parentMessageUuid":"")",
       R"(err:{"message":"UUID parsing failed: invalid length: found 0","name":null})"},
      {R"("sender":"self","text":"x","attachments":[{"id":"a","kind":"image","size":1,"name":"n"},{"id":"b","kind":"photo","size":1,"name":"n"}])",
       R"(err:{"message":"Unsupported attachment kind: photo","name":"db_invalid_attachment_kind"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(avno.call(head + c.fields + "}}"), c.answer) << c.fields;
  // An empty list shows that none of the refused messages left a row behind, not even the one with
  // a valid first attachment.
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_get_messages","args":{"sessionUuid":")" + session + R"("})"), "ok:[]");
  // An older update keeps the stored title and takes the earlier creation time.
  const std::string merged = avno.call(R"("cmd":"chat_db_upsert_session","args":{"input":{"sessionUuid":")" + session +
                                       R"(","title":"older","createdAt":1,"updatedAt":2}})");
  EXPECT_NE(merged.find(R"({"createdAt":1,)"), std::string::npos) << merged;
  EXPECT_EQ(member(merged, "title"), "");
  EXPECT_EQ(avno.exit_code(), 0);
}

TEST_F(ChatDbCommandsTest, AWrongKeyKeepsTheOpenStoreAndALegacyStoreWithoutItsKeyAnswersFalse) {
  {
    testing::HeadlessDriver avno(home_);
    ASSERT_EQ(avno.call(open_call()), "ok:true");
    ASSERT_EQ(avno.call(R"("cmd":"chat_db_create_session","args":{"title":"kept"})").rfind("ok:", 0), 0u);
    const std::string other = chat_db::chat_crypto_generate_key();
    const std::string wrong =
        avno.call(R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + other + R"(","recoveryKeysB64":[]}})");
    // The raw string needs the delimiter x because the message itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(wrong, R"x(err:{"message":"this key does not open the chat history (it was written with another key, or it is damaged)","name":null})x");
    // The session is still listed after the refused open, so a failed key does not replace or
    // close the store already in use.
    EXPECT_NE(avno.call(R"("cmd":"chat_db_list_sessions","args":{})").find(R"("title":"kept")"), std::string::npos);
    EXPECT_EQ(avno.exit_code(), 0);
  }
  // The current store becomes the legacy one: without a recovery key it stays, and the answer
  // is false; with its key it is migrated and removed.
  fs::rename(data_ / "avno_llmchat_v2.db", data_ / "avno_llmchat.db");
  testing::HeadlessDriver avno(home_);
  // The key passed here is the one that wrote the legacy file, but it is not listed as a recovery
  // key, so nothing is migrated. A new, empty current store is opened all the same, as the empty
  // session list shows.
  EXPECT_EQ(avno.call(open_call()), "ok:false");
  EXPECT_TRUE(fs::exists(data_ / "avno_llmchat.db"));
  EXPECT_EQ(avno.call(R"("cmd":"chat_db_list_sessions","args":{})"), "ok:[]");
  // An entry that is not base64 is passed over without failing the call, and the next one opens
  // the legacy store. This second open also works on a store that is already open.
  EXPECT_EQ(avno.call(open_call(R"(["not base64!",")" + key_ + R"("])")), "ok:true");
  EXPECT_FALSE(fs::exists(data_ / "avno_llmchat.db"));
  EXPECT_NE(avno.call(R"("cmd":"chat_db_list_sessions","args":{})").find(R"("title":"kept")"), std::string::npos);
  EXPECT_EQ(avno.exit_code(), 0);

  // Four opens were attempted, three succeeded; the wrong key failed at the read test, unlogged.
  std::ifstream log(data_ / "backend.log");
  int opening = 0, opened = 0;
  for (std::string line; std::getline(log, line);) {
    // Both runs write to the same log, so the counts cover the two drivers together. Each
    // comparison adds 1 for a matching line and 0 otherwise.
    opening += line.find("][ChatDb] opening chat DB db=") != std::string::npos;
    opened += line.find("][ChatDb] chat DB opened") != std::string::npos;
  }
  EXPECT_EQ(opening, 4);
  EXPECT_EQ(opened, 3);
}

TEST_F(ChatDbCommandsTest, SecureStorageCommandsAnswerNullForMissingEntries) {
  // The service is declared before the driver, so it is up when the application starts and is
  // destroyed after it.
  testing::SecretService service(home_);
  ASSERT_TRUE(service.running());
  testing::HeadlessDriver avno(home_);
  EXPECT_EQ(avno.call(R"("cmd":"secure_storage_get","args":{"key":"api"})"), "ok:null");
  EXPECT_EQ(avno.call(R"("cmd":"secure_storage_set","args":{"key":"api","value":"v1"})"), "ok:null");
  EXPECT_EQ(avno.call(R"("cmd":"secure_storage_get","args":{"key":"api"})"), R"(ok:"v1")");
  EXPECT_EQ(avno.call(R"("cmd":"secure_storage_delete","args":{"key":"api"})"), "ok:null");
  // Deleting an entry that is already gone answers null like the first delete, so a caller need
  // not check for it beforehand.
  EXPECT_EQ(avno.call(R"("cmd":"secure_storage_delete","args":{"key":"api"})"), "ok:null");
  EXPECT_EQ(avno.call(R"("cmd":"secure_storage_get","args":{"key":"api"})"), "ok:null");
  EXPECT_EQ(avno.exit_code(), 0);
}

}  // namespace
}  // namespace avno::desktop
