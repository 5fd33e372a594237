#pragma once
// Plain numeric helpers shared by the engine: minimum and maximum, wrap-around identifier counters,
// the trigonometric and logarithmic helpers behind the SQL numeric functions, rounding and truncation
// of floats and Decimal (Currency) values to a number of places, and the process's random generator.
//
// Floating-point work is done in extended precision (long double); callers store doubles.

#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

inline int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
inline int64_t MinLargeInt(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t MaxLargeInt(int64_t a, int64_t b) { return a > b ? a : b; }

// Adds Step to Counter, restarting at Step instead of passing 2147483647; returns the new value.
// The caller holds whatever lock guards the counter. Inline: every row change raises a few counters.
inline int32_t IncrementWrapping(int32_t& Counter, int32_t Step = 1) {
  const int64_t next = int64_t{Counter} + Step;
  // Restart low instead of overflowing, also when a step larger than 1 would pass the maximum.
  if (Counter == INT32_MAX || next > INT32_MAX || next < INT32_MIN) {
    Counter = Step;
  } else {
    Counter = static_cast<int32_t>(next);
  }
  return Counter;
}
// The same with Step 1 and restart value Restart, safe for concurrent callers on the same counter.
int32_t InterlockedIncrementWrapping(int32_t& Counter, int32_t Restart = 1);

double ArcCosine(double x);
double ArcSine(double x);
double ArcTangent2(double y, double x);
double Tangent(double x);
double Cotangent(double x);
double RadiansToDegrees(double x);
double DegreesToRadians(double x);
double Logarithm10(double x);
double RaiseToPower(double x, double y);

// The smallest whole number >= x / the largest <= x, as a 64-bit integer. A value outside the 64-bit
// range (or not a number) raises EZDBRuntimeError "Invalid floating point operation".
int64_t CeilingToLargeInt(double x);
int64_t FloorToLargeInt(double x);

// Decimals above 20 count as 20, below 1 as 0.
double TruncateFloatTo(int32_t Decimals, double x);  // toward zero
double RoundFloatTo(int32_t Decimals, double x);     // half away from zero
// Decimals above 3 leave the value as it is (four places are the finest), below 1 count as 0.
Currency TruncateCurrencyTo(int32_t Decimals, Currency v);  // toward zero
Currency RoundCurrencyTo(int32_t Decimals, Currency v);     // half away from zero
// The same without raising: false when the rounded value leaves the Currency range.
bool TryRoundCurrencyTo(int32_t Decimals, Currency v, Currency& Rounded);

// The process's pseudo-random generator (uniform), safe for concurrent callers. It is seeded from the
// clock once at start-up (Randomize, see zdbstartup.h).
void Randomize();
// A whole number in [0, Range); 0 when Range <= 0.
int32_t RandomInteger(int32_t Range);
// A number in [0, 1).
double RandomFloat();

}  // namespace zdb
