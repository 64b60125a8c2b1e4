// Fuzz target for the headless request line: any line must become one call or one error whose
// answer line is valid JSON, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "shell/headless_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = shell::parse_headless_request(line);
  std::string answer;
  if (request) {
    (void)request->headers.text("chat-key");
    answer = shell::headless_answer_line(request->id, shell::Answer::raw({1, 2, 3}));
  } else {
    std::string reason;
    json::append_string(reason, request.error().reason);
    answer = shell::headless_answer_line(request.error().id, shell::Answer::error(reason));
  }
  if (!json::parse(answer)) std::abort();
  return 0;
}
