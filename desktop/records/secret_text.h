#pragma once
// Text that carries key material ("keyB64", "recoveryKeysB64"): its bytes are wiped when it is
// dropped or moved from, and no refusal text ever shows it.
//
// - `SecretText`: a record member read from a JSON string. A value of another JSON type is
//   refused as usual (that value is no secret); the string itself is never echoed.
// - `Confidential<R>`: a command argument holding a record with secrets. The generic refusal
//   for a string in place of the record would echo the whole string; this one says only
//   "invalid type: string, expected struct <R>".
// Decoded key bytes are held in `core::SecretBytes` (libs/core/secret_bytes.h).
// None of these types is thread-safe; all are plain values.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/schema.h"

namespace avno::desktop {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe(); }

  // The text; valid while this object lives and is not assigned to.
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Overwrites the bytes and leaves the text empty.
  void wipe() noexcept;

 private:
  std::string text_;
};

template <class R>
struct Confidential {
  R value;
};

}  // namespace avno::desktop

namespace avno::json {

template <>
struct Codec<desktop::SecretText> {
  static Result<void> read(Source&, const Head& h, desktop::SecretText& out) {
    if (h.token != Token::string) return invalid_type(h, "a string");
    out = desktop::SecretText(h.text);
    return {};
  }
  static void write(Writer& w, const desktop::SecretText& v) { w.string(v.view()); }
};

template <class R>
struct Codec<desktop::Confidential<R>> {
  static Result<void> read(Source& s, const Head& h, desktop::Confidential<R>& out) {
    if (h.token == Token::string) {
      return data_error("invalid type: string, expected struct " + std::string(json_schema(Tag<R>{}).name));
    }
    return Codec<R>::read(s, h, out.value);
  }
};

}  // namespace avno::json
