// The model-file commands through `avno --headless`, downloading from a loopback server that
// the model-hosting address setting points at.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "assistant/config/download_settings.h"
#include "assistant/config/embedding_model.h"
#include "assistant/config/model_presets.h"
#include "desktop/headless_driver.h"
#include "libs/assets/asset_install.h"
#include "libs/assets/download_sidecar.h"
#include "libs/assets/testing/test_http_server.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;
using assets::testing::ReplyPlan;
using assets::testing::RecordedRequest;

// The path and query of a catalogue address, whatever host it names.
std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

config::ModelPreset small_preset() { return config::model_presets().at(0); }  // "lfm-350m", no projector

class ModelDownloadBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-model-dl-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Only the child sees the setting: the driver forks in its constructor.
    ::setenv(config::settings::kModelHostEnvironment, server_.url("").c_str(), 1);
    avno_ = std::make_unique<testing::HeadlessDriver>(home_);
    ::unsetenv(config::settings::kModelHostEnvironment);
    chat_path_ = path_of(small_preset().url);
    embedding_path_ = path_of(config::embedding_model_entry().url);
  }
  void TearDown() override {
    avno_.reset();
    fs::remove_all(home_);
  }

  // The asset store's model file of the small preset, as llm_model_status reports it.
  fs::path model_file() {
    const std::string status = avno_->call(R"("cmd":"llm_model_status","args":{"modelId":"lfm-350m"})");
    auto v = json::parse(status.substr(3));
    return v ? fs::path(v->find("modelPath")->as_string()) : fs::path();
  }

  std::size_t progress_events() const {
    std::size_t n = 0;
    for (const auto& line : avno_->other_lines) n += line.find("llm-download-progress") != std::string::npos;
    return n;
  }

  assets::testing::TestHttpServer server_;
  fs::path home_;
  std::unique_ptr<testing::HeadlessDriver> avno_;
  std::string chat_path_, embedding_path_;
};

TEST_F(ModelDownloadBridgeTest, SizeAndAFailedDownloadAskTheConfiguredHost) {
  const std::uint64_t sizes = small_preset().size + config::embedding_model_entry().size;
  EXPECT_EQ(avno_->call(R"("cmd":"llm_model_download_size","args":{"modelId":"lfm-350m"})"),
            "ok:" + std::to_string(sizes));
  // The page asks at every start: with nothing of the files on disk, no host is asked.
  EXPECT_TRUE(server_.requests().empty());
  // A partial download counts with the bytes its sidecar vouches for, and still no host is
  // asked: whether it is the same file is checked when the person presses Download.
  const fs::path staged = home_ / "d/io.orvi.avno/assets/.staging/models/lfm-350m/model.gguf";
  write_file(assets::download_temp_path(staged), "partial, without a validator");
  EXPECT_EQ(avno_->call(R"("cmd":"llm_model_download_size","args":{"modelId":"lfm-350m"})"),
            "ok:" + std::to_string(sizes));
  write_file(assets::partial_metadata_path(staged),
             assets::encode_partial_metadata({server_.url(chat_path_), small_preset().sha256, "\"v1\"", std::nullopt}));
  EXPECT_EQ(avno_->call(R"("cmd":"llm_model_download_size","args":{"modelId":"lfm-350m"})"),
            "ok:" + std::to_string(sizes - std::string("partial, without a validator").size()));
  EXPECT_TRUE(server_.requests().empty());

  // Nothing is served: the files answer 404, which ends the download with that error.
  const std::string failed = avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})");
  EXPECT_EQ(failed, R"(err:{"message":"Failed to download model.gguf: HTTP 404","name":"http"})");
  std::vector<std::string> paths;
  for (const auto& r : server_.requests("GET")) paths.push_back(r.path);
  EXPECT_NE(std::ranges::find(paths, chat_path_), paths.end());
  EXPECT_NE(std::ranges::find(paths, embedding_path_), paths.end());
  EXPECT_GT(progress_events(), 0u);
}

