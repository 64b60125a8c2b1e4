// Dictation end to end through `avno --headless`: a spoken sentence and tone bursts fed in
// 100 ms chunks, the real voice-activity model and the synthetic recogniser preinstalled in the
// asset store, and the answer of `voice_run`.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "assistant/config/default_config.h"
#include "assistant/config/download_settings.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "desktop/headless_driver.h"
#include "libs/assets/download_sidecar.h"
#include "libs/assets/testing/test_http_server.h"
#include "libs/core/base64.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;
namespace tt = transcription::testing;
using assets::testing::RecordedRequest;
using assets::testing::ReplyPlan;

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 48 kHz PCM16: the sentence, then three tone bursts while its segment is still open, then
// silence until the segment closes.
const std::vector<std::uint8_t>& dictation_audio() {
  static const std::vector<std::uint8_t> audio = [] {
    tt::ScratchDir dir;
    const fs::path speech = dir.path() / "speech.wav";
    const fs::path tones = dir.path() / "tones.wav";
    const fs::path all = dir.path() / "all.raw";
    tt::run_tool("espeak-ng -v en -s 150 -w '" + (dir.path() / "raw.wav").string() + "' 'The quick brown fox jumps over the lazy dog'");
    tt::run_tool("sox '" + (dir.path() / "raw.wav").string() + "' -r 48000 -c 1 -b 16 '" + speech.string() +
                 "' norm -1 pad 1 0");
    tt::run_tool("sox -n -r 48000 -c 1 -b 16 '" + tones.string() +
                 "' synth 0.4 sine 440 vol 0.3 pad 0.4 0 repeat 2 pad 0 4.5");
    tt::run_tool("sox '" + speech.string() + "' '" + tones.string() + "' -t raw -r 48000 -c 1 -b 16 -e signed '" +
                 all.string() + "'");
    return read_file(all);
  }();
  return audio;
}

