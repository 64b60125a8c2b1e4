/*
 * Maps the command names the front end calls to handlers that decode a call's arguments, run the
 * command function and hand back its answer. make_table pairs a name with a kind and a bound
 * handler; name_index sorts that table by name length once, on first use, and find_command and
 * command_table read the result, so no set-up call is needed. The lambdas bound in the table
 * capture nothing: what they work on, such as LlmState or ChatDbState, reaches them as parameters.
 * Several add work around the command, such as confining file paths to known folders or stopping
 * the microphone. command_body_limit stands apart from the index and matches names against its own
 * list.
 */
#include "desktop/command_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "libs/assets/asset_store.h"
#include "desktop/commands/chat_db/attachment_image.h"
#include "desktop/commands/chat_db/chat_db_state.h"
#include "desktop/commands/chat_db/chat_store_commands.h"
#include "desktop/commands/chat_db/crypto_commands.h"
#include "desktop/commands/chat_db/secure_storage.h"
#include "desktop/commands/chat_db/finish_reply.h"
#include "desktop/commands/conversation/conversation_prepare.h"
#include "desktop/commands/conversation/conversation_state.h"
#include "desktop/commands/conversation/preparation_checks.h"
#include "desktop/commands/followup/followup_state.h"
#include "desktop/commands/followup/resolve_followup.h"
#include "desktop/commands/knowledge/knowledge_pack_commands.h"
#include "desktop/commands/knowledge/knowledge_retrieve.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/commands/llm/generate_chat_stream.h"
#include "desktop/commands/llm/llm_commands.h"
#include "desktop/commands/llm/llm_state.h"
#include "desktop/commands/notes/notes_collection_commands.h"
#include "desktop/commands/notes/notes_index_command.h"
#include "desktop/commands/todo/todo_commands.h"
#include "desktop/commands/todo/tool_turn_commands.h"
#include "desktop/commands/voice/voice_commands.h"
#include "desktop/commands/voice/voice_run.h"
#include "desktop/asset_downloads.h"
#include "desktop/inference_images.h"
#include "desktop/window_events.h"
#include "desktop/commands/voice/sound_server.h"
#include "desktop/commands/voice/speech_runtime.h"
#include "desktop/commands/voice/voice_session.h"
#include "desktop/asset_downloads.h"
#include "desktop/llm_stream_sink.h"
#include "desktop/model_commands.h"
#include "desktop/model_download_commands.h"
#include "desktop/path_roots.h"
#include "desktop/records/chat_db_records.h"
#include "desktop/records/conversation_records.h"
#include "desktop/records/followup_records.h"
#include "desktop/records/voice_records.h"
#include "desktop/system_commands.h"
#include "assistant/records/llm_records.h"

