#pragma once
// The RGBA buffer a storage decode writes: the caller's, or a vector the decode sizes just
// before its first write. Sized late, the output is not held (its pages zero-filled) while the
// coded picture is decoded next to its working planes and side maps.

#include <malloc.h>

#include <cstdint>
#include <span>
#include <vector>

#include "heic-decoder/hevc/huge_pages.h"

namespace avno::heic {

class OutputBuffer {
 public:
  explicit OutputBuffer(std::span<std::uint8_t> given) : span_(given), size_(given.size()) {}
  OutputBuffer(std::vector<std::uint8_t>& sized_late, std::uint64_t bytes) : late_(&sized_late), size_(bytes) {}

  std::uint64_t size() const { return size_; }
  // The whole buffer, zero-filled when the decode sizes it. Throws std::bad_alloc.
  std::span<std::uint8_t> get() {
    if (late_ != nullptr) {
      // The decoder's working memory is freed by now, but malloc keeps much of it resident in
      // its arenas; a large output is sized only after that is given back.
      if (size_ >= kTrimAbove) malloc_trim(0);
      hevc::assign_on_huge_pages(*late_, size_, std::uint8_t{0});
      span_ = *late_;
      late_ = nullptr;
    }
    return span_;
  }

 private:
  static constexpr std::uint64_t kTrimAbove = 32u << 20;

  std::span<std::uint8_t> span_;
  std::vector<std::uint8_t>* late_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace avno::heic
