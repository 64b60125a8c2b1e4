// The pages' plugin calls end to end through `avno --headless`: the access list's refusals, the
// file-system scope, paths, the opener (seen as window-op lines), dialogs answered by
// dialog-answer lines with picked paths joining the scope, focus, listeners and the updater.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/headless_driver.h"
#include "libs/assets/testing/small_filesystem.h"
#include "libs/core/base64.h"

namespace avno::desktop {
namespace {

// How the bridge answers a line that is neither a call nor a drag of a known kind.
constexpr std::string_view kFlingRefusal = R"({"id":null,"err":"the line has no \"cmd\" text"})";

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

std::string b64(std::string_view s) {
  return core::base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

class PluginBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-plugins-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    testing::make_runtime_dir(home_);
    fs::create_directories(data_ / "notes");
    fs::create_directories(home_ / "Documents");
    fs::create_directories(home_ / "Desktop");
    std::ofstream(data_ / "notes/n.md") << "note";
    std::ofstream(home_ / "Desktop/picked.txt") << "picked bytes";
    driver_ = std::make_unique<testing::HeadlessDriver>(home_);
  }
  void TearDown() override {
    driver_.reset();
    fs::remove_all(home_);
  }
  std::string call(const std::string& cmd, const std::string& args) {
    return driver_->call("\"cmd\":\"" + cmd + "\",\"args\":" + args);
  }
  std::string path_call(const std::string& cmd, const fs::path& path) {
    return call(cmd, "{\"path\":" + quoted(path.string()) + "}");
  }
  std::string write_file(const fs::path& path, std::string_view bytes) {
    return driver_->call("\"cmd\":\"plugin:fs|write_file\",\"headers\":{\"path\":" +
                         quoted(path.string()) + ",\"options\":\"{}\"},\"body_b64\":\"" + b64(bytes) + "\"");
  }
  bool saw_line(const std::string& line) const {
    return std::find(driver_->other_lines.begin(), driver_->other_lines.end(), line) != driver_->other_lines.end();
  }

  fs::path home_;
  fs::path data_ = fs::temp_directory_path() / ("avno-plugins-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                   "d/io.orvi.avno";
  std::unique_ptr<testing::HeadlessDriver> driver_;
};

TEST_F(PluginBridgeTest, AccessListRefusesWhatThePagesDoNotUse) {
  for (const char* key : {"plugin:process|exit", "plugin:fs|read_dir", "plugin:window|close", "plugin:fs|read_text_file",
                          "plugin:opener|reveal_item_in_dir", "plugin:webview|internal_toggle_devtools",
                          "plugin:updater|install", "plugin:nothing|at_all"}) {
    EXPECT_EQ(call(key, "{}"), std::string("err:\"Command ") + key + " not allowed by ACL\"") << key;
  }
  EXPECT_EQ(driver_->call(R"("cmd":"plugin:fs|exists","window":"other","args":{"path":"/tmp"})"),
            "err:\"Command plugin:fs|exists not allowed by ACL\"");
  // The program's own commands are not on the list.
  EXPECT_EQ(call("system_info", "{}").rfind("ok:{", 0), 0u);
}

