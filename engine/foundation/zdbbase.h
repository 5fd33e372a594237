#pragma once
// The engine's basic types: its UTF-16 string, one-byte (code-page) text, Currency and TDateTime.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16.h"

namespace zdb {

// The engine's text: UTF-16 code units. Lengths and positions count code units.
using String = std::u16string;
using StringView = std::u16string_view;
using Char = char16_t;

// One-byte text in some code page (what an ANSI engine stores in streams and files).
using AnsiString = std::string;

using platform::FromUtf8;
using platform::ToUtf8;

// Fixed-point number with four decimals, held as the value times 10000.
struct Currency {
  static constexpr int64_t Scale = 10000;
  int64_t Raw = 0;

  static constexpr Currency FromRaw(int64_t raw) { return Currency{raw}; }
  static constexpr Currency FromInt(int64_t units) { return Currency{units * Scale}; }
  constexpr double ToDouble() const { return static_cast<double>(Raw) / Scale; }

  friend constexpr bool operator==(Currency, Currency) = default;
  friend constexpr auto operator<=>(Currency, Currency) = default;
};

// The engine's dynamic array of bytes.
using TZDBBytes = std::vector<uint8_t>;

// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

}  // namespace zdb
