// Fuzz target for the command-argument decoder: the input is one call's argument object, decoded
// as the argument lists of a few real commands. Every decoding must end in the values or one
// refusal, and whatever decodes must be written back by the record writers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <variant>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/records/llm_records.h"
#include "desktop/command_args.h"
#include "desktop/records/chat_db_records.h"
#include "desktop/records/conversation_records.h"
#include "desktop/records/followup_records.h"
#include "desktop/records/secret_text.h"
#include "desktop/records/voice_records.h"
#include "libs/json/reader.h"

namespace {

using namespace avno;
using namespace avno::desktop;

// What decodes must be written by its writer and read back by its reader.
template <class T>
void write_back(const T& value) {
  if constexpr (!std::is_same_v<T, std::monostate>) {
    const std::string written = json::to_text(value);
    if (!json::from_text<T>(written)) std::abort();
  }
}
template <class R>
void write_back(const Confidential<R>&) {}  // secrets have no writer

template <class... Descs>
void run(const json::Value& args, std::string_view name, Descs... descs) {
  Call call;
  call.invocation.command = std::string(name);
  call.invocation.payload = args;
  auto body = [](auto&&... decoded) { (write_back(decoded), ...); };
  auto list = std::make_tuple(std::move(descs)...);
  // The decoded bodies never wait, so the task has ended when block_on returns.
  const shell::Answer answer = shell::block_on(detail::run_decoded(call, name, body, list));
  if (answer.kind == shell::Answer::Kind::error && !json::parse(answer.json)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!args) return 0;
  run(*args, "chat_db_upsert_session", arg<ChatSessionUpsertInput>("input"));
  run(*args, "chat_db_insert_message", arg<ChatMessageInsertInput>("input"));
  run(*args, "chat_db_open", arg<Confidential<ChatDbOpenInput>>("input"));
  run(*args, "chat_crypto_encrypt_payload", arg<Confidential<PayloadEncryptInput>>("input"));
  run(*args, "chat_db_finish_reply", arg<FinishReplyInput>("input"));
  run(*args, "followup_retrieve", arg<RetrieveRequest>("input"));
  run(*args, "conversation_prepare", arg<conversation::Request>("input"));
  run(*args, "followup_prepare", arg<followup::Request>("input"));
  run(*args, "llm_generate_chat_stream", arg<records::ChatRequest>("request"), arg<std::optional<std::string>>("mediaMarker"));
  run(*args, "voice_insert", arg<Insertion>("anchor"), arg<std::string>("destination"), arg<std::uint64_t>("revision"),
      arg<std::string>("text"), arg<std::string>("voiceText"), arg<bool>("composing"));
  run(*args, "todo_add", arg<std::string>("text"), arg<std::optional<std::int64_t>>("dueAtMs"),
      arg<std::uint32_t>("sampleRate"));
  return 0;
}
