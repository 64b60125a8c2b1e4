/*
 * Draws bytes with getrandom, which may deliver fewer than asked, so fill loops until the span is
 * full.
 */
#include "libs/random/random.h"

#include <sys/random.h>

#include <cerrno>

#include "libs/log/panic.h"

namespace avno::random {

void fill(std::span<std::uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("the system's random source failed");
    }
    done += static_cast<size_t>(n);
  }
}

json::Uuid uuid_v4() {
  json::Uuid id;
  fill(id.bytes);
  // Forces the version and variant bits: ff in byte 6 becomes 4f, ff in byte 8 becomes bf.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace avno::random
