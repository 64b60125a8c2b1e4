/*
 * Passes sealing and opening calls on to the core crypto functions and turns their errors into the
 * chat database's own error type. To-do records take one more step, being written as JSON before
 * sealing and parsed after opening. Nothing is kept between calls; the key comes in with each one.
 */
#include "assistant/db/chat/chat_sealing.h"

#include "libs/core/chat_crypto.h"

namespace avno::db {
namespace {

// Shared by the five wrappers below, so the error translation lives in one place.
template <typename T>
DbResult<T> mapped(core::ChatCryptoResult<T> result) {
  if (!result) return std::unexpected(ChatDbError::from_crypto(result.error()));
  return std::move(*result);
}

}  // namespace

DbResult<std::vector<std::uint8_t>> encrypt_blob(std::span<const std::uint8_t> plaintext,
                                                 std::span<const std::uint8_t> key) {
  // The core:: prefix matters: without it the name would mean this function itself.
  return mapped(core::encrypt_blob(plaintext, key));
}

DbResult<std::vector<std::uint8_t>> decrypt_blob(std::span<const std::uint8_t> blob,
                                                 std::span<const std::uint8_t> key) {
  return mapped(core::decrypt_blob(blob, key));
}

DbResult<std::string> decrypt_blob_text(std::span<const std::uint8_t> blob,
                                        std::span<const std::uint8_t> key) {
  return mapped(core::decrypt_blob_text(blob, key));
}

DbResult<std::string> encrypt_field(std::string_view text, std::span<const std::uint8_t> key) {
  return mapped(core::encrypt_field(text, key));
}

DbResult<std::string> decrypt_field(std::string_view field, std::span<const std::uint8_t> key) {
  return mapped(core::decrypt_field(field, key));
}

DbResult<std::vector<std::uint8_t>> seal_todo_record(const records::Todo& todo, std::span<const std::uint8_t> key) {
  const std::string json = records::write_todo_record_json(todo);
  return encrypt_blob(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), key);
}

DbResult<records::Todo> open_todo_record(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> key) {
  auto plaintext = decrypt_blob(blob, key);
  // Decryption failures keep their own kind; only a plaintext that does not parse becomes a JSON
  // error.
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  // This view borrows plaintext's bytes, so plaintext must outlive the parse.
  const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
  auto todo = records::parse_todo_record(text);
  if (!todo) return std::unexpected(ChatDbError::serde_json(LibraryError{todo.error().text(), std::nullopt}));
  return std::move(*todo);
}

}  // namespace avno::db