TEST_F(PluginBridgeTest, FileSystemStaysInItsScope) {
  const auto folder = data_ / "avno_llmchat_attachments_v2";
  EXPECT_EQ(call("plugin:path|resolve_directory", R"({"directory":"AppData"})"), "ok:" + quoted(data_.string()));
  EXPECT_EQ(call("plugin:path|join", "{\"paths\":[" + quoted(data_.string()) + ",\"avno_llmchat_attachments_v2\"]}"),
            "ok:" + quoted(folder.string()));
  EXPECT_EQ(call("plugin:fs|mkdir", "{\"path\":" + quoted(folder.string()) + ",\"options\":{\"recursive\":true}}"), "ok:null");
  EXPECT_EQ(call("plugin:fs|mkdir", "{\"path\":" + quoted(folder.string()) + ",\"options\":{\"recursive\":true}}"), "ok:null");
  EXPECT_EQ(path_call("plugin:fs|exists", folder / "a1"), "ok:false");
  EXPECT_EQ(write_file(folder / "a1", "sealed\0bytes"), "ok:null");
  EXPECT_EQ(write_file(folder / "a1", "replaced"), "ok:null");
  EXPECT_EQ(path_call("plugin:fs|read_file", folder / "a1"), "ok_b64:\"" + b64("replaced") + "\"");
  EXPECT_EQ(path_call("plugin:fs|exists", folder / "a1"), "ok:true");
  EXPECT_EQ(path_call("plugin:fs|remove", folder / "a1"), "ok:null");
  EXPECT_EQ(path_call("plugin:fs|exists", folder / "a1"), "ok:false");
  EXPECT_EQ(path_call("plugin:fs|read_file", folder / "gone").rfind("err:\"failed to open file", 0), 0u);

  const fs::path refused[] = {data_ / "notes/n.md", data_, data_ / "backend.log", data_ / "chat.db",
                              folder / "../notes/n.md", home_ / "Documents/x.txt", home_ / "Desktop/picked.txt",
                              "relative.txt"};
  for (const auto& p : refused) {
    const std::string expected = "err:\"forbidden path: " + p.string() + " is outside the allowed filesystem scope\"";
    EXPECT_EQ(path_call("plugin:fs|read_file", p), expected) << p;
    EXPECT_EQ(path_call("plugin:fs|exists", p), expected) << p;
    EXPECT_EQ(write_file(p, "x"), expected) << p;
  }
  EXPECT_EQ(call("plugin:fs|mkdir", "{\"path\":" + quoted(data_.string()) + "}").rfind("err:\"forbidden path", 0), 0u);
  std::ifstream note(data_ / "notes/n.md");
  std::string text;
  note >> text;
  EXPECT_EQ(text, "note");
}

// A write the disk has no room for is named as such, so that the page can say that the disk is
// full rather than that something failed.
TEST_F(PluginBridgeTest, AWriteOnAFullDiskSaysTheDiskIsFull) {
  const auto folder = data_ / "avno_llmchat_attachments_v2";
  bool mounted = false;
  assets::testing::mount_small_filesystem(folder, "64k", mounted);
  if (!mounted) return;
  fs::permissions(folder, fs::perms::owner_all);
  const std::string answer = write_file(folder / "a1", std::string(256 * 1024, 'x'));
  const bool left = fs::exists(folder / "a1");
  assets::testing::unmount_small_filesystem(folder);
  EXPECT_NE(answer.find(R"("name":"storage_full")"), std::string::npos) << answer;
  EXPECT_NE(answer.find("failed to write " + (folder / "a1").string() + ": No space left on device"), std::string::npos) << answer;
  EXPECT_FALSE(left);
}

// The key file of an earlier version is the page's to read and remove during the migration;
// once it is gone it leaves the scope, so nothing can put a key there again.
TEST_F(PluginBridgeTest, LegacyKeyFileLeavesTheScopeOnceRemoved) {
  const auto key_file = data_ / "chat-keys.json";
  const std::string outside = "err:\"forbidden path: " + key_file.string() + " is outside the allowed filesystem scope\"";
  std::ofstream(key_file) << R"({"localChatKey":"old"})";
  EXPECT_EQ(path_call("plugin:fs|exists", key_file), "ok:true");
  EXPECT_EQ(path_call("plugin:fs|read_file", key_file), "ok_b64:\"" + b64(R"({"localChatKey":"old"})") + "\"");
  EXPECT_EQ(path_call("plugin:fs|remove", key_file), "ok:null");
  EXPECT_EQ(path_call("plugin:fs|exists", key_file), "ok:false");
  EXPECT_EQ(write_file(key_file, R"({"localChatKey":"planted"})"), outside);
  EXPECT_FALSE(fs::exists(key_file));
  std::ofstream(key_file) << "put back by someone else";
  EXPECT_EQ(path_call("plugin:fs|read_file", key_file), outside);
  EXPECT_EQ(path_call("plugin:fs|exists", key_file), "ok:false");

  // A later start without the file never admits it.
  fs::remove(key_file);
  ASSERT_EQ(driver_->exit_code(), 0);
  driver_ = std::make_unique<testing::HeadlessDriver>(home_);
  EXPECT_EQ(path_call("plugin:fs|exists", key_file), "ok:false");
  EXPECT_EQ(write_file(key_file, "{}"), outside);
}

