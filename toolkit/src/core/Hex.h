// Hexadecimal digits, for percent-encoding, escapes, ids and validators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Wt {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit, -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the two lower-case digits of byte.
inline void appendHexByte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

// Two lower-case digits per byte.
inline std::string toHex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) appendHexByte(text, bytes[i]);
  return text;
}

// The number in lower-case digits, without leading zeros ("0" for zero).
inline std::string toHex(std::uint64_t value) {
  std::string text;
  do {
    text.insert(text.begin(), kHexDigits[value & 0xf]);
    value >>= 4;
  } while (value);
  return text;
}

} // namespace Wt
