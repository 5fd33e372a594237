#pragma once
// The host's binary-coded-decimal record, the field form of Decimal values in the host data-set
// framework's record buffers, and its conversions to and from Currency.
//
// Layout (34 bytes, no padding):
//
//   offset  bytes  field
//   ------  -----  --------------------------------------------------------------------------------
//   0       1      Precision: number of significant digits, 1..64
//   1       1      SignSpecialPlaces: bit 7 set = negative; bit 6 = special value (never produced,
//                  refused when read); bits 0..5 = Places, the number of those digits after the
//                  decimal point (0..Precision)
//   2       32     Fraction: 64 packed decimal digits, most significant first, two per byte, the
//                  high nibble first; only the first Precision digits count, the rest are 0
//
// The digits are aligned to the right of Precision: with Precision 32 and Places 2, 12.5 is thirty
// digits 000...012 followed by 50.
// Worked example, CurrToBcd(-12.5, Precision 32, Decimals 2): the number is 1250 hundredths, so digits
// 28..31 are 1 2 5 0 and the 34 bytes are
//   20 82 | 00 x 14 | 12 50 | 00 x 16
//   (0x20 = Precision 32; 0x82 = negative, 2 places; Fraction bytes 14 and 15 hold digits 28..31)

#include <array>
#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

#pragma pack(push, 1)
struct TZDBBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  std::array<uint8_t, 32> Fraction{};

  friend bool operator==(const TZDBBcd&, const TZDBBcd&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TZDBBcd) == 34, "the record form is 34 bytes");

inline constexpr int32_t BcdMaxPrecision = 64;

// The value rounded half away from zero to Decimals places (0..4), written with Precision digits of
// which Decimals are decimals. False (and a zero record) when Precision or Decimals is outside its range
// or the whole part needs more than Precision - Decimals digits.
bool CurrToBcd(Currency Value, TZDBBcd& Bcd, int32_t Precision = 32, int32_t Decimals = 4);

// The record's number, rounded half away from zero to four decimals. False (Value 0) when the record is
// malformed (Precision outside 1..64, Places above Precision, the special bit, a digit nibble above 9)
// or its number is outside the Currency range.
bool BcdToCurr(const TZDBBcd& Bcd, Currency& Value);

}  // namespace zdb
