// Small builders of local and UTC moments for the due-time tests.
#pragma once

#include <cstdint>

#include "assistant/todo/due_words.h"

namespace avno::todo::testing {

inline date::local_days local_day(int y, unsigned m, unsigned d) {
  return date::local_days{date::year{y} / date::month{m} / date::day{d}};
}

inline LocalDateTime local(int y, unsigned m, unsigned d, int h, int min, int sec = 0) {
  return {local_day(y, m, d), h * 3600 + min * 60 + sec, 0};
}

// Epoch milliseconds of a UTC wall time.
inline std::int64_t utc_ms(int y, unsigned m, unsigned d, int h, int min) {
  const auto t = date::sys_days{date::year{y} / date::month{m} / date::day{d}} + std::chrono::hours{h} +
                 std::chrono::minutes{min};
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace avno::todo::testing
