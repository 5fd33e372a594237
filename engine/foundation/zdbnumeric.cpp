/*
 * Float helpers widen their argument to long double, compute there and narrow to double once, on
 * return. Currency helpers stay in integers, on raw units of which 10000 make one whole.
 * RoundedRaw does the rounding in 128 bits, and RoundCurrencyTo and TryRoundCurrencyTo differ only
 * in how they answer a result that leaves 64 bits. The random functions share one generator, and
 * seeding and drawing take the same mutex.
 */
#include "engine/foundation/zdbnumeric.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "engine/foundation/zdberror.h"

namespace zdb {

namespace {

constexpr int32_t kMaxCounter = std::numeric_limits<int32_t>::max();

// Both callers cap n at 20. 5^20 needs fewer than 53 bits, so every power up to 10^20 is exact,
// even where long double is no wider than double.
long double PowerOfTen(int32_t n) {
  long double p = 1.0L;
  for (int32_t i = 0; i < n; ++i) p *= 10.0L;
  return p;
}

int64_t ToLargeInt(long double whole) {
  // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
  constexpr long double kLimit = 9223372036854775808.0L;
  // Negating the whole condition sends NaN into the throw, since its comparisons are false. -2^63
  // passes because int64_t holds it. The test has to come before the cast, which is undefined for
  // a value out of range.
  if (!(whole >= -kLimit && whole < kLimit)) throw EZDBRuntimeError(u"Invalid floating point operation");
  return static_cast<int64_t>(whole);
}

// 10^(4 - places) for 1..3 places: the raw-unit step of a Decimal with that many places.
int64_t CurrencyStep(int32_t places) {
  // Indexed without a bounds check: callers first return for more than 3 places and turn negative
  // places into 0.
  static constexpr int64_t steps[] = {10000, 1000, 100, 10};
  return steps[places];
}

// Takes 128 bits because rounding can push a value past the 64-bit end: raw 9223372036854775807
// rounded to 0 places becomes 9223372036854780000, which raises here.
Currency CheckedCurrency(__int128 raw) {
  if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min()) {
    throw EZDBRuntimeError(u"Invalid floating point operation");
  }
  return Currency::FromRaw(static_cast<int64_t>(raw));
}

std::mutex gRandomLock;
std::mt19937 gRandom;  // guarded by gRandomLock

}  // namespace

// If another thread changes the counter between the load and the exchange, the exchange fails and
// the loop starts again from a fresh load, so no increment is lost. While threads compete here,
// other accesses to the same integer must be atomic too.
int32_t InterlockedIncrementWrapping(int32_t& Counter, int32_t Restart) {
  std::atomic_ref<int32_t> counter(Counter);
  for (;;) {
    int32_t current = counter.load();
    const int32_t next = current == kMaxCounter ? Restart : current + 1;
    const bool stored = counter.compare_exchange_strong(current, next);
    std::this_thread::yield();
    if (stored) return next;
  }
}

