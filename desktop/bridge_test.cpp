// The command bridge end to end through `avno --headless`: name recognition, argument
// refusals, answers of the small bodies.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "assistant/llm/testing/gguf_fixture.h"
#include "desktop/command_table.h"
#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/headless_driver.h"
#include "desktop/system_commands.h"
#include "libs/build_paths/build_paths.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::desktop {
namespace {

namespace fs = std::filesystem;

// Gives each test a private home folder and two ways to reach the program: run() sends a whole
// batch through files and reads the answers after the program has ended, while a HeadlessDriver
// keeps one program running so that a test can act between calls.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time in separate folders.
    home_ = fs::temp_directory_path() / ("avno-bridge-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name; removing one that does not
    // exist is no error.
    fs::remove_all(home_);
    testing::make_runtime_dir(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Sends the lines {"id":i,...} and returns, per id, the answer member ("ok:<json>" or
  // "err:<json>") as written.
  std::map<int, std::string> run(const std::vector<std::string>& calls) {
    std::ofstream in(home_ / "stdin");
    // The id is the call's index, so answers.at(i) belongs to calls[i]. Each call is the inside of
    // a JSON object, without braces.
    for (size_t i = 0; i < calls.size(); ++i) in << "{\"id\":" << i << "," << calls[i] << "}\n";
    // Closing flushes the file; the program could otherwise read a shortened input.
    in.close();
    // The shell changes into the home folder first, so the relative names stdin, stdout and stderr
    // land there.
    const std::string cmd = "cd '" + home_.string() + "' && " + testing::private_program_env_words(home_) + "'" +
                            (::avno::build_paths::binary_dir() / "avno").string() +
                            "' --headless <stdin >stdout 2>stderr";
    // std::system returns the wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::map<int, std::string> answers;
    std::ifstream out(home_ / "stdout");
    std::string line;
    while (std::getline(out, line)) {
      auto v = json::parse(line);
      EXPECT_TRUE(v.has_value()) << line;
      // Lines without an id answer no call and are skipped.
      if (!v || v->find("id") == nullptr) continue;
      const int id = static_cast<int>(v->find("id")->as_uint64());
      for (const char* kind : {"ok", "err", "ok_b64"}) {
        // The value is parsed and written again, so expected texts must have the form of
        // json::write, not the program's spacing.
        if (const auto* a = v->find(kind)) answers[id] = std::string(kind) + ":" + json::write(*a);
      }
    }
    return answers;
  }

  // Holds what run() writes and the program's data (d) and runtime (run) folders, which the tests
  // below look into.
  fs::path home_;
};

TEST_F(BridgeTest, NamesAreRecognisedExactly) {
  // Near misses of a real name: another case, a trailing space and a bare prefix, then two unknown
  // names of 13 and 39 letters. They take ids 0 to 4.
  std::vector<std::string> names = {"System_info", "system_info ", "system", "abcdefghijklm",
                                    std::string(39, 'a')};
  std::vector<std::string> calls;
  for (const auto& n : names) calls.push_back("\"cmd\":\"" + n + "\",\"args\":{}");
  // Each real command gets empty arguments. Many refuse them, which is fine here: the answer just
  // must not say that the name was not found.
  for (const auto& e : command_table()) calls.push_back("\"cmd\":\"" + std::string(e.name) + "\",\"args\":{}");
  const auto answers = run(calls);
  // Pins the size of the table, so adding or removing a command means changing this number.
  ASSERT_EQ(command_table().size(), 70u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(answers.at(static_cast<int>(i)), "err:\"Command " + names[i] + " not found\"");
  }
  // Table commands start at id 5. A call left without an answer makes at() throw, which fails the
  // test too.
  for (size_t i = names.size(); i < calls.size(); ++i) {
    EXPECT_EQ(answers.at(static_cast<int>(i)).find("not found"), std::string::npos) << calls[i];
  }
}

TEST_F(BridgeTest, ArgumentRefusalsAndSmallBodies) {
  // call is what run() expects, without id and braces; answer carries the "ok:" or "err:" prefix
  // that run() adds.
  struct Case {
    std::string call;
    std::string answer;
  };
  // Asked of the same machine by this process, so the expected answer holds whatever its memory
  // size.
  const std::string memory = json::write(json::Value(*total_physical_memory()));
  const std::vector<Case> cases = {
      {R"("cmd":"system_info","args":{})", "ok:{\"platform\":\"linux\",\"totalMemoryBytes\":" + memory + "}"},
      {R"("cmd":"system_info","headers":{},"body_b64":"AAE=")", "ok:{\"platform\":\"linux\",\"totalMemoryBytes\":" + memory + "}"},
      {R"("cmd":"llm_retrieval_epoch","args":{})", "ok:0"},
      {R"("cmd":"llm_model_state_epoch","args":{"extra":true})", "ok:0"},
      // The build copies the speech runtime into its resources.
      {R"("cmd":"voice_unavailable_reason","args":{"x":1})", "ok:null"},
      {R"("cmd":"llm_cancel_model_download","args":{})", "ok:null"},
      {R"("cmd":"knowledge_cancel_pack_download","args":{"stableId":"simplewiki"})", "ok:null"},
      {R"("cmd":"voice_stop","args":{"id":"x"})",
       "err:\"invalid args `discard` for command `voice_stop`: command voice_stop missing required key discard\""},
      {R"("cmd":"voice_stop","args":{"id":7,"discard":"no"})",
       "err:\"invalid args `id` for command `voice_stop`: invalid type: integer `7`, expected a string\""},
      {R"("cmd":"todo_create","args":{"title":"t","dueAtMs":1.5})",
       "err:\"invalid args `dueAtMs` for command `todo_create`: invalid type: floating point `1.5`, expected i64\""},
      {R"("cmd":"notes_index_collection","args":{"collectionId":"c","force":true,"retrievalEpoch":-1})",
       "err:\"invalid args `retrievalEpoch` for command `notes_index_collection`: invalid value: integer `-1`, expected u64\""},
      {R"("cmd":"voice_run","args":{"id":"s","sampleRate":4294967296})",
       "err:\"invalid args `sampleRate` for command `voice_run`: invalid value: integer `4294967296`, expected u32\""},
      {R"("cmd":"llm_cancel","args":{"jobId":-1})", "ok:null"},
      {R"("cmd":"llm_load_model","args":{"params":{"n_gpu_layers":2}})",
       "err:\"invalid args `params` for command `llm_load_model`: missing field `model_path`\""},
      {R"("cmd":"llm_load_model","args":{"params":{"model_path":"/x.gguf","n_gpu_layers":-1}})",
       "err:{\"message\":\"the model file is outside the allowed folders: /x.gguf\",\"name\":\"io_scope\"}"},
      {R"("cmd":"todo_create","args":{"title":"t"})",
       "err:{\"message\":\"Chat DB not initialized\",\"name\":\"db\"}"},
      {R"("cmd":"secure_storage_get","headers":{"a":"b"},"body_b64":"")",
       "err:\"invalid args `key` for command `secure_storage_get`: command secure_storage_get expected a value for key key but the IPC call used a bytes payload\""},
      {R"("cmd":"voice_feed","args":{})", "err:{\"message\":\"Missing voice session\",\"name\":\"voice\"}"},
      {R"("cmd":"secure_storage_set","args":[1])",
       "err:\"invalid args `key` for command `secure_storage_set`: command secure_storage_set missing required key key\""},
      {R"("cmd":"llm_load_model","args":{"params":{"n_gpu_layers":2}})",
       "err:\"invalid args `params` for command `llm_load_model`: missing field `model_path`\""},
  };
  std::vector<std::string> calls;
  for (const auto& c : cases) calls.push_back(c.call);
  const auto answers = run(calls);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers.at(static_cast<int>(i)), cases[i].answer) << cases[i].call;
}

TEST_F(BridgeTest, CryptoCommands) {
  const std::string key = std::string(43, 'A') + "=";  // 32 zero bytes
  // Encrypted in this process and decrypted by the program, so both must agree on the field
  // format. value() throws if encryption fails, which ends the test.
  const auto field = chat_db::chat_crypto_encrypt_field({"secret", SecretText(key)}).value();
  const auto answers = run({
      R"("cmd":"chat_crypto_decrypt_field","args":{"input":{"value":")" + field + R"(","keyB64":")" + key + R"("}})",
      R"("cmd":"chat_crypto_decrypt_field","args":{"input":{"value":")" + field + R"(:","keyB64":")" + key + R"("}})",
      R"("cmd":"chat_crypto_encrypt_attachment","headers":{"Chat-Key":")" + key + R"("},"body_b64":"AAE=")",
      R"("cmd":"chat_crypto_generate_key","args":{})",
  });
  EXPECT_EQ(answers.at(0), "ok:\"secret\"");
  // The same field with a colon appended no longer has the right shape and is refused for its
  // format.
  EXPECT_EQ(answers.at(1), R"(err:{"message":"invalid encrypted field format","name":null})");
  // The key header was sent, so the first thing found missing is the session header.
  EXPECT_EQ(answers.at(2), R"(err:{"message":"Missing session-uuid header","name":"invalid_args"})");
  // 32 key bytes take 44 base64 characters with padding; with ok: and the two quotes the answer is
  // 49 long.
  EXPECT_EQ(answers.at(3).size(), std::string("ok:\"\"").size() + 44) << answers.at(3);
}

TEST_F(BridgeTest, ModelAndContextOnAFixtureModel) {
  testing::HeadlessDriver avno(home_);
  const auto model = avno.model_in_store(avno::llm::testing::tiny_model_files().chat);
  EXPECT_EQ(avno.call(R"("cmd":"llm_init_backend","args":{})"), "ok:null");
  // The broken file sits below the model's own folder, so it passes the folder check and the
  // failure comes from loading it.
  fs::create_directories(fs::path(model).parent_path() / "broken");
  std::ofstream(fs::path(model).parent_path() / "broken" / "m.gguf") << "not a model";
  const auto broken = avno.call(R"("cmd":"llm_load_model","args":{"params":{"model_path":")" +
                                (fs::path(model).parent_path() / "broken" / "m.gguf").string() + R"("}})");
  // Only the start and end are fixed; the reason in between is left open.
  EXPECT_TRUE(broken.starts_with(R"(err:{"message":"Failed to load model: )")) << broken;
  EXPECT_TRUE(broken.ends_with(R"(","name":"llm"})")) << broken;
  // A failed load leaves the epoch where it was.
  EXPECT_EQ(avno.call(R"("cmd":"llm_model_state_epoch","args":{})"), "ok:0");
  EXPECT_EQ(avno.call(R"("cmd":"llm_load_model","args":{"params":{"model_path":")" + model + R"("}})"), "ok:null");
  EXPECT_EQ(avno.call(R"("cmd":"llm_create_context","args":{"params":{}})"), "ok:512");
  // The successful load and the new context together moved the epoch from 0 to 2.
  EXPECT_EQ(avno.call(R"("cmd":"llm_model_state_epoch","args":{})"), "ok:2");
  EXPECT_EQ(avno.call(R"("cmd":"llm_free_context","args":{})"), "ok:null");
  EXPECT_EQ(avno.call(R"("cmd":"llm_cancel","args":{"jobId":0})"), "ok:null");
  // A program that has just started answers 0 here, so the calls above moved this epoch by one.
  EXPECT_EQ(avno.call(R"("cmd":"llm_retrieval_epoch","args":{})"), "ok:1");
  EXPECT_EQ(avno.exit_code(), 0);
}

