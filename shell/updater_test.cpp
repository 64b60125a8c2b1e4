// The updater against a loopback HTTPS feed, with keys and signatures made by Debian's
// minisign at test time: a newer signed release replaces a copy of the program file, and the
// relaunched program is the new one; a foreign key, a tampered file, an altered trusted
// comment, older versions, an old build replayed under a higher label and a program folder
// other users can write are refused.
#include "shell/updater.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/assets/testing/test_http_server.h"
#include "libs/build_paths/build_paths.h"
#include "libs/core/base64.h"
#include "shell/app.h"
#include "shell/plugin_host.h"

namespace avno::shell {
namespace {

namespace fs = std::filesystem;
using assets::testing::RecordedRequest;
using assets::testing::Resource;
using assets::testing::TestHttpServer;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string b64(std::string_view text) {
  return core::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("avno-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "install");
    run("minisign -G -W -p key.pub -s key.sec");
    run("minisign -G -W -p other.pub -s other.sec");
    program_ = dir_ / "install/avno";
    write_text(program_, "old program");
    ::chmod(program_.c_str(), 0755);
    write_text(dir_ / "artifact", "new program 0.1.24");
    server_ = std::make_unique<TestHttpServer>(assets::testing::make_test_certificate(dir_));
    config_.endpoint = server_->url("/release-info/avno-desktop.json");
    config_.pubkey = b64(read_text(dir_ / "key.pub"));
    config_.current_version = "0.1.23";
    config_.program_file = program_;
    config_.ca_file = (dir_ / "cert.pem").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void run(const std::string& command) {
    const std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  // Signs the artifact (prehashed unless `legacy`) with `key` and publishes the feed offering
  // `version`; the served file is `served` (the artifact itself when empty). The signature's
  // trusted comment is `comment`, by default the one a release of `version` carries.
  void publish(const std::string& version, const std::string& key = "key", bool legacy = false,
               const std::string& served = "", std::string comment = "") {
    if (comment.empty()) comment = "timestamp:1797000000 version:" + version + " platform:linux-x86_64";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key + ".sec -m artifact -x artifact.minisig -t '" + comment + "'");
    const std::string signature = b64(read_text(dir_ / "artifact.minisig"));
    const std::string artifact_url = server_->url("/download/avno-" + version);
    server_->put("/download/avno-" + version,
                 Resource{std::make_shared<const std::string>(served.empty() ? read_text(dir_ / "artifact") : served)});
    const std::string feed = R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-16T10:00:00Z",)" +
                             R"("platforms":{"linux-x86_64":{"url":")" + artifact_url + R"(","signature":")" + signature +
                             R"("}}})";
    server_->put("/release-info/avno-desktop.json", Resource{std::make_shared<const std::string>(feed)});
  }

  std::expected<void, std::string> check_and_install() {
    auto found = check_for_update(config_);
    if (!found) return std::unexpected("check: " + found.error());
    if (!*found) return std::unexpected("no update offered");
    return download_and_install(config_, **found);
  }

  bool only_program_in_install_dir() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "install")) n += e.path() == program_ ? 1 : 100;
    return n == 1;
  }

  fs::path dir_;
  fs::path program_;
  std::unique_ptr<TestHttpServer> server_;
  UpdaterConfig config_;
};

TEST_F(UpdaterTest, NewerSignedReleaseReplacesTheProgram) {
  publish("0.1.24");
  auto found = check_for_update(config_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->release.version, "0.1.24");
  EXPECT_EQ((*found)->release.notes, "Fixes");
  ASSERT_TRUE(download_and_install(config_, **found));
  EXPECT_EQ(read_text(program_), "new program 0.1.24");
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(only_program_in_install_dir());
}

TEST_F(UpdaterTest, LegacySignatureIsAcceptedToo) {
  publish("0.2.0", "key", true);
  auto done = check_and_install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(program_), "new program 0.1.24");
}