// An argument outside [-1, 1] gives NaN, not an exception; the same holds for ArcSine.
double ArcCosine(double x) { return static_cast<double>(std::acos(static_cast<long double>(x))); }
double ArcSine(double x) { return static_cast<double>(std::asin(static_cast<long double>(x))); }
double ArcTangent2(double y, double x) {
  return static_cast<double>(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}
double Tangent(double x) { return static_cast<double>(std::tan(static_cast<long double>(x))); }
double Cotangent(double x) { return static_cast<double>(1.0L / std::tan(static_cast<long double>(x))); }
double RadiansToDegrees(double x) { return static_cast<double>(x * 57.295779513082320877L); }
double DegreesToRadians(double x) { return static_cast<double>(x * 0.017453292519943295769L); }
double Logarithm10(double x) { return static_cast<double>(std::log10(static_cast<long double>(x))); }
double RaiseToPower(double x, double y) {
  return static_cast<double>(std::pow(static_cast<long double>(x), static_cast<long double>(y)));
}

// Computed in 64 bits: going through a 32-bit integer would fail from 2^31 on.
int64_t CeilingToLargeInt(double x) { return ToLargeInt(std::ceil(static_cast<long double>(x))); }
int64_t FloorToLargeInt(double x) { return ToLargeInt(std::floor(static_cast<long double>(x))); }

double TruncateFloatTo(int32_t Decimals, double x) {
  if (x == 0) return 0;
  const int32_t n = Decimals > 20 ? 20 : Decimals;
  const long double value = x;
  if (n <= 0) return static_cast<double>(std::trunc(value));
  const long double p = PowerOfTen(n);
  // A relative guard against representation error: 0.29 truncated to 2 places stays 0.29.
  const long double guard = std::max(std::fabs(value) * 1e-16L, 1e-16L);
  // The guard moves the value away from zero, hence the two signs. For 0.29 and 2 places the
  // double lies just below 0.29; adding 1e-16 makes the product slightly more than 29, so the
  // result is 29 / 100.
  const long double scaled = value > 0 ? p * (value + guard) : p * (value - guard);
  return static_cast<double>(std::trunc(scaled) / p);
}

double RoundFloatTo(int32_t Decimals, double x) {
  if (x == 0) return 0;
  const int32_t n = Decimals > 20 ? 20 : Decimals;
  const long double value = x;
  if (n <= 0) return static_cast<double>(std::trunc(value > 0 ? value + 0.5L : value - 0.5L));
  const long double p = PowerOfTen(n);
  // Adding half away from zero and then truncating rounds ties outward: 0.125 to 2 places gives
  // 12.5 + 0.5 = 13, so 0.13, and -0.125 gives -0.13.
  const long double scaled = value > 0 ? value * p + 0.5L : value * p - 0.5L;
  return static_cast<double>(std::trunc(scaled) / p);
}

Currency TruncateCurrencyTo(int32_t Decimals, Currency v) {
  if (v.Raw == 0 || Decimals > 3) return v;
  const int64_t step = CurrencyStep(Decimals < 0 ? 0 : Decimals);
  // Integer division drops the fraction toward zero; the result never grows in magnitude.
  return Currency::FromRaw(v.Raw / step * step);
}

namespace {

// For 12.3456 (raw 123456) and 2 places the step is 100 and half is 50: 123506 / 100 = 1235, times
// 100 is 123500, or 12.35. The sum and product may exceed 64 bits, so the caller must check the
// range before narrowing.
__int128 RoundedRaw(int32_t Decimals, Currency v) {
  if (v.Raw == 0 || Decimals > 3) return v.Raw;
  const int64_t step = CurrencyStep(Decimals < 0 ? 0 : Decimals);
  const __int128 half = step / 2;
  const __int128 raw = v.Raw;
  const __int128 units = (v.Raw > 0 ? raw + half : raw - half) / step;
  return units * step;
}

}  // namespace

Currency RoundCurrencyTo(int32_t Decimals, Currency v) { return CheckedCurrency(RoundedRaw(Decimals, v)); }

// Rounded is written only on success; on false it keeps its earlier value.
bool TryRoundCurrencyTo(int32_t Decimals, Currency v, Currency& Rounded) {
  const __int128 raw = RoundedRaw(Decimals, v);
  if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min()) return false;
  Rounded = Currency::FromRaw(static_cast<int64_t>(raw));
  return true;
}

void Randomize() {
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> lock(gRandomLock);
  // The generator's seed uses 32 bits, so the upper half of the clock count is folded into the
  // lower.
  gRandom.seed(static_cast<std::mt19937::result_type>(now ^ (now >> 32)));
}

int32_t RandomInteger(int32_t Range) {
  // The distribution requires its lower bound not to exceed its upper one, so a Range of 0 or less
  // must not reach it.
  if (Range <= 0) return 0;
  std::uniform_int_distribution<int32_t> dist(0, Range - 1);
  std::lock_guard<std::mutex> lock(gRandomLock);
  return dist(gRandom);
}

double RandomFloat() {
  std::lock_guard<std::mutex> lock(gRandomLock);
  // 32 random bits scaled below 1: never 1 itself.
  return std::ldexp(static_cast<double>(gRandom()), -32);
}

}  // namespace zdb