TEST_F(PluginBridgeTest, OpenerWithinItsPatterns) {
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"https://example.org/a?b=c"})"), "ok:null");
  EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"mailto:someone@example.org"})"), "ok:null");
  for (const char* url : {"ftp://x", "file:///etc/passwd", "javascript:alert(1)"}) {
    EXPECT_EQ(call("plugin:opener|open_url", std::string("{\"url\":\"") + url + "\"}"),
              std::string("err:\"Not allowed to open url ") + url + "\"");
  }
  // A document opens from the private temporary folder, as a regular, non-executable text file;
  // nothing the page could write that a desktop handler would run or show as a program opens.
  const std::string temp = call("plugin:path|resolve_directory", R"({"directory":"Temp"})");
  ASSERT_EQ(temp, "ok:" + quoted((home_ / "run/io.orvi.avno/open-documents").string()));
  const fs::path documents = home_ / "run/io.orvi.avno/open-documents";
  EXPECT_EQ(fs::status(documents).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto document = documents / "doc.txt";
  EXPECT_EQ(write_file(document, "decrypted text"), "ok:null");
  EXPECT_EQ(path_call("plugin:opener|open_path", document), "ok:null");
  // The page keeps the case of a document's name.
  const auto upper = documents / "Read.TXT";
  EXPECT_EQ(write_file(upper, "decrypted text"), "ok:null");
  EXPECT_EQ(path_call("plugin:opener|open_path", upper), "ok:null");
  fs::create_directories(data_ / "avno_llmchat_attachments_v2");
  fs::create_directories(documents / "folder.txt");
  for (const std::string name : {"x.desktop", "x.jar", "x.html"}) {
    EXPECT_EQ(write_file(documents / name, "#!/bin/sh"),
              "err:\"forbidden path: " + (documents / name).string() + " is outside the allowed filesystem scope\"");
  }
  EXPECT_EQ(write_file(documents / "run.txt", "#!/bin/sh"), "ok:null");
  fs::permissions(documents / "run.txt", fs::perms(0700));
  std::ofstream(data_ / "avno_llmchat_attachments_v2/x.desktop") << "[Desktop Entry]";
  std::ofstream(data_ / "avno_llmchat_attachments_v2/doc.txt") << "text";
  fs::create_symlink(data_ / "avno_llmchat_attachments_v2/doc.txt", documents / "link.txt");
  for (const fs::path& refused : {data_ / "notes/n.md", data_ / "avno_llmchat_attachments_v2/x.desktop",
                                  data_ / "avno_llmchat_attachments_v2/doc.txt", documents / "x.desktop",
                                  documents / "run.txt", documents / "folder.txt", documents / "link.txt"}) {
    const std::string answer = path_call("plugin:opener|open_path", refused);
    EXPECT_TRUE(answer.starts_with("err:\"Not allowed to open path " + refused.string())) << refused << ": " << answer;
  }
  EXPECT_EQ(call("plugin:window|set_focus", R"({"label":"main"})"), "ok:null");
  EXPECT_EQ(call("plugin:window|set_focus", R"({"label":"nope"})"), "err:\"window not found: nope\"");
  EXPECT_TRUE(saw_line(R"({"window":"main","op":"open_url","url":"https://example.org/a?b=c"})"));
  EXPECT_TRUE(saw_line(R"({"window":"main","op":"open_url","url":"mailto:someone@example.org"})"));
  EXPECT_TRUE(saw_line(R"({"window":"main","op":"open_path","path":)" + quoted(document.string()) + "}"));
  EXPECT_TRUE(saw_line(R"({"window":"main","op":"open_path","path":)" + quoted(upper.string()) + "}"));
  EXPECT_TRUE(saw_line(R"({"window":"main","op":"focus"})"));
  EXPECT_FALSE(saw_line(R"({"window":"main","op":"open_url","url":"ftp://x"})"));
}

// A file written over one of the same name takes that file's mode, but in the private temporary
// folder never one that lets others read it.
TEST_F(PluginBridgeTest, AWriteKeepsTheModeOfTheFileItReplacesButNoneWiderThanPrivateInTemp) {
  const fs::path documents = home_ / "run/io.orvi.avno/open-documents";
  ASSERT_EQ(call("plugin:path|resolve_directory", R"({"directory":"Temp"})"), "ok:" + quoted(documents.string()));
  const auto attachments = data_ / "avno_llmchat_attachments_v2";
  fs::create_directories(attachments);
  const auto mode_after_write = [&](const fs::path& file, fs::perms mode) {
    std::ofstream(file) << "old";
    fs::permissions(file, mode);
    EXPECT_EQ(write_file(file, "new"), "ok:null") << file;
    return fs::status(file).permissions();
  };
  EXPECT_EQ(mode_after_write(documents / "doc.txt", fs::perms(0644)), fs::perms(0600));
  EXPECT_EQ(mode_after_write(attachments / "a1", fs::perms(0640)), fs::perms(0640));
}

// Another user who can write the runtime folder and made the program's folder there first gets
// no decrypted document: the program keeps its private files below its data folders instead and
// logs why, and a file of that user's under the name about to be written lends the new file no mode.
TEST_F(PluginBridgeTest, ARuntimeFolderOrAFileOfAnotherUserLendsThemNoDocument) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to another user";
  ASSERT_EQ(driver_->exit_code(), 0);
  const auto run = home_ / "run";
  const auto theirs = run / "io.orvi.avno";
  fs::remove_all(theirs);
  fs::permissions(run, fs::perms(01777));
  fs::create_directory(theirs);
  fs::permissions(theirs, fs::perms::all);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  driver_ = std::make_unique<testing::HeadlessDriver>(home_);

  const fs::path documents = home_ / ".cache/io.orvi.avno/open-documents";
  ASSERT_EQ(call("plugin:path|resolve_directory", R"({"directory":"Temp"})"), "ok:" + quoted(documents.string()));
  EXPECT_TRUE(fs::is_empty(theirs));
  std::ifstream in(home_ / ".local/state/io.orvi.avno/backend.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[App] XDG_RUNTIME_DIR " + run.string() + " is not used: its mode is 1777, not 0700"),
            std::string::npos)
      << log;

  const auto attachments = data_ / "avno_llmchat_attachments_v2";
  fs::create_directories(attachments);
  for (const auto& file : {documents / "doc.txt", attachments / "a1"}) {
    std::ofstream(file) << "theirs";
    fs::permissions(file, fs::perms(0666));
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(write_file(file, "the decrypted note"), "ok:null");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
}

// A document goes into the private folder the program checked, and the clean-up at exit removes
// it from there, wherever that folder has been moved meanwhile; a folder of someone else's that
// now stands at the private path is not the program's to empty.
TEST_F(PluginBridgeTest, TheCleanUpRemovesDocumentsFromTheFolderTheyWentTo) {
  const fs::path documents = home_ / "run/io.orvi.avno/open-documents";
  ASSERT_EQ(call("plugin:path|resolve_directory", R"({"directory":"Temp"})"), "ok:" + quoted(documents.string()));
  ASSERT_EQ(write_file(documents / "plan.txt", "the decrypted plan"), "ok:null");
  const fs::path moved = home_ / "run/io.orvi.avno/moved-away";
  fs::rename(documents, moved);
  fs::create_directory(documents);
  std::ofstream(documents / "theirs.txt") << "someone else's";
  const bool other_user = ::geteuid() == 0;
  if (other_user) {
    ASSERT_EQ(::chown(documents.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((documents / "theirs.txt").c_str(), 65534, 65534), 0);
    // Their folder now stands where the page resolved Temp: a write there is refused.
    EXPECT_NE(write_file(documents / "second.txt", "another decrypted plan"), "ok:null");
    EXPECT_FALSE(fs::exists(documents / "second.txt"));
  }
  EXPECT_EQ(driver_->exit_code(), 0);
  EXPECT_FALSE(fs::exists(moved / "plan.txt")) << "the decrypted document outlived the clean-up in the moved folder";
  if (other_user) {
    EXPECT_TRUE(fs::exists(documents / "theirs.txt")) << "the clean-up emptied another user's folder";
  }
}

// A cache folder held in a folder that another user can write: they could swap the program's
// folder in it for one of theirs between a check and a write, so the program does not start on
// it, says why, and writes nothing there.
TEST_F(PluginBridgeTest, NoDocumentGoesBelowAFolderAnotherUserCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders to another user";
  ASSERT_EQ(driver_->exit_code(), 0);
  fs::permissions(home_ / "run", fs::perms(01777));  // the runtime folder is refused: the cache holds Temp
  const auto cache = home_ / ".cache";
  fs::remove_all(cache);
  fs::create_directory(cache);
  fs::permissions(cache, fs::perms::all);
  ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
  driver_ = std::make_unique<testing::HeadlessDriver>(home_);
  EXPECT_EQ(driver_->call(R"("cmd":"plugin:path|resolve_directory","args":{"directory":"Temp"})", 10).rfind("ok:", 0), std::string::npos);
  EXPECT_NE(driver_->exit_code(), 0);
  // A refused start writes nothing in the data folders: the refusal is in the early log.
  std::ifstream in(home_ / ".local/state/io.orvi.avno/backend.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[App] the local data folder " + (cache / "io.orvi.avno").string() +
                     " is not a private folder of this user: " + cache.string() + " belongs to another user (uid 65534)"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(cache / "io.orvi.avno/open-documents"));
}

// A folder below Temp that is exchanged, over and over, with a link to another folder of this
// user's while documents are written into it: the page's path is checked before the write, so
// the write must reach the folder through descriptors that never follow a link, and nothing
// lands in the folder the link names.
TEST_F(PluginBridgeTest, AFolderBelowTempSwappedForALinkTakesNoDocumentThroughIt) {
  const fs::path documents = home_ / "run/io.orvi.avno/open-documents";
  ASSERT_EQ(call("plugin:path|resolve_directory", R"({"directory":"Temp"})"), "ok:" + quoted(documents.string()));
  const fs::path images = documents / "avno_llmchat_inference_images";
  ASSERT_EQ(write_file(images / "first.jpg", "decrypted"), "ok:null");
  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, documents / "swap");
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping) ::renameat2(AT_FDCWD, images.c_str(), AT_FDCWD, (documents / "swap").c_str(), RENAME_EXCHANGE);
  });
  int written = 0;
  for (int i = 0; i < 200; ++i) written += write_file(images / ("copy" + std::to_string(i) + ".jpg"), "decrypted") == "ok:null";
  swapping = false;
  swapper.join();
  EXPECT_GT(written, 0);
  std::string through;
  for (const auto& entry : fs::directory_iterator(elsewhere)) through += entry.path().filename().string() + " ";
  EXPECT_EQ(through, "") << "documents went through the link";
}