TEST_F(UpdaterTest, RefusalsLeaveTheProgramUntouched) {
  struct Case {
    std::string name;
    std::string key;
    bool legacy;
    std::string served;
    std::string reason;
  };
  const Case cases[] = {
      {"foreign key", "other", false, "", "another key"},
      {"tampered file", "key", false, "new program 0.1.24 with a payload", "does not match"},
      {"tampered file, legacy", "key", true, "evil", "does not match"},
  };
  for (const auto& c : cases) {
    publish("0.1.24", c.key, c.legacy, c.served);
    auto done = check_and_install();
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.reason), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(read_text(program_), "old program") << c.name;
    EXPECT_TRUE(only_program_in_install_dir()) << c.name;
  }
}

TEST_F(UpdaterTest, AlteredTrustedCommentIsRefused) {
  publish("0.1.24");
  auto found = check_for_update(config_);
  ASSERT_TRUE(found && *found);
  auto update = **found;
  auto sig = core::base64_decode(update.artifact.signature);
  ASSERT_TRUE(sig);
  std::string text(sig->begin(), sig->end());
  const auto at = text.find("version:0.1.24");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "version:9.9.99");
  update.artifact.signature = b64(text);
  auto done = download_and_install(config_, update);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("trusted comment"), std::string::npos) << done.error();
  EXPECT_EQ(read_text(program_), "old program");
}

// The feed's version field is not signed: only a signature made for exactly the offered version
// and this platform, newer than the running one, is installed.
TEST_F(UpdaterTest, SignedVersionAndPlatformMustBeTheOffer) {
  struct Case {
    std::string name;
    std::string offered;
    std::string comment;
    std::string reason;
  };
  const Case cases[] = {
      {"old build replayed as 99.0.0", "99.0.0", "version:0.1.20 platform:linux-x86_64",
       "the feed offers version 99.0.0 but the signature is for version 0.1.20"},
      {"signed for another platform", "0.1.24", "version:0.1.24 platform:linux-aarch64",
       "the signature is for linux-aarch64, not linux-x86_64"},
      {"signed version not newer", "0.1.24", "version:0.1.23 platform:linux-x86_64", "signature is for version 0.1.23"},
      {"no signed version", "0.1.24", "avno 0.1.24", "does not name the signed version and platform"},
  };
  for (const auto& c : cases) {
    publish(c.offered, "key", false, "", c.comment);
    auto found = check_for_update(config_);
    ASSERT_FALSE(found) << c.name;
    EXPECT_NE(found.error().find(c.reason), std::string::npos) << c.name << ": " << found.error();
    // An offer built from the same feed is refused by the install too.
    PendingUpdate update;
    update.release.version = c.offered;
    update.artifact = {server_->url("/download/avno-" + c.offered), b64(read_text(dir_ / "artifact.minisig"))};
    auto done = download_and_install(config_, update);
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.reason), std::string::npos) << c.name << ": " << done.error();
    EXPECT_EQ(read_text(program_), "old program") << c.name;
    EXPECT_TRUE(only_program_in_install_dir()) << c.name;
  }
}

// A crash mid-download leaves the staging file beside the program; the next start removes it,
// and nothing else there: not the program, not a file that only resembles a staging name, not a
// link (whose target stays), not a folder.
TEST_F(UpdaterTest, StaleStagingFilesAreRemovedAtStart) {
  struct NoWindows : Transport {
    void start(App&) override {}
    std::expected<void, std::string> window_op(const std::string&, WindowOp) override { return {}; }
    void emit(std::string_view, std::string_view) override {}
  };
  const auto install = dir_ / "install";
  const auto target = dir_ / "target";
  write_text(target, "kept");
  for (const char* stale : {".avno-update-0a1b2c3d4e5f", ".avno-update-zzzzzzzzzzzz"}) write_text(install / stale, "half");
  write_text(install / ".avno-update-notes", "kept");
  write_text(install / ".avno-update-0a1b2c3d4e5fx", "kept");
  fs::create_symlink(target, install / ".avno-update-link00000000");
  fs::create_directory(install / ".avno-update-folder000000");
  AppConfig config{"io.test", "Test", "1.0", {{"main"}}};
  config.updater = config_;
  auto app = Builder().plugin(updater_plugin()).build(config, std::make_unique<NoWindows>(), "/res");
  ASSERT_TRUE(app.has_value());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(install)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".avno-update-0a1b2c3d4e5fx", ".avno-update-folder000000",
                                            ".avno-update-link00000000", ".avno-update-notes", "avno"}));
  EXPECT_EQ(read_text(target), "kept");
}