namespace avno::desktop {
namespace {

using ChatDbState = chat_db::ChatDbState;
using LlmState = llm::State;
using VoiceState = voice::State;
using KnowledgeState = knowledge::State;
using ConversationState = conversation::State;
using FollowupState = followup::State;
using ModelState = model::State;
using OptText = std::optional<std::string>;
using OptI64 = std::optional<std::int64_t>;
using OptU64 = std::optional<std::uint64_t>;

// The attachment commands read the raw body (absent when the call carried JSON) and the
// headers, and answer raw bytes.
chat_db::AttachmentRequest attachment_request(const RawRequest& r) {
  chat_db::AttachmentRequest request;
  // The span points into the bytes held by r and copies nothing, so the request may be used only
  // while r lives. The table's attachment handlers keep to this by taking the RawRequest by value
  // and finishing the command within the same expression.
  if (const auto* body = std::get_if<shell::RawBody>(&r.payload)) request.body = std::span<const std::uint8_t>(body->bytes);
  // The header lookup also borrows from r: it holds a reference to r.headers and reads a header
  // when asked. The text found is copied into a string of its own, so an answer may outlive the
  // request; a header that is not there gives nullopt.
  request.header = [&headers = r.headers](std::string_view name) -> std::optional<std::string> {
    auto value = headers.text(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  };
  return request;
}

// A generation reads its images from the inference-images folder and its projector from the
// model folders only; the request goes on with the resolved paths.
std::expected<void, CommandError> check_generation_paths(shell::App& app, records::ChatRequest& request) {
  // Both fields are optional, and a request with neither passes unchanged. Images are checked
  // before the projector and the first refusal ends the check, so a call with a bad image and a
  // bad projector reports the image.
  if (request.image_paths) {
    for (auto& path : *request.image_paths) {
      auto image = path_in_roots(path, inference_image_roots(app), "the image file");
      if (!image) return std::unexpected(image.error());
      // Overwriting the entry makes the generation open the path that was checked and not the text
      // the page sent. A refusal at the third image leaves the first two already rewritten, so a
      // request that was refused must be dropped, as the llm_generate_chat_stream entry does.
      path = image->string();
    }
  }
  if (request.mmproj_path) {
    auto projector = path_in_roots(*request.mmproj_path, model_roots(app), "the projector file");
    if (!projector) return std::unexpected(projector.error());
    // The projector is held to the model folders, unlike the images above, so a projector path
    // that lies only in an inference-images folder is refused here.
    request.mmproj_path = projector->string();
  }
  return {};
}

// The window's microphone is the dictation's only: once none of the window runs, any capture of
// its page ends and the page must ask again.
void stop_microphone_after_dictation(VoiceState& state, shell::Window& window) {
  // Ask this only after the command has done its work, since the answer depends on which sessions
  // are still active for the window's label. Both the voice_run and the voice_stop entries call
  // it, so a call that still finds a session active leaves the microphone on for a later one. The
  // result of stop_microphone is dropped because the command's own answer does not depend on it.
  if (!voice::window_voice_session_active(state, window.label())) (void)window.stop_microphone();
}

// The answer of a command that waits, refused before its task starts.
template <class T>
shell::Task<std::expected<T, CommandError>> refused(CommandError error) {
  // Being a coroutine, this lets a plain lambda that returns a task refuse without becoming a
  // coroutine itself. The error is taken by value and so lives in the coroutine's frame; a caller
  // can pass the error of a local result and return at once.
  co_return std::unexpected(std::move(error));
}

// The image paths a generation call names, read from its arguments as sent (the strings of
// "request"."image_paths"), so that a call refused for any argument still names its copies.
std::vector<std::string> named_image_paths(const Call& call) {
  std::vector<std::string> paths;
  bool raw_payload = false;
  // The argument is looked up in the call itself and not in a decoded ChatRequest, because
  // decoding may be the very step that fails. The strings are therefore the paths as the page
  // wrote them, before check_generation_paths resolves them.
  const json::Value* request = detail::argument_member(call, "request", raw_payload);
  const json::Value* list = request != nullptr ? request->find("image_paths") : nullptr;
  // A call without a request, without image_paths or with something other than an array there
  // names no copies. That is no error at this point; judging the argument is left to the handler's
  // own decoding.
  if (list == nullptr || !list->is_array()) return paths;
  for (const auto& path : list->as_array()) {
    // Entries that are not strings are passed over so that one bad entry does not hide the others:
    // for ["a.png", 7, "b.png"] the result is a.png and b.png.
    if (path.is_string()) paths.push_back(path.as_string());
  }
  return paths;
}

// A generation's call keeps the image copies it names until it ends, however it ends: refused at
// decoding or by its body, failed, panicked or answered. The task runs on after the call's
// handler has returned.
CommandHandler releasing_named_copies(CommandHandler handler) {
  // The wrapper holds just the inner handler and makes the release object anew for each call.
  // Keeping the unique_ptr out of the capture also keeps the wrapper copyable, which a handler in
  // the table has to be, because make_table fills its vector from a braced list and that copies
  // the entries.
  return [handler = std::move(handler)](Call& call, std::string_view name) {
    // The paths are read before the handler gets the call, which it receives as a non-const
    // reference and could change. As a statement of its own, this also makes sure the release
    // object exists before the handler starts; inside the argument list below, the order of the
    // two would be unspecified.
    auto copies = std::make_unique<InferenceCopiesRelease>(*call.app, named_image_paths(call));
    // The handler's task and the release object are joined here, so the copies outlast this
    // function's return. If the handler throws instead of returning a task, unwinding destroys the
    // release object.
    return release_copies_after(std::move(copies), handler(call, name));
  };
}

// Wraps an attachment command's bytes as RawBytes, so both attachment entries answer in the same
// raw form. The bytes are moved and not copied, which matters for large attachments; an error
// passes through unchanged.
std::expected<RawBytes, CommandError> attachment_answer(std::expected<std::vector<std::uint8_t>, CommandError> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return RawBytes{std::move(*r)};
}

// The program's side of a voice run: speech-model installation with the session's progress,
// "voice-event" emission and the folders.
voice::VoiceRunServices voice_run_services(shell::App& app) {
  // A shared handle and not the App reference goes into the callbacks, because they may be called
  // well after this function has returned. Each callback holds a copy, and so the app stays alive
  // as long as any of them does.
  const shell::AppHandle handle = app.shared_from_this();
  voice::VoiceRunServices services;
  services.install = [handle](const std::vector<assets::Asset>& list, const assets::CancelToken& cancel,
                              std::shared_ptr<const std::string> id, const assets::Discarded& discarded) {
    // The asset store is looked up when an installation is asked for, not when the services are
    // built. The id is moved on to the progress reports, while the caller's cancel token is passed
    // through so that the run can end its own installation.
    return ensure_voice_assets(*handle->states().state<ModelState>()->store, list, cancel, handle, std::move(id), discarded);
  };
  services.emit = [handle](const VoiceEvent& event) -> std::expected<void, std::string> {
    // The failure of an emission is turned into text naming the event, since the run's emit
    // service reports errors as strings and knows nothing of the shell's error type.
    if (auto emitted = emit_voice_event_payload(*handle, "voice-event", event); !emitted) {
      return std::unexpected("illegal event name " + emitted.error().name);
    }
    return {};
  };
  services.resource_dir = app.paths().resource_dir();
  // Unlike the resource folder above, which is read now, this folder is asked for through a
  // callback, so it is worked out at the time the run needs it.
  services.local_data_dir = [handle] { return handle->paths().app_local_data_dir(); };
  return services;
}


std::vector<CommandEntry> make_table() {
  // Arguments are listed in decoding order. Records holding keys are read as Confidential so
  // that no refusal echoes them.
  return {
      {"system_info", CommandKind::sync, bind_command([] { return system_info(); })},
      {"voice_create", CommandKind::sync,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<shell::Window> w) { return voice::voice_create(*s, w->label()); },
                    state<VoiceState>("state"), window())},
      {"voice_run", CommandKind::async,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<LlmState> l, std::shared_ptr<ModelState> m,
                       shell::App* a, std::shared_ptr<shell::Window> w, std::string id,
                       std::uint32_t rate) -> shell::Task<std::expected<VoiceRunResult, CommandError>> {
         // This lambda is a coroutine, so its parameters, among them the shared pointers and id,
         // live in its frame until the run has ended. It must go on capturing nothing: captures
         // stay in the lambda object and are not carried into the frame.
         auto result = co_await voice::voice_run(*s, *l, *m, voice_run_services(*a), w->label(), id, rate);
         // Placed after the wait, so it takes effect when the run is over, whether it succeeded or
         // failed with an error. Put before co_await it would look at the sessions before the run
         // had done anything.
         stop_microphone_after_dictation(*s, *w);
         co_return result;
       }, state<VoiceState>("state"), state<LlmState>("llmState"), state<ModelState>("downloads"), app(), window(),
          arg<std::string>("id"), arg<std::uint32_t>("sampleRate"))},
      {"voice_feed", CommandKind::sync,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<shell::Window> w, RawRequest r) {
         return voice::voice_feed(*s, w->label(), r.headers, r.payload);
       }, state<VoiceState>("state"), window(), raw())},
      {"voice_stop", CommandKind::sync,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<shell::Window> w, std::string id, bool discard,
                       std::optional<bool> remove_download) {
         // An absent removeDownload counts as false, so a download is removed only when the page
         // asks for it outright. The microphone check has to come after this call, since stopping
         // may change whether the window still has an active session.
         voice::voice_stop(*s, w->label(), id, discard, remove_download.value_or(false));
         stop_microphone_after_dictation(*s, *w);
       }, state<VoiceState>("state"), window(), arg<std::string>("id"), arg<bool>("discard"),
          arg<std::optional<bool>>("removeDownload"))},
      {"voice_capture_failed", CommandKind::sync,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<shell::Window> w, std::string id, std::string message) {
         // The microphone is not stopped here. The voice_run entry checks for that once its run
         // has returned.
         voice::voice_capture_failed(*s, w->label(), id, message);
       }, state<VoiceState>("state"), window(), arg<std::string>("id"), arg<std::string>("message"))},
      // The page's audio can no longer start (its web process hangs on a sound server that went
      // away): its composer text is kept and the page is loaded again in a new web process.
      {"voice_restart_page", CommandKind::sync,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<shell::Window> w, std::string destination,
                       std::string text) -> std::expected<void, CommandError> {
         return voice::restart_window_page(*s, *w, std::move(destination), std::move(text));
       }, state<VoiceState>("state"), window(), arg<std::string>("destination"), arg<std::string>("text"))},
      {"voice_take_kept_draft", CommandKind::sync,
       bind_command([](std::shared_ptr<VoiceState> s, std::shared_ptr<shell::Window> w, std::string destination) {
         return voice::take_window_draft(*s, w->label(), destination);
       }, state<VoiceState>("state"), window(), arg<std::string>("destination"))},
      {"voice_insert", CommandKind::sync,
       bind_command(&voice::voice_insert, arg<Insertion>("anchor"), arg<std::string>("destination"),
                    arg<std::uint64_t>("revision"), arg<std::string>("text"), arg<std::string>("voiceText"),
                    arg<bool>("composing"))},
      {"voice_sound_server_present", CommandKind::sync, bind_command([] { return voice::sound_server_present(); })},
      {"voice_unavailable_reason", CommandKind::sync,
       bind_command([](shell::App* a) { return voice::voice_unavailable_reason(a->paths().resource_dir()); }, app())},
      {"chat_db_open", CommandKind::async,
       bind_command([](std::shared_ptr<ChatDbState> s, shell::App* a, Confidential<ChatDbOpenInput> in) {
         // The wrapper is taken off only here, after decoding, so a refusal of the input is still
         // made while the keys are marked Confidential. From this line on the command holds the
         // plain record and must itself keep keys out of its errors.
         return chat_db::chat_db_open(std::move(s), a, std::move(in.value));
       }, state<ChatDbState>("state"), app(), arg<Confidential<ChatDbOpenInput>>("input"))},
      {"chat_db_has_existing_store", CommandKind::sync,
       bind_command([](shell::App* a) { return chat_db::chat_db_has_existing_store(*a); }, app())},
      {"chat_db_create_session", CommandKind::async,
       bind_command(&chat_db::chat_db_create_session, state<ChatDbState>("state"), arg<std::string>("title"))},
      {"chat_db_get_session", CommandKind::async,
       bind_command(&chat_db::chat_db_get_session, state<ChatDbState>("state"), arg<std::string>("sessionUuid"))},
      {"chat_db_list_sessions", CommandKind::async,
       bind_command(&chat_db::chat_db_list_sessions, state<ChatDbState>("state"))},
      {"chat_db_list_sessions_with_preview", CommandKind::async,
       bind_command(&chat_db::chat_db_list_sessions_with_preview, state<ChatDbState>("state"))},
      {"chat_db_upsert_session", CommandKind::async,
       bind_command(&chat_db::chat_db_upsert_session, state<ChatDbState>("state"), arg<ChatSessionUpsertInput>("input"))},
      {"chat_db_update_session_title", CommandKind::async,
       bind_command(&chat_db::chat_db_update_session_title, state<ChatDbState>("state"), arg<std::string>("sessionUuid"),
                    arg<std::string>("title"))},
      {"chat_db_delete_session", CommandKind::async,
       bind_command(&chat_db::chat_db_delete_session, state<ChatDbState>("state"), arg<std::string>("sessionUuid"))},
      {"chat_db_get_messages", CommandKind::async,
       bind_command(&chat_db::chat_db_get_messages, state<ChatDbState>("state"), arg<std::string>("sessionUuid"))},
      {"chat_db_insert_message", CommandKind::async,
       bind_command(&chat_db::chat_db_insert_message, state<ChatDbState>("state"), arg<ChatMessageInsertInput>("input"))},
      {"chat_db_insert_message_with_uuid", CommandKind::async,
       bind_command(&chat_db::chat_db_insert_message_with_uuid, state<ChatDbState>("state"),
                    arg<ChatMessageUpsertInput>("input"))},
      {"chat_db_finish_reply", CommandKind::async,
       bind_command([](std::shared_ptr<ChatDbState> s, std::shared_ptr<ConversationState> c,
                       std::shared_ptr<shell::Window> w, FinishReplyInput input) {
         const chat_db::TakePrepared take = [&](const std::string& token) {
           return conversation::take_prepared_conversation(*c, *s, w->label(), token);
         };
         return chat_db::chat_db_finish_reply(s, take, std::move(input));
       }, state<ChatDbState>("state"), state<ConversationState>("conversationState"), window(),
          arg<FinishReplyInput>("input"))},
      {"chat_db_compress_attachment_image_file", CommandKind::async,
       bind_command(&chat_db::chat_db_compress_attachment_image_file, app(), arg<std::string>("path"))},
      {"chat_crypto_generate_key", CommandKind::sync, bind_command([] { return chat_db::chat_crypto_generate_key(); })},
      {"chat_crypto_encrypt_field", CommandKind::sync,
       bind_command([](Confidential<FieldInput> in) { return chat_db::chat_crypto_encrypt_field(in.value); },
                    arg<Confidential<FieldInput>>("input"))},
      {"chat_crypto_decrypt_field", CommandKind::sync,
       bind_command([](Confidential<FieldInput> in) { return chat_db::chat_crypto_decrypt_field(in.value); },
                    arg<Confidential<FieldInput>>("input"))},
      {"chat_crypto_encrypt_payload", CommandKind::sync,
       bind_command([](Confidential<PayloadEncryptInput> in) { return chat_db::chat_crypto_encrypt_payload(in.value); },
                    arg<Confidential<PayloadEncryptInput>>("input"))},
      {"chat_crypto_decrypt_payload", CommandKind::sync,
       bind_command([](Confidential<PayloadDecryptInput> in) { return chat_db::chat_crypto_decrypt_payload(in.value); },
                    arg<Confidential<PayloadDecryptInput>>("input"))},
      {"chat_crypto_encrypt_attachment", CommandKind::sync,
       bind_command([](RawRequest r) { return attachment_answer(chat_db::chat_crypto_encrypt_attachment(attachment_request(r))); },
                    raw())},
      {"chat_crypto_decrypt_attachment", CommandKind::sync,
       bind_command([](RawRequest r) { return attachment_answer(chat_db::chat_crypto_decrypt_attachment(attachment_request(r))); },
                    raw())},
      {"secure_storage_get", CommandKind::sync,
       bind_command([](shell::App* a, const std::string& key) {
         // An answer that cannot say counts as data, so a locked keyring is never taken for none.
         return chat_db::secure_storage_get(key, [a] { return chat_db::chat_db_has_existing_store(*a).value_or(true); });
       }, app(), arg<std::string>("key"))},
      {"secure_storage_set", CommandKind::sync,
       bind_command(&chat_db::secure_storage_set, arg<std::string>("key"), arg<std::string>("value"))},
      {"secure_storage_delete", CommandKind::sync, bind_command(&chat_db::secure_storage_delete, arg<std::string>("key"))},
      {"llm_init_backend", CommandKind::async,
       bind_command([](shell::App* a) { return llm::llm_init_backend(a->paths().resource_dir()); }, app())},
      {"llm_load_model", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<LlmState> s, avno::llm::ModelLoadParams params) -> shell::Task<llm::CommandResult<llm::NullAnswer>> {
         // The path is checked before anything else, so no other argument can let it through.
         auto model = path_in_roots(params.model_path, model_roots(*a), "the model file");
         // A plain return of a finished refusal: the lambda has no co_await, and so the path is
         // checked at the time of the call, before the task for loading exists.
         if (!model) return refused<llm::NullAnswer>(model.error());
         // The resolved path replaces the one sent, so the loader works on the same file that was
         // found to lie in a model folder.
         params.model_path = model->string();
         return llm::llm_load_model(*s, a->paths().resource_dir(), std::move(params));
       }, app(), state<LlmState>("state"), arg<avno::llm::ModelLoadParams>("params"))},
      {"llm_free_model", CommandKind::async,
       bind_command([](std::shared_ptr<LlmState> s) { return llm::llm_free_model(*s); }, state<LlmState>("state"))},
      {"llm_create_context", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<LlmState> s, avno::llm::ContextParams params) {
         return llm::llm_create_context(*s, a->paths().resource_dir(), params);
       }, app(), state<LlmState>("state"), arg<avno::llm::ContextParams>("params"))},
      {"llm_free_context", CommandKind::async,
       bind_command([](std::shared_ptr<LlmState> s) { return llm::llm_free_context(*s); }, state<LlmState>("state"))},
      {"llm_prewarm_multimodal_context", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<LlmState> s, std::string mmproj, OptText marker) -> shell::Task<llm::CommandResult<llm::NullAnswer>> {
         auto projector = path_in_roots(mmproj, model_roots(*a), "the projector file");
         // The same rule as for loading a model: the projector must lie in a model folder, and the
         // resolved string, not the argument, goes to the command. The media marker is optional
         // and passes on unchecked.
         if (!projector) return refused<llm::NullAnswer>(projector.error());
         return llm::llm_prewarm_multimodal_context(*s, projector->string(), std::move(marker));
       }, app(), state<LlmState>("state"), arg<std::string>("mmprojPath"), arg<OptText>("mediaMarker"))},
      {"llm_generate_chat_stream", CommandKind::async,
       releasing_named_copies(bind_command([](shell::App* a, std::shared_ptr<LlmState> s, std::shared_ptr<ConversationState> c,
                       std::shared_ptr<shell::Window> w, records::ChatRequest request,
                       OptText token) -> shell::Task<std::expected<records::GenerationSummary, CommandError>> {
         // The sink and the check go with the task, which may run on after this returns.
         auto stream = std::make_shared<LlmStreamSink>(a->shared_from_this());
         // The callback shares ownership of the sink object, so items can still be pushed after
         // this handler has returned and for as long as the generation keeps the callback.
         avno::llm::StreamSink sink = [stream](records::GenerationStreamItem item) {
           push_llm_stream_item(*stream, std::move(item));
         };
         // The check gets its epochs as parameters and not from here, because they have to be
         // those of the moment it runs. The conversation state, the window and the token are
         // copied into it; the token is needed once more below, so it is not moved.
         llm::PreparationCheck check = [a, c, w, token](std::uint64_t model_epoch, std::uint64_t retrieval_epoch) {
           return conversation::check_preparation_for_generation(*c, *a->states().state<ChatDbState>(), w->label(),
                                                                 token.value_or(""), model_epoch, retrieval_epoch);
         };
         // The paths are checked before the generation is started, so a refused call starts none.
         // The image copies it named are released all the same, because releasing_named_copies
         // wraps this handler from outside.
         if (auto checked = check_generation_paths(*a, request); !checked) {
           return refused<records::GenerationSummary>(checked.error());
         }
         return llm::llm_generate_chat_stream(*s, std::move(check), std::move(request), token, std::move(sink));
       }, app(), state<LlmState>("state"), state<ConversationState>("conversationState"), window(),
          arg<records::ChatRequest>("request"), arg<OptText>("preparationToken")))},
      {"llm_cancel", CommandKind::async,
       bind_command([](std::shared_ptr<LlmState> s, std::int64_t job) { return llm::llm_cancel(*s, job); },
                    state<LlmState>("state"), arg<std::int64_t>("jobId"))},
      {"llm_model_status", CommandKind::sync,
       bind_command([](std::shared_ptr<ModelState> s, std::string id) { return llm_model_status(*s, id); },
                    state<ModelState>("state"), arg<std::string>("modelId"))},
      {"llm_download_model", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<shell::Window>, std::shared_ptr<ModelState> s, std::string id) {
         return llm_download_model(a->shared_from_this(), *s, id);
       }, app(), window(), state<ModelState>("state"), arg<std::string>("modelId"))},
      {"llm_cancel_model_download", CommandKind::sync,
       bind_command([](std::shared_ptr<ModelState> s) { llm_cancel_model_download(*s); }, state<ModelState>("state"))},
      {"llm_model_download_size", CommandKind::async,
       bind_command([](std::shared_ptr<ModelState> s, std::string id) { return llm_model_download_size(*s, id); },
                    state<ModelState>("state"), arg<std::string>("modelId"))},
      {"llm_migrate_models", CommandKind::async,
       bind_command([](std::shared_ptr<ModelState> s, OptText model_url, OptText mmproj_url) {
         return llm_migrate_models(*s, std::move(model_url), std::move(mmproj_url));
       }, state<ModelState>("state"), arg<OptText>("legacyModelUrl"), arg<OptText>("legacyMmprojUrl"))},
      {"llm_model_state_epoch", CommandKind::sync,
       bind_command([](std::shared_ptr<LlmState> s) { return llm_model_state_epoch(*s); }, state<LlmState>("state"))},
      {"llm_retrieval_epoch", CommandKind::sync,
       bind_command([](std::shared_ptr<LlmState> s) { return llm_retrieval_epoch(*s); }, state<LlmState>("state"))},
      {"desktop_model_policy", CommandKind::sync,
       bind_command([](OptU64 memory) { return desktop_model_policy(memory); }, arg<OptU64>("totalMemoryBytes"))},
      {"knowledge_catalog", CommandKind::async,
       bind_command([](std::shared_ptr<ModelState> m, std::shared_ptr<KnowledgeState> k) {
         return knowledge::knowledge_catalog(*m, *k);
       }, state<ModelState>("modelState"), state<KnowledgeState>("knowledgeState"))},
      {"knowledge_download_pack", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<shell::Window>, std::shared_ptr<ModelState> m,
                       std::shared_ptr<KnowledgeState> k, std::string id) {
         // Adapts ensure_pack_assets to what the pack download expects: one asset per call, passed
         // on as a list of one. The app handle and the pack's id are captured by copy, so progress
         // can be reported under that id without the caller passing it.
         const knowledge::PackInstaller install = [app = a->shared_from_this(), id](
                                                      const assets::AssetStore& store, const assets::Asset& asset,
                                                      const assets::CancelToken& token,
                                                      const knowledge::PackPercent& percent) {
           return ensure_pack_assets(store, {asset}, token, app, id, percent);
         };
         return knowledge::knowledge_download_pack(*m, *k, id, install);
       }, app(), window(), state<ModelState>("modelState"), state<KnowledgeState>("knowledgeState"),
          arg<std::string>("stableId"))},
      {"knowledge_cancel_pack_download", CommandKind::sync,
       bind_command([](std::shared_ptr<KnowledgeState> s, std::string id) { knowledge_cancel_pack_download(*s, id); },
                    state<KnowledgeState>("knowledgeState"), arg<std::string>("stableId"))},
      {"knowledge_retrieve", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<ModelState> m, std::shared_ptr<LlmState> l, RetrieveRequest r) {
         return knowledge::knowledge_retrieve(*a, *m, *l, std::move(r));
       }, app(), state<ModelState>("modelState"), state<LlmState>("llmState"), arg<RetrieveRequest>("input"))},
      {"conversation_prepare", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<shell::Window> w, std::shared_ptr<ConversationState> c,
                       std::shared_ptr<LlmState> l, std::shared_ptr<ChatDbState> d, conversation::Request request) {
         // Events reach every window; the payload's token tells the preparing one.
         auto emit = [app = a->shared_from_this()](std::string_view event, std::string_view payload) {
           // The callback owns a shared app handle, so it does not rely on the App pointer given
           // to this handler.
           app->emit(event, payload);
         };
         return conversation::conversation_prepare(*c, *l, *d, w->label(), emit, std::move(request),
                                                   a->states().state<FollowupState>().get());
       }, app(), window(), state<ConversationState>("state"), state<LlmState>("llmState"),
          state<ChatDbState>("dbState"), arg<conversation::Request>("input"))},
      {"conversation_resolve_followup", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<shell::Window> w, std::shared_ptr<FollowupState> f,
                       std::shared_ptr<LlmState> l, followup::Request request) {
         return followup::conversation_resolve_followup(*f, *a->states().state<knowledge::State>(),
                                                        *a->states().state<ChatDbState>(), followup::note_access(*a),
                                                        l->retrieval_epoch,
                                                        w->label(), std::move(request));
       }, app(), window(), state<FollowupState>("state"), state<LlmState>("llmState"),
          arg<followup::Request>("input"))},
      {"notes_add_collection", CommandKind::async,
       bind_command([](shell::App* a, std::string root) { return notes::notes_add_collection(*a, root); }, app(),
                    arg<std::string>("sourceRoot"))},
      {"notes_remove_collection", CommandKind::async,
       bind_command([](shell::App* a, std::string id) { return notes::notes_remove_collection(*a, id); }, app(),
                    arg<std::string>("collectionId"))},
      {"notes_list_collections", CommandKind::sync,
       bind_command([](shell::App* a) { return notes::notes_list_collections(*a); }, app())},
      {"notes_index_collection", CommandKind::async,
       bind_command([](shell::App* a, std::shared_ptr<ModelState> m, std::shared_ptr<LlmState> l, std::string id,
                       bool force, std::uint64_t epoch) {
         // The epoch comes from the page and is not read from LlmState here, so the command is
         // told which retrieval epoch the caller had in mind when it asked.
         return notes::notes_index_collection(*a, *m, *l, id, force, epoch);
       }, app(), state<ModelState>("modelState"), state<LlmState>("llmState"), arg<std::string>("collectionId"),
          arg<bool>("force"), arg<std::uint64_t>("retrievalEpoch"))},
      {"notes_open_document", CommandKind::async,
       bind_command([](shell::App* a, std::string id, std::string document, std::string revision) {
         // The revision sent is the one the page knows from the index, so the command can tell
         // which state of the document is meant.
         return notes::notes_open_document(*a, id, document, revision);
       }, app(), arg<std::string>("collectionId"), arg<std::string>("documentId"), arg<std::string>("indexedRevision"))},
      {"todo_list", CommandKind::async, bind_command(&todo::todo_list, state<ChatDbState>("state"))},
      {"todo_create", CommandKind::async,
       bind_command(&todo::todo_create, state<ChatDbState>("state"), arg<std::string>("title"), arg<OptI64>("dueAtMs"))},
      {"todo_update", CommandKind::async,
       bind_command(&todo::todo_update, state<ChatDbState>("state"), arg<std::string>("id"),
                    arg<std::uint64_t>("version"), arg<std::string>("title"), arg<OptI64>("dueAtMs"))},
      {"todo_set_completed", CommandKind::async,
       bind_command(&todo::todo_set_completed, state<ChatDbState>("state"), arg<std::string>("id"),
                    arg<std::uint64_t>("version"), arg<bool>("completed"))},
      {"todo_delete", CommandKind::async,
       bind_command(&todo::todo_delete, state<ChatDbState>("state"), arg<std::string>("id"),
                    arg<std::uint64_t>("version"))},
      {"tool_turn_statuses", CommandKind::async,
       bind_command(&todo::tool_turn_statuses, state<ChatDbState>("state"), arg<std::string>("sessionId"))},
      {"tool_turn_confirm", CommandKind::async,
       bind_command(&todo::tool_turn_confirm, state<ChatDbState>("state"), arg<std::string>("replyId"))},
      {"tool_turn_undo", CommandKind::async,
       bind_command(&todo::tool_turn_undo, state<ChatDbState>("state"), arg<std::string>("replyId"))},
  };
}


