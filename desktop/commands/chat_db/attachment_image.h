// The attachment picture command: a picked image file inside the granted file-system scope
// becomes a small JPEG (long edge at most 512, quality 85). It needs no open chat database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/records/command_error.h"
#include "shell/app.h"

namespace avno::desktop::chat_db {

// Whether the canonical `path` lies at or below the canonical `scope_root`.
bool scope_allows(const std::filesystem::path& scope_root, const std::filesystem::path& path);

// The blocking work: resolves `path` (links and relative parts), checks it against the scope
// ("io_scope" "image file is outside the allowed filesystem scope", also for a path that does
// not resolve), reads it ("io" "failed to read image file '{path}': {reason}", also for anything
// but a regular file; "image_too_large" naming the limit for a file larger than the decoder's
// MAX_DECODE_BYTES, refused before reading) and compresses it ("image_too_large" / "image" with
// the image error's text). Runs on the calling thread.
std::expected<std::vector<std::uint8_t>, CommandError> compress_attachment_image_file(
    const std::filesystem::path& scope_root, const std::string& path);

// The command body: the path must lie in the front end's file-system scope (its own folders and
// what the user picked or dropped); then the work above on the blocking pool ("image_thread" "Image task failed"
// when it does not run to its end). Answers the JPEG bytes.
std::expected<std::vector<std::uint8_t>, CommandError> chat_db_compress_attachment_image_file(shell::App* app,
                                                                                               std::string path);

}  // namespace avno::desktop::chat_db
