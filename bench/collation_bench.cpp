// Collated comparison, LIKE and code-page conversion on their hot paths: every index key, value comparison
// and name look-up compares text under a collation, every filter with LIKE runs the matcher row by row, and
// every string an ANSI engine reads or writes goes through a code page. Each is measured beside the plain
// standard-library or C operation that does the nearest thing (u16string::compare, memcmp, find, memcpy)
// and beside ICU called directly, and the ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_compare.h"

namespace {

using namespace zdb;

// Runs the engine's text routines and their plain or ICU counterparts over the same fixed inputs,
// so that only the routine differs within a pair. The inputs are built once, on first use and
// ahead of the timed loop, and then shared by all benchmarks that need them. RunPairs and RunLike
// hold the loops and take the operation as a lambda, while the code-page benchmarks have loops of
// their own. Results are summed and handed to DoNotOptimize, without which the compiler could drop
// the work. main pairs the benchmarks by their registered names.
constexpr int32_t CI = 1 << 20, AI = 1 << 21;
// The Windows locale number of US English. It lies below bit 20, so the flags can be combined with
// it by OR: ENU | CI | AI is 1033 + 1048576 + 2097152 = 3146761. Collation 0 has neither locale
// nor flags and serves as the binary case.
constexpr int32_t ENU = 1033;

// Short keys that look like names: mixed case, some accents, many sharing a prefix with their neighbour.
std::vector<String> MakeShortWords(size_t count) {
  // The fixed seed gives the same words in every run, which keeps results comparable.
  std::mt19937 rng(42);
  const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\u00E9\u00E8\u00FC\u00C9";
  // Counts 56 letters without the terminating zero. Taking the array size instead would put zero
  // characters into the words.
  const size_t nLetters = std::char_traits<char16_t>::length(letters);
  std::vector<String> words;
  words.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    String w;
    // The test for i comes first because back() on an empty vector is undefined. A previous word
    // of 9 letters hands on its first 4.
    if (i > 0 && rng() % 2 == 0) w = words.back().substr(0, words.back().size() / 2);  // shared prefix
    // Gives 6 to 15 letters. A shared prefix has at most 7, so where it is longer than len the
    // loop adds nothing and the word still stays within that range.
    const size_t len = 6 + rng() % 10;
    while (w.size() < len) w += letters[rng() % nLetters];
    words.push_back(std::move(w));
  }
  return words;
}

const std::vector<String>& ShortWords() {
  // The count has to remain 4096, or at least a power of two with the masks changed to suit,
  // because the loops wrap their index with & 4095.
  static const std::vector<String> words = MakeShortWords(4096);
  return words;
}

// 100,000 texts of 20 to 60 characters; about one in twenty holds "abc".
const std::vector<String>& LikeTexts() {
  static const std::vector<String> texts = [] {
    std::mt19937 rng(7);
    const char16_t letters[] = u"abcdefghij klmnopqrstuvwxyz";
    std::vector<String> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      String t;
      // Gives 20 to 60 characters, drawn from 27: the 26 letters and one blank.
      const size_t len = 20 + rng() % 41;
      while (t.size() < len) t += letters[rng() % 27];
      // Overwrites three characters, so the length stays as drawn. The start is at most len - 4:
      // for 20 characters that is 16, and the replaced part ends inside the text.
      if (rng() % 20 == 0) t.replace(rng() % (len - 3), 3, u"abc");
      out.push_back(std::move(t));
    }
    return out;
  }();
  return texts;
}

// One kilobyte of Western text in code page 1252 and its UTF-16 form.
const std::string& AnsiText() {
  static const std::string text = [] {
    std::string t;
    // The literal is split after \xE9 and \xE7 because a hex escape takes in every hex digit that
    // follows: the "e" and the "ade" would otherwise become part of the escape.
    const char* para = "Caf\xE9 cr\xE8me br\xFBl\xE9" "e, 12 \x80 le kilo; na\xEFve fa\xE7" "ade. ";
    while (t.size() < 1024) t += para;
    // Cuts the last repetition so that the text is exactly 1024 bytes. With one byte per character
    // the cut cannot split one.
    t.resize(1024);
    return t;
  }();
  return text;
}