// Each program gets only its own pipes: with two running at once, the first still sees the end
// of its input and ends, and a driver that is gone leaves no descriptor in the test process.
TEST_F(BridgeTest, EachProgramGetsOnlyItsOwnPipes) {
  // The iterator's own descriptor is among the entries, but it is counted in both measurements and
  // cancels out.
  const auto open_descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
  // Counted before either driver exists; the inner block destroys both before the second count.
  const auto before = open_descriptors();
  {
    testing::HeadlessDriver first(home_ / "first");
    testing::HeadlessDriver second(home_ / "second");
    EXPECT_EQ(first.call(R"("cmd":"llm_retrieval_epoch","args":{})"), "ok:0");
    EXPECT_EQ(second.call(R"("cmd":"llm_retrieval_epoch","args":{})"), "ok:0");
    // The order matters: the first program must end while the second is still running, or a shared
    // pipe would go unnoticed.
    EXPECT_EQ(first.exit_code(10), 0) << "the second program holds the first one's input open";
    EXPECT_EQ(second.exit_code(), 0);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// The model and image commands read only from the folders those files come from: a model or
// projector outside the model folders and an image outside the inference-images folder are
// refused before any parser or other argument check sees them, links out of the folders
// included. A file inside the folders that is missing or no model gets the engine's answer.
TEST_F(BridgeTest, ModelAndImagePathsOutsideTheirFoldersAreRefused) {
  testing::HeadlessDriver avno(home_);
  // The start clears the inference-images folder; once a call is answered it has, and the
  // folder made below stays.
  ASSERT_EQ(avno.call(R"("cmd":"llm_retrieval_epoch","args":{})"), "ok:0");
  const fs::path outside = home_ / "outside";
  fs::create_directories(outside);
  // A copy of a model that does load, so a refusal can only come from where the file lies.
  fs::copy_file(avno::llm::testing::tiny_model_files().chat, outside / "m.gguf");
  std::ofstream(outside / "p.png") << "png bytes";
  const fs::path model = avno.model_in_store(avno::llm::testing::tiny_model_files().chat);
  const fs::path models = model.parent_path();
  // A folder beside an allowed one whose name begins with the allowed one's is outside it.
  const fs::path models_old = models.parent_path().string() + "-old";
  fs::create_directories(models_old);
  fs::copy_file(avno::llm::testing::tiny_model_files().chat, models_old / "m.gguf");
  fs::create_symlink(outside / "m.gguf", models / "link.gguf");
  // The target is never created. The answer must still be the folder refusal, not a failed load,
  // so where the link leads counts even when nothing is there.
  fs::create_symlink(outside / "later.gguf", models / "dangling.gguf");
  fs::create_directories(models / "folder.gguf");
  // Opening a pipe for reading normally waits for a writer, and none comes; an answer to this load
  // shows that the program did not get stuck on it.
  ASSERT_EQ(::mkfifo((models / "pipe.gguf").c_str(), 0600), 0);
  const fs::path images = home_ / "run" / "io.orvi.avno" / "open-documents" / "avno_llmchat_inference_images";
  fs::create_directories(images);
  fs::create_symlink(outside / "p.png", images / "link.png");
  const fs::path images_x = images.string() + "_x";
  fs::create_directories(images_x);
  std::ofstream(images_x / "p.png") << "png bytes";
  // Builds the whole expected answer. It quotes the path as it was sent, with its dots and links
  // not resolved.
  auto refused = [](const std::string& what, const fs::path& p) {
    return R"(err:{"message":")" + what + " is outside the allowed folders: " + p.string() + R"(","name":"io_scope"})";
  };
  // `more` begins with a comma and adds members beside model_path inside params.
  auto load = [&](const fs::path& p, const std::string& more = "") {
    return avno.call(R"("cmd":"llm_load_model","args":{"params":{"model_path":")" + p.string() + "\"" + more + "}}");
  };
  const fs::path up = fs::path("..") / ".." / ".." / "..";  // from the model folder to the home
  // The paths cover a plain outside file, links, climbing with .., climbing through a folder that
  // does not exist, a system file, a relative path and the look-alike folder. With gone missing,
  // the system cannot walk that path, but shortening its text still leads outside.
  for (const fs::path& p : {outside / "m.gguf", models / "link.gguf", models / "dangling.gguf",
                            models / up / "outside" / "m.gguf", models / "gone" / ".." / up / "outside" / "m.gguf",
                            fs::path("/etc/passwd"), fs::path("relative.gguf"), models_old / "m.gguf"}) {
    EXPECT_EQ(load(p), refused("the model file", p)) << p;
  }
  // No other argument is looked at before the path.
  EXPECT_EQ(load(outside / "m.gguf", R"(,"n_gpu_layers":-1)"), refused("the model file", outside / "m.gguf"));
  // The same bad layer count with an allowed path gets its own refusal, which shows that the path
  // was checked first above.
  EXPECT_EQ(load(model, R"(,"n_gpu_layers":-1)"), R"(err:{"message":"n_gpu_layers must be >= 0","name":"invalid_input"})");
  // These lie inside the folder, so they pass the path check and fail at loading instead.
  for (const fs::path& p : {models / "missing.gguf", models / "gone" / "m.gguf", models / "folder.gguf", models / "pipe.gguf"}) {
    const std::string answer = load(p);
    EXPECT_TRUE(answer.starts_with(R"(err:{"message":"Failed to load model: )")) << p << ": " << answer;
    EXPECT_TRUE(answer.ends_with(R"(","name":"llm"})")) << p << ": " << answer;
  }

  const auto prewarm = [&](const fs::path& p) {
    return avno.call(R"("cmd":"llm_prewarm_multimodal_context","args":{"mmprojPath":")" + p.string() + R"("})");
  };
  // `paths` is raw JSON placed after the messages, so a case can name images, a projector or both.
  const auto generate = [&](const std::string& paths) {
    return avno.call(R"("cmd":"llm_generate_chat_stream","args":{"request":{"messages":[{"role":"user","content":"hi"}],)" +
                     paths + "}}");
  };
  EXPECT_EQ(prewarm(outside / "m.gguf"), refused("the projector file", outside / "m.gguf"));
  EXPECT_EQ(prewarm(models_old / "m.gguf"), refused("the projector file", models_old / "m.gguf"));
  // No model is loaded yet, and a generation without one normally answers llm_not_ready; the
  // folder refusal therefore comes before that check.
  for (const fs::path& p : {outside / "p.png", images / "link.png", images_x / "p.png"}) {
    EXPECT_EQ(generate(R"("image_paths":[")" + p.string() + "\"]"), refused("the image file", p)) << p;
  }
  // The refused generation named this file, and it must not have been cleaned up as if it were an
  // image copy.
  EXPECT_TRUE(fs::exists(images_x / "p.png"));
  EXPECT_EQ(generate(R"("mmproj_path":")" + (outside / "m.gguf").string() + "\""),
            refused("the projector file", outside / "m.gguf"));

  // With model and context ready, the answers below can only be about the named files.
  ASSERT_EQ(load(model), "ok:null");
  ASSERT_EQ(avno.call(R"("cmd":"llm_create_context","args":{"params":{}})"), "ok:512");
  // Inside the allowed folder a missing file is reported as not found, not as outside.
  EXPECT_EQ(prewarm(models / "missing.gguf"),
            R"(err:{"message":"mmproj file not found at )" + (models / "missing.gguf").string() + R"(","name":"not_found"})");
  const std::string projector = avno.model_in_store(avno::llm::testing::tiny_model_files().projector);
  // The projector exists and is allowed, so the missing image is what gets reported.
  EXPECT_EQ(generate(R"("image_paths":[")" + (images / "missing.png").string() + R"("],"mmproj_path":")" +
                     projector + "\""),
            R"(err:{"message":"Image file not found at )" + (images / "missing.png").string() + R"(","name":"not_found"})");
  EXPECT_EQ(avno.exit_code(), 0);
}

