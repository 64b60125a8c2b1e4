// Sessions and messages on a real database file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "assistant/db/chat/answer_sources.h"
#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"
#include "assistant/db/chat/chat_views.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;
using records::AttachmentKind;

// The fill byte alone decides the key, so opening again with key_of(7) uses the same key. 32 bytes
// is the length the store accepts; the opening test below shows 16 being refused.
core::SecretBytes key_of(std::uint8_t fill) { return core::SecretBytes(std::vector<std::uint8_t>(32, fill)); }

// The parse result is dereferenced unchecked, so the text must be a well-formed identifier.
json::Uuid uuid(const char* text) { return *json::Uuid::parse(text); }

// Gives each test its own directory, an open store and a clock that the test moves by assigning
// now_. The helpers go through the public store functions, except raw_attachments, which reads the
// column as it is stored.
class ChatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's files.
    // A directory left by an earlier run under the same name is removed first, so the store starts
    // empty.
    dir_ = fs::temp_directory_path() / ("avno-chatstore-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto opened = open_chat_db(dir_ / kChatDbFile, key_of(7));
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = *opened;
    // The clock reads now_ at each call and not once here, so an assignment in a test takes effect
    // from the next operation on.
    db_->set_clock([this] { return now_; });
  }
  void TearDown() override {
    // The fixture's handle goes first, so that the database is closed before its directory is
    // deleted.
    db_.reset();
    fs::remove_all(dir_);
  }

  StoredSession session(const std::string& title = "t") { return create_session(*db_, title).value(); }
  // A failed insert is reported with its error text through EXPECT, because the ASSERT macros
  // return without a value and so do not compile in a function that returns a message.
  StoredMessage message(const StoredSession& s, const char* sender, std::string text,
                        std::optional<json::Uuid> parent = std::nullopt, std::vector<MessageAttachment> a = {}) {
    auto m = insert_message(*db_, s.session_uuid, sender, std::move(text), parent, std::move(a));
    EXPECT_TRUE(m) << m.error().text();
    return *m;
  }
  // Bypasses decryption and parsing, so a test can tell NULL from text and look for plain names.
  // The outer dereference opens the result, the inner one the optional row.
  SqlValue raw_attachments(const StoredMessage& m) {
    auto row = backend_query_row(db_->backend(), "SELECT attachments FROM messages WHERE message_uuid = ?",
                                 {m.message_uuid.to_string()});
    return (**row)[0];
  }

  fs::path dir_;
  std::shared_ptr<ChatDb> db_;
  std::int64_t now_ = 1000;
};

records::GroundedSource pack_source() {
  records::GroundedSource source;
  source.source = records::GroundedSource::AvnoPack{{"d", "D", "c", "T", "https://example.org/wiki/T", "CC BY-SA 4.0",
                                                      "https://creativecommons.org/licenses/by-sa/4.0/"}};
  return source;
}

TEST_F(ChatStoreTest, OpeningChecksTheKeyAndRemovesSyncLeftovers) {
  // One leftover is a plain file and the other a directory with a directory inside, so the cleanup
  // has to remove recursively. The reopening happens while the fixture's own handle is still open.
  std::ofstream(dir_ / "llmchat_sync.db-wal") << "x";
  fs::create_directories(dir_ / "sync_meta" / "inner");
  auto reopened = open_chat_db(dir_ / kChatDbFile, key_of(7));
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(fs::exists(dir_ / "llmchat_sync.db-wal"));
  EXPECT_FALSE(fs::exists(dir_ / "sync_meta"));
  auto short_key = open_chat_db(dir_ / kChatDbFile, core::SecretBytes(std::vector<std::uint8_t>(16, 1)));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error(), ChatDbError::invalid_key_length(32, 16));
}

TEST_F(ChatStoreTest, SessionsAreCreatedReadRenamedAndListedNewestFirst) {
  const StoredSession empty = session("");
  EXPECT_EQ(empty.title, "");
  EXPECT_EQ(empty.created_at, empty.updated_at);
  // The second session gets updated_at 2000 against 1000 for the first, which puts it at the head
  // of the list.
  now_ = 2000;
  const StoredSession later = session("later");
  EXPECT_EQ(get_session(*db_, empty.session_uuid).value(), empty);
  EXPECT_EQ(get_session(*db_, uuid("00000000-0000-4000-8000-000000000001")).value(), std::nullopt);

  ASSERT_TRUE(update_session_title(*db_, empty.session_uuid, "renamed"));
  auto listed = list_sessions(*db_).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], later);  // a rename does not move the session
  EXPECT_EQ(listed[1].title, "renamed");

  const auto unknown = uuid("00000000-0000-4000-8000-000000000002");
  auto missing = update_session_title(*db_, unknown, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Session not found: 00000000-0000-4000-8000-000000000002");
}