const String& UnicodeText() {
  // Derived from the ANSI text, so both directions convert the same characters.
  static const String text = AnsiToUnicode(AnsiText(), 1252);
  return text;
}

// --- Short-string comparison -----------------------------------------------------------------------------

template <typename Compare>
void RunPairs(benchmark::State& state, Compare compare) {
  const auto& w = ShortWords();
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    // Compares neighbours, which often share a prefix, so the comparison has to go beyond the
    // first character. At i = 4095 the pair is the last word and the first.
    sum += compare(w[i & 4095], w[(i + 1) & 4095]);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_Compare_Binary(benchmark::State& state) {
  RunPairs(state, [](const String& a, const String& b) { return CompareTextCollated(0, a, b); });
}
BENCHMARK(BM_Compare_Binary);

void BM_Compare_BinaryCI(benchmark::State& state) {
  RunPairs(state, [](const String& a, const String& b) { return CompareTextCollated(CI, a, b); });
}
BENCHMARK(BM_Compare_BinaryCI);

void BM_Compare_U16StringCompare(benchmark::State& state) {
  RunPairs(state, [](const String& a, const String& b) { return a.compare(b); });
}
BENCHMARK(BM_Compare_U16StringCompare);

void BM_Compare_Memcmp(benchmark::State& state) {
  RunPairs(state, [](const String& a, const String& b) {
    const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()) * sizeof(Char));
    // When the common part is equal the shorter text sorts first: lengths 6 and 9 give -3.
    return r != 0 ? r : static_cast<int>(a.size()) - static_cast<int>(b.size());
  });
}
BENCHMARK(BM_Compare_Memcmp);

void BM_Compare_Locale_ENU(benchmark::State& state) {
  RunPairs(state, [](const String& a, const String& b) { return CompareTextCollated(ENU, a, b); });
}
BENCHMARK(BM_Compare_Locale_ENU);

void BM_Compare_Locale_ENU_CI_AI(benchmark::State& state) {
  RunPairs(state, [](const String& a, const String& b) { return CompareTextCollated(ENU | CI | AI, a, b); });
}
BENCHMARK(BM_Compare_Locale_ENU_CI_AI);

// The caller owns the collator and has to close it. Normalization makes composed and decomposed
// accents compare alike, and the non-ignorable setting lets blanks and punctuation count like
// other characters instead of being skipped.
UCollator* IcuCollator(UColAttributeValue strength) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = ucol_open("en_US", &err);
  ucol_setAttribute(c, UCOL_STRENGTH, strength, &err);
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  return c;
}

void BM_Compare_IcuStrcoll_Identical(benchmark::State& state) {
  // Identical strength breaks ties that remain after all other levels by code point, which makes
  // it the counterpart of ENU without flags.
  UCollator* c = IcuCollator(UCOL_IDENTICAL);
  RunPairs(state, [c](const String& a, const String& b) {
    return static_cast<int>(ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size())));
  });
  ucol_close(c);
}
BENCHMARK(BM_Compare_IcuStrcoll_Identical);

void BM_Compare_IcuStrcoll_Primary(benchmark::State& state) {
  // Primary strength looks at base letters only and passes over case and accents, as the CI and AI
  // flags ask of the engine.
  UCollator* c = IcuCollator(UCOL_PRIMARY);
  RunPairs(state, [c](const String& a, const String& b) {
    return static_cast<int>(ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                         static_cast<int32_t>(b.size())));
  });
  ucol_close(c);
}
BENCHMARK(BM_Compare_IcuStrcoll_Primary);

// Names compared for equality, the catalog's everyday question: mostly equal but for case.
void BM_TextEqualsIgnoreCase(benchmark::State& state) {
  const auto& w = ShortWords();
  std::vector<String> upper;
  for (const auto& s : w) upper.push_back(UpperTextLatin1(s));
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    // Each word meets its own upper-case form, so a match has to be followed to the end of the
    // text; different words would mostly be told apart at the first letter.
    sum += TextEqualsIgnoreCase(w[i & 4095], upper[i & 4095]);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextEqualsIgnoreCase);