TEST_F(PluginBridgeTest, DialogsAnswerFromLinesAndPickedPathsJoinTheScope) {
  const auto picked = home_ / "Desktop/picked.txt";
  const std::string read_picked = R"("cmd":"plugin:fs|read_file","args":{"path":)" + quoted(picked.string()) + "}";
  EXPECT_EQ(driver_->call(read_picked).rfind("err:\"forbidden path", 0), 0u);
  ASSERT_TRUE(driver_->send_line("{\"dialog_answer\":[" + quoted(picked.string()) + "]}"));
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"multiple":true,"filters":[{"name":"Images","extensions":["png"]}]}})"),
            "ok:[" + quoted(picked.string()) + "]");
  EXPECT_EQ(driver_->call(read_picked), "ok_b64:\"" + b64("picked bytes") + "\"");
  // A dialog asked before its answer arrives waits for it; an empty answer is a cancel.
  const int waiting = driver_->send(R"("cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"logs.txt"}})");
  ASSERT_TRUE(driver_->send_line(R"({"dialog_answer":[]})"));
  EXPECT_EQ(driver_->answer(waiting), "ok:null");
  ASSERT_TRUE(driver_->send_line(R"({"dialog_answer":["/tmp/one-folder"]})"));
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"directory":true,"multiple":false,"recursive":false}})"),
            "ok:\"/tmp/one-folder\"");
}

