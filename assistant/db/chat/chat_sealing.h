// The sealing forms as the chat database uses them: always with the open database's 32-byte key,
// failing with the store's error of the same kind. Texts are sealed as the blob of their UTF-8
// bytes. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/db/backend/sqlite_backend.h"
#include "assistant/records/todo_records.h"

namespace avno::db {

DbResult<std::vector<std::uint8_t>> encrypt_blob(std::span<const std::uint8_t> plaintext,
                                                 std::span<const std::uint8_t> key);
DbResult<std::vector<std::uint8_t>> decrypt_blob(std::span<const std::uint8_t> blob,
                                                 std::span<const std::uint8_t> key);
DbResult<std::string> decrypt_blob_text(std::span<const std::uint8_t> blob,
                                        std::span<const std::uint8_t> key);
DbResult<std::string> encrypt_field(std::string_view text, std::span<const std::uint8_t> key);
DbResult<std::string> decrypt_field(std::string_view field, std::span<const std::uint8_t> key);

// A to-do as stored: its compact JSON sealed as one blob. A plaintext that is not exactly one
// to-do record (JSON white space aside) is a `SerdeJson` error.
DbResult<std::vector<std::uint8_t>> seal_todo_record(const records::Todo& todo, std::span<const std::uint8_t> key);
DbResult<records::Todo> open_todo_record(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> key);

}  // namespace avno::db