TEST_F(ModelDownloadBridgeTest, OneDownloadAtATimeAndCancel) {
  server_.put(chat_path_, {std::make_shared<const std::string>(assets::testing::make_content(4096))});
  // The file claims the catalogue's size, and its transfer stalls after a few bytes.
  const std::string size = std::to_string(small_preset().size);
  server_.set_fault([this, size](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.path != chat_path_) return;
    plan.set_header("Content-Length", size);
    plan.set_header("Accept-Ranges", "");
    if (r.method == "GET") plan.stall_after = 16;
  });
  const int first = avno_->send(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})");
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(20)));
  EXPECT_EQ(avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"qwen-0.8b"})"),
            R"(err:{"message":"A model download is already in progress","name":"download_active"})");
  EXPECT_EQ(avno_->call(R"("cmd":"llm_cancel_model_download","args":{})"), "ok:null");
  EXPECT_EQ(avno_->answer(first), R"(err:{"message":"Download cancelled","name":"cancelled"})");
  server_.set_fault({});
  server_.release_stalls();
  // The slot is free again: the next download runs (and fails on the wrong-sized file).
  const std::string again = avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})");
  EXPECT_TRUE(again.starts_with("err:")) << again;
  EXPECT_EQ(again.find("download_active"), std::string::npos) << again;
}

// A start with a pinned size larger than any disk here: the download is refused before anything
// is asked or written, with both figures.
class RefusedModelDownloadTest : public ModelDownloadBridgeTest {
 protected:
  void SetUp() override {
    const std::string huge = std::to_string(std::uint64_t{1} << 50);
    ::setenv(config::settings::kModelPresetPinsEnvironment, ("lfm-350m=" + huge + ":" + std::string(64, 'a')).c_str(), 1);
    ModelDownloadBridgeTest::SetUp();
    ::unsetenv(config::settings::kModelPresetPinsEnvironment);
  }
};

TEST_F(RefusedModelDownloadTest, ADownloadThatCannotFitIsNotBegun) {
  const std::uint64_t embedding = config::embedding_model_entry().size;
  const std::uint64_t needed = (std::uint64_t{1} << 50) + embedding;
  EXPECT_EQ(avno_->call(R"("cmd":"llm_model_download_size","args":{"modelId":"lfm-350m"})"), "ok:" + std::to_string(needed));
  // The refusal counts what the files take on the disk: whole blocks, two more beside each file
  // (its record, the disk's index of it) and two for each asset's folders.
  const auto block = assets::block_size_at(home_);
  ASSERT_TRUE(block);
  const std::uint64_t taken = (std::uint64_t{1} << 50) + (embedding + *block - 1) / *block * *block + 8 * *block;
  const std::string refused = avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})");
  const std::string start = R"(err:{"message":"not enough storage space: )" + std::to_string(taken) + " bytes needed, ";
  EXPECT_TRUE(refused.starts_with(start)) << refused;
  EXPECT_TRUE(refused.ends_with(R"( bytes free","name":"storage_full"})")) << refused;
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(home_ / "d/io.orvi.avno/assets/.staging/models/lfm-350m"));
  EXPECT_EQ(progress_events(), 0u);
}

// The small preset pinned to a file of four parts, served by the loopback host; the embedding
// model is in place, so that a download fetches the chat model alone.
class PartedModelDownloadTest : public ModelDownloadBridgeTest {
 protected:
  static constexpr std::uint64_t kPart = 1024 * 1024;

  void SetUp() override {
    body_ = std::make_shared<const std::string>(assets::testing::make_content(4 * kPart));
    ::setenv(config::settings::kModelPresetPinsEnvironment,
             ("lfm-350m=" + std::to_string(body_->size()) + ":" + assets::testing::sha256_hex(*body_)).c_str(), 1);
    ModelDownloadBridgeTest::SetUp();
    ::unsetenv(config::settings::kModelPresetPinsEnvironment);
    server_.put(chat_path_, {body_});
    const fs::path model = model_file();
    ASSERT_FALSE(model.empty());
    write_file(model.parent_path().parent_path() / config::embedding_model_entry().id / "model.gguf", "GGUF");
  }

  // The Range headers of the chat model's GETs from the `from`-th GET on.
  std::vector<std::string> chat_ranges(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto gets = server_.requests("GET");
    for (std::size_t i = from; i < gets.size(); ++i) {
      if (gets[i].path == chat_path_) out.push_back(gets[i].range.value_or("whole"));
    }
    return out;
  }

  std::shared_ptr<const std::string> body_;
};

