// Test-only: the inputs of the golden table of sealed values (crypto_golden_vectors.inc).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace avno::core::testing {

// Key bytes 0x00, 0x01, ... 0x1f.
inline std::array<std::uint8_t, 32> golden_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Empty, 1 byte, 16 and 17 bytes (around the MAC's block), non-ASCII UTF-8, and 100 bytes.
inline constexpr std::string_view kGoldenPlaintexts[] = {
    "",
    "61",
    "30313233343536373839616263646566",
    "3031323334353637383961626364656667",
    "68c3a96c6c6f2077c3b6726c6420e29c93",
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b"
    "2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f5051525354555657"
    "58595a5b5c5d5e5f60616263",
};

// 32 bytes 0xa0, 0xa1, ... 0xbf as base64.
inline constexpr std::string_view kGoldenChatKeyB64 = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8=";

// The salt is the text as given: the two spellings derive different keys.
inline constexpr std::string_view kGoldenSessions[] = {
    "3f2b8c1e-0d4a-4e6b-9c7d-2a1b0c9d8e7f",
    "3F2B8C1E-0D4A-4E6B-9C7D-2A1B0C9D8E7F",
};

struct GoldenSeal {
  std::string_view plaintext_hex;
  std::string_view blob_hex;
  std::string_view field;
};

struct GoldenAttachment {
  std::string_view session;
  std::string_view plaintext_hex;
  std::string_view blob_hex;
};

}  // namespace avno::core::testing