void copy_into(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

constexpr std::size_t kChunk = 9600;  // 100 ms at 48 kHz

class VoiceBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("avno-voice-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    const fs::path assets = home_ / "d" / "io.orvi.avno" / "assets" / "models";
    for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}) {
      copy_into(tt::synthetic_recognizer() / name, assets / "parakeet-v3-int8" / name);
    }
    copy_into(AVNO_VAD_MODEL, assets / "silero-vad-v4" / "model.onnx");
  }
  void TearDown() override {
    server_.release_stalls();
    avno_.reset();
    fs::remove_all(home_);
  }
  void start(const std::string& meminfo = "") {
    if (!meminfo.empty()) {
      std::ofstream(home_ / "meminfo") << meminfo;
      ::setenv("AVNO_MEMINFO", (home_ / "meminfo").c_str(), 1);
    }
    avno_ = std::make_unique<testing::HeadlessDriver>(home_);
    ::unsetenv("AVNO_MEMINFO");
  }

  std::string create() {
    const std::string created = avno_->call(R"("cmd":"voice_create","args":{})");
    EXPECT_TRUE(created.starts_with("ok:\"")) << created;
    return created.substr(4, 36);
  }

  // Waits for the "capture" item that says the session takes audio.
  bool wait_running() {
    for (int i = 0; i < 100; ++i) {
      const std::string e = avno_->wait_event("voice-event", 30);
      if (e.empty()) return false;
      if (e.find(R"("type":"capture")") != std::string::npos && e.find(R"("running":true)") != std::string::npos) return true;
    }
    return false;
  }

  // One chunk as `voice_feed` gets it from the page.
  std::string feed(const std::string& id, std::uint64_t sequence, std::span<const std::uint8_t> bytes) {
    return avno_->call(R"("cmd":"voice_feed","headers":{"x-voice-session":")" + id + R"(","x-voice-sequence":")" +
                       std::to_string(sequence) + R"("},"body_b64":")" + core::base64_encode(bytes) + "\"");
  }

  // Starts a run (its call number in `run`) and feeds it the dictation's first 4 s, the sentence,
  // in real time as the page's microphone gives it; every chunk is taken.
  void run_the_sentence(std::string& id, int& run) {
    const auto& audio = dictation_audio();
    id = create();
    run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":48000})");
    ASSERT_TRUE(wait_running());
    std::uint64_t sequence = 0;
    for (std::size_t at = 0; at < audio.size() && at < 48000u * 2 * 4; at += kChunk) {
      ASSERT_EQ(feed(id, sequence++, std::span(audio).subspan(at, std::min(kChunk, audio.size() - at))), "ok:true");
      ::usleep(100000);
    }
  }

  std::vector<std::string> voice_events() const {
    std::vector<std::string> out;
    for (const auto& line : avno_->other_lines) {
      if (line.find(R"("event":"voice-event")") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // The voice-activity model is not in place: the first press downloads it from the model host
  // the program is set to, a loopback host that serves the real file and records every request.
  void serve_voice_activity_model() {
    fs::remove_all(data() / "assets" / "models" / "silero-vad-v4");
    const std::string url = config::default_config().voice_activity_model.url;
    path_ = url.substr(url.find('/', url.find("://") + 3));
    vad_ = std::make_shared<const std::string>(read_text(AVNO_VAD_MODEL));
    server_.put(path_, {vad_});
  }
  // Only the child sees the setting: the driver forks in its constructor.
  void start_with_host() {
    ::setenv(config::settings::kModelHostEnvironment, server_.url("").c_str(), 1);
    start();
    ::unsetenv(config::settings::kModelHostEnvironment);
  }
  static std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path data() const { return home_ / "d" / "io.orvi.avno"; }
  fs::path staging() const { return data() / "assets" / ".staging" / "models" / "silero-vad-v4"; }
  fs::path installed() const { return data() / "assets" / "models" / "silero-vad-v4" / "model.onnx"; }
  std::string stop(const std::string& id, const std::string& how) {
    return avno_->call(R"("cmd":"voice_stop","args":{"id":")" + id + R"(",)" + how + "}");
  }
  // The Range headers of the file's GETs from the `from`-th GET on.
  std::vector<std::string> ranges(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto gets = server_.requests("GET");
    for (std::size_t i = from; i < gets.size(); ++i) out.push_back(gets[i].range.value_or("whole"));
    return out;
  }

  fs::path home_;
  std::unique_ptr<testing::HeadlessDriver> avno_;
  assets::testing::TestHttpServer server_;
  std::string path_;
  std::shared_ptr<const std::string> vad_;
};

TEST_F(VoiceBridgeTest, DictatesASentenceAndToneBursts) {
  start();
  const auto& audio = dictation_audio();
  ASSERT_GT(audio.size(), 48000u * 2 * 5);
  const std::string id = create();
  const int run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":48000})");
  ASSERT_TRUE(wait_running());
  // The session ends by itself 3 s after the last speech; later chunks are not taken.
  std::uint64_t sequence = 0;
  std::size_t at = 0;
  for (; at < audio.size(); at += kChunk) {
    const auto chunk = std::span(audio).subspan(at, std::min(kChunk, audio.size() - at));
    const std::string fed = feed(id, sequence++, chunk);
    if (fed == "ok:false") break;
    ASSERT_EQ(fed, "ok:true") << "chunk " << sequence;
    // In real time, as the page's microphone gives it: faster feeding fills the 10 s backlog on
    // a busy machine, which a live session never sees.
    ::usleep(100000);
  }
  EXPECT_GT(at, audio.size() - 96000 * 9 / 2) << "everything up to the trailing silence was taken";
  const std::string answer = avno_->answer(run, 120);
  const std::regex shape(R"re(ok:\{"incomplete":false,"text":"hello( hello)*","warning":null\})re");
  EXPECT_TRUE(std::regex_match(answer, shape)) << answer;
  EXPECT_GE(std::count(answer.begin(), answer.end(), 'h'), 3) << "one word per burst at least";

  // Progress (ending with the microphone step), the capture starting, snapshots, the capture ending.
  const auto events = voice_events();
  std::vector<std::string> kinds;
  for (const auto& e : events) {
    for (const char* k : {"capture", "progress", "snapshot"}) {
      if (e.find(std::string(R"("type":")") + k + "\"") != std::string::npos && (kinds.empty() || kinds.back() != k)) kinds.push_back(k);
    }
  }
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(kinds.begin(), kinds.begin() + 3)), (std::vector<std::string>{"progress", "capture", "snapshot"}));
  EXPECT_EQ(kinds.back(), "capture");
  const auto first_capture = std::ranges::find_if(events, [](const std::string& e) { return e.find(R"("type":"capture")") != std::string::npos; });
  ASSERT_NE(first_capture, events.begin());
  EXPECT_NE((first_capture - 1)->find(R"("percent":100.0,"status":"Preparing microphone)" "\u2026\""), std::string::npos) << *(first_capture - 1);
  EXPECT_NE(first_capture->find(R"("running":true)"), std::string::npos);
  EXPECT_NE(events.back().find(R"("running":false)"), std::string::npos);
  // The slot is free again.
  EXPECT_TRUE(avno_->call(R"("cmd":"voice_create","args":{})").starts_with("ok:"));
}