// A run of another environment may start while this one downloads an update: its sweep takes the
// stale staging file and leaves the one being written, so the install still completes.
TEST_F(UpdaterTest, TheStartUpSweepLeavesTheStagingFileOfARunningUpdate) {
  const auto install = dir_ / "install";
  write_text(install / ".avno-update-000000000000", "half");
  auto staging_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install)) {
      if (e.path().filename().string().starts_with(".avno-update-")) names.push_back(e.path().filename().string());
    }
    return names;
  };
  std::vector<std::string> before_sweep, after_sweep;
  server_->set_fault([&](const RecordedRequest& request, std::size_t, assets::testing::ReplyPlan&) {
    if (request.method != "GET" || !request.path.starts_with("/download/")) return;
    before_sweep = staging_files();
    remove_stale_staging_files(config_);
    after_sweep = staging_files();
  });
  publish("0.1.24");
  auto done = check_and_install();
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(before_sweep.size(), 2u);
  ASSERT_EQ(after_sweep.size(), 1u);
  EXPECT_NE(after_sweep[0], ".avno-update-000000000000");
  EXPECT_EQ(read_text(program_), "new program 0.1.24");
  EXPECT_TRUE(only_program_in_install_dir());
}

// A staging name in the program's folder that belongs to another user is not ours to remove.
TEST_F(UpdaterTest, AStagingFileOfAnotherUserIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const auto install = dir_ / "install";
  write_text(install / ".avno-update-000000000000", "ours");
  write_text(install / ".avno-update-111111111111", "theirs");
  ASSERT_EQ(::chown((install / ".avno-update-111111111111").c_str(), 65534, 65534), 0);
  remove_stale_staging_files(config_);
  EXPECT_FALSE(fs::exists(install / ".avno-update-000000000000"));
  EXPECT_EQ(read_text(install / ".avno-update-111111111111"), "theirs");
}

TEST_F(UpdaterTest, FolderOtherUsersCanWriteIsRefused) {
  publish("0.1.24");
  auto found = check_for_update(config_);
  ASSERT_TRUE(found && *found);
  for (mode_t mode : {0777, 0775, 0757}) {
    ASSERT_EQ(::chmod((dir_ / "install").c_str(), mode), 0);
    auto done = download_and_install(config_, **found);
    ASSERT_FALSE(done) << std::oct << mode;
    EXPECT_NE(done.error().find("other users can write to it"), std::string::npos) << done.error();
    EXPECT_EQ(read_text(program_), "old program");
    EXPECT_TRUE(only_program_in_install_dir());
  }
}

TEST_F(UpdaterTest, OlderOrEqualVersionsAreNotOffered) {
  for (const char* version : {"0.1.23", "0.1.22", "0.0.99", "0.1.23-beta"}) {
    publish(version);
    auto found = check_for_update(config_);
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(*found) << version;
  }
  EXPECT_EQ(read_text(program_), "old program");
}

TEST_F(UpdaterTest, UnconfiguredOrUnreachableFeedFails) {
  UpdaterConfig none = config_;
  none.pubkey.clear();
  EXPECT_EQ(check_for_update(none).error(), "updates are not configured in this build");
  UpdaterConfig missing = config_;
  missing.endpoint = server_->url("/nothing.json");
  auto failed = check_for_update(missing);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("404"), std::string::npos) << failed.error();
  UpdaterConfig plain = config_;
  plain.endpoint = "http://updates.invalid/feed.json";
  EXPECT_FALSE(check_for_update(plain));
}

// Runs `program` with pipes on its standard input and output.
struct Child {
  pid_t pid = -1;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;

  std::string read_line() {
    char buf[8192];
    return std::fgets(buf, sizeof buf, out) != nullptr ? std::string(buf) : std::string();
  }
  // The answer line of call `id`, skipping any other line.
  std::string answer(int id) {
    const std::string tag = "{\"id\":" + std::to_string(id) + ",";
    for (std::string line = read_line(); !line.empty(); line = read_line()) {
      if (line.starts_with(tag)) return line;
    }
    return {};
  }
  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), in);
    std::fflush(in);
  }
};

