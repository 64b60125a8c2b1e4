// The secure-storage commands of the program (`avno --headless`) when the keyring cannot serve
// them: no session bus, no Secret Service on it, a keyring locked from the start or locked while
// the program runs. Each state is a real private D-Bus session with gnome-keyring, or without it.
// What must hold: the page is never told "no entry" for a key it cannot read (it would take the
// chat data for data without a key), backend.log names the cause once, and a keyring unlocked
// later serves the key that was kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/chat_db/testing/secret_service.h"
#include "desktop/headless_driver.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;
using Keyring = testing::SecretService::Keyring;

const std::string kGet = R"("cmd":"secure_storage_get","args":{"key":"localChatKey.v2"})";
const std::string kSet =
    R"("cmd":"secure_storage_set","args":{"key":"localChatKey.v2","value":"a new key"})";
const std::string kNoAccess = R"(err:{"message":"Couldn't access platform secure storage: )";
const std::string kLocked =
    kNoAccess + R"(the keyring collection /org/freedesktop/secrets/collection/login is locked","name":"secure_storage"})";
// What backend.log says of a keyring locked and then unlocked again.
const std::vector<std::string> kLockedThenAvailable = {
    "secure storage unavailable: the keyring is locked (collection /org/freedesktop/secrets/collection/login)",
    "secure storage available again"};

class KeyringStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("avno-keyring-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
  }
  void TearDown() override {
    if (saved_bus_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    testing::remove_secret_home(home_);
  }

  // The program's backend.log lines of the secure store.
  std::vector<std::string> storage_log() const {
    std::vector<std::string> lines;
    std::ifstream log(home_ / "d" / "io.orvi.avno" / "backend.log");
    for (std::string line; std::getline(log, line);) {
      if (line.find("][SecureStorage] ") != std::string::npos)
        lines.push_back(line.substr(line.find("] ") + 2));
    }
    return lines;
  }

  // The key stored with an unlocked keyring by a first start, which then ends with its keyring.
  void store_key_and_end() {
    testing::SecretService first(home_);
    ASSERT_TRUE(first.running());
    testing::HeadlessDriver avno(home_);
    ASSERT_EQ(
        avno.call(
            R"("cmd":"secure_storage_set","args":{"key":"localChatKey.v2","value":"the chat key"})"),
        "ok:null");
    ASSERT_EQ(avno.exit_code(), 0);
  }

  fs::path home_;
  std::optional<std::string> saved_bus_;
};

TEST_F(KeyringStatesTest, WithoutASessionBusTheLogSaysSoOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
  testing::HeadlessDriver avno(home_);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(avno.call(kGet).rfind(kNoAccess, 0), 0u);
  EXPECT_EQ(avno.exit_code(), 0);
  const auto log = storage_log();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0].rfind("secure storage unavailable: the session bus could not be reached", 0), 0u)
      << log[0];
}

