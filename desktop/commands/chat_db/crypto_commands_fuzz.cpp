// Fuzz target for the raw-body header rules of the attachment commands. The input is a header
// block ("name: value" lines), an empty line and the body, read as the command table reads a
// raw call. Both commands must answer bytes or one refusal; what is sealed must open again to
// the same body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "desktop/commands/chat_db/crypto_commands.h"
#include "shell/invocation.h"

namespace {

using namespace avno;

struct RawCall {
  shell::Headers headers;
  std::span<const std::uint8_t> body;
  bool has_body = false;
};

RawCall split(const std::uint8_t* data, std::size_t size) {
  RawCall call;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = text.find("\n\n");
  std::string_view block = text.substr(0, end);
  while (!block.empty()) {
    const std::size_t eol = block.find('\n');
    const std::string_view line = block.substr(0, eol);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      call.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
  }
  if (end != std::string_view::npos) {
    call.has_body = true;
    call.body = std::span<const std::uint8_t>(data + end + 2, size - end - 2);
  }
  return call;
}

// As the command table builds it from a raw call.
desktop::chat_db::AttachmentRequest request_of(const RawCall& call, std::span<const std::uint8_t> body) {
  desktop::chat_db::AttachmentRequest request;
  if (call.has_body) request.body = body;
  request.header = [&headers = call.headers](std::string_view name) -> std::optional<std::string> {
    auto value = headers.text(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  };
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const RawCall call = split(data, size);
  (void)desktop::chat_db::chat_crypto_decrypt_attachment(request_of(call, call.body));
  auto sealed = desktop::chat_db::chat_crypto_encrypt_attachment(request_of(call, call.body));
  if (!sealed) return 0;
  auto opened = desktop::chat_db::chat_crypto_decrypt_attachment(request_of(call, *sealed));
  if (!opened || !std::equal(opened->begin(), opened->end(), call.body.begin(), call.body.end())) std::abort();
  return 0;
}