// The decrypted copies of a turn's images live in the private temporary folder only while
// their generation runs: the generation removes them however it ends (here without a model,
// refused for a projector outside the model folders, and refused for arguments that do not
// decode), and start and exit clear the folder and the one that earlier versions kept in the
// data folder. A file outside the folder is never removed, even when a generation names it.
TEST_F(BridgeTest, ImageCopiesLastOnlyAsLongAsTheirGeneration) {
  const fs::path images = home_ / "run" / "io.orvi.avno" / "open-documents" / "avno_llmchat_inference_images";
  const fs::path legacy = home_ / "d" / "io.orvi.avno" / "avno_llmchat_inference_images";
  // Both folders must hold a leftover before the program starts, since its start is what clears
  // them.
  for (const auto& dir : {images, legacy}) {
    fs::create_directories(dir);
    std::ofstream(dir / "left-by-a-crash.jpg") << "photo";
  }
  const fs::path outside = home_ / "outside.jpg";
  std::ofstream(outside) << "someone else's photo";
  testing::HeadlessDriver avno(home_);
  // Waiting for an answer makes sure the clearing at start is over before the folders are looked
  // at.
  EXPECT_EQ(avno.call(R"("cmd":"llm_retrieval_epoch","args":{})"), "ok:0");
  EXPECT_FALSE(fs::exists(images / "left-by-a-crash.jpg"));
  // The older folder goes as a whole; of the current one only the leftover is checked.
  EXPECT_FALSE(fs::exists(legacy));
  const std::string projector_outside = R"(,"mmproj_path":")" + outside.string() + "\"";
  // The tails break the request at different depths: ",7" puts a number into the image list,
  // request_tail adds a member to the request, and args_tail adds one beside it. The first three
  // cases decode and are refused later, the last three fail while decoding.
  const struct {
    std::vector<fs::path> named;
    std::string list_tail;  // after the named paths, inside the list
    std::string request_tail;
    std::string args_tail;
    std::string refusal;  // the start of the answer
  } cases[] = {
      {{images / "a.jpg"}, "", "", "", "err:{"},
      {{images / "b.jpg", images / "c.jpg"}, "", projector_outside, "", "err:{"},
      {{images / "d.jpg", outside}, "", "", "", "err:{"},
      {{images / "e.jpg"}, "", R"(,"max_tokens":"many")", "", "err:\"invalid args `request`"},
      {{images / "f.jpg"}, ",7", "", "", "err:\"invalid args `request`"},
      {{images / "g.jpg"}, "", "", R"(,"preparationToken":7)", "err:\"invalid args `preparationToken`"},
  };
  for (const auto& c : cases) {
    // Does nothing while the folder is still there, and makes it again if an earlier round removed
    // it.
    fs::create_directories(images);
    std::string list;
    for (const auto& p : c.named) {
      // The outside file already exists and must keep its content, so only the copies are written.
      if (p != outside) std::ofstream(p) << "decrypted photo";
      list += (list.empty() ? "\"" : ",\"") + p.string() + "\"";
    }
    const std::string answer =
        avno.call(R"("cmd":"llm_generate_chat_stream","args":{"request":{"messages":[{"role":"user","content":"hi"}],"image_paths":[)" +
                  list + c.list_tail + "]" + c.request_tail + "}" + c.args_tail + "}");
    EXPECT_TRUE(answer.starts_with(c.refusal)) << answer;
    // After the answer each copy must be gone and the outside file still there. The d.jpg case has
    // both: a refusal over one path must not keep the other's copy alive.
    for (const auto& p : c.named) EXPECT_EQ(fs::exists(p), p == outside) << p << ": " << answer;
  }
  // No generation names this file, so only the program's exit can remove it.
  std::ofstream(images / "written-during-a-reply.jpg") << "decrypted photo";
  EXPECT_EQ(avno.exit_code(), 0);
  EXPECT_FALSE(fs::exists(images));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(BridgeTest, StreamedChatGenerationOnAFixtureModel) {
  testing::HeadlessDriver avno(home_);
  const auto model = avno.model_in_store(avno::llm::testing::tiny_model_files().chat);
  // The grammar allows exactly one reply, which makes the output of the tiny model predictable. It
  // has 12 characters, so 64 tokens leave room for it to end by itself.
  const std::string request =
      R"({"messages":[{"role":"user","content":"hi"}],"grammar":"root ::= \"fine, thanks\"","max_tokens":64})";
  // Leaves args open, so a call can close it or first add a member after the request.
  const std::string generate = R"("cmd":"llm_generate_chat_stream","args":{"request":)" + request;
  EXPECT_EQ(avno.call(generate + "}"), R"(err:{"message":"Model context not loaded","name":"llm_not_ready"})");
  ASSERT_EQ(avno.call(R"("cmd":"llm_load_model","args":{"params":{"model_path":")" + model + R"("}})"), "ok:null");
  ASSERT_EQ(avno.call(R"("cmd":"llm_create_context","args":{"params":{}})"), "ok:512");
  // The model is ready by now, so this refusal is about the token alone.
  EXPECT_EQ(avno.call(generate + R"(,"preparationToken":"stale"})"),
            R"(err:{"message":"Conversation or model changed; retry the reply","name":"conversation"})");
  // Drops the lines gathered so far, so the events read below belong to the next generation.
  avno.other_lines.clear();

  const auto answer = avno.call(generate + "}");
  ASSERT_TRUE(answer.starts_with("ok:{")) << answer;
  // Skips the three characters of "ok:".
  auto summary = json::parse(answer.substr(3));
  ASSERT_TRUE(summary);
  std::string text;
  std::vector<std::string> types;
  for (const auto& line : avno.other_lines) {
    auto v = json::parse(line);
    // Other lines may arrive between the events; those that are not JSON or not llm-event are
    // passed over.
    if (!v || !v->find("event") || v->find("event")->as_string() != "llm-event") continue;
    const auto* payload = v->find("payload");
    types.push_back(std::string(payload->find("type")->as_string()));
    // The reply may come in any number of pieces; only their joined text is compared.
    if (types.back() == "text") text += payload->find("text")->as_string();
    if (types.back() == "done") {
      // The closing event and the command's answer must carry the same summary.
      EXPECT_EQ(json::write(*payload->find("summary")), answer.substr(3));
    }
  }
  EXPECT_EQ(text, "fine, thanks");
  // Guards back() on the next line, which must not be called on an empty vector.
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "done");
  // The reply ended by itself and not at the token limit.
  EXPECT_EQ(json::write(*summary->find("finish_reason")), R"("eog")") << answer;
  EXPECT_EQ(avno.exit_code(), 0);
}

