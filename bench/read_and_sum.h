// The reference of the pack benchmarks: what it costs just to bring a file through a 1 MiB
// buffer and touch every byte, summed as 64-bit words so that the sum runs at memory speed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace avno::bench {

inline std::uint64_t read_and_sum(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint64_t> buffer((1 << 20) / 8);
  std::uint64_t sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size() * 8);
    if (n <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / 8; ++i) sum += buffer[i];
  }
  ::close(fd);
  return sum;
}

}  // namespace avno::bench
