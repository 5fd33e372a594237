/*
 * Converts between Currency, an integer counted in ten-thousandths, and the packed decimal record.
 * Both directions pass through an unsigned magnitude and handle the sign separately. Each clears
 * its output first and returns false on refused input, so a caller that ignores the result sees
 * zero.
 */
#include "engine/foundation/zdbvalue_bcd.h"

#include <limits>

#include "engine/foundation/zdbnumeric.h"

namespace zdb {

namespace {

constexpr uint8_t kNegativeBit = 0x80;
constexpr uint8_t kSpecialBit = 0x40;
constexpr uint8_t kPlacesMask = 0x3F;

uint8_t DigitAt(const TZDBBcd& bcd, int32_t index) {
  const uint8_t b = bcd.Fraction[static_cast<size_t>(index / 2)];
  return (index % 2 == 0) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
}

void PutDigit(TZDBBcd& bcd, int32_t index, uint8_t digit) {
  uint8_t& b = bcd.Fraction[static_cast<size_t>(index / 2)];
  if (index % 2 == 0) {
    b = static_cast<uint8_t>((b & 0x0F) | (digit << 4));
  } else {
    b = static_cast<uint8_t>((b & 0xF0) | digit);
  }
}

}  // namespace

bool CurrToBcd(Currency Value, TZDBBcd& Bcd, int32_t Precision, int32_t Decimals) {
  Bcd = TZDBBcd{};
  if (Precision < 1 || Precision > BcdMaxPrecision || Decimals < 0 || Decimals > 4 || Decimals > Precision) {
    return false;
  }
  const Currency rounded = RoundCurrencyTo(Decimals, Value);
  // The magnitude in units of 10^-Decimals; unsigned so that the smallest Currency has a magnitude too.
  uint64_t magnitude = rounded.Raw < 0 ? 0 - static_cast<uint64_t>(rounded.Raw) : static_cast<uint64_t>(rounded.Raw);
  // Rounding has already zeroed the digits dropped here: 12.5 at two decimals is 125000, which
  // becomes 1250.
  for (int32_t i = Decimals; i < 4; ++i) magnitude /= 10;
  for (int32_t index = Precision - 1; index >= 0 && magnitude != 0; --index) {
    PutDigit(Bcd, index, static_cast<uint8_t>(magnitude % 10));
    magnitude /= 10;
  }
  // Digits left over did not fit: 1250 with Precision 3 writes 2 5 0 and leaves 1.
  if (magnitude != 0) {
    Bcd = TZDBBcd{};
    return false;
  }
  Bcd.Precision = static_cast<uint8_t>(Precision);
  Bcd.SignSpecialPlaces = static_cast<uint8_t>(Decimals);
  if (rounded.Raw < 0) Bcd.SignSpecialPlaces |= kNegativeBit;
  return true;
}

bool BcdToCurr(const TZDBBcd& Bcd, Currency& Value) {
  Value = Currency{};
  const int32_t precision = Bcd.Precision;
  const int32_t places = Bcd.SignSpecialPlaces & kPlacesMask;
  if (precision < 1 || precision > BcdMaxPrecision || places > precision || (Bcd.SignSpecialPlaces & kSpecialBit)) {
    return false;
  }
  // Whole digits and the first four decimals make the scaled number; the fifth decimal rounds it.
  constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1;
  // 128 bits leave room for the check against ten times the limit and for the later padding by up
  // to 10000.
  unsigned __int128 scaled = 0;
  const int32_t wholeDigits = precision - places;
  const int32_t keptDecimals = places < 4 ? places : 4;
  for (int32_t index = 0; index < precision; ++index) {
    const uint8_t digit = DigitAt(Bcd, index);
    // Digits past the fourth decimal are validated too, although they add nothing to the number.
    if (digit > 9) return false;
    if (index < wholeDigits + keptDecimals) {
      scaled = scaled * 10 + digit;
      if (scaled > kLimit * 10) return false;  // far beyond the range already; stop before overflowing
    }
  }
  // Missing decimals become zeros: 12.5 with one place is 125, then 125000.
  for (int32_t i = keptDecimals; i < 4; ++i) scaled *= 10;
  if (places > 4 && DigitAt(Bcd, wholeDigits + 4) >= 5) scaled += 1;
  const bool negative = (Bcd.SignSpecialPlaces & kNegativeBit) != 0;
  // A magnitude of 2^63 exists only as the smallest negative value.
  if (scaled > kLimit || (!negative && scaled == kLimit)) return false;
  // Negating in unsigned arithmetic lets 2^63 wrap to that smallest value without signed overflow.
  Value.Raw = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(scaled)) : static_cast<int64_t>(scaled);
  return true;
}

}  // namespace zdb