TEST_F(BridgeTest, RecordArgumentsAndModelAnswers) {
  // Sent in calls 4 and 5 and then searched for in the answers and files.
  const std::string key = "c2VjcmV0LWtleS1ieXRlcy0xMjM0NTY3ODkwMTIzNDU2Nzg5MDE=";
  // Calls 0 to 3 are valid and ask about models; 4 to 8 carry records of the wrong shape.
  // 17179869184 bytes are 16 GiB.
  const auto answers = run({
      R"("cmd":"desktop_model_policy","args":{"totalMemoryBytes":17179869184})",
      R"("cmd":"desktop_model_policy","args":{})",
      R"("cmd":"llm_model_status","args":{"modelId":"lfm-350m"})",
      R"("cmd":"llm_model_status","args":{"modelId":"nope"})",
      R"("cmd":"chat_crypto_encrypt_field","args":{"input":")" + key + R"("})",
      R"("cmd":"chat_db_open","args":{"input":{"keyB64":")" + key + R"(","recoveryKeysB64":7}})",
      R"("cmd":"conversation_prepare","args":{"input":[1,2,3,4,5,6,7,8,9,10]})",
      R"("cmd":"knowledge_retrieve","args":{"input":{"maxContextUtf8Bytes":4294967296}})",
      R"("cmd":"voice_insert","args":{"anchor":["f",3,0]})",
  });
  auto policy = json::parse(answers.at(0).substr(3));
  ASSERT_TRUE(policy) << answers.at(0);
  EXPECT_EQ(policy->find("defaultModel")->find("id")->as_string(), "gemma-4-e4b-q4km");
  EXPECT_EQ(policy->find("visibleModels")->as_array().size(), 5u);
  EXPECT_EQ(policy->find("allowedPreferredModels")->as_array().size(), 7u);
  // Without a memory size the policy falls to a smaller default model and shows four models
  // instead of five.
  auto small = json::parse(answers.at(1).substr(3));
  ASSERT_TRUE(small) << answers.at(1);
  EXPECT_EQ(small->find("defaultModel")->find("id")->as_string(), "lfm-vl-1.6b");
  EXPECT_EQ(small->find("visibleModels")->as_array().size(), 4u);

  auto status = json::parse(answers.at(2).substr(3));
  ASSERT_TRUE(status) << answers.at(2);
  const std::string model_path = status->find("modelPath")->as_string();
  EXPECT_TRUE(model_path.ends_with("/models/lfm-350m/model.gguf")) << model_path;
  // rfind from position 0 can match only at the start, so this tests that the path begins with the
  // data folder.
  EXPECT_EQ(model_path.rfind((home_ / "d").string(), 0), 0u) << model_path;
  EXPECT_TRUE(status->find("mmprojPath")->is_null());
  EXPECT_FALSE(status->find("downloaded")->as_bool());
  // An id outside the catalogue answers for the default configuration's model.
  EXPECT_NE(answers.at(3).find("/models/gemma-4-e4b-q4km/model.gguf"), std::string::npos) << answers.at(3);

  // The answer names the type but not the string itself, unlike the integer in the next answer,
  // which is repeated.
  EXPECT_EQ(answers.at(4),
            "err:\"invalid args `input` for command `chat_crypto_encrypt_field`: invalid type: string, expected struct FieldInput\"");
  EXPECT_EQ(answers.at(5),
            "err:\"invalid args `input` for command `chat_db_open`: invalid type: integer `7`, expected a sequence\"");
  // A record may also come as a list read by position; its first element is the one refused, so 1
  // appears in the answer.
  EXPECT_EQ(answers.at(6),
            "err:\"invalid args `input` for command `conversation_prepare`: invalid type: integer `1`, expected a formatted UUID string\"");
  EXPECT_EQ(answers.at(7),
            "err:\"invalid args `input` for command `knowledge_retrieve`: invalid value: integer `4294967296`, expected u32\"");
  // The list form must be complete: three elements do not fill the four of the record.
  EXPECT_EQ(answers.at(8),
            "err:\"invalid args `anchor` for command `voice_insert`: invalid length 3, expected struct Insertion with 4 elements\"");
  // Key text appears in no answer and in nothing the program logged.
  for (const auto& [id, answer] : answers) EXPECT_EQ(answer.find(key), std::string::npos) << answer;
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    // run() itself wrote the key into stdin, so that file is left out; stdout, stderr and the
    // program's own files are searched.
    if (!entry.is_regular_file() || entry.path().filename() == "stdin") continue;
    std::ifstream f(entry.path());
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str().find(key), std::string::npos) << entry.path();
  }
}

