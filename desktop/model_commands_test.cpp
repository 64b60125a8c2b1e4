/*
 * Checks the two model commands by calling them directly, without the headless program. The policy
 * test compares preset ids and the JSON text for memory sizes on both sides of the threshold. The
 * status test builds an asset store in a temporary folder and adds files one by one, so each later
 * expectation depends on the files created before it.
 */
#include "desktop/model_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/json/schema.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ids(const std::vector<ModelPresetView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.id);
  return out;
}

TEST(DesktopModelPolicy, ThresholdAndViews) {
  using Ids = std::vector<std::string>;
  // These lists are compared as vectors, so the order of the presets is checked as well as their
  // presence.
  const Ids all = {"lfm-350m", "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "qwen-4b-q4km", "gemma-4-e4b-q4km", "gemma-4-e2b-q4km"};
  const Ids large = {"gemma-4-e4b-q4km", "qwen-4b-q4km", "lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8"};
  const Ids small = {"lfm-vl-1.6b", "qwen-0.8b", "qwen-2b-q8", "gemma-4-e2b-q4km"};
  struct Case {
    std::optional<std::uint64_t> memory;
    Ids visible;
  };
  // The threshold is 16 GiB: 17179869184 is 16 * 2^30 and gets the large list, one byte less gets
  // the small one. Unknown memory is treated like little memory.
  const Case cases[] = {{17179869184u, large}, {17179869183u, small}, {std::nullopt, small}, {1u << 30, small}};
  for (const Case& c : cases) {
    const ModelPolicyView p = desktop_model_policy(c.memory);
    // The default model is the first visible one, such as gemma-4-e4b-q4km at 16 GiB and
    // lfm-vl-1.6b below it.
    EXPECT_EQ(p.default_model.id, c.visible.front());
    EXPECT_EQ(ids(p.visible_models), c.visible);
    EXPECT_EQ(ids(p.allowed_preferred_models), all);
  }
  const std::string text = json::to_text(desktop_model_policy(17179869184u));
  // Position 0 means the text begins with this, which fixes the member order as well as the names.
  EXPECT_EQ(text.find(R"x({"defaultModel":{"id":"gemma-4-e4b-q4km","title":"Gemma 4 E4B (Q4_K_M)","url":)x"), 0u) << text;
  EXPECT_LT(text.find(R"("visibleModels":[)"), text.find(R"("allowedPreferredModels":[)"));
  // Real addresses and digests of the pinned files.
  EXPECT_NE(text.find(R"x("url":"https://huggingface.co/unsloth/gemma-4-E4B-it-GGUF/resolve/bfc15c382204943c3a8fff0c750b94ae2364d7a3/gemma-4-E4B-it-Q4_K_M.gguf?download=true","sha256":"85a896a047553e842f25297ee5b031d64ff30147d9c4af17b1e4b394cd1fab87")x"),
            std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(40, '0')), std::string::npos) << text;
  // The one preset without a projector writes both projector members as null.
  const auto at = text.find(R"x("id":"lfm-350m","title":"LFM 2.5 350M (Q4_0)","url":")x");
  ASSERT_NE(at, std::string::npos) << text;
  // A view holds no nested object, so the first closing brace after the id ends it; the 1 keeps
  // that brace in the substring.
  const auto view_end = text.find('}', at) + 1;
  EXPECT_TRUE(text.substr(at, view_end - at).ends_with(R"x(,"mmprojUrl":null,"mmprojSha256":null})x")) << text;
}

TEST(LlmModelStatus, PathsAndInstalledFiles) {
  const fs::path data = fs::temp_directory_path() / ("avno-model-status-" + std::to_string(::getpid()));
  fs::remove_all(data);
  const auto owned = model::asset_store_paths(data);
  const model::State& state = *owned;
  const fs::path root = state.asset_root;
  // Nothing exists on disk yet, and the paths are still reported: they come from the store's
  // layout, not from a look at the files.
  auto missing = llm_model_status(state, "qwen-0.8b");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->model_path, (root / "models/qwen-0.8b/model.gguf").string());
  EXPECT_EQ(missing->mmproj_path, (root / "models/qwen-0.8b/mmproj.gguf").string());
  EXPECT_FALSE(missing->downloaded);

  const auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    // One byte is enough to count as installed below, so the status check compares neither size
    // nor digest.
    std::ofstream(p) << "x";
  };
  touch(root / "models/qwen-0.8b/model.gguf");
  touch(root / "models/qwen-0.8b/mmproj.gguf");
  EXPECT_FALSE(llm_model_status(state, "qwen-0.8b")->downloaded);  // the embedding model is still missing
  touch(root / "models/embeddinggemma-300m-q8-0/model.gguf");
  EXPECT_TRUE(llm_model_status(state, "qwen-0.8b")->downloaded);
  // The embedding model is in place by now, so only the folder standing where the file belongs can
  // make this false.
  fs::create_directories(root / "models/lfm-350m/model.gguf");  // a folder is not an installed file
  EXPECT_FALSE(llm_model_status(state, "lfm-350m")->downloaded);

  EXPECT_EQ(llm_model_status(state, "lfm-350m")->mmproj_path, std::nullopt);
  // An id outside the catalogue answers for the default configuration's model.
  EXPECT_EQ(llm_model_status(state, "gpt")->model_path, (root / "models/gemma-4-e4b-q4km/model.gguf").string());
  fs::remove_all(data);
}

}  // namespace
}  // namespace avno::desktop
