/*
 * Runs the graph cache against real files and runtime sessions in a scratch folder, and judges it
 * by its outcome, the folder loaded from and the files left behind. CacheFixture supplies the
 * model folder, the cache root and a loader that counts optimisations and notes each folder it
 * loaded. Most tests first let a load build the entry, then disturb it or a source and load again.
 * One test starts a second process, because the lock is meant to work between processes.
 */
#include "assistant/transcription/graph_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "assistant/records/graph_cache_records.h"
#include "assistant/transcription/testing/speech_audio.h"
#include "libs/build_paths/build_paths.h"

namespace avno::transcription {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The generated graphs, made once for the test binary.
const fs::path& generated_graphs() {
  // Made on the first call and deliberately kept by pointer, so the folder object is not destroyed
  // while a later test still copies from it.
  static testing::ScratchDir* dir = [] {
    auto* d = new testing::ScratchDir();
    EXPECT_TRUE(testing::run_tool(
        "/usr/bin/python3 '" + ::avno::build_paths::source_dir().string() +
        "/assistant/transcription/testing/make_vad_graphs.py' '" + d->path().string() + "'"));
    return d;
  }();
  return dir->path();
}

// A model folder of three small generated graphs and a vocabulary, a cache root beside it, and
// a loader that opens the three graphs of whichever folder it is given.
struct CacheFixture {
  testing::ScratchDir dir;
  fs::path model = dir.path() / "model";
  // Only the path is set here; the root does not exist until a load creates it, which the test
  // without a cache checks.
  VoiceGraphCache cache = voice_runtime_dir(dir.path() / "voice-graphs", voice_device_text());
  std::vector<fs::path> loaded_from;
  int optimised = 0;
  std::vector<OnnxSession> sessions;
  // The three functions capture this, so a fixture must stay where it was made; a copy would still
  // act on the first one.
  GraphCacheLoader loader{
      .load = [this](const fs::path& folder) -> std::expected<void, TranscriptionError> {
        for (const char* name : {kRecognizerFiles[0], kRecognizerFiles[1], kRecognizerFiles[2]}) {
          auto s = OnnxSession::create(testing::onnx_runtime(), folder / name,
                                       SessionRecipe::recognizer);
          if (!s) return std::unexpected(s.error());
          sessions.push_back(std::move(*s));
        }
        // Noted only after the three graphs have opened, so the last entry names the folder of a
        // load that succeeded.
        loaded_from.push_back(folder);
        return {};
      },
      .drop = [this] { sessions.clear(); },
      .optimise = [this](const fs::path& staging) {
        ++optimised;
        return optimise_recognizer_graphs(testing::onnx_runtime(), model, staging);
      }};

  CacheFixture() {
    fs::create_directories(model);
    for (const char* name : {kRecognizerFiles[0], kRecognizerFiles[1], kRecognizerFiles[2]}) {
      // One tiny graph under three names is enough, because the loader opens the graphs and never
      // runs them.
      fs::copy_file(generated_graphs() / "const_1.onnx", model / name);
    }
    std::ofstream(model / "vocab.txt") << "<blk> 0\n\u2581hello 1\n";
  }