// Names grouped by length: recognising a name is one lookup on its length and a comparison of
// the few names of that length; no hashing, no allocation.
constexpr std::size_t kMaxNameLength = 38;

// Holds the sorted entries together with the ranges that point into them. The ranges are plain
// positions, so adding, removing or reordering entries after the index is built would make them
// wrong.
struct NameIndex {
  std::vector<CommandEntry> entries;  // sorted by name length
  // The element at n is the half-open range of entries whose names are n bytes long. The braces
  // set every pair to {0, 0}, an empty range, which is what lengths without a command keep. The
  // extra element lets the greatest length itself be used as a position.
  std::array<std::pair<std::uint16_t, std::uint16_t>, kMaxNameLength + 1> by_length{};
};

const NameIndex& name_index() {
  // A local static is initialised once even when several threads arrive together, and later calls
  // only read it. That is what makes the lookup usable from any thread without a lock.
  static const NameIndex index = [] {
    NameIndex ix;
    ix.entries = make_table();
    // Sorting by length puts names of equal length side by side, which one range per length relies
    // on. Being stable, it keeps table order within a length, so if a name were listed twice the
    // earlier entry would be the one found.
    std::stable_sort(ix.entries.begin(), ix.entries.end(),
                     [](const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); });
    for (std::size_t i = 0; i < ix.entries.size(); ++i) {
      // The length is used as a position without a check, so kMaxNameLength must be at least the
      // length of the longest name. At present that is chat_db_compress_attachment_image_file with
      // exactly 38 bytes; a longer name needs a larger constant.
      auto& range = ix.by_length[ix.entries[i].name.size()];
      if (range.first == range.second) range.first = static_cast<std::uint16_t>(i);
      // The end moves past the current entry each time, which is right only because entries of one
      // length follow one another. Positions are kept in 16 bits, far more than a table of this
      // size needs.
      range.second = static_cast<std::uint16_t>(i + 1);
    }
    return ix;
  }();
  return index;
}

}  // namespace

