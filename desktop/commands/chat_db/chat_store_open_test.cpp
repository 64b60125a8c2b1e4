// The open store's change listener on a real database file and a real application.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "assistant/db/chat/chat_db.h"
#include "assistant/db/chat/todo_store.h"
#include "desktop/commands/chat_db/chat_store_commands.h"

namespace avno::desktop::chat_db {
namespace {

namespace fs = std::filesystem;

struct RecordingTransport : shell::Transport {
  std::shared_ptr<std::vector<std::string>> sent;
  explicit RecordingTransport(std::shared_ptr<std::vector<std::string>> s) : sent(std::move(s)) {}
  void start(shell::App&) override {}
  std::expected<void, std::string> window_op(const std::string&, shell::WindowOp) override { return {}; }
  void emit(std::string_view event, std::string_view) override { sent->emplace_back(event); }
};

// A task may still hold the open database when the application is gone; a to-do change it
// makes then must not reach the application through a dangling pointer.
TEST(ChatStoreOpen, TheChangeListenerEmitsOnlyWhileTheApplicationLives) {
  const fs::path dir = fs::temp_directory_path() / ("avno-store-open-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto sent = std::make_shared<std::vector<std::string>>();
  auto app = shell::Builder().build({"io.test", "T", "1", {{"main"}}}, std::make_unique<RecordingTransport>(sent), "/");
  ASSERT_TRUE(app) << app.error();
  ChatDbState state;
  ASSERT_TRUE(install_chat_db(**app, state, dir / "chat.db", core::SecretBytes(std::vector<std::uint8_t>(32, 7))));
  std::shared_ptr<db::ChatDb> held = clone_open_chat_db(state).value();
  ASSERT_TRUE(db::create_todo(*held, "Milk", std::nullopt));
  EXPECT_EQ(*sent, std::vector<std::string>{"todo-changed"});

  const std::weak_ptr<shell::App> gone = *app;
  app->reset();
  ASSERT_TRUE(gone.expired()) << "the listener must not keep the application alive";
  ASSERT_TRUE(db::create_todo(*held, "Bread", std::nullopt));
  EXPECT_EQ(sent->size(), 1u);
  held.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace avno::desktop::chat_db