TEST_F(KeyringStatesTest, WithoutASecretServiceTheLogSaysSoOnce) {
  testing::SecretService bus(home_, Keyring::none);
  ASSERT_TRUE(bus.running());
  testing::HeadlessDriver avno(home_);
  const std::string got = avno.call(kGet);
  EXPECT_EQ(got.rfind(kNoAccess, 0), 0u) << got;
  EXPECT_NE(got.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << got;
  EXPECT_EQ(avno.call(kGet).rfind(kNoAccess, 0), 0u);
  EXPECT_EQ(avno.call(kSet).rfind(kNoAccess, 0), 0u);
  EXPECT_EQ(avno.exit_code(), 0);
  const auto log = storage_log();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_EQ(
      log[0].rfind(
          "secure storage unavailable: no Secret Service (keyring) on the session bus error=", 0),
      0u)
      << log[0];
}

// A desktop whose login did not unlock the keyring: the keyring's file is there, locked, and a
// search of it finds nothing. That is not "no entry": the page would take the store for one
// without its key. Unlocked later, the same program reads the key that was kept.
TEST_F(KeyringStatesTest, AKeyringLockedFromTheStartIsNotReadAsNoEntry) {
  store_key_and_end();
  testing::SecretService locked(home_, Keyring::on_demand);
  ASSERT_TRUE(locked.running());
  testing::HeadlessDriver avno(home_);
  const std::string got = avno.call(kGet);
  EXPECT_EQ(got, kLocked);
  EXPECT_EQ(avno.call(kGet), got);
  EXPECT_EQ(avno.call(kSet).rfind(kNoAccess, 0), 0u);

  locked.unlock();
  EXPECT_EQ(avno.call(kGet), R"(ok:"the chat key")");
  EXPECT_EQ(avno.exit_code(), 0);
  EXPECT_EQ(storage_log(), kLockedThenAvailable);
}

// The key kept in a keyring that is no longer the default one (the person made another keyring
// the default), locked, while chat data exists: as locked as the default one would be, not "no
// entry".
TEST_F(KeyringStatesTest, AKeyInALockedKeyringThatIsNotTheDefaultIsNotReadAsNoEntry) {
  store_key_and_end();
  // The default is now the keyring of the session, which is never locked and holds nothing.
  std::ofstream(home_ / ".local" / "share" / "keyrings" / "default") << "session";
  std::ofstream(home_ / "d" / "io.orvi.avno" / "avno_llmchat_v2.db") << "chat data";
  testing::SecretService locked(home_, Keyring::on_demand);
  ASSERT_TRUE(locked.running());
  testing::HeadlessDriver avno(home_);
  EXPECT_EQ(avno.call(kGet), kLocked);
  locked.unlock();
  EXPECT_EQ(avno.call(kGet), R"(ok:"the chat key")");
  EXPECT_EQ(avno.exit_code(), 0);
  EXPECT_EQ(storage_log(), kLockedThenAvailable);
}

// A first start (no chat data yet) beside a keyring the person keeps locked for something else,
// which is not the default: nothing can be lost, so the chat key is made in the default keyring
// rather than the start waiting for a keyring it does not need.
TEST_F(KeyringStatesTest, AFirstStartBesideALockedKeyringThatIsNotTheDefaultMakesItsKey) {
  {
    testing::SecretService first(home_);
    ASSERT_TRUE(first.running());
    testing::HeadlessDriver avno(home_);
    ASSERT_EQ(avno.call(R"("cmd":"secure_storage_set","args":{"key":"something else","value":"v"})"), "ok:null");
    ASSERT_EQ(avno.exit_code(), 0);
  }
  fs::remove_all(home_ / "d" / "io.orvi.avno");
  std::ofstream(home_ / ".local" / "share" / "keyrings" / "default") << "session";
  testing::SecretService locked(home_, Keyring::on_demand);
  ASSERT_TRUE(locked.running());
  testing::HeadlessDriver avno(home_);
  EXPECT_EQ(avno.call(kGet), "ok:null");
  EXPECT_EQ(avno.call(kSet), "ok:null");
  EXPECT_EQ(avno.call(kGet), R"(ok:"a new key")");
  EXPECT_EQ(avno.exit_code(), 0);
}

// Locked while the program runs (a screen lock, a person's "Lock"): the entry is listed, its
// secret cannot be read, and the answer says why.
TEST_F(KeyringStatesTest, AKeyringLockedWhileRunningSaysItIsLocked) {
  testing::SecretService service(home_);
  ASSERT_TRUE(service.running());
  testing::HeadlessDriver avno(home_);
  ASSERT_EQ(
      avno.call(
          R"("cmd":"secure_storage_set","args":{"key":"localChatKey.v2","value":"the chat key"})"),
      "ok:null");
  service.lock_all();
  EXPECT_EQ(avno.call(kGet), kLocked);
  service.unlock();
  EXPECT_EQ(avno.call(kGet), R"(ok:"the chat key")");
  EXPECT_EQ(avno.exit_code(), 0);
  EXPECT_EQ(storage_log(), kLockedThenAvailable);
}

}  // namespace
}  // namespace avno::desktop