TEST_F(BridgeTest, OneVoiceSessionAtATime) {
  // Both calls go to one program, and nothing ends the first session before the second is asked
  // for.
  const auto answers = run({R"("cmd":"voice_create","args":{})", R"("cmd":"voice_create","args":{})"});
  // A UUID in text form has 36 characters; ok: and the quotes add five.
  ASSERT_EQ(answers.at(0).size(), std::string("ok:\"\"").size() + 36) << answers.at(0);
  // The version digit is character 14 of a UUID counted from 0, and four characters of prefix come
  // before it: 14 + 4 = 18.
  EXPECT_EQ(answers.at(0)[18], '4');  // a version-4 UUID
  EXPECT_EQ(answers.at(1), "err:{\"message\":\"Voice input is still finishing\",\"name\":\"voice_busy\"}");
}

TEST_F(BridgeTest, VoiceCommandsAnswerThroughTheBridge) {
  const auto answers = run({
      R"("cmd":"voice_create","args":{})",
      R"("cmd":"voice_feed","headers":{"x-voice-session":"nope","x-voice-sequence":"0"},"body_b64":"AAE=")",
      R"("cmd":"voice_stop","args":{"id":"nope","discard":true})",
      R"("cmd":"voice_capture_failed","args":{"id":"nope","message":"gone"})",
      R"("cmd":"voice_insert","args":{"anchor":{"destination":"c","revision":1,"startUtf16":5,"endUtf16":5},"destination":"c","revision":1,"text":"hello","voiceText":"world","composing":false})",
      R"("cmd":"voice_insert","args":{"anchor":{"destination":"c","revision":1,"startUtf16":2,"endUtf16":2},"destination":"c","revision":1,"text":"a\ud83d\ude00","voiceText":"b","composing":false})",
  });
  // A session is open but has another id. Feeding an unknown one answers false, while stopping it
  // or reporting a failure for it is accepted without effect on the answer.
  EXPECT_EQ(answers.at(1), "ok:false");
  EXPECT_EQ(answers.at(2), "ok:null");
  EXPECT_EQ(answers.at(3), "ok:null");
  auto inserted = json::parse(answers.at(4).substr(3));
  ASSERT_TRUE(inserted) << answers.at(4);
  // The insertion point is the end of "hello", and a space is added between the two words. The
  // caret follows the new text: 5 + 1 + 5 = 11.
  EXPECT_EQ(inserted->find("text")->as_string(), "hello world");
  EXPECT_EQ(json::write(*inserted->find("caretUtf16")), "11");
  // Offsets count UTF-16 units: "a" is unit 0 and the emoji takes units 1 and 2, so offset 2 would
  // split it.
  EXPECT_EQ(answers.at(5), "err:{\"message\":\"Text range is not on a character boundary\",\"name\":\"voice\"}");
}

TEST_F(BridgeTest, MalformedLinesAreAnsweredWithTheReason) {
  // Written directly, since run() would wrap each line in an object with an id. The temporary
  // stream closes at the end of this statement, before the program starts.
  std::ofstream(home_ / "stdin") << "not json\n{\"id\":5}\n";
  const std::string cmd = "cd '" + home_.string() + "' && " + testing::private_program_env_words(home_) + "'" +
                          (::avno::build_paths::binary_dir() / "avno").string() +
                          "' --headless <stdin >stdout 2>stderr";
  // Bad lines do not stop the program: it goes on to the next one and still exits with 0.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(home_ / "stdout");
  std::stringstream s;
  s << out.rdbuf();
  // No id can be read from a line that is not JSON, so it is answered with null; the second line's
  // id is returned.
  EXPECT_NE(s.str().find("{\"id\":null,\"err\":\"the line is not JSON: "), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("{\"id\":5,\"err\":\"the line has no \\\"cmd\\\" text\"}"), std::string::npos) << s.str();
}

}  // namespace
}  // namespace avno::desktop
