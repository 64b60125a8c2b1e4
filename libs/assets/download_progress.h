// The progress seam of a download: the per-file numbers and the events that the download of an
// asset's files reports. What becomes of them (slots, totals, publishing) lives with the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace avno::assets {

struct FileProgress {
  std::optional<std::uint64_t> total;  // the target's size
  std::chrono::nanoseconds elapsed{0};
  std::uint64_t downloaded = 0;   // bytes on disk, resumed bytes included
  std::uint64_t transferred = 0;  // bytes received in this run
  std::uint32_t retries = 0;
};

enum class ProgressKind : std::uint8_t { Preparing = 0, File = 1, Complete = 2 };

struct ProgressEvent {
  ProgressKind kind = ProgressKind::Preparing;
  bool file_complete = false;
  std::size_t file_index = 0;  // File only
  std::string label;           // File only
};

// The asset's total: the sum of the target sizes, known when it neither overflows nor is zero.
struct AssetTotal {
  bool known = false;
  std::uint64_t bytes = 0;
};

// Called synchronously from the download's thread with the event and the whole file list.
using ProgressSink =
    std::function<void(const ProgressEvent& event, AssetTotal total, std::span<const FileProgress> files)>;

// Adds with saturation at the type's largest value.
template <typename T>
T saturating_add(T a, T b) {
  T sum = static_cast<T>(a + b);
  return sum < a ? static_cast<T>(~T{0}) : sum;
}

}  // namespace avno::assets
