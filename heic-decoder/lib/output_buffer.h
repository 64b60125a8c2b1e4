#pragma once
// The RGBA buffer a storage decode writes: the caller's, or a vector the decode sizes just
// before its first write. Sized late, the output is not held (its pages zero-filled) while the
// coded picture is decoded next to its working planes and side maps.

#include <cstdint>
#include <span>
#include <vector>

namespace avno::heic {

class OutputBuffer {
 public:
  explicit OutputBuffer(std::span<std::uint8_t> given) : span_(given), size_(given.size()) {}
  OutputBuffer(std::vector<std::uint8_t>& sized_late, std::uint64_t bytes) : late_(&sized_late), size_(bytes) {}

  std::uint64_t size() const { return size_; }
  // The whole buffer, zero-filled when the decode sizes it. Throws std::bad_alloc.
  std::span<std::uint8_t> get() {
    if (late_ != nullptr) {
      late_->assign(size_, 0);
      span_ = *late_;
      late_ = nullptr;
    }
    return span_;
  }

 private:
  std::span<std::uint8_t> span_;
  std::vector<std::uint8_t>* late_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace avno::heic
