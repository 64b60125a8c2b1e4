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




}  // namespace avno::desktop
