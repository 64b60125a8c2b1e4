/*
 * Fills a buffer from a file offset by repeating pread until no byte is missing; an empty buffer
 * succeeds without a read.
 */
#include "assistant/retrieval/pack_file_io.h"

#include <unistd.h>

#include <cerrno>

namespace avno::retrieval {

std::expected<void, KnowledgeError> read_exact_at(int fd, std::uint64_t offset, std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked, so each round continues after those already read.
    // It leaves the descriptor's own position alone.
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal came before any byte was read; the same range is asked for again.
      if (errno == EINTR) continue;
      return std::unexpected(KnowledgeError::Io(errno));
    }
    if (n == 0) return std::unexpected(KnowledgeError::ShortRead());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace avno::retrieval
