#pragma once
// A four-character code: four ASCII characters read as a 32-bit value, the first character in
// the most significant byte. Used for descriptor types, command classes and IDs, and keywords.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

class FourCharCode {
public:
  constexpr FourCharCode() = default;
  constexpr explicit FourCharCode(uint32_t value) : value_(value) {}
  // Only for literals: exactly four characters.
  consteval explicit FourCharCode(const char (&text)[5])
      : value_(uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
               uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]))) {}

  // Text of exactly four bytes, or nothing.
  static std::optional<FourCharCode> fromText(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) v = v << 8 | uint8_t(c);
    return FourCharCode(v);
  }

  constexpr uint32_t value() const { return value_; }
  std::string text() const {
    return {char(value_ >> 24), char(value_ >> 16 & 0xff), char(value_ >> 8 & 0xff), char(value_ & 0xff)};
  }

  friend constexpr auto operator<=>(FourCharCode, FourCharCode) = default;

private:
  uint32_t value_ = 0;
};

}  // namespace quillet