// The span views the static index and so stays valid after the call. Its order is by name length,
// not the order in which make_table lists the commands.
std::span<const CommandEntry> command_table() { return name_index().entries; }

const CommandEntry* find_command(std::string_view name) {
  // Must come before the array access below, which has no element for longer lengths. No command
  // has such a name, so null is the right answer.
  if (name.size() > kMaxNameLength) return nullptr;
  const auto& ix = name_index();
  // For a length that no command has, both ends are 0 and the loop does not run. An empty name
  // goes this way too, so memcmp is not reached with the null data pointer an empty view may have.
  const auto [begin, end] = ix.by_length[name.size()];
  for (auto i = begin; i < end; ++i) {
    // Comparing name.size() bytes is enough for equality, because the entries in this range have
    // exactly that length. The pointer returned leads into the static index, so callers may keep
    // it but do not own it.
    if (std::memcmp(ix.entries[i].name.data(), name.data(), name.size()) == 0) return &ix.entries[i];
  }
  return nullptr;
}

// Gives the limit from the name alone and does not consult the table, so it also answers for names
// that find_command does not know, such as the plugin write listed below.
std::size_t command_body_limit(std::string_view command) {
  // This list is kept by hand, separately from make_table. A command that is renamed, or a new one
  // that carries attachments or history, must be entered here as well, or its calls fall under the
  // small limit.
  static constexpr std::string_view kLarge[] = {
      "plugin:fs|write_file", "chat_crypto_encrypt_attachment", "chat_crypto_decrypt_attachment",
      "chat_crypto_encrypt_payload", "chat_crypto_decrypt_payload", "chat_crypto_encrypt_field",
      "chat_crypto_decrypt_field", "chat_db_insert_message", "chat_db_insert_message_with_uuid",
      "chat_db_finish_reply", "chat_db_upsert_session", "conversation_prepare", "conversation_resolve_followup",
      "llm_generate_chat_stream", "knowledge_retrieve", "voice_insert",
  };
  for (auto name : kLarge) {
    // The whole name has to match: chat_db_insert_message does not cover
    // chat_db_insert_message_with_uuid, which is why both are listed. The shift gives 67,108,864
    // bytes, or 64 MiB.
    if (name == command) return 64u << 20;
  }
  return 1u << 20;
}

}  // namespace avno::desktop