TEST_F(PluginBridgeTest, ListenersResourcesAndTheUnconfiguredUpdater) {
  const auto first = call("plugin:event|listen", R"({"event":"llm-event","target":{"kind":"Any"},"handler":7})");
  const auto second = call("plugin:event|listen", R"({"event":"llm-event","target":{"kind":"Any"},"handler":8})");
  EXPECT_EQ(first.rfind("ok:", 0), 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"llm-event","eventId":1})"), "ok:null");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"x"})").rfind("err:\"invalid args for command plugin:event|listen", 0), 0u);
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":42})"), "ok:null");
  EXPECT_EQ(call("plugin:updater|check", "{}"),
            R"(err:{"message":"updates are not configured in this build","name":"updates_not_configured"})");
  EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":42})"), "err:\"the update resource 42 does not exist\"");
}

TEST_F(PluginBridgeTest, AttachmentPicturesComeFromTheScope) {
  const auto picture = home_ / "Desktop/red.png";
  ASSERT_EQ(std::system(("convert -size 8x8 xc:red '" + picture.string() + "'").c_str()), 0);
  const std::string compress = R"("cmd":"chat_db_compress_attachment_image_file","args":{"path":)" + quoted(picture.string()) + "}";
  EXPECT_EQ(driver_->call(compress),
            R"(err:{"message":"image file is outside the allowed filesystem scope","name":"io_scope"})");
  ASSERT_TRUE(driver_->send_line("{\"dialog_answer\":[" + quoted(picture.string()) + "]}"));
  EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"multiple":true}})"), "ok:[" + quoted(picture.string()) + "]");
  const auto compressed = driver_->call(compress);
  EXPECT_EQ(compressed.rfind("ok:[255,216,255", 0), 0u) << compressed;  // a JPEG
}

