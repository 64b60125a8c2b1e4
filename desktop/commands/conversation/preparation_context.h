// The services conversation preparation calls back into, over the inference worker and the chat
// store: counting, one memory generation (announced to the window by "conversation-progress"),
// storing the memory against the captured conversation, and the cancel and unchanged checks.
// Lent to one preparation; used on its blocking thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "assistant/conversation/preparation_state.h"
#include "assistant/db/chat/conversation_state.h"
#include "assistant/llm/worker.h"
#include "desktop/commands/chat_db/chat_db_state.h"

namespace avno::desktop::conversation {

struct PreparationContext {
  std::function<void(std::string_view event, std::string_view payload)> emit;  // to the preparing window
  std::string preparation_token;
  ::avno::llm::SharedWorker worker;
  std::shared_ptr<db::ChatDb> chat_db;
  const chat_db::ChatDbState* db_state = nullptr;
  db::CapturedHistory* history = nullptr;  // borrowed; memory writes bring it up to date
  std::shared_ptr<std::atomic<std::uint64_t>> retrieval_epoch;
  std::uint64_t start_epoch = 0;
};

class ContextServices final : public avno::conversation::PreparationServices {
 public:
  explicit ContextServices(PreparationContext& context) : context_(context) {}

  // Cancelled when the epoch moved or another (or no) database is open.
  avno::conversation::Prepared<void> still_current() override;
  // still_current, then the captured conversation must be stored unchanged.
  avno::conversation::Prepared<void> check_current() override;
  avno::conversation::Prepared<std::uint64_t> measure(const std::vector<records::ChatMessage>& messages,
                                                      const std::optional<records::ToolRequest>& tools) override;
  avno::conversation::Prepared<avno::conversation::MemoryGeneration> summarize(
      const std::vector<records::ChatMessage>& messages, std::uint64_t max_tokens) override;
  avno::conversation::Prepared<void> store_memory(const avno::conversation::StoredMemory& memory) override;

 private:
  PreparationContext& context_;
};

}  // namespace avno::desktop::conversation
