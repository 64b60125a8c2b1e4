// The to-do language per user message against a list of 1,000 to-dos: clause splitting (with
// the title-continuation marks over every title), reference matching (the lookup of a named
// task and the reading of position words), and due-phrase resolution (the phrase alone, and
// grounded in the message). The "vs_split_lower" counter is our time per message over the
// reference's in the same run: splitting the message at white space and lowercasing it with
// ICU, the least any reading of the message costs.
#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "assistant/todo/due_phrase.h"
#include "assistant/todo/due_phrase_finder.h"
#include "assistant/todo/todo_clauses.h"
#include "assistant/todo/todo_intents.h"
#include "assistant/todo/todo_text.h"
#include "assistant/todo/todo_words.h"

namespace {

using namespace avno;
using Clock = std::chrono::steady_clock;

// Both `task` and `due` are wordings found in `text`, apart from letter case ("pay rent" in "Pay
// rent on the 8th..."). Due-phrase resolution depends on this, as it passes all three to one call;
// clause splitting reads `text` alone.
struct Message {
  std::string text;
  std::string task;
  std::string due;
};

struct Fixture {
  std::vector<records::Todo> todos;
  std::vector<const records::Todo*> candidates;
  std::vector<Message> messages;
  // A fixed moment rather than the clock, so "tomorrow" or "in 2 hours" resolves from the same
  // start in every run.
  todo::LocalDateTime now{date::local_days{date::year{2025} / 3 / 5}, 36000, 0};

  Fixture() {
    static const char* kVerbs[] = {"Buy", "Call", "Pay", "Book", "Fix", "Email", "Water", "Renew", "Pick up", "Clean"};
    static const char* kThings[] = {"milk", "the bank", "rent", "dentist appointment", "bike chain", "Bob",
                                    "the ferns", "TV licence", "salt and pepper", "the garage", "Übung", "café order"};
    // The constant seed keeps the titles, and so the work measured, the same from run to run.
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
      records::Todo t;
      // Ten verbs and twelve things give only 120 pairs for 1,000 to-dos; the index at the end
      // keeps titles distinct while many still share their words.
      t.title = std::string{kVerbs[rng() % 10]} + " " + kThings[rng() % 12] + " " + std::to_string(i);
      todos.push_back(std::move(t));
    }
    // Needs its own loop after the list is complete: a push_back that reallocates would leave
    // earlier pointers dangling.
    for (const auto& t : todos) candidates.push_back(&t);
    const std::vector<Message> base = {
        {"Remind me to call the bank tomorrow at 5pm", "call the bank", "5pm"},
        {"can you add milk and then eggs; please call Bob next friday morning", "milk", "next friday morning"},
        {"buy salt and pepper at the shop in 2 hours", "salt and pepper", "in 2 hours"},
        {"tick off the second one and mark the dentist appointment as done", "dentist appointment", "the second"},
        {"Pay rent on the 8th of march at 3pm, not tomorrow", "pay rent", "8th of march at 3pm"},
        {"please water the ferns every other day at 5 and renew the TV licence by eod", "renew the TV licence", "eod"},
        {"move the third one to Friday", "the third one", "Friday"},
        {"I need to book the garage for quarter past five", "book the garage", "quarter past five"},
    };
    // Eight copies of eight messages make 64 per pass, enough work between two clock readings.
    for (int r = 0; r < 8; ++r) messages.insert(messages.end(), base.begin(), base.end());
  }
};

// Built on the first call. Each benchmark calls this before its timed loop, so building the list
// is not measured.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Best of five timings of `work` over every message, in seconds per message.
template <class Work>
double per_message(const Fixture& f, Work work) {
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    for (const auto& m : f.messages) work(m);
    // The fastest pass is kept because interruptions can only add time.
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best / static_cast<double>(f.messages.size());
}

// The root locale keeps lowercasing independent of the machine's language settings.
double reference_per_message(const Fixture& f) {
  return per_message(f, [](const Message& m) {
    std::vector<std::string> words;
    for (const auto w : todo::split_white_space(m.text)) {
      auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(w.data(), static_cast<int32_t>(w.size())));
      s.toLower(icu::Locale::getRoot());
      std::string out;
      s.toUTF8String(out);
      words.push_back(std::move(out));
    }
    benchmark::DoNotOptimize(words);
  });
}

template <class Work>
void run(benchmark::State& state, Work work) {
  const auto& f = fixture();
  for (auto _ : state) {
    for (const auto& m : f.messages) work(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.messages.size()));
  // Runs after the timed loop, so these extra passes don't enter the reported time. A value of 3
  // means `work` takes three times as long as the reference.
  state.counters["vs_split_lower"] = per_message(f, work) / reference_per_message(f);
}

void BM_ClauseSplitting(benchmark::State& state) {
  const auto& f = fixture();
  run(state, [&](const Message& m) { benchmark::DoNotOptimize(todo::split_todo_clauses(m.text, f.todos)); });
}

void BM_ReferenceMatching(benchmark::State& state) {
  const auto& f = fixture();
  run(state, [&](const Message& m) {
    benchmark::DoNotOptimize(todo::match_todos_by_words(f.candidates, m.task));
    // Split once per message, then each position is classified against the same word list.
    const auto words = todo::refine_words(m.text);
    for (std::size_t i = 0; i < words.size(); ++i) benchmark::DoNotOptimize(todo::classify_reference_word(words, i));
  });
}

void BM_DuePhraseResolution(benchmark::State& state) {
  const auto& f = fixture();
  run(state, [&](const Message& m) {
    // The phrase resolved alone feeds the grounded parse, so the figure is the sum of both steps.
    const auto model = todo::resolve_due_phrase(m.due, f.now);
    benchmark::DoNotOptimize(todo::parse_todo_phrase(m.text, m.due, m.task, f.now, model));
  });
}

BENCHMARK(BM_ClauseSplitting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceMatching)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DuePhraseResolution)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines `main`, hence its place outside the unnamed namespace.
BENCHMARK_MAIN();
