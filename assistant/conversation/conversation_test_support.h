// Test support: histories with chained ids and a scripted model service that counts one token
// per four bytes of the rendered messages.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "assistant/conversation/preparation_state.h"

namespace avno::conversation::testing {

// Writes n as 12 hex digits in the last group, so each n gives a distinct UUID: 10 becomes
// 00000000-0000-4000-8000-00000000000a. The buffer holds 36 characters and the terminating zero.
inline json::Uuid test_uuid(unsigned n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return *json::Uuid::parse(text);
}

inline const json::Uuid& test_session() {
  static const json::Uuid s = *json::Uuid::parse("11111111-1111-4111-8111-111111111111");
  return s;
}

// Alternating user/assistant messages with the given texts, ids 1, 2, ...
inline std::vector<HistoryMessage> chat(const std::vector<std::string>& texts) {
  std::vector<HistoryMessage> out;
  for (unsigned i = 0; i < texts.size(); ++i) {
    HistoryMessage m;
    m.id = test_uuid(i + 1);
    m.session_id = test_session();
    // Ids start at 1, so test_uuid(i) is the id of the message before. Three texts give ids 1, 2,
    // 3 with parents none, 1, 2.
    if (i > 0) m.parent_id = test_uuid(i);
    m.sender = i % 2 == 0 ? Sender::user : Sender::assistant;
    m.text = texts[i];
    out.push_back(std::move(m));
  }
  return out;
}

// Takes its replies from public fields and records what it was asked, so a test can set it up
// beforehand and inspect the calls afterwards.
class FakeServices : public PreparationServices {
 public:
  std::deque<MemoryGeneration> generations;  // answered in order; empty: Failed("engine")
  std::vector<StoredMemory> stored;
  std::vector<std::uint64_t> summary_limits;
  std::size_t measures = 0;
  std::uint64_t bytes_per_token = 4;

  Prepared<void> check_current() override { return {}; }
  Prepared<void> still_current() override { return {}; }
  // Each message adds four bytes to its content, and the total is divided once, rounding down:
  // contents of 5 and 7 bytes give (9 + 11) / 4 = 5. bytes_per_token must not be zero.
  Prepared<std::uint64_t> measure(const std::vector<records::ChatMessage>& messages,
                                  const std::optional<records::ToolRequest>&) override {
    ++measures;
    std::uint64_t n = 0;
    for (const auto& m : messages) n += m.content.size() + 4;
    return n / bytes_per_token;
  }
  Prepared<MemoryGeneration> summarize(const std::vector<records::ChatMessage>&, std::uint64_t max_tokens) override {
    // Noted before the queue is looked at, so a call that fails for lack of a reply is recorded
    // too.
    summary_limits.push_back(max_tokens);
    if (generations.empty()) return std::unexpected(PreparationError::failed("engine"));
    auto g = generations.front();
    generations.pop_front();
    return g;
  }
  Prepared<void> store_memory(const StoredMemory& memory) override {
    stored.push_back(memory);
    return {};
  }
};

}  // namespace avno::conversation::testing