TEST_F(ChatStoreTest, UpsertMergesByUpdateTime) {
  const auto id = uuid("11111111-1111-4111-8111-111111111111");
  struct Case {
    const char* title;
    std::int64_t created, updated;
    StoredSession expected;
  };
  const Case cases[] = {
      {"first", 50, 100, {id, "first", 50, 100}},     // new: exactly as passed
      {"same", 40, 100, {id, "first", 40, 100}},      // equal time keeps the title, created_at moves earlier
      {"older", 60, 90, {id, "first", 40, 100}},      // older keeps title and updated_at
      {"newer", 70, 200, {id, "newer", 40, 200}},     // newer wins the title
  };
  // Each case merges into the row the previous one left, so the order of the table matters.
  // "newer" meets created_at 40 and updated_at 100: the smaller of 70 and 40 keeps 40, the larger
  // of 200 and 100 gives 200, and 200 being strictly newer brings its title in.
  for (const Case& c : cases) {
    auto merged = upsert_session(*db_, id, c.title, c.created, c.updated);
    ASSERT_TRUE(merged) << merged.error().text();
    EXPECT_EQ(*merged, c.expected) << c.title;
  }
}

TEST_F(ChatStoreTest, DeleteAnswersDistinctAttachmentIdsAndCascades) {
  const StoredSession s = session();
  // "b-id" comes before "a-id" and appears again in the next message, so the expected answer of
  // "a-id", "b-id" proves both the sorting and the removal of duplicates.
  message(s, "self", "a", std::nullopt, {{"b-id", AttachmentKind::Image, 1, "n1"}, {"a-id", AttachmentKind::Document, 2, "n2"}});
  message(s, "self", "b", std::nullopt, {{"b-id", AttachmentKind::Image, 1, "n1"}});
  const StoredSession plain = session();
  EXPECT_EQ(delete_session(*db_, s.session_uuid).value(), (std::vector<std::string>{"a-id", "b-id"}));
  // Listing the messages of a deleted session gives an empty list and not an error, whereas
  // deleting the same session twice does give NotFound.
  EXPECT_TRUE(list_messages(*db_, s.session_uuid).value().empty());
  EXPECT_TRUE(delete_session(*db_, plain.session_uuid).value().empty());
  auto again = delete_session(*db_, plain.session_uuid);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ChatDbError::Code::NotFound);
}

TEST_F(ChatStoreTest, BadAttachmentsColumnRollsTheDeleteBack) {
  const StoredSession s = session();
  const StoredMessage m = message(s, "self", "a");
  // Written with raw SQL to get a value that is not JSON into the column. Deleting has to parse
  // the column to collect attachment ids, so it fails with SerdeJson, and the session must still
  // be there afterwards.
  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE messages SET attachments = 'not json' WHERE message_uuid = ?",
                              {m.message_uuid.to_string()}));
  auto deleted = delete_session(*db_, s.session_uuid);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, ChatDbError::Code::SerdeJson);
  EXPECT_TRUE(get_session(*db_, s.session_uuid).value().has_value());
}

TEST_F(ChatStoreTest, AttachmentsAreStoredWithEncryptedNames) {
  const StoredSession s = session();
  const StoredMessage none = message(s, "self", "plain");
  // A message without attachments stores NULL, not an empty JSON array.
  EXPECT_TRUE(std::holds_alternative<SqlNull>(raw_attachments(none)));
  now_ += 1;  // listed after the first
  const StoredMessage with = message(s, "other", "answer", none.message_uuid, {{"x", AttachmentKind::Image, 9, "photo.jpg"}});
  const std::string column = std::get<std::string>(raw_attachments(with));
  // The sealed name is recognised by its prefix, and the plain name must not occur anywhere in the
  // column.
  EXPECT_NE(column.find(R"("encrypted_name":"enc:v1:)"), std::string::npos) << column;
  EXPECT_EQ(column.find("photo.jpg"), std::string::npos);

  // Empty or whitespace-only text in the column reads as no attachments, unlike other text that is
  // not JSON, which is an error.
  for (const char* blank : {"", "  \n\t"}) {
    ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE messages SET attachments = ? WHERE message_uuid = ?",
                                {std::string(blank), none.message_uuid.to_string()}));
    EXPECT_TRUE(list_messages(*db_, s.session_uuid).value()[0].attachments.empty());
  }
  // Comparing the whole message shows that the name comes back decrypted as "photo.jpg" and that
  // the parent and the size survive the round trip.
  EXPECT_EQ(list_messages(*db_, s.session_uuid).value()[1], with);
}