// --- LIKE '%abc%' over 100,000 texts (one iteration = all of them) -----------------------------------------

template <typename Match>
void RunLike(benchmark::State& state, Match match) {
  const auto& texts = LikeTexts();
  int64_t hits = 0;
  for (auto _ : state) {
    for (const auto& t : texts) hits += match(t);
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  // Hits per pass over the texts, not in total. The binary matcher, find and memmem look for the
  // same thing, so their counts should agree.
  state.counters["matches"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_Like_Binary(benchmark::State& state) {
  RunLike(state, [](const String& t) { return MatchLikePattern(0, t, u"%abc%", 0); });
}
BENCHMARK(BM_Like_Binary)->Unit(benchmark::kMillisecond);

void BM_Like_BinaryCI(benchmark::State& state) {
  RunLike(state, [](const String& t) { return MatchLikePattern(CI, t, u"%abc%", 0); });
}
BENCHMARK(BM_Like_BinaryCI)->Unit(benchmark::kMillisecond);

void BM_Like_Locale_ENU_CI(benchmark::State& state) {
  RunLike(state, [](const String& t) { return MatchLikePattern(ENU | CI, t, u"%abc%", 0); });
}
BENCHMARK(BM_Like_Locale_ENU_CI)->Unit(benchmark::kMillisecond);

void BM_Like_U16StringFind(benchmark::State& state) {
  RunLike(state, [](const String& t) { return t.find(u"abc") != String::npos; });
}
BENCHMARK(BM_Like_U16StringFind)->Unit(benchmark::kMillisecond);

void BM_Like_Memmem(benchmark::State& state) {
  static const char16_t needle[] = u"abc";
  RunLike(state, [](const String& t) {
    // Lengths are in bytes, and 3 * sizeof(Char) leaves out the needle's terminating zero. The
    // texts hold only ASCII, so every second byte is zero and no match can start in the middle of
    // a character.
    return memmem(t.data(), t.size() * sizeof(Char), needle, 3 * sizeof(Char)) != nullptr;
  });
}
BENCHMARK(BM_Like_Memmem)->Unit(benchmark::kMillisecond);

// --- Code pages (one iteration = 1 KB) ---------------------------------------------------------------------

void BM_AnsiToUnicode_1252(benchmark::State& state) {
  const std::string& in = AnsiText();
  size_t n = 0;
  for (auto _ : state) n += AnsiToUnicode(in, 1252).size();
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_AnsiToUnicode_1252);

void BM_UnicodeToAnsi_1252(benchmark::State& state) {
  const String& in = UnicodeText();
  size_t n = 0;
  for (auto _ : state) n += UnicodeToAnsi(in, 1252).size();
  benchmark::DoNotOptimize(n);
  // Counts UTF-16 units, not the two bytes each occupies. That equals the 1024 bytes of the ANSI
  // form, so the rate compares directly with the other direction.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_UnicodeToAnsi_1252);

void BM_AnsiToUnicode_932(benchmark::State& state) {
  // Covers a double-byte code page: each of the 340 characters takes two bytes in 932 and the four
  // letters one each, 684 bytes in all.
  static const std::string in = UnicodeToAnsi(String(340, u'\u3042') + u"abcd", 932);  // ~ 1 KB
  size_t n = 0;
  for (auto _ : state) n += AnsiToUnicode(in, 932).size();
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_AnsiToUnicode_932);

void BM_WidenLoop(benchmark::State& state) {
  const std::string& in = AnsiText();
  size_t n = 0;
  for (auto _ : state) {
    String out(in.size(), u'\0');
    // The cast prevents sign extension: where char is signed, 0xE9 would otherwise widen to
    // 0xFFE9. Widening is no full conversion, since 0x80 becomes U+0080 where code page 1252 has
    // the euro sign, U+20AC.
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<uint8_t>(in[i]);
    n += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_WidenLoop);

void BM_Memcpy(benchmark::State& state) {
  const std::string& in = AnsiText();
  size_t n = 0;
  for (auto _ : state) {
    // A new buffer in each pass, as in the widening loop, so that both include the cost of
    // allocating the result.
    std::string out(in.size(), '\0');
    std::memcpy(out.data(), in.data(), in.size());
    n += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_Memcpy);

void BM_IcuToUChars_1252(benchmark::State& state) {
  const std::string& in = AnsiText();
  UErrorCode err = U_ZERO_ERROR;
  // Opened once outside the loop, so the figure covers conversion and not the look-up of the
  // converter.
  UConverter* conv = ucnv_open("windows-1252", &err);
  size_t n = 0;
  for (auto _ : state) {
    // The extra unit leaves room for the terminating zero that ICU writes after the text; the
    // returned length does not include it.
    String out(in.size() + 1, u'\0');
    // ICU functions do nothing when the error code passed in already holds a failure, so it is
    // cleared before each call.
    err = U_ZERO_ERROR;
    n += static_cast<size_t>(ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                           static_cast<int32_t>(in.size()), &err));
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(conv);
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_IcuToUChars_1252);

void BM_IcuFromUChars_1252(benchmark::State& state) {
  const String& in = UnicodeText();
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("windows-1252", &err);
  size_t n = 0;
  for (auto _ : state) {
    // One byte per unit suffices because 1252 is a single-byte code page; the extra byte is for
    // the terminating zero.
    std::string out(in.size() + 1, '\0');
    err = U_ZERO_ERROR;
    n += static_cast<size_t>(ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                             static_cast<int32_t>(in.size()), &err));
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(conv);
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_IcuFromUChars_1252);

}  // namespace

// Entries ending in true set the engine beside an operation that does less work, so a ratio above
// one is to be expected there.
int main(int argc, char** argv) {
  // Bounds: a bare memcmp, find or memmem knows neither collation nor trailing blanks; memcpy converts
  // nothing. LIKE under a locale is also set beside the binary LIKE, the cost of the collation.
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"compare, binary vs u16string::compare", "BM_Compare_Binary", "BM_Compare_U16StringCompare"},
       {"compare, binary vs memcmp", "BM_Compare_Binary", "BM_Compare_Memcmp", true},
       {"compare, binary CI vs u16string::compare", "BM_Compare_BinaryCI", "BM_Compare_U16StringCompare", true},
       {"compare, ENU vs u16string::compare", "BM_Compare_Locale_ENU", "BM_Compare_U16StringCompare", true},
       {"compare, ENU vs ucol_strcoll identical", "BM_Compare_Locale_ENU", "BM_Compare_IcuStrcoll_Identical"},
       {"compare, ENU_CI_AI vs ucol_strcoll primary", "BM_Compare_Locale_ENU_CI_AI", "BM_Compare_IcuStrcoll_Primary"},
       {"LIKE '%abc%', binary vs u16string::find", "BM_Like_Binary", "BM_Like_U16StringFind", true},
       {"LIKE '%abc%', binary vs memmem", "BM_Like_Binary", "BM_Like_Memmem", true},
       {"LIKE '%abc%', binary CI vs u16string::find", "BM_Like_BinaryCI", "BM_Like_U16StringFind", true},
       {"LIKE '%abc%', ENU_CI vs u16string::find", "BM_Like_Locale_ENU_CI", "BM_Like_U16StringFind", true},
       {"LIKE '%abc%', ENU_CI vs binary LIKE", "BM_Like_Locale_ENU_CI", "BM_Like_Binary"},
       {"1252 -> UTF-16, 1 KB vs widening loop", "BM_AnsiToUnicode_1252", "BM_WidenLoop"},
       {"1252 -> UTF-16, 1 KB vs memcpy", "BM_AnsiToUnicode_1252", "BM_Memcpy", true},
       {"1252 -> UTF-16, 1 KB vs ucnv_toUChars", "BM_AnsiToUnicode_1252", "BM_IcuToUChars_1252"},
       {"UTF-16 -> 1252, 1 KB vs ucnv_fromUChars", "BM_UnicodeToAnsi_1252", "BM_IcuFromUChars_1252"},
       {"UTF-16 -> 1252, 1 KB vs memcpy", "BM_UnicodeToAnsi_1252", "BM_Memcpy", true}});
}
