#include "desktop/records/secret_text.h"

#include <string.h>  // explicit_bzero

namespace avno::desktop {

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    wipe();
    text_ = other.text_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() noexcept {
  // The whole buffer, not just the current length: a moved-from short string keeps its bytes
  // in the inline buffer.
  explicit_bzero(text_.data(), text_.capacity());
  text_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

std::span<std::uint8_t> SecretBytes::resize(std::size_t n) {
  // A fresh buffer: growing in place could leave a copy of the old bytes behind.
  wipe();
  bytes_ = std::vector<std::uint8_t>(n);
  return bytes_;
}

void SecretBytes::wipe() noexcept {
  if (bytes_.capacity() > 0) explicit_bzero(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

}  // namespace avno::desktop
