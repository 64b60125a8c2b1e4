// The secure-storage commands against a real secret service: a private D-Bus session bus with
// gnome-keyring's secrets component, unlocked with a test password, in a temporary HOME.
#include "desktop/commands/chat_db/secure_storage.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/commands/chat_db/testing/secret_service.h"

namespace avno::desktop::chat_db {
namespace {

namespace fs = std::filesystem;

// Without a secret service every command fails; nothing is kept anywhere else. The log says
// why, once (here the early log of a private home, since no log place was set).
TEST(SecureStorageWithoutService, EveryCommandFails) {
  const fs::path home = fs::temp_directory_path() / ("avno-no-secrets-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/avno-bus", 1);
  const std::string prefix = "Couldn't access platform secure storage: ";
  auto set = secure_storage_set("k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().name, "secure_storage");
  EXPECT_EQ(set.error().message.rfind(prefix, 0), 0u) << set.error().message;
  auto get = secure_storage_get("k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message.rfind(prefix, 0), 0u) << get.error().message;

  std::ifstream log(home / "state" / "io.orvi.avno" / "backend.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("][SecureStorage] secure storage unavailable: the session bus could not be reached"), std::string::npos)
      << lines[0];
  ::unsetenv("XDG_STATE_HOME");
  fs::remove_all(home);
}

class SecureStorageTest : public ::testing::Test {
 protected:
  // Set up once for the suite, but from SetUp(): a failure then fails the test that met it,
  // where one inside SetUpTestSuite would be reported as every test of the suite skipped.
  static void set_up_shared() {
    home_ = fs::temp_directory_path() / ("avno-secrets-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    service_ = new testing::SecretService(home_);
    ASSERT_TRUE(service_->running());
  }
  static void TearDownTestSuite() {
    delete service_;
    testing::remove_secret_home(home_);
  }
  void SetUp() override {
    if (!std::exchange(shared_attempted_, true)) set_up_shared();
    ASSERT_TRUE(service_ != nullptr && service_->running()) << "the suite's shared set-up failed (see the first test's failure)";
  }
  static inline bool shared_attempted_ = false;

  static inline fs::path home_;
  static inline testing::SecretService* service_ = nullptr;
};

TEST_F(SecureStorageTest, SetGetReplaceAndDelete) {
  EXPECT_EQ(secure_storage_get("never-set").value(), std::nullopt);
  ASSERT_TRUE(secure_storage_set("token", "s3cr3t")) << secure_storage_set("token", "s3cr3t").error().message;
  EXPECT_EQ(secure_storage_get("token").value(), "s3cr3t");
  ASSERT_TRUE(secure_storage_set("token", "second"));
  EXPECT_EQ(secure_storage_get("token").value(), "second");
  ASSERT_TRUE(secure_storage_set("empty", ""));
  EXPECT_EQ(secure_storage_get("empty").value(), "");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(secure_storage_delete("token"));
  EXPECT_EQ(secure_storage_get("token").value(), std::nullopt);
}

TEST_F(SecureStorageTest, EntriesBeyondTheLimitsAreRefused) {
  // 1280 UTF-16 units fit: 639 two-unit characters and two single ones.
  std::string fits;
  for (int i = 0; i < 639; ++i) fits += "\xf0\x9f\x98\x80";
  fits += "ab";
  ASSERT_TRUE(secure_storage_set("long", fits));
  EXPECT_EQ(secure_storage_get("long").value(), fits);
  EXPECT_EQ(secure_storage_set("long", fits + "c").error(),
            CommandError::named("secure_storage", "Attribute 'password' is longer than platform limit of 1280 chars"));

  const std::string long_key(514, 'k');
  const CommandError refused =
      CommandError::named("secure_storage", "Attribute 'username' is longer than platform limit of 513 chars");
  EXPECT_EQ(secure_storage_get(long_key).error(), refused);
  EXPECT_EQ(secure_storage_set(long_key, "v").error(), refused);
  EXPECT_EQ(secure_storage_delete(long_key).error(), refused);
  EXPECT_TRUE(secure_storage_set(std::string(513, 'k'), "v"));
}

// A NUL would cut the C string handed to the store: "a\0b" would address entry "a", and a value
// would be stored short while the command answers success. The refusal is the store's own.
TEST_F(SecureStorageTest, KeysAndValuesWithANulAreRefused) {
  const std::string key("a\0b", 3);
  const CommandError bad_key =
      CommandError::named("secure_storage", "Attribute username is invalid: it contains a NUL character");
  ASSERT_TRUE(secure_storage_set("a", "first"));
  EXPECT_EQ(secure_storage_set(key, "other").error(), bad_key);
  EXPECT_EQ(secure_storage_get(key).error(), bad_key);
  EXPECT_EQ(secure_storage_delete(key).error(), bad_key);
  EXPECT_EQ(secure_storage_get("a").value(), "first");

  EXPECT_EQ(secure_storage_set("v", std::string("whole\0tail", 10)).error(),
            CommandError::named("secure_storage", "Attribute password is invalid: it contains a NUL character"));
  EXPECT_EQ(secure_storage_get("v").value(), std::nullopt);
}

// An entry of the same name in a second collection (the session's, here): a read cannot tell
// which one is meant and answers neither; a delete removes both.
TEST_F(SecureStorageTest, AKeyMatchingSeveralEntriesIsReadAsNone) {
  ASSERT_TRUE(secure_storage_set("twice", "default collection"));
  // The entry's layout as the program writes it, in another collection.
  static const SecretSchema layout = {"io.orvi.avno.SecureStorage",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&layout, SECRET_COLLECTION_SESSION, "second", "session collection", nullptr,
                                         &error, "service", "io.orvi.avno", "user", "twice", nullptr))
      << (error ? error->message : "");

  auto read = secure_storage_get("twice");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().name, "secure_storage");
  const std::string prefix = "Entry is matched by 2 credentials: /org/freedesktop/secrets/collection/";
  EXPECT_EQ(read.error().message.rfind(prefix, 0), 0u) << read.error().message;
  EXPECT_NE(read.error().message.find(", /org/freedesktop/secrets/collection/"), std::string::npos)
      << read.error().message;

  EXPECT_TRUE(secure_storage_delete("twice"));
  EXPECT_EQ(secure_storage_get("twice").value(), std::nullopt);
}

}  // namespace
}  // namespace avno::desktop::chat_db
