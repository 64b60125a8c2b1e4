// Shared set-up of the download tests: a loopback server, a temporary folder and a client.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/assets/file_download.h"
#include "libs/assets/testing/small_filesystem.h"
#include "libs/assets/testing/test_http_server.h"

namespace avno::assets {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ReplyPlan;
using testing::Resource;
using testing::TestHttpServer;

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check for existence itself.
inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content. The stream is a temporary that closes at the end of the statement, so
// the text is readable by others once this returns.
inline void write_all(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Events as the sink saw them.
struct RecordedEvent {
  ProgressEvent event;
  AssetTotal total;
  // A copy, because the span given to the sink views the running task's own list, which later
  // events change.
  std::vector<FileProgress> files;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("avno-dl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ClientOptions options;
    options.read_timeout = std::chrono::seconds(2);
    client_ = *HttpClient::create(options);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Serves `body` at `path` and returns a target for it under the staging folder.
  DownloadTarget serve(const std::string& path, std::string body, Resource resource = {}) {
    // Digest and length are taken before the body is moved into the resource below.
    std::string sha = testing::sha256_hex(body);
    std::uint64_t size = body.size();
    resource.body = std::make_shared<const std::string>(std::move(body));
    server_.put(path, resource);
    // "/a/model.bin" gives "model.bin", used both as label and as file name; a path without a
    // slash is used whole.
    std::string name = path.substr(path.rfind('/') + 1);
    return DownloadTarget{name, server_.url(path), sha, dir_ / "staging" / name, size};
  }

  std::expected<void, DownloadError> run(const std::vector<DownloadTarget>& targets,
                                         CancelToken cancel = CancelToken()) {
    return download_file_task(targets, *client_, sink(), cancel);
  }

  // The sink holds a pointer to this fixture, so it must not be called after the test ends.
  ProgressSink sink() {
    return [this](const ProgressEvent& e, AssetTotal total, std::span<const FileProgress> files) {
      {
        // Released before the notification, so that a woken waiter does not run straight into a
        // held lock.
        std::lock_guard lock(events_mutex_);
        events_.push_back({e, total, {files.begin(), files.end()}});
      }
      events_changed_.notify_all();
    };
  }

  // Waits until an event satisfies `pred` or `timeout` passes.
  bool wait_for_event(const std::function<bool(const RecordedEvent&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(events_mutex_);
    // Looks at the events already recorded before it waits, so one that came earlier is not
    // missed. The predicate runs with events_mutex_ held and must not lock it again.
    return events_changed_.wait_for(lock, timeout, [&] {
      return std::any_of(events_.begin(), events_.end(), pred);
    });
  }

  std::vector<std::string> get_ranges() const {
    std::vector<std::string> out;
    // A request without a Range header adds an empty string, so fetches of the whole file are
    // counted too.
    for (const auto& r : server_.requests("GET")) out.push_back(r.range.value_or(""));
    return out;
  }

  bool leftovers(const DownloadTarget& t) const {
    return fs::exists(download_temp_path(t.path)) || fs::exists(range_metadata_path(t.path)) ||
           fs::exists(partial_metadata_path(t.path));
  }

  fs::path dir_;
  TestHttpServer server_;
  std::shared_ptr<HttpClient> client_;
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::vector<RecordedEvent> events_;  // guarded by events_mutex_
};

}  // namespace avno::assets
