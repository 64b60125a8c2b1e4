// The legacy store's migration on real database files.
#include "assistant/db/chat/legacy_migration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "assistant/db/chat/chat_messages.h"
#include "assistant/db/chat/chat_sessions.h"

namespace avno::db {
namespace {

namespace fs = std::filesystem;
using records::AttachmentKind;

core::SecretBytes migration_key_of(std::uint8_t fill, std::size_t size = 32) {
  return core::SecretBytes(std::vector<std::uint8_t>(size, fill));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LegacyMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno-legacy-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / kLegacyAttachmentsDir);
    fs::create_directories(dir_ / kAttachmentsDir);
    paths_ = {dir_ / kLegacyChatDbFile, dir_ / kChatDbFile, dir_ / kLegacyAttachmentsDir, dir_ / kAttachmentsDir};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A legacy store written with key 1: one session, one message with attachments "gone" (no
  // file) and "kept" (a file).
  void write_legacy_store() {
    auto legacy = open_chat_db(paths_.legacy_db, migration_key_of(1)).value();
    session_ = create_session(*legacy, "old chat").value();
    message_ = insert_message(*legacy, session_.session_uuid, "self", "hello", std::nullopt,
                              {{"gone", AttachmentKind::Image, 1, "a.png"}, {"kept.pdf", AttachmentKind::Document, 2, "b.pdf"}})
                   .value();
    session_ = *get_session(*legacy, session_.session_uuid).value();  // with the message's time
    std::ofstream(paths_.legacy_attachments / "kept.pdf") << "pdf bytes";
  }

  std::vector<core::SecretBytes> keys(std::initializer_list<std::pair<std::uint8_t, std::size_t>> specs) {
    std::vector<core::SecretBytes> out;
    for (auto [fill, size] : specs) out.push_back(migration_key_of(fill, size));
    return out;
  }

  fs::path dir_;
  LegacyStorePaths paths_;
  StoredSession session_;
  StoredMessage message_;
};

TEST_F(LegacyMigrationTest, FindsTheRecoveryKeyAndCopiesSessionsMessagesAndFiles) {
  write_legacy_store();
  // A short key is skipped, a wrong 32-byte key does not decrypt the titles, the third fits.
  ASSERT_TRUE(migrate_legacy_chat_store(paths_, migration_key_of(9), keys({{1, 16}, {2, 32}, {1, 32}})));
  auto current = open_chat_db(paths_.current_db, migration_key_of(9)).value();
  EXPECT_EQ(list_sessions(*current).value(), std::vector<StoredSession>{session_});
  EXPECT_EQ(list_messages(*current, session_.session_uuid).value(), std::vector<StoredMessage>{message_});
  EXPECT_EQ(read_file(paths_.current_attachments / "kept.pdf"), "pdf bytes");
  EXPECT_FALSE(fs::exists(paths_.current_attachments / "gone"));
  EXPECT_FALSE(fs::exists(paths_.current_attachments / "kept.migrating"));
}

TEST_F(LegacyMigrationTest, NoFittingKeyFailsAndARepeatMergesWithoutOverwriting) {
  write_legacy_store();
  const auto refused = ChatDbError::unsupported_operation("No stored key could decrypt the old chat database");
  EXPECT_EQ(migrate_legacy_chat_store(paths_, migration_key_of(9), {}).error(), refused);
  EXPECT_EQ(migrate_legacy_chat_store(paths_, migration_key_of(9), keys({{2, 32}})).error(), refused);
  std::ofstream(paths_.current_attachments / "kept.pdf") << "already here";
  ASSERT_TRUE(migrate_legacy_chat_store(paths_, migration_key_of(9), keys({{1, 32}})));
  ASSERT_TRUE(migrate_legacy_chat_store(paths_, migration_key_of(9), keys({{1, 32}})));
  auto current = open_chat_db(paths_.current_db, migration_key_of(9)).value();
  EXPECT_EQ(list_messages(*current, session_.session_uuid).value().size(), 1u);
  EXPECT_EQ(read_file(paths_.current_attachments / "kept.pdf"), "already here");
}

// Ids come from the old database: only a plain file name may be joined to the folders, so no
// crafted id reads or writes a file outside them.
TEST_F(LegacyMigrationTest, AttachmentIdsThatAreNotPlainFileNamesAreSkipped) {
  const fs::path current = dir_ / "outside" / "current";
  fs::create_directories(current);
  std::ofstream(dir_ / "secret") << "private";
  std::ofstream(paths_.legacy_attachments / "plain") << "plain bytes";
  for (const std::string& id : {std::string("../secret"), std::string("../../secret"), (dir_ / "secret").string(),
                                std::string("."), std::string(".."), std::string()})
    copy_attachment_file(paths_.legacy_attachments, current, id);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outside"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(current));
  copy_attachment_file(paths_.legacy_attachments, current, "plain");
  EXPECT_EQ(read_file(current / "plain"), "plain bytes");

  EXPECT_TRUE(is_plain_attachment_id("kept.pdf"));
  EXPECT_TRUE(is_plain_attachment_id("...x"));
  for (std::string_view id : {std::string_view(""), std::string_view("."), std::string_view(".."),
                              std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_attachment_id(id)) << id;
}

// The old store checked no parent. A message that continues one of another chat is copied into
// its own chat as the start of a branch, whichever chat comes first; a parent of its own chat and
// one the old store does not hold are kept as they were.
TEST_F(LegacyMigrationTest, AParentInAnotherChatIsNotCarriedOver) {
  const json::Uuid unknown = *json::Uuid::parse("44444444-4444-4444-8444-444444444444");
  std::vector<json::Uuid> chats;
  std::vector<StoredMessage> expected;
  {
    auto legacy = open_chat_db(paths_.legacy_db, migration_key_of(1)).value();
    const StoredSession first = create_session(*legacy, "first").value();
    const StoredSession second = create_session(*legacy, "second").value();
    const StoredMessage question = insert_message(*legacy, first.session_uuid, "self", "q", std::nullopt, {}).value();
    // Each chat continues the other's message, so one of the two links meets a parent already copied.
    StoredMessage into_first = insert_message(*legacy, first.session_uuid, "other", "a", std::nullopt, {}).value();
    StoredMessage into_second = insert_message(*legacy, second.session_uuid, "other", "b", std::nullopt, {}).value();
    const StoredMessage follow_up =
        insert_message(*legacy, second.session_uuid, "self", "c", into_second.message_uuid, {}).value();
    StoredMessage dangling = insert_message(*legacy, second.session_uuid, "self", "d", std::nullopt, {}).value();
    const auto link = [&](const StoredMessage& m, const json::Uuid& parent) {
      ASSERT_TRUE(backend_execute(legacy->backend(), "UPDATE messages SET parent_message_uuid = ? WHERE message_uuid = ?",
                                  {parent.to_string(), m.message_uuid.to_string()}));
    };
    link(into_first, follow_up.message_uuid);
    link(into_second, question.message_uuid);
    link(dangling, unknown);
    dangling.parent_message_uuid = unknown;
    expected = {question, into_first, into_second, follow_up, dangling};
    chats = {first.session_uuid, second.session_uuid};
  }
  ASSERT_TRUE(migrate_legacy_chat_store(paths_, migration_key_of(9), keys({{1, 32}})));
  auto current = open_chat_db(paths_.current_db, migration_key_of(9)).value();
  // By identifier: messages stored within one clock tick list in that order.
  const auto by_id = [](std::vector<StoredMessage> messages) {
    std::sort(messages.begin(), messages.end(),
              [](const auto& a, const auto& b) { return a.message_uuid.to_string() < b.message_uuid.to_string(); });
    return messages;
  };
  EXPECT_EQ(by_id(list_messages(*current, chats[0]).value()), by_id({expected[0], expected[1]}));
  EXPECT_EQ(by_id(list_messages(*current, chats[1]).value()),
            by_id({expected[2], expected[3], expected[4]}));
}

TEST_F(LegacyMigrationTest, AnEmptyLegacyStoreAcceptsAny32ByteKey) {
  { ASSERT_TRUE(open_chat_db(paths_.legacy_db, migration_key_of(1))); }
  EXPECT_TRUE(migrate_legacy_chat_store(paths_, migration_key_of(9), keys({{5, 32}})));
}

}  // namespace
}  // namespace avno::db
