/*
 * Puts nothing, a folder, a link and a regular file in turn at the library's path, and checks that
 * only the last is accepted.
 */
#include "desktop/commands/voice/speech_runtime.h"

#include <gtest/gtest.h>

#include <fstream>

#include "assistant/transcription/testing/speech_audio.h"

namespace avno::desktop::voice {
namespace {

namespace fs = std::filesystem;

TEST(SpeechRuntime, OnlyARegularFileInTheResourceFolderCounts) {
  transcription::testing::ScratchDir dir;
  const fs::path resources = dir.path() / "resources";
  EXPECT_EQ(voice_unavailable_reason(resources), kSpeechRuntimeMissing);

  const fs::path library = speech_runtime_path(resources);
  // This also creates the parent folders, which the link and the file below need.
  fs::create_directories(library);  // a folder in its place
  EXPECT_EQ(voice_unavailable_reason(resources), kSpeechRuntimeMissing);
  fs::remove(library);

  std::ofstream(dir.path() / "elsewhere.so") << "x";
  // The target is a regular file, so a check that followed links would accept it.
  fs::create_symlink(dir.path() / "elsewhere.so", library);
  EXPECT_EQ(locate_speech_runtime(resources).error(), kSpeechRuntimeMissing);
  fs::remove(library);

  std::ofstream(library) << "x";
  EXPECT_EQ(voice_unavailable_reason(resources), std::nullopt);
  EXPECT_EQ(*locate_speech_runtime(resources), library);
}

}  // namespace
}  // namespace avno::desktop::voice