// What a run left in `home` outside the program's own folders (and the test's inputs there):
// its paths, relative to `home`.
std::vector<std::string> written_outside_the_program(const fs::path& home) {
  const std::vector<fs::path> own = {home / "d" / "io.orvi.avno", home / ".cache" / "io.orvi.avno",
                                     home / ".config" / "io.orvi.avno", home / ".local" / "state" / "io.orvi.avno",
                                     home / "run" / "io.orvi.avno", home / "meminfo"};
  auto within = [](const fs::path& inner, const fs::path& outer) {
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
  };
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const fs::path& path = entry.path();
    const bool ours_or_above = std::ranges::any_of(own, [&](const fs::path& o) { return within(path, o) || within(o, path); });
    if (!ours_or_above) found.push_back(path.lexically_relative(home).string());
  }
  return found;
}

// A recognition leaves nothing outside the program's folders: the speech runtime, whose
// telemetry is on by default, would keep a device identifier and an event store in the user's
// cache (and send the events). The variable that turns it off is not inherited from the test.
TEST_F(VoiceBridgeTest, ARecognitionLeavesNothingOutsideTheProgramsFolders) {
  ::unsetenv("ORT_DISABLE_TELEMETRY");
  start();
  std::string id;
  int run = 0;
  ASSERT_NO_FATAL_FAILURE(run_the_sentence(id, run));
  EXPECT_EQ(avno_->call(R"("cmd":"voice_stop","args":{"id":")" + id + R"(","discard":false})"), "ok:null");
  const std::string answer = avno_->answer(run, 120);
  EXPECT_TRUE(answer.starts_with(R"(ok:{"incomplete":false,"text":"hello)")) << answer;
  ASSERT_EQ(avno_->exit_code(), 0);
  EXPECT_EQ(written_outside_the_program(home_), std::vector<std::string>{});
}

// The desktop's sound server ends (killed, its socket left behind) just before the dictation
// stops, before the page could report its microphone gone: the answer keeps the words and says
// that the microphone went away.
TEST_F(VoiceBridgeTest, ASoundServerGoneWhenTheDictationStopsIsTheAnswersWarning) {
  const char* pulse_server = std::getenv("PULSE_SERVER");
  const std::string kept = pulse_server != nullptr ? pulse_server : "";
  ::unsetenv("PULSE_SERVER");
  fs::create_directories(home_ / "run" / "pulse");
  fs::permissions(home_ / "run", fs::perms::owner_all);
  const fs::path socket_path = home_ / "run" / "pulse" / "native";
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  socket_path.native().copy(address.sun_path, socket_path.native().size());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  start();
  if (pulse_server != nullptr) ::setenv("PULSE_SERVER", kept.c_str(), 1);
  std::string id;
  int run = 0;
  ASSERT_NO_FATAL_FAILURE(run_the_sentence(id, run));
  ::close(server);
  ASSERT_TRUE(fs::is_socket(socket_path));
  EXPECT_EQ(avno_->call(R"("cmd":"voice_stop","args":{"id":")" + id + R"(","discard":false})"), "ok:null");
  const std::string answer = avno_->answer(run, 120);
  const std::regex shape(R"re(ok:\{"incomplete":true,"text":"hello( hello)*","warning":"The microphone disconnected\."\})re");
  EXPECT_TRUE(std::regex_match(answer, shape)) << answer;
}

TEST_F(VoiceBridgeTest, DiscardAnswersCancelledAndFreesTheSlot) {
  start();
  const std::string id = create();
  const int run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":44100})");
  ASSERT_TRUE(wait_running());
  const std::vector<std::uint8_t> quiet(8820, 0);
  EXPECT_EQ(feed(id, 0, quiet), "ok:true");
  EXPECT_EQ(avno_->call(R"("cmd":"voice_stop","args":{"id":")" + id + R"(","discard":true})"), "ok:null");
  EXPECT_EQ(avno_->answer(run), R"(err:{"message":"Voice input cancelled","name":"cancelled"})");
  EXPECT_TRUE(avno_->call(R"("cmd":"voice_create","args":{})").starts_with("ok:"));
}

TEST_F(VoiceBridgeTest, AnUnsupportedRateIsRefusedBeforeAnyInstallation) {
  fs::remove_all(home_ / "d" / "io.orvi.avno" / "assets");
  start();
  const std::string id = create();
  EXPECT_EQ(avno_->call(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":96000})"),
            "err:{\"message\":\"Capture requires 8\u201348 kHz PCM16 with one or two channels\",\"name\":\"voice\"}");
  EXPECT_TRUE(voice_events().empty()) << "no download progress";
  EXPECT_EQ(avno_->call(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":16000})"),
            R"(err:{"message":"Voice session has ended","name":"cancelled"})");
}