TEST_F(ChatStoreTest, MessagesMoveTheSessionTimeAndListInOrder) {
  now_ = 5000;
  const StoredSession s = session();
  now_ = 3000;  // a clock behind the session's time still sets it
  const StoredMessage first = message(s, "self", "hi");
  EXPECT_EQ(get_session(*db_, s.session_uuid).value()->updated_at, 3000);

  // Same time: ordered by identifier text. An earlier given time leaves updated_at alone.
  const StoredMessage high{uuid("ffffffff-0000-4000-8000-000000000000"), s.session_uuid, first.message_uuid,
                           MessageSender::Other, "b", {}, 2000};
  const StoredMessage low{uuid("00000000-0000-4000-8000-00000000000a"), s.session_uuid, first.message_uuid,
                          MessageSender::Self, "a", {}, 2000};
  // The two inserts differ in how they treat the session time: insert_message sets it, even back
  // from 5000 to 3000, while an insert with a given identifier can only raise it, so 2000 leaves
  // 3000 in place. The higher identifier goes in first, so that insertion order cannot produce the
  // expected listing.
  EXPECT_EQ(insert_message_with_uuid(*db_, high).value(), high);
  EXPECT_EQ(insert_message_with_uuid(*db_, low).value(), low);
  EXPECT_EQ(get_session(*db_, s.session_uuid).value()->updated_at, 3000);

  // The same identifier with other content is answered with the stored message. A time of 9000
  // would have raised the session's updated_at, so the unchanged 3000 shows that the repeat had no
  // side effect either.
  StoredMessage changed = high;
  changed.text = "changed";
  changed.created_at = 9000;
  EXPECT_EQ(insert_message_with_uuid(*db_, changed).value(), high);  // the first one stays
  EXPECT_EQ(get_session(*db_, s.session_uuid).value()->updated_at, 3000);

  const auto listed = list_messages(*db_, s.session_uuid).value();
  ASSERT_EQ(listed.size(), 3u);
  // Time decides before parentage: both replies carry 2000 and so come before the message they
  // answer, which carries 3000.
  EXPECT_EQ(listed[0], low);
  EXPECT_EQ(listed[1], high);
  EXPECT_EQ(listed[2], first);
}

TEST_F(ChatStoreTest, MessageOfUnknownSessionStoresNothing) {
  const auto unknown = uuid("22222222-2222-4222-8222-222222222222");
  EXPECT_FALSE(insert_message(*db_, unknown, "self", "x", std::nullopt, {}));
  // Counts the whole table, because a stray row would belong to a session that does not exist.
  auto count = backend_query_row(db_->backend(), "SELECT COUNT(*) FROM messages");
  EXPECT_EQ(std::get<std::int64_t>((**count)[0]), 0);
  // Sender names are matched with their case, so "Self" is refused although "self" is valid.
  EXPECT_EQ(insert_message(*db_, session().session_uuid, "Self", "x", std::nullopt, {}).error().code,
            ChatDbError::Code::InvalidSender);
}