  std::expected<GraphCacheOutcome, TranscriptionError> load(bool rebuild_allowed = true) {
    // Forgets the sessions of the previous load, as a caller starting anew would.
    sessions.clear();
    return load_through_graph_cache(model, cache, rebuild_allowed,
                                    onnx_runtime_build_info(*testing::onnx_runtime()), loader);
  }
  fs::path ready() const { return cache.root / "ready"; }
  std::string manifest_text() const {
    std::ifstream in(ready() / "manifest.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::ranges::sort(names);
  return names;
}

TEST(GraphCache, BuiltOnceThenValidated) {
  CacheFixture f;
  ASSERT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  EXPECT_EQ(names_in(f.ready()), (std::vector<std::string>{"decoder_joint-model.int8.onnx", "encoder-model.int8.onnx",
                                                           "manifest.json", "nemo128.onnx", "vocab.txt"}));
  EXPECT_EQ(names_in(f.cache.root), (std::vector<std::string>{".lock", "ready"}));  // no staging folder left
  const std::string text = f.manifest_text();
  EXPECT_TRUE(text.starts_with("{\"schema\":2,\"recipe\":\"")) << text;
  EXPECT_NE(text.back(), '\n');
  auto manifest = records::parse_graph_cache_manifest(text);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->source_stamps.size(), 4u);
  EXPECT_EQ(manifest->artifacts.size(), 4u);

  ASSERT_EQ(f.load(), GraphCacheOutcome::validated);
  EXPECT_EQ(f.loaded_from.back(), f.ready());
  // Still 1, so the second load came from the stored entry without another optimisation.
  EXPECT_EQ(f.optimised, 1);
  EXPECT_EQ(f.manifest_text(), text);
}

TEST(GraphCache, RebuiltWhenAnEntryOrASourceChanges) {
  CacheFixture f;
  ASSERT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  std::ofstream(f.ready() / "extra.txt") << "x";
  // A file that is not one of the expected names makes the entry invalid, though the four
  // artifacts and the manifest are untouched.
  EXPECT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  EXPECT_FALSE(fs::exists(f.ready() / "extra.txt"));

  const auto before = records::parse_graph_cache_manifest(f.manifest_text())->source_stamps;
  // Moves only the modification time; the contents and their digest stay the same, and the
  // differing stamp alone forces the rebuild.
  fs::last_write_time(f.model / "vocab.txt", fs::last_write_time(f.model / "vocab.txt") + 5s);
  EXPECT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  const auto after = records::parse_graph_cache_manifest(f.manifest_text())->source_stamps;
  // Index 3 is vocab.txt, following the manifest order.
  EXPECT_NE(before[3].modified_ns, after[3].modified_ns);
  EXPECT_EQ(f.load(), GraphCacheOutcome::validated);

  // A manifest beyond 65,536 bytes is not even parsed.
  std::ofstream(f.ready() / "manifest.json", std::ios::trunc) << std::string(65537, ' ');
  EXPECT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  // The first build, the extra file, the moved time and the oversized manifest make four; the
  // validated load adds none.
  EXPECT_EQ(f.optimised, 4);
}

TEST(GraphCache, RebuildRemovesOnlyItsOwnStagingFolders) {
  CacheFixture f;
  // Only this name has a UUID after the prefix, so only this folder counts as left over from a
  // rebuild.
  fs::create_directories(f.cache.root / ".build-0b5d1f5e-8a6b-4c1e-9a51-37a4c1a0f2d3");
  fs::create_directories(f.cache.root / ".build-notauuid");
  ASSERT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  EXPECT_EQ(names_in(f.cache.root), (std::vector<std::string>{".build-notauuid", ".lock", "ready"}));
}

TEST(GraphCache, WithoutRebuildAnInvalidCacheIsLeftAsItIs) {
  CacheFixture f;
  ASSERT_EQ(f.load(), GraphCacheOutcome::rebuilt);
  std::ofstream(f.ready() / "extra.txt") << "x";
  EXPECT_EQ(f.load(false), GraphCacheOutcome::direct);
  EXPECT_EQ(f.loaded_from.back(), f.model);
  // Without permission to rebuild, nothing is removed, so the foreign file survives.
  EXPECT_TRUE(fs::exists(f.ready() / "extra.txt"));
}

TEST(GraphCache, AnotherProcessHoldingTheLockMeansADirectLoad) {
  CacheFixture f;
  fs::create_directories(f.cache.root);
  const fs::path lock = f.cache.root / ".lock";
  const fs::path started = f.dir.path() / "locked";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its own process group, so that the lock holder and its shell end together.
    setpgid(0, 0);
    // The shell creates the marker file only after flock has taken the lock, so seeing the marker
    // means that the lock is held. The sleep then keeps it held.
    execlp("flock", "flock", lock.c_str(), "sh", "-c", ("touch '" + started.string() + "'; exec sleep 600").c_str(),
           nullptr);
    // Reached only if the command could not be started; it ends the child without running the rest
    // of the tests a second time.
    _exit(127);
  }
  // Waits at most 3000 times 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started));
  EXPECT_EQ(f.load(), GraphCacheOutcome::direct);
  EXPECT_EQ(f.loaded_from.back(), f.model);
  EXPECT_EQ(names_in(f.cache.root), (std::vector<std::string>{".lock"}));
  // The negative number signals the whole process group, so the sleeping command ends together
  // with the lock holder.
  kill(-child, SIGTERM);
  waitpid(child, nullptr, 0);
}

TEST(GraphCache, NoCacheOrAMissingSource) {
  CacheFixture f;
  // The build text "b" plays no part, as the function returns before it makes a recipe.
  EXPECT_EQ(load_through_graph_cache(f.model, std::nullopt, true, "b", f.loader), GraphCacheOutcome::direct);
  EXPECT_FALSE(fs::exists(f.cache.root));
  fs::remove(f.model / "nemo128.onnx");
  // The missing file is reported although a cache is given, because the sources are checked first.
  auto missing = f.load();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Transcription model is not downloaded");
}

TEST(GraphCache, RecipeNamesWhatTheGraphsDependOn) {
  const auto cache = voice_runtime_dir("/base", voice_device_text());
  EXPECT_EQ(cache.root, fs::path("/base/avno-voice-onnx-v1"));
  // Written out in full on purpose: a changed recipe text gives another digest and so makes
  // existing entries invalid.
  EXPECT_EQ(graph_cache_recipe(cache, "build", 4),
            "schema=2;backend=avno-parakeet-v1;ort-api=29;os=linux;arch=x86_64;device=desktop-linux-x86_64;"
            "build;cpu;parallel=true;intra=auto;threads=4");
}

}  // namespace
}  // namespace avno::transcription