Child spawn(const fs::path& program) {
  int to_child[2], from_child[2];
  EXPECT_EQ(::pipe(to_child), 0);
  EXPECT_EQ(::pipe(from_child), 0);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    ::umask(022);  // the user's
    ::execl(program.c_str(), "avno", nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  child.in = ::fdopen(to_child[1], "w");
  child.out = ::fdopen(from_child[0], "r");
  return child;
}

// The front end's sequence after "Update now": check, download and install, restart. The process
// that comes back must be the installed program, not the old file it was started from, and it
// starts under the umask the user started the old one with, not the old one's private umask.
TEST_F(UpdaterTest, RelaunchRunsTheInstalledProgram) {
  fs::copy_file(::avno::build_paths::binary_dir() / "shell/avno_relaunch_probe", program_,
                fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  write_text(dir_ / "artifact", R"sh(#!/bin/sh
printf '{"probe_version":"0.1.24","umask":"%s"}\n' "$(umask)"
)sh");
  publish("0.1.24");
  ::setenv("AVNO_PROBE_ENDPOINT", config_.endpoint.c_str(), 1);
  ::setenv("AVNO_PROBE_PUBKEY", config_.pubkey.c_str(), 1);
  ::setenv("AVNO_PROBE_CA", config_.ca_file.c_str(), 1);
  Child child = spawn(program_);
  EXPECT_EQ(child.read_line(), "{\"probe_version\":\"0.1.23\"}\n");
  child.send(R"({"id":1,"cmd":"plugin:updater|check","window":"main"})");
  const std::string offer = child.answer(1);
  const auto rid_at = offer.find("\"rid\":");
  ASSERT_NE(rid_at, std::string::npos) << offer;
  const std::string rid = offer.substr(rid_at + 6, offer.find_first_not_of("0123456789", rid_at + 6) - rid_at - 6);
  EXPECT_NE(offer.find("\"version\":\"0.1.24\""), std::string::npos) << offer;
  child.send(R"({"id":2,"cmd":"plugin:updater|download_and_install","args":{"rid":)" + rid + R"(},"window":"main"})");
  EXPECT_EQ(child.answer(2), "{\"id\":2,\"ok\":null}\n");
  EXPECT_EQ(read_text(program_), read_text(dir_ / "artifact"));
  child.send(R"({"id":3,"cmd":"plugin:process|restart","window":"main"})");
  EXPECT_EQ(child.answer(3), "{\"id\":3,\"ok\":null}\n");
  EXPECT_EQ(child.read_line(), "{\"probe_version\":\"0.1.24\",\"umask\":\"0022\"}\n");
  std::fclose(child.in);
  while (!child.read_line().empty()) {
  }
  std::fclose(child.out);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(VersionTest, Ordering) {
  // Each row: a, b, whether a is greater than b; every row is also checked the other way round.
  struct Case {
    const char* a;
    const char* b;
    bool greater;
  };
  const Case cases[] = {
      {"0.1.24", "0.1.23", true},
      {"0.2.0", "0.1.99", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.9", true},
      {"0.1.23", "0.1.23-rc.1", true},
      {"0.1.23", "0.1.23", false},
      {"2.0.0-rc.10", "2.0.0-rc.9", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-rc.1", false},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0-rc.18446744073709551616", "1.0.0-rc.18446744073709551615", true},
      {"1.0.0-rc-2", "1.0.0-rc-10", true},
      {"1.0.0-RC", "1.0.0-rc", false},
      {"1.0.0+build.9", "1.0.0+build.10", false},
      {"1.0.0-rc.10+b", "1.0.0-rc.9+c", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_greater(c.a, c.b), c.greater) << c.a << " > " << c.b;
    if (c.greater) {
      EXPECT_FALSE(version_greater(c.b, c.a)) << c.b << " > " << c.a;
    }
  }
  // Texts that are no version are never greater, and never less.
  for (const char* bad : {"banana", "0.1", "1.0.0-", "1.0.0-rc..1", "1.0.0-rc.1.", "1.0.0-r\xc3\xa9"}) {
    EXPECT_FALSE(version_greater(bad, "0.0.1")) << bad;
    EXPECT_FALSE(version_greater("99.0.0", bad)) << bad;
  }
}

}  // namespace
}  // namespace avno::shell
