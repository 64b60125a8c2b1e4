/*
 * Turns one chat request into a prompt that fits the model, and keeps what the later generation
 * needs under the window's label. Control passes from the request check and the permit to the
 * epoch check, then to the task that reads the database, fits tools, lookup excerpts and
 * knowledge, and last fits the history into what remains. Inner steps report a PreparationError,
 * which the task turns into a CommandError. The shared state is the map of prepared windows,
 * locked only for short moments before and after the long work, while the permit is held
 * throughout.
 */
#include "desktop/commands/conversation/conversation_prepare.h"

#include <fmt/format.h>

#include "assistant/conversation/grounded_fit.h"
#include "assistant/conversation/grounding_candidates.h"
#include "assistant/conversation/lookup.h"
#include "assistant/conversation/prepare.h"
#include "desktop/commands/chat_db/chat_db_task.h"
#include "desktop/commands/chat_db/chat_store_commands.h"
#include "libs/log/backend_log.h"
#include "libs/log/panic.h"

namespace avno::desktop::conversation {

namespace prep = ::avno::conversation;

namespace {

CommandError conversation_text_error(std::string text) { return CommandError{std::move(text), "conversation"}; }

// The two outcomes of one preparation: the answer goes back to the caller, the entry into the map
// of prepared windows. Both carry the same token and the same messages.
struct TaskResult {
  PreparedConversation answer;
  std::shared_ptr<prep::PreparedConversation> entry;
};

// What is settled before the history is fitted. The state goes on to prepare_conversation_history;
// budget, to-do context and grounding are copied or moved into the finished turn afterwards.
struct GroundedTurn {
  prep::PreparationState state;
  prep::PromptBudget budget;
  std::optional<todo::TodoToolContext> todo_context;  // with the to-do tools, when they stayed
  prep::FittedGrounding grounding;
};

// A history captured without a memory gives nullopt. The session id comes from the memory's own
// record, not from the request.
std::optional<prep::StoredMemory> captured_memory(const db::CapturedHistory& history) {
  if (!history.memory) return std::nullopt;
  const auto& s = history.memory->summary;
  return prep::StoredMemory{s.covered_prefix_fingerprint, s.text, s.covered_boundary_message_uuid,
                            history.memory->session_uuid};
}

// The history checks, budget, follow-up lookup and the fitted knowledge context before the
// history is fitted. A worker that keeps its prompt prefix gets the block with the question, so
// that the system message stays the same from turn to turn; otherwise it follows the system text.
prep::Prepared<GroundedTurn> prepare_grounded_turn(const Request& request, const db::CapturedHistory& history,
                                                   db::ReplyToolContext tool_context,
                                                   const records::GroundingCandidates& candidates,
                                                   const ::avno::llm::WorkerFacts& facts,
                                                   const std::optional<prep::GroundingAnchor>& cached,
                                                   prep::PreparationServices& services) {
  // The same kind of check returns around the lookup, after the grounding and before the result,
  // so that a preparation that is no longer current ends between two steps.
  if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
  auto messages = db::history_messages(history.messages);
  switch (prep::validate_history(messages)) {
    case prep::HistoryCheck::valid: break;
    case prep::HistoryCheck::invalid: return std::unexpected(prep::PreparationError::invalid_history());
    case prep::HistoryCheck::too_large: return std::unexpected(prep::PreparationError::history_too_large());
  }
  // The empty test must come first, because front() here and back() below are undefined on an
  // empty vector. It also keeps size() - 1 in the lookup below from wrapping.
  if (messages.empty() || messages.front().session_id != request.session_uuid)
    return std::unexpected(prep::PreparationError::invalid_history());
  // The stored question is compared with expected_user_text, not with current. If the database
  // holds "hi" and the request expects "hello", the result is changed().
  if (messages.back().sender != prep::Sender::user || messages.back().text != request.expected_user_text)
    return std::unexpected(prep::PreparationError::changed());
  // The prompt_budget in this result is the ceiling for each measured prompt below; a count equal
  // to it still fits.
  auto budget = prep::prompt_budget(facts.context_size, request.max_tokens);
  if (!budget) return std::unexpected(budget.error());
  std::string current = request.current;
  // The to-do tools stay only with a template that renders tool calls natively, and only when
  // they fit the prompt beside the system text and the request; a retried request is then
  // asked again in its first words.
  if (tool_context.tools) {
    bool keep = false;
    if (facts.native_template) {
      // Measures the words that would really be sent: for a bare "again" after "add buy bread",
      // the longer first request is counted. The reference is used before the text is moved into
      // current.
      const std::string& asked = tool_context.request_text ? *tool_context.request_text : current;
      const std::vector<records::ChatMessage> minimal{{"system", request.system, {}}, {"user", asked, {}}};
      auto count = services.measure(minimal, tool_context.tools);
      if (!count) return std::unexpected(count.error());
      keep = *count <= budget->prompt_budget;
    }
    // Tied to keep: when the tools go, the user's own retry text is sent as it stands.
    if (keep && tool_context.request_text) current = std::move(*tool_context.request_text);
    if (!keep) {
      // Dropped together, so that the turn doesn't carry a to-do context for tools it no longer
      // offers. The earlier tool turns stay and are still handed to the state.
      tool_context.tools.reset();
      tool_context.todo.reset();
    }
  }
  if (request.history_query) {
    // The last message is the question itself and is left out of the search.
    auto found = prep::conversation_lookup_followup(std::span(messages).first(messages.size() - 1),
                                                    *request.history_query, [&] { return services.still_current(); });
    // Two levels: no value in found is a failure that ends the preparation, while an empty
    // optional inside it just means that there are no excerpts to add.
    if (!found) return std::unexpected(found.error());
    // Excerpts of earlier messages that leave no room in the prompt are dropped.
    if (*found) {
      std::string with_lookup = prep::render_lookup_excerpts_for(**found, current);
      if (auto ok = services.still_current(); !ok) return std::unexpected(ok.error());
      // Counted with the system text and the kept tools only, without memory or knowledge. Those
      // are fitted later, around whatever current has become by then.
      auto count = services.measure(prep::compose_prompt_messages(request.system, std::nullopt, {}, with_lookup),
                                    tool_context.tools);
      if (!count) return std::unexpected(count.error());
      if (auto ok = services.still_current(); !ok) return std::unexpected(ok.error());
      if (*count <= budget->prompt_budget) current = std::move(with_lookup);
    }
  }
  if (auto ok = services.still_current(); !ok) return std::unexpected(ok.error());
  // Uses request.current, not the local current, which may by now hold excerpts or the first words
  // of a retried request. Neither is to influence which candidates are selected.
  const std::string& question = request.history_query ? *request.history_query : request.current;
  auto selection = prep::select_grounding_candidates(candidates, question);
  if (!selection) return std::unexpected(prep::PreparationError::failed(std::move(selection.error())));
  // One flag decides both how the block is measured and where it is placed below. If the two
  // differed, the count would be for another prompt than the one sent.
  const bool in_user_message = facts.standard_memory;
  auto fitted = prep::fit_grounded_context(
      *selection, {request.system, current, budget->prompt_budget, in_user_message, tool_context.tools}, services);
  if (!fitted) return std::unexpected(fitted.error());
  if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
  std::string system = request.system;
  std::optional<prep::GroundedContext> grounded;
  if (fitted->knowledge && in_user_message) {
    // An equal block stays at the question an earlier saved reply had it with, so the prompt's
    // prefix is unchanged.
    auto record = prep::build_grounded_context_record(*fitted->knowledge, cached, messages);
    if (!record) return std::unexpected(record.error());
    grounded = prep::grounded_context_of(*record);
  } else if (fitted->knowledge)
    system = prep::compose_grounded_prompt(false, std::move(system), {}, fitted->knowledge).system;
  // The question travels separately as current, so it leaves the history here or it would be in
  // the prompt twice. This comes after the grounding record, which is built from the complete
  // list.
  messages.pop_back();
  auto state = prep::build_preparation_input(request.session_uuid, std::move(messages), std::move(system),
                                             std::move(current), budget->context_size, budget->reply_reserve,
                                             captured_memory(history));
  if (!state) return std::unexpected(state.error());
  prep::set_lookup_question(*state, question);
  prep::set_grounded_context(*state, std::move(grounded));
  prep::set_tools_and_tool_turns(*state, std::move(tool_context.tools), std::move(tool_context.turns));
  if (auto ok = services.check_current(); !ok) return std::unexpected(ok.error());
  return GroundedTurn{std::move(*state), *budget, std::move(tool_context.todo), std::move(*fitted)};
}

// A copy of the anchor that the last saved reply left beside the context; a slot left broken by a
// failed holder counts as empty.
std::optional<prep::GroundingAnchor> cached_anchor(const std::shared_ptr<prep::GroundingSlot>& slot) {
  if (!slot) return std::nullopt;
  auto cached = slot->lock();
  if (!cached) return std::nullopt;
  // The copy is made while the lock is held, and the lock is released on return, so the
  // preparation that follows doesn't block other users of the slot.
  return **cached;
}

// Takes the request by value because a resolved follow-up selection overwrites its candidates and
// its query. The history is captured first, since the selection is matched against exactly those
// messages.
std::expected<TaskResult, CommandError> conversation_prepare_task(Request request, PreparationContext context,
                                                                  std::shared_ptr<prep::GroundingSlot> slot,
                                                                  std::uint64_t model_state_epoch,
                                                                  followup::State* followups, const std::string& window) {
  auto captured = db::capture_conversation_history(*context.chat_db, request.session_uuid, request.path);
  if (!captured) return std::unexpected(chat_db::to_command_error(std::move(captured.error())));
  if (request.resolution_token) {
    if (!followups)
      return std::unexpected(CommandError{"Source selection expired or conversation changed; retry the reply", "stale"});
    // The selection's candidates and question replace any that the request brought. Taking removes
    // it from the store, so a token works once.
    auto taken = followup::take_followup_selection(*followups, window, *request.resolution_token, context.chat_db,
                                                   db::history_messages(captured->messages));
    if (!taken) return std::unexpected(std::move(taken.error()));
    request.grounding_candidates = std::move(taken->candidates);
    request.history_query = std::move(taken->question);
  }
  // Candidates over the limits of one answer are refused before anything is prepared.
  records::GroundingCandidates candidates{{}, {}, prep::kMaxCandidateTextBytes};
  // Without candidates the empty lists stay, and the turn goes on with no knowledge to add.
  if (request.grounding_candidates) candidates = *request.grounding_candidates;
  if (auto valid = prep::validate_grounding_candidates(candidates); !valid)
    return std::unexpected(conversation_text_error(std::move(valid.error())));
  auto tool_context = db::load_tool_turns_for_replies(*context.chat_db, *captured);
  if (!tool_context) return std::unexpected(chat_db::to_command_error(std::move(tool_context.error())));
  // A pointer into the local captured history, set before the services are built from the context.
  // The history is moved into the entry only after the last use of the services; moving it earlier
  // would leave them with an emptied one.
  context.history = &*captured;
  ContextServices services(context);
  auto grounded = prepare_grounded_turn(request, *captured, std::move(*tool_context), candidates,
                                        context.worker->facts(), cached_anchor(slot), services);
  if (!grounded) return std::unexpected(conversation_error_response(grounded.error()));
  auto prepared = prep::prepare_conversation_history(grounded->state, services);
  if (!prepared) return std::unexpected(conversation_error_response(prepared.error()));
  if (auto ok = services.check_current(); !ok) return std::unexpected(conversation_error_response(ok.error()));

  auto turn = std::make_shared<prep::PreparedTurn>();
  turn->messages = prepared->messages;
  turn->tools = grounded->state.tools;
  turn->todo_context = std::move(grounded->todo_context);
  turn->context = grounded->budget.context_size;
  turn->output = grounded->budget.reply_reserve;
  turn->input = prepared->prompt_tokens;
  // True when either stage cut something: the fitting of the history or the trimming of the
  // knowledge.
  turn->source_repacked = prepared->source_repacked || grounded->grounding.trimmed;
  turn->evidence_tokens = grounded->grounding.knowledge_tokens;
  // Without knowledge the turn's sources and passages stay empty.
  if (auto& knowledge = grounded->grounding.knowledge) {
    turn->sources = std::move(knowledge->sources);
    turn->passages = std::move(knowledge->included_passages);
  }
  // Null when the loaded context has no cache. Moved only now, because cached_anchor had to read
  // it for the fitting.
  turn->grounding_slot = std::move(slot);
  turn->reply.lock_ignoring_poison()->pending = prepared->evidence;
  log::write_backend_log("Conversation", fmt::format("generation budget context={} output={} input={} source_repacked={} "
                                                "evidence_tokens={}",
                                                turn->context, turn->output, turn->input, turn->source_repacked,
                                                turn->evidence_tokens));
  auto entry = std::make_shared<prep::PreparedConversation>();
  entry->history = std::move(*captured);
  entry->preparation_token = request.preparation_token;
  entry->chat_db = context.chat_db;
  entry->turn = turn;
  // Both epochs are the values read before the work began, not the present ones, so a change
  // during the preparation shows up as a mismatch when the entry is checked later.
  entry->model_state_epoch = model_state_epoch;
  entry->cancellation_epoch = context.start_epoch;
  return TaskResult{PreparedConversation{request.preparation_token, turn->messages}, std::move(entry)};
}

}  // namespace

CommandError conversation_error_response(const prep::PreparationError& error) {
  return CommandError{error.message(),
                      error.kind() == prep::PreparationError::Kind::cancelled ? "cancelled" : "conversation"};
}

namespace {

// The preparation itself, once the permit is held.
std::expected<PreparedConversation, CommandError> prepare_holding_permit(State& state, llm::State& llm,
                                                                         const chat_db::ChatDbState& db_state,
                                                                         const std::string& window, WindowEmitter emit,
                                                                         Request request,
                                                                         followup::State* followups) {
  auto loaded = llm::loaded_model_context(llm);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto open = chat_db::clone_open_chat_db(db_state);
  if (!open) return std::unexpected(std::move(open.error()));
  // A cancel-all raises this epoch. A request made at 4 that waited for the permit while it rose
  // to 5 is refused here, before the erase below, so the window's earlier entry stays.
  const std::uint64_t epoch = llm.retrieval_epoch->load();
  if (epoch != request.cancellation_epoch)
    return std::unexpected(CommandError{"Conversation preparation was cancelled", "cancelled"});
  const std::uint64_t model_state_epoch = llm.model_state_epoch.load();
  {
    // The block ends the lock before the long work. The old entry goes first, so a preparation
    // that fails from here on leaves the window with none, instead of one for an outdated prompt.
    auto prepared = state.prepared.lock();
    if (!prepared) return std::unexpected(conversation_text_error("Preparation state unavailable"));
    (*prepared)->erase(window);
  }
  // The null is the history, which the task fills in once it has captured it.
  PreparationContext context{std::move(emit),       request.preparation_token, loaded->worker, *open, &db_state,
                             nullptr,              llm.retrieval_epoch,       epoch};
  std::shared_ptr<prep::GroundingSlot> slot;
  // The pointer aims at the record but shares ownership of the whole cache, so the cache lives as
  // long as a turn holds its slot.
  if (loaded->cache) slot = std::shared_ptr<prep::GroundingSlot>(loaded->cache, &loaded->cache->record);
  auto done = catch_panic([&] {
    return conversation_prepare_task(std::move(request), std::move(context), std::move(slot), model_state_epoch,
                                     followups, window);
  });
  // The outer result tells whether the task panicked, the inner one below whether it returned an
  // error. A panic is logged and reaches the caller only as a general message.
  if (!done) {
    log_command_panic("conversation_prepare", done.error());
    return std::unexpected(conversation_text_error("Conversation preparation failed"));
  }
  if (!*done) return std::unexpected(std::move(done->error()));
  auto prepared = state.prepared.lock();
  if (!prepared) return std::unexpected(conversation_text_error("Preparation state unavailable"));
  // Tested under the same lock as the insertion. With eight windows stored, preparing one of them
  // again passes, because its own entry was erased above and seven are left.
  if ((*prepared)->size() >= kMaxPreparedWindows && !(*prepared)->contains(window))
    return std::unexpected(conversation_text_error("Too many active chat windows"));
  (**prepared)[window] = std::move((*done)->entry);
  return std::move((*done)->answer);
}
}  // namespace

// Window, emitter and request come by value because the task suspends at the permit; what is
// passed by reference or pointer must live until it ends.
shell::Task<std::expected<PreparedConversation, CommandError>> conversation_prepare(
    State& state, llm::State& llm, const chat_db::ChatDbState& db_state, std::string window, WindowEmitter emit,
    Request request, followup::State* followups) {
  // Done before the wait, so a malformed request doesn't queue for the permit.
  if (!json::Uuid::parse(request.preparation_token) || request.path.empty() ||
      request.path.size() > prep::kMaxHistoryMessages)
    co_return std::unexpected(conversation_text_error("Invalid preparation request"));
  // Held until the entry is stored, so that two preparations can't interleave between the erase
  // and the insertion.
  const auto permit = co_await llm.permit.acquire_async();
  co_return prepare_holding_permit(state, llm, db_state, window, std::move(emit), std::move(request), followups);
}


}  // namespace avno::desktop::conversation