TEST_F(PluginBridgeTest, DraggedFilesReachThePageAndADropJoinsTheScope) {
  const auto picture = home_ / "Desktop/dropped.png";
  ASSERT_EQ(std::system(("convert -size 8x8 xc:blue '" + picture.string() + "'").c_str()), 0);
  const std::string compress = R"("cmd":"chat_db_compress_attachment_image_file","args":{"path":)" + quoted(picture.string()) + "}";
  ASSERT_TRUE(driver_->send_line("{\"file_drag\":\"enter\",\"paths\":[" + quoted(picture.string()) + "]}"));
  ASSERT_TRUE(driver_->send_line(R"({"file_drag":"over"})"));
  ASSERT_TRUE(driver_->send_line(R"({"file_drag":"leave"})"));
  // A drag that did not drop leaves the file outside the scope.
  EXPECT_EQ(driver_->call(compress),
            R"(err:{"message":"image file is outside the allowed filesystem scope","name":"io_scope"})");
  EXPECT_TRUE(saw_line(R"({"event":"drag-enter","payload":{"paths":[)" + quoted(picture.string()) + R"(],"position":{"x":0,"y":0}}})"));
  EXPECT_TRUE(saw_line(R"({"event":"drag-over","payload":{"position":{"x":0,"y":0}}})"));
  EXPECT_TRUE(saw_line(R"({"event":"drag-leave","payload":{}})"));
  ASSERT_TRUE(driver_->send_line("{\"file_drag\":\"drop\",\"paths\":[" + quoted(picture.string()) + "]}"));
  const auto compressed = driver_->call(compress);
  EXPECT_EQ(compressed.rfind("ok:[255,216,255", 0), 0u) << compressed;
  EXPECT_TRUE(saw_line(R"({"event":"drag-drop","payload":{"paths":[)" + quoted(picture.string()) + R"(],"position":{"x":0,"y":0}}})"));
  // Another kind of drag is no drag: the line is read as a call and refused. The call after it
  // is answered only once that line was handled, so its lines are in by then.
  ASSERT_TRUE(driver_->send_line(R"({"file_drag":"fling"})"));
  EXPECT_EQ(driver_->call(R"("cmd":"system_info","args":{})").rfind("ok:", 0), 0u);
  EXPECT_TRUE(saw_line(std::string(kFlingRefusal))) << ::testing::PrintToString(driver_->other_lines);
  for (const auto& line : driver_->other_lines) EXPECT_EQ(line.find("drag-fling"), std::string::npos) << line;
}

