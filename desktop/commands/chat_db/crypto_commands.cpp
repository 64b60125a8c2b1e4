/*
 * Adapts the chat crypto library to the front end's commands by unpacking the inputs, calling the
 * library and turning its errors into command errors. Field and payload commands pass their texts
 * straight on, while attachment commands first gather body, key and session from the raw request
 * through attachment_args. Errors from the library carry no name; refusals made here carry
 * "invalid_args", which is how a caller tells the two apart.
 */
#include "desktop/commands/chat_db/crypto_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "libs/core/chat_crypto.h"
#include "libs/core/secret_bytes.h"

namespace avno::desktop::chat_db {
namespace {

constexpr std::string_view kInvalidArgs = "invalid_args";
constexpr std::string_view kChatKeyHeader = "chat-key";
constexpr std::string_view kSessionHeader = "session-uuid";

// Moves a success through unchanged and reduces a failure to its text with no name.
template <typename T>
CryptoCommandResult<T> answer(core::ChatCryptoResult<T> result) {
  if (!result) return std::unexpected(CommandError{result.error().text(), std::nullopt});
  return std::move(*result);
}

CommandError invalid_args(std::string message) {
  return CommandError{std::move(message), std::string(kInvalidArgs)};
}

// Header values may hold tab and visible ASCII only, as HTTP allows.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Going through unsigned char makes the range test independent of whether char is signed: a
    // UTF-8 byte such as 0xC3 becomes 195, above 0x7E, and is refused. An empty value passes.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

CryptoCommandResult<std::string> required_header(const AttachmentRequest& request,
                                                 std::string_view name) {
  // Calling an empty std::function would throw, so a request without a lookup is treated as one
  // without the header.
  auto value = request.header ? request.header(name) : std::nullopt;
  // An unprintable value gets the same message as an absent one.
  if (!value || !is_header_text(*value))
    return std::unexpected(invalid_args(fmt::format("Missing {} header", name)));
  return std::move(*value);
}

struct AttachmentArgs {
  // A view into the request's bytes, not a copy; the request's buffer must stay alive until the
  // command has finished.
  std::span<const std::uint8_t> body;
  std::string chat_key;  // key material: wiped when the command ends
  std::string session;
  // Declaring the destructor leaves this type without an implicit move, so passing it on copies
  // the strings, and each copy wipes its own key.
  ~AttachmentArgs() {
    core::wipe_bytes({reinterpret_cast<std::uint8_t*>(chat_key.data()), chat_key.size()});
  }
};

CryptoCommandResult<AttachmentArgs> attachment_args(const AttachmentRequest& request) {
  // The order of the checks decides which refusal is reported when several things are missing. An
  // empty body still counts as a body.
  if (!request.body) return std::unexpected(invalid_args("Expected attachment bytes"));
  auto chat_key = required_header(request, kChatKeyHeader);
  if (!chat_key) return std::unexpected(chat_key.error());
  auto session = required_header(request, kSessionHeader);
  if (!session) return std::unexpected(session.error());
  return AttachmentArgs{*request.body, std::move(*chat_key), std::move(*session)};
}

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal would otherwise read past the end
  // of a shorter b. Only A to Z are folded, whatever the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

HeaderLookup header_lookup(std::vector<std::pair<std::string, std::string>> headers) {
  // The lookup owns the list, so it can outlive the caller's copy. With duplicate names the first
  // match wins.
  return [headers = std::move(headers)](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : headers)
      if (same_name(key, name)) return value;
    return std::nullopt;
  };
}

std::string chat_crypto_generate_key() { return core::chat_crypto_generate_key(); }

CryptoCommandResult<std::string> chat_crypto_encrypt_field(const FieldInput& input) {
  return answer(core::encrypt_field_b64_key(input.value, input.key_b64.view()));
}

CryptoCommandResult<std::string> chat_crypto_decrypt_field(const FieldInput& input) {
  return answer(core::decrypt_field_b64_key(input.value, input.key_b64.view()));
}

CryptoCommandResult<PayloadEncryptOutput> chat_crypto_encrypt_payload(
    const PayloadEncryptInput& input) {
  auto sealed = core::encrypt_payload(input.value, input.key_b64.view());
  // The library's result type differs from the command's record, so this converts both sides by
  // hand instead of going through answer.
  if (!sealed) return std::unexpected(CommandError{sealed.error().text(), std::nullopt});
  return PayloadEncryptOutput{std::move(sealed->encrypted_data_b64), std::move(sealed->header_b64)};
}

CryptoCommandResult<std::string> chat_crypto_decrypt_payload(const PayloadDecryptInput& input) {
  return answer(core::decrypt_payload(input.encrypted_data_b64, input.header_b64, input.key_b64.view()));
}

CryptoCommandResult<std::vector<std::uint8_t>> chat_crypto_encrypt_attachment(
    const AttachmentRequest& request) {
  auto args = attachment_args(request);
  if (!args) return std::unexpected(args.error());
  return answer(core::encrypt_attachment(args->body, args->chat_key, args->session));
}

CryptoCommandResult<std::vector<std::uint8_t>> chat_crypto_decrypt_attachment(
    const AttachmentRequest& request) {
  auto args = attachment_args(request);
  if (!args) return std::unexpected(args.error());
  return answer(core::decrypt_attachment(args->body, args->chat_key, args->session));
}

}  // namespace avno::desktop::chat_db
