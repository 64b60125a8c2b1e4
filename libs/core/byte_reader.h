#pragma once
// The one bounded reader over untrusted bytes (container boxes, image headers). It never moves past its end: a read that
// does not fit sets a sticky error and yields zero, so parsers check lengths once per field
// (against what remains) and never form an end pointer from a file length.

#include <cstddef>
#include <cstdint>
#include <span>

namespace avno::core {

class ByteReader {
 public:
  // `base` is the absolute file offset of bytes[0].
  ByteReader(std::span<const std::uint8_t> bytes, std::uint64_t base, std::size_t pos = 0)
      : bytes_(bytes), base_(base), pos_(pos <= bytes.size() ? pos : bytes.size()) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }
  bool failed() const { return failed_; }
  // Absolute file offset of the next byte.
  std::uint64_t offset() const { return base_ + pos_; }

  std::uint64_t read_be(std::size_t width) {
    if (width > remaining()) {
      failed_ = true;
      pos_ = bytes_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += width;
    return v;
  }
  // Little-endian fields, for the raster formats that share this reader.
  std::uint64_t read_le(std::size_t width) {
    if (width > remaining()) {
      failed_ = true;
      pos_ = bytes_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) v = (v << 8) | bytes_[pos_ + i - 1];
    pos_ += width;
    return v;
  }
  std::uint16_t u16le() { return static_cast<std::uint16_t>(read_le(2)); }
  std::uint32_t u32le() { return static_cast<std::uint32_t>(read_le(4)); }
  void skip(std::size_t n) { take(n); }

  std::uint8_t u8() { return static_cast<std::uint8_t>(read_be(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(read_be(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(read_be(4)); }
  std::uint64_t u64() { return read_be(8); }

  // The next `n` bytes as a view (empty and failed when fewer remain).
  std::span<const std::uint8_t> take(std::size_t n) {
    if (n > remaining()) {
      failed_ = true;
      pos_ = bytes_.size();
      return {};
    }
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t base_;
  std::size_t pos_;
  bool failed_ = false;
};

}  // namespace avno::core