TEST_F(PluginBridgeTest, PickedAvifAndHeicPicturesBecomeAttachmentJpegs) {
  for (const char* tool : {"/usr/bin/convert", "/usr/bin/avifenc", "/usr/bin/heif-enc"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " missing";
  const auto source = home_ / "run/source.png";
  ASSERT_EQ(std::system(("convert -size 96x64 plasma:fractal -alpha off '" + source.string() + "'").c_str()), 0);
  const std::pair<const char*, std::string> pictures[] = {
      {"photo.avif", "avifenc -s 8 '" + source.string() + "' "},
      {"photo.heic", "heif-enc -q 80 '" + source.string() + "' -o "},
  };
  for (const auto& [name, make] : pictures) {
    SCOPED_TRACE(name);
    const auto picture = home_ / "Desktop" / name;
    ASSERT_EQ(std::system((make + "'" + picture.string() + "' >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(driver_->send_line("{\"dialog_answer\":[" + quoted(picture.string()) + "]}"));
    EXPECT_EQ(call("plugin:dialog|open", R"({"options":{"multiple":true}})"), "ok:[" + quoted(picture.string()) + "]");
    const auto compressed = path_call("chat_db_compress_attachment_image_file", picture);
    EXPECT_EQ(compressed.rfind("ok:[255,216,255", 0), 0u) << compressed.substr(0, 200);  // a JPEG
  }
}

TEST_F(PluginBridgeTest, RestartRunsTheCleanUpAndStartsAgain) {
  EXPECT_EQ(call("plugin:process|restart", "{}"), "ok:null");
  // Lines sent before the fresh process runs would go to the old one: wait for its set-up.
  int starts = 0, cleanups = 0;
  for (int i = 0; i < 300 && starts < 2; ++i) {
    ::usleep(100000);
    std::ifstream log(data_ / "backend.log");
    starts = cleanups = 0;
    for (std::string line; std::getline(log, line);) {
      starts += line.find("[App] setup complete") != std::string::npos;
      cleanups += line.find("[App] cleanup_for_exit complete") != std::string::npos;
    }
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(cleanups, 1);
  // The fresh process reads on from the same input.
  EXPECT_EQ(call("system_info", "{}").rfind("ok:{\"platform\":\"linux\"", 0), 0u);
}

}  // namespace
}  // namespace avno::desktop