TEST_F(VoiceBridgeTest, MemoryPressureReleasesTheModelOnce) {
  // 95 percent in use.
  start("MemTotal:       16000000 kB\nMemFree:          100000 kB\nMemAvailable:     800000 kB\n");
  const std::string before = avno_->call(R"("cmd":"llm_model_state_epoch","args":{})");
  const std::string id = create();
  const int run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":16000})");
  ASSERT_TRUE(wait_running());
  const std::vector<std::uint8_t> quiet(3200, 0);
  for (std::uint64_t s = 0; s < 25; ++s) {
    ASSERT_EQ(feed(id, s, quiet), "ok:true");
    ::usleep(100000);  // the sink looks at most once a second
  }
  EXPECT_EQ(avno_->call(R"("cmd":"voice_stop","args":{"id":")" + id + R"(","discard":false})"), "ok:null");
  EXPECT_EQ(avno_->answer(run), R"(ok:{"incomplete":false,"text":"","warning":null})");
  const std::string after = avno_->call(R"("cmd":"llm_model_state_epoch","args":{})");
  ASSERT_TRUE(before.starts_with("ok:") && after.starts_with("ok:")) << before << after;
  EXPECT_EQ(std::stoull(after.substr(3)), std::stoull(before.substr(3)) + 1);
}

constexpr const char* kCancelled = R"(err:{"message":"Voice input cancelled","name":"cancelled"})";

TEST_F(VoiceBridgeTest, TheVoiceActivityModelComesFromTheModelHost) {
  serve_voice_activity_model();
  start_with_host();
  const std::string id = create();
  const int run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":16000})");
  ASSERT_TRUE(wait_running()) << "the model arrived and the session listens";
  EXPECT_EQ(stop(id, R"("discard":true)"), "ok:null");
  EXPECT_EQ(avno_->answer(run), kCancelled);
  EXPECT_TRUE(read_text(installed()) == *vad_);
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(r.path, path_) << r.method;
}

TEST_F(VoiceBridgeTest, DiscardRemovesWhatTheDownloadWrote) {
  serve_voice_activity_model();
  server_.set_fault([](const RecordedRequest& r, std::size_t, ReplyPlan& plan) {
    if (r.method == "GET") plan.stall_after = 64 * 1024;
  });
  start_with_host();
  const std::string id = create();
  const int run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":16000})");
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(30), 4));
  ASSERT_TRUE(fs::exists(staging()));
  EXPECT_EQ(stop(id, R"("discard":true,"removeDownload":true)"), "ok:null");
  EXPECT_EQ(avno_->answer(run), kCancelled);
  EXPECT_FALSE(fs::exists(staging()));
}

// A reload, the window closing, switching chats: every end but Discard keeps what came, and the
// next press goes on from it.
TEST_F(VoiceBridgeTest, AnyOtherEndKeepsWhatCameAndTheNextPressGoesOn) {
  serve_voice_activity_model();
  // Part 0 breaks off after 300000 bytes and its next attempt hangs before any byte; the other
  // parts hang after 64 KiB.
  server_.set_fault(assets::testing::cut_first_part_then_hang(path_, 451880, 300000, 64 * 1024));
  start_with_host();
  std::string id = create();
  int run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":16000})");
  ASSERT_TRUE(server_.wait_for_stall(std::chrono::seconds(30), 4));
  EXPECT_EQ(stop(id, R"("discard":true)"), "ok:null");
  EXPECT_EQ(avno_->answer(run), kCancelled);
  server_.release_stalls();
  server_.set_fault({});
  const fs::path file = staging() / "model.onnx";
  EXPECT_TRUE(fs::exists(assets::download_temp_path(file)));
  EXPECT_TRUE(fs::exists(assets::range_metadata_path(file)));

  const std::size_t before = server_.requests("GET").size();
  id = create();
  run = avno_->send(R"("cmd":"voice_run","args":{"id":")" + id + R"(","sampleRate":16000})");
  ASSERT_TRUE(wait_running());
  EXPECT_EQ(stop(id, R"("discard":true)"), "ok:null");
  EXPECT_EQ(avno_->answer(run), kCancelled);
  EXPECT_TRUE(read_text(installed()) == *vad_);
  const auto resumed = ranges(before);
  EXPECT_NE(std::ranges::find(resumed, "bytes=300000-451880"), resumed.end()) << "part 0 goes on from what it kept";
  EXPECT_EQ(resumed.size(), 4u);
}

}  // namespace
}  // namespace avno::desktop