// A new message continues a message of its own chat or starts one; a parent in another chat, or
// one that names no message, is refused and nothing is stored. A message copied from an old store
// with its own identifier is refused a parent in another chat too, but may name one that is not
// stored: the old store kept no deleted messages, and the copy goes by time.
TEST_F(ChatStoreTest, AParentMustBeAMessageOfTheSameChat) {
  now_ = 1000;
  const StoredSession chat = session("chat");
  const StoredSession other = session("other");
  const StoredMessage question = message(chat, "self", "question");
  const StoredMessage elsewhere = message(other, "self", "elsewhere");
  const json::Uuid unknown = uuid("44444444-4444-4444-8444-444444444444");
  struct Case {
    const char* name;
    std::optional<json::Uuid> parent;
    bool stored;         // by insert_message
    bool stored_copied;  // by insert_message_with_uuid
  };
  const Case cases[] = {
      {"no parent", std::nullopt, true, true},
      {"parent in the same chat", question.message_uuid, true, true},
      {"parent in another chat", elsewhere.message_uuid, false, false},
      {"unknown parent", unknown, false, true},
  };
  // Holds the updated_at the chat should have: the time of the last case that stored something.
  // The third case runs at 1030 and stores nothing, so 1020 stays; the fourth runs at 1040 and its
  // copy is stored, so 1040 is expected.
  std::int64_t stored_at = now_;
  int copies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = list_messages(*db_, chat.session_uuid).value().size();
    now_ += 10;
    if (c.stored || c.stored_copied) stored_at = now_;
    // Checks the error itself and the text the front end receives for it. A failing ASSERT in here
    // leaves just the lambda, and the case goes on.
    auto expect_refused = [&](const DbResult<StoredMessage>& inserted) {
      ASSERT_FALSE(inserted);
      EXPECT_EQ(inserted.error(), ChatDbError::parent_not_in_chat(c.parent->to_string()));
      EXPECT_EQ(chat_db_error_to_command_error(inserted.error()),
                (CommandFailure{"parent message is not in this chat: " + c.parent->to_string(), std::nullopt}));
    };
    // The parent rule is the same for a question and for an answer.
    for (const char* sender : {"self", "other"}) {
      auto inserted = insert_message(*db_, chat.session_uuid, sender, "answer", c.parent, {});
      if (c.stored) {
        ASSERT_TRUE(inserted) << inserted.error().text();
        EXPECT_EQ(inserted->parent_message_uuid, c.parent);
        continue;
      }
      expect_refused(inserted);
    }
    // The counter gives each copy its own last digit. A repeated identifier would be answered with
    // the copy already stored and would add no row. One digit is enough for nine cases, after
    // which the text would be too long for an identifier.
    const StoredMessage copy{uuid(("55555555-5555-4555-8555-00000000000" + std::to_string(++copies)).c_str()), chat.session_uuid,
                             c.parent, MessageSender::Other, "copied answer", {}, now_};
    auto copied = insert_message_with_uuid(*db_, copy);
    if (c.stored_copied) {
      ASSERT_TRUE(copied) << copied.error().text();
      EXPECT_EQ(*copied, copy);
    } else {
      expect_refused(copied);
    }
    // insert_message ran once per sender and adds two rows or none, the copy adds one or none. For
    // the unknown parent that makes 0 + 1.
    EXPECT_EQ(list_messages(*db_, chat.session_uuid).value().size(),
              before + (c.stored ? 2 : 0) + (c.stored_copied ? 1 : 0));
    EXPECT_EQ(get_session(*db_, chat.session_uuid).value()->updated_at, stored_at);
  }
  EXPECT_EQ(list_messages(*db_, other.session_uuid).value().size(), 1u);
}