TEST_F(PartedModelDownloadTest, ACancelKeepsWhatEveryPartHeldAndTheNextDownloadGoesOn) {
  // Part 0 breaks off after 300000 bytes and its next attempt hangs before any byte; the other
  // parts hang after 64 KiB. Then the person cancels.
  server_.set_fault(assets::testing::cut_first_part_then_hang(chat_path_, kPart - 1, 300000, 64 * 1024));
  const int download = avno_->send(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})");
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(30), 4));
  EXPECT_EQ(avno_->call(R"("cmd":"llm_cancel_model_download","args":{})"), "ok:null");
  EXPECT_EQ(avno_->answer(download), R"(err:{"message":"Download cancelled","name":"cancelled"})");
  server_.release_stalls();
  server_.set_fault({});
  const std::string left = avno_->call(R"("cmd":"llm_model_download_size","args":{"modelId":"lfm-350m"})");

  const std::size_t before = server_.requests("GET").size();
  EXPECT_EQ(avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})"), "ok:null");
  std::ifstream in(model_file(), std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == *body_) << "the model is whole";
  // Each part is asked for from the first byte it did not hold, and only once.
  auto resumed = chat_ranges(before);
  ASSERT_EQ(resumed.size(), 4u);
  std::ranges::sort(resumed, {}, [](const std::string& range) { return std::stoull(range.substr(6)); });
  EXPECT_EQ(resumed[0], "bytes=300000-1048575");
  std::uint64_t kept = 0;
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::uint64_t first = std::stoull(resumed[i].substr(6));
    EXPECT_EQ(resumed[i].substr(resumed[i].find('-') + 1), std::to_string((i + 1) * kPart - 1));
    EXPECT_GE(first, i * kPart);
    EXPECT_LE(first, i * kPart + 300000);
    kept += first - i * kPart;
  }
  // The size still needed after the cancel was what the second download then fetched.
  EXPECT_EQ(left, "ok:" + std::to_string(body_->size() - kept));
}

TEST_F(PartedModelDownloadTest, AFailedWholeTransferIsToldWithoutTheRangedAttemptBeforeIt) {
  // The host answers every part with the whole file, and then has no file for one transfer.
  server_.set_fault([this](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.path != chat_path_ || r.method != "GET") return;
    if (r.range) return plan.ignore_range();
    plan.status = 404;
    plan.body_length = 0;
  });
  EXPECT_EQ(avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})"),
            R"(err:{"message":"Failed to download model.gguf: HTTP 404","name":"http"})");
  const auto ranges = chat_ranges();
  EXPECT_NE(std::ranges::find(ranges, "whole"), ranges.end()) << "one whole transfer after the parts";
  // The log keeps how the download went.
  std::ifstream log(home_ / "d/io.orvi.avno/backend.log");
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("Failed to download model.gguf: HTTP 404; range download fallback was used after: HTTP 200"),
            std::string::npos)
      << text;
}

TEST_F(ModelDownloadBridgeTest, InstalledAssetsNeedNoTransfer) {
  const fs::path model = model_file();
  ASSERT_FALSE(model.empty());
  write_file(model, "GGUF");
  write_file(model.parent_path().parent_path() / config::embedding_model_entry().id / "model.gguf", "GGUF");
  EXPECT_EQ(avno_->call(R"("cmd":"llm_model_download_size","args":{"modelId":"lfm-350m"})"), "ok:0");
  EXPECT_EQ(avno_->call(R"("cmd":"llm_download_model","args":{"modelId":"lfm-350m"})"), "ok:null");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownloadBridgeTest, MigrationAdoptsLegacyFilesAndNamesThePreset) {
  const fs::path model = model_file();
  ASSERT_FALSE(model.empty());
  // The legacy folder "models" sits beside the store root "assets" in the data folder.
  const fs::path legacy = model.parent_path().parent_path().parent_path().parent_path() / "models";
  const std::string url = server_.url(chat_path_);
  const std::string name = chat_path_.substr(chat_path_.rfind('/') + 1, chat_path_.find('?') - chat_path_.rfind('/') - 1);
  // A legacy file of the catalogue's length: "GGUF" and then a hole.
  write_file(legacy / name, "GGUF legacy bytes");
  fs::resize_file(legacy / name, small_preset().size);
  const std::string answer =
      avno_->call(R"("cmd":"llm_migrate_models","args":{"legacyModelUrl":")" + url + R"(","legacyMmprojUrl":"  "})");
  EXPECT_EQ(answer, R"(ok:"lfm-350m")");
  std::ifstream in(model, std::ios::binary);
  std::string adopted(17, '\0');
  in.read(adopted.data(), 17);
  EXPECT_EQ(adopted, "GGUF legacy bytes");
  EXPECT_EQ(fs::file_size(model), small_preset().size);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(avno_->call(R"("cmd":"llm_migrate_models","args":{})"), "ok:null");
}

}  // namespace
}  // namespace avno::desktop
