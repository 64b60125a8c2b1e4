/*
 * Puts an error into the words users read, with operating-system errors described by the system
 * category.
 */
#include "assistant/retrieval/knowledge_error.h"

#include <system_error>

namespace avno::retrieval {

KnowledgeError KnowledgeError::Io(int errno_value) {
  // On Linux, ENOENT gives "No such file or directory (os error 2)".
  return {Kind::io, std::error_code(errno_value, std::system_category()).message() + " (os error " +
                        std::to_string(errno_value) + ")", errno_value};
}

std::string KnowledgeError::message() const {
  switch (kind) {
    case Kind::invalid_input: return "invalid retrieval input: " + detail;
    case Kind::invalid_pack: return "invalid knowledge pack: " + detail;
    case Kind::io: return "knowledge pack I/O failed: " + detail;
    case Kind::json: return "knowledge pack JSON failed: " + detail;
    case Kind::metadata_decompression: return "knowledge pack metadata decompression failed: " + detail;
  }
  // Reached only if `kind` holds none of the listed values; without a default case, compilers can
  // warn when a new kind is not handled.
  return detail;
}

}  // namespace avno::retrieval