// The message row and its session's updated_at are one write: when the second part fails (a
// trigger refuses the session update), neither is left behind and the session keeps its time.
TEST_F(ChatStoreTest, MessageAndSessionTimeAreWrittenTogetherOrNotAtAll) {
  now_ = 1000;
  const StoredSession s = session();
  // A temporary trigger belongs to the connection that created it, so this works because the
  // inserts below run on the same backend.
  ASSERT_TRUE(backend_execute_batch(db_->backend(),
                                    "CREATE TEMP TRIGGER refuse_session_time BEFORE UPDATE OF updated_at ON sessions "
                                    "BEGIN SELECT RAISE(ABORT, 'session time refused'); END;"));
  now_ = 2000;
  // Its time of 2000 lies above the session's 1000, so this insert too has to move updated_at and
  // runs into the trigger.
  const StoredMessage given{uuid("33333333-3333-4333-8333-333333333333"), s.session_uuid, std::nullopt,
                            MessageSender::Self, "given", {}, 2000};
  struct Case {
    const char* name;
    std::function<DbResult<StoredMessage>()> insert;
  };
  // Stored as callables, so that the same inserts can run once with the trigger in place and once
  // without it.
  const Case cases[] = {
      {"insert_message", [&] { return insert_message(*db_, s.session_uuid, "self", "new", std::nullopt, {}); }},
      {"insert_message_with_uuid", [&] { return insert_message_with_uuid(*db_, given); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inserted = c.insert();
    ASSERT_FALSE(inserted);
    EXPECT_NE(inserted.error().text().find("session time refused"), std::string::npos) << inserted.error().text();
    auto count = backend_query_row(db_->backend(), "SELECT COUNT(*) FROM messages");
    EXPECT_EQ(std::get<std::int64_t>((**count)[0]), 0);
    EXPECT_EQ(get_session(*db_, s.session_uuid).value()->updated_at, 1000);
  }

  // Once the session can be updated again, the same inserts store both parts.
  ASSERT_TRUE(backend_execute_batch(db_->backend(), "DROP TRIGGER refuse_session_time;"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The given identifier is free again, because the refused attempt left no row; otherwise the
    // final count would not show two messages.
    ASSERT_TRUE(c.insert());
    EXPECT_EQ(get_session(*db_, s.session_uuid).value()->updated_at, 2000);
  }
  EXPECT_EQ(list_messages(*db_, s.session_uuid).value().size(), 2u);
}

TEST_F(ChatStoreTest, PreviewsShowTheLastMessageWithoutSourcesBlock) {
  // Cutting off the one-character answer leaves exactly what is appended after an answer, which
  // the test can then put behind other texts.
  const std::string block = append_grounded_sources_block("x", {pack_source()}).value().substr(1);
  const StoredSession empty = session("empty");
  now_ = 2000;
  const StoredSession answered = session("answered");
  message(answered, "other", "The answer." + block);
  now_ = 3000;
  const StoredSession asked = session("asked");
  // The same block in a user's message is ordinary quoted text, so both the preview and the view
  // must keep it and report no sources.
  message(asked, "self", "Quote" + block);

  auto items = list_sessions_with_preview(*db_).value();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].last_message_preview, "Quote" + block);
  EXPECT_EQ(items[1].last_message_preview, "The answer.");
  EXPECT_EQ(items[2].last_message_preview, std::nullopt);

  const auto view = stored_message_to_view(list_messages(*db_, answered.session_uuid).value()[0]);
  EXPECT_EQ(view.sender, "assistant");
  EXPECT_EQ(view.text, "The answer.");
  ASSERT_EQ(view.sources.size(), 1u);
  EXPECT_EQ(stored_message_to_view(list_messages(*db_, asked.session_uuid).value()[0]).sources.size(), 0u);

  // One message that no longer decrypts fails the preview listing, not the plain one.
  ASSERT_TRUE(backend_execute(db_->backend(), "UPDATE messages SET text = X'00' WHERE session_uuid = ?",
                              {asked.session_uuid.to_string()}));
  EXPECT_FALSE(list_sessions_with_preview(*db_));
  EXPECT_TRUE(list_sessions(*db_));
}

// Covers writing and reading of the sources block together: what is appended must split off again,
// and text that merely resembles a block must stay text.
TEST(AnswerSources, OnlyAValidTrailingBlockIsSplitOff) {
  const records::GroundedSource source = pack_source();
  // The answer is trimmed before the block is appended, so "  Answer \n" comes back as "Answer".
  const std::string stored = append_grounded_sources_block("  Answer \n", {source}).value();
  EXPECT_EQ(split_answer_sources(stored).text, "Answer");
  EXPECT_EQ(split_answer_sources(stored + "\n").sources.size(), 1u);
  // One newline after the block is tolerated, as shown above, but two are not. The other shapes
  // are a block with nothing before it, a block after an empty answer, and a block followed by
  // more text. Each must come back unchanged and without sources.
  for (const std::string& whole : {stored + "\n\n", stored.substr(stored.find("\n\n") + 2), "\n\n" + stored.substr(stored.find("\n\n") + 2),
                                   stored + "x"}) {
    const auto split = split_answer_sources(whole);
    EXPECT_EQ(split.text, whole);
    EXPECT_TRUE(split.sources.empty());
  }
  EXPECT_EQ(append_grounded_sources_block(" only text ", {}).value(), "only text");
  // Answer text that imitates a block cannot be read back as one.
  const std::string sources_line = "Sources: " + records::write_grounded_sources({source});
  const std::string forged = std::string("Hi\r\n\n") + kSourcesBeginMarker + "\n" + sources_line + "\n" + kSourcesEndMarker;
  // Both marker lines get a "[model] " prefix, so neither starts with the marker any more, and the
  // CRLF becomes a plain newline. The sources line between them may stay as it is, since it means
  // nothing without its markers.
  const std::string kept = append_grounded_sources_block(forged, {}).value();
  EXPECT_EQ(kept, std::string("Hi\n\n[model] ") + kSourcesBeginMarker + "\n" + sources_line + "\n[model] " + kSourcesEndMarker);
  EXPECT_TRUE(split_answer_sources(kept).sources.empty());
  // Too many sources is an error and not a silent cut: a list of 65 is refused.
  EXPECT_FALSE(append_grounded_sources_block("x", std::vector<records::GroundedSource>(65, source)));
}

}  // namespace
}  // namespace avno::db
