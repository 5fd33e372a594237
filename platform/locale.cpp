/*
 * Compares UTF-16 texts by the rules of a numbered locale, maps their case and builds
 * per-character key tables, all on top of ICU. An identifier is looked up in static tables that
 * give the ICU locale name; the ignore flags choose a strength, and the two together select a
 * shared collator. Where no strength expresses the flags and a text may hold kana or width
 * variants, both texts are folded first and then compared at full strength. The key tables number
 * those low characters whose weight does not depend on their neighbours. Collators and key tables
 * sit in process-wide maps behind mutexes, with small per-thread memories in front of them.
 */
#include "platform/locale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace platform {
namespace {

// The locales of the stand-in system, in ascending identifier order (the order it enumerates them).
// Abbreviations are the system's own: two script forms of a language may share one.
constexpr LocaleInfo kLocales[] = {
    {1025, "ARA", "Arabic (Saudi Arabia)", "ar_SA", 1256},
    {1026, "BGR", "Bulgarian (Bulgaria)", "bg_BG", 1251},
    {1027, "CAT", "Catalan (Spain)", "ca_ES", 1252},
    {1028, "CHT", "Chinese (Taiwan)", "zh_TW", 950},
    {1029, "CSY", "Czech (Czech Republic)", "cs_CZ", 1250},
    {1030, "DAN", "Danish (Denmark)", "da_DK", 1252},
    {1031, "DEU", "German (Germany)", "de_DE", 1252},
    {1032, "ELL", "Greek (Greece)", "el_GR", 1253},
    {1033, "ENU", "English (United States)", "en_US", 1252},
    {1034, "ESP", "Spanish (Spain, Traditional Sort)", "es_ES@collation=traditional", 1252},
    {1035, "FIN", "Finnish (Finland)", "fi_FI", 1252},
    {1036, "FRA", "French (France)", "fr_FR", 1252},
    {1037, "HEB", "Hebrew (Israel)", "he_IL", 1255},
    {1038, "HUN", "Hungarian (Hungary)", "hu_HU", 1250},
    {1039, "ISL", "Icelandic (Iceland)", "is_IS", 1252},
    {1040, "ITA", "Italian (Italy)", "it_IT", 1252},
    {1041, "JPN", "Japanese (Japan)", "ja_JP", 932},
    {1042, "KOR", "Korean (Korea)", "ko_KR", 949},
    {1043, "NLD", "Dutch (Netherlands)", "nl_NL", 1252},
    {1044, "NOR", "Norwegian, Bokm\u00e5l (Norway)", "nb_NO", 1252},
    {1045, "PLK", "Polish (Poland)", "pl_PL", 1250},
    {1046, "PTB", "Portuguese (Brazil)", "pt_BR", 1252},
    {1048, "ROM", "Romanian (Romania)", "ro_RO", 1250},
    {1049, "RUS", "Russian (Russia)", "ru_RU", 1251},
    {1050, "HRV", "Croatian (Croatia)", "hr_HR", 1250},
    {1051, "SKY", "Slovak (Slovakia)", "sk_SK", 1250},
    {1052, "SQI", "Albanian (Albania)", "sq_AL", 1250},
    {1053, "SVE", "Swedish (Sweden)", "sv_SE", 1252},
    {1054, "THA", "Thai (Thailand)", "th_TH", 874},
    {1055, "TRK", "Turkish (Turkey)", "tr_TR", 1254},
    {1056, "URD", "Urdu (Pakistan)", "ur_PK", 1256},
    {1057, "IND", "Indonesian (Indonesia)", "id_ID", 1252},
    {1058, "UKR", "Ukrainian (Ukraine)", "uk_UA", 1251},
    {1059, "BEL", "Belarusian (Belarus)", "be_BY", 1251},
    {1060, "SLV", "Slovenian (Slovenia)", "sl_SI", 1250},
    {1061, "ETI", "Estonian (Estonia)", "et_EE", 1257},
    {1062, "LVI", "Latvian (Latvia)", "lv_LV", 1257},
    {1063, "LTH", "Lithuanian (Lithuania)", "lt_LT", 1257},
    {1065, "FAR", "Persian (Iran)", "fa_IR", 1256},
    {1066, "VIT", "Vietnamese (Vietnam)", "vi_VN", 1258},
    {1067, "HYE", "Armenian (Armenia)", "hy_AM", 0},
    {1068, "AZE", "Azeri (Latin, Azerbaijan)", "az_Latn_AZ", 1254},
    {1069, "EUQ", "Basque (Spain)", "eu_ES", 1252},
    {1071, "MKI", "Macedonian (North Macedonia)", "mk_MK", 1251},
    {1078, "AFK", "Afrikaans (South Africa)", "af_ZA", 1252},
    {1079, "KAT", "Georgian (Georgia)", "ka_GE", 0},
    {1080, "FOS", "Faroese (Faroe Islands)", "fo_FO", 1252},
    {1081, "HIN", "Hindi (India)", "hi_IN", 0},
    {1086, "MSL", "Malay (Malaysia)", "ms_MY", 1252},
    {1087, "KKZ", "Kazakh (Kazakhstan)", "kk_KZ", 1251},
    {1088, "KYR", "Kyrgyz (Kyrgyzstan)", "ky_KG", 1251},
    {1089, "SWK", "Swahili (Kenya)", "sw_KE", 1252},
    {1091, "UZB", "Uzbek (Latin, Uzbekistan)", "uz_Latn_UZ", 1254},
    {1092, "TTT", "Tatar (Russia)", "tt_RU", 1251},
    {1094, "PAN", "Punjabi (India)", "pa_IN", 0},
    {1095, "GUJ", "Gujarati (India)", "gu_IN", 0},
    {1097, "TAM", "Tamil (India)", "ta_IN", 0},
    {1098, "TEL", "Telugu (India)", "te_IN", 0},
    {1099, "KAN", "Kannada (India)", "kn_IN", 0},
    {1102, "MAR", "Marathi (India)", "mr_IN", 0},
    {1103, "SAN", "Sanskrit (India)", "sa_IN", 0},
    {1104, "MON", "Mongolian (Cyrillic, Mongolia)", "mn_MN", 1251},
    {1110, "GLC", "Galician (Spain)", "gl_ES", 1252},
    {1111, "KNK", "Konkani (India)", "kok_IN", 0},
    {1114, "SYR", "Syriac (Syria)", "syr_SY", 0},
    {1125, "DIV", "Divehi (Maldives)", "dv_MV", 0},
    {2049, "ARI", "Arabic (Iraq)", "ar_IQ", 1256},
    {2052, "CHS", "Chinese (People's Republic of China)", "zh_CN", 936},
    {2055, "DES", "German (Switzerland)", "de_CH", 1252},
    {2057, "ENG", "English (United Kingdom)", "en_GB", 1252},
    {2058, "ESM", "Spanish (Mexico)", "es_MX", 1252},
    {2060, "FRB", "French (Belgium)", "fr_BE", 1252},
    {2064, "ITS", "Italian (Switzerland)", "it_CH", 1252},
    {2067, "NLB", "Dutch (Belgium)", "nl_BE", 1252},
    {2068, "NON", "Norwegian, Nynorsk (Norway)", "nn_NO", 1252},
    {2070, "PTG", "Portuguese (Portugal)", "pt_PT", 1252},
    {2074, "SRL", "Serbian (Latin, Serbia)", "sr_Latn_RS", 1250},
    {2077, "SVF", "Swedish (Finland)", "sv_FI", 1252},
    {2092, "AZE", "Azeri (Cyrillic, Azerbaijan)", "az_Cyrl_AZ", 1251},
    {2110, "MSB", "Malay (Brunei Darussalam)", "ms_BN", 1252},
    {2115, "UZB", "Uzbek (Cyrillic, Uzbekistan)", "uz_Cyrl_UZ", 1251},
    {3073, "ARE", "Arabic (Egypt)", "ar_EG", 1256},
    {3076, "ZHH", "Chinese (Hong Kong S.A.R.)", "zh_HK", 950},
    {3079, "DEA", "German (Austria)", "de_AT", 1252},
    {3081, "ENA", "English (Australia)", "en_AU", 1252},
    {3082, "ESN", "Spanish (Spain, International Sort)", "es_ES", 1252},
    {3084, "FRC", "French (Canada)", "fr_CA", 1252},
    {3098, "SRB", "Serbian (Cyrillic, Serbia)", "sr_Cyrl_RS", 1251},
    {4097, "ARL", "Arabic (Libya)", "ar_LY", 1256},
    {4100, "ZHI", "Chinese (Singapore)", "zh_SG", 936},
    {4103, "DEL", "German (Luxembourg)", "de_LU", 1252},
    {4105, "ENC", "English (Canada)", "en_CA", 1252},
    {4106, "ESG", "Spanish (Guatemala)", "es_GT", 1252},
    {4108, "FRS", "French (Switzerland)", "fr_CH", 1252},
    {5121, "ARG", "Arabic (Algeria)", "ar_DZ", 1256},
    {5124, "ZHM", "Chinese (Macao S.A.R.)", "zh_MO", 950},
    {5127, "DEC", "German (Liechtenstein)", "de_LI", 1252},
    {5129, "ENZ", "English (New Zealand)", "en_NZ", 1252},
    {5130, "ESC", "Spanish (Costa Rica)", "es_CR", 1252},
    {5132, "FRL", "French (Luxembourg)", "fr_LU", 1252},
    {6145, "ARM", "Arabic (Morocco)", "ar_MA", 1256},
    {6153, "ENI", "English (Ireland)", "en_IE", 1252},
    {6154, "ESA", "Spanish (Panama)", "es_PA", 1252},
    {6156, "FRM", "French (Monaco)", "fr_MC", 1252},
    {7169, "ART", "Arabic (Tunisia)", "ar_TN", 1256},
    {7177, "ENS", "English (South Africa)", "en_ZA", 1252},
    {7178, "ESD", "Spanish (Dominican Republic)", "es_DO", 1252},
    {8193, "ARO", "Arabic (Oman)", "ar_OM", 1256},
    {8201, "ENJ", "English (Jamaica)", "en_JM", 1252},
    {8202, "ESV", "Spanish (Venezuela)", "es_VE", 1252},
    {9217, "ARY", "Arabic (Yemen)", "ar_YE", 1256},
    {9225, "ENB", "English (Caribbean)", "en", 1252},
    {9226, "ESO", "Spanish (Colombia)", "es_CO", 1252},
    {10241, "ARS", "Arabic (Syria)", "ar_SY", 1256},
    {10249, "ENL", "English (Belize)", "en_BZ", 1252},
    {10250, "ESR", "Spanish (Peru)", "es_PE", 1252},
    {11265, "ARJ", "Arabic (Jordan)", "ar_JO", 1256},
    {11273, "ENT", "English (Trinidad and Tobago)", "en_TT", 1252},
    {11274, "ESS", "Spanish (Argentina)", "es_AR", 1252},
    {12289, "ARB", "Arabic (Lebanon)", "ar_LB", 1256},
    {12297, "ENW", "English (Zimbabwe)", "en_ZW", 1252},
    {12298, "ESF", "Spanish (Ecuador)", "es_EC", 1252},
    {13313, "ARK", "Arabic (Kuwait)", "ar_KW", 1256},
    {13321, "ENP", "English (Philippines)", "en_PH", 1252},
    {13322, "ESL", "Spanish (Chile)", "es_CL", 1252},
    {14337, "ARU", "Arabic (U.A.E.)", "ar_AE", 1256},
    {14346, "ESY", "Spanish (Uruguay)", "es_UY", 1252},
    {15361, "ARH", "Arabic (Bahrain)", "ar_BH", 1256},
    {15370, "ESZ", "Spanish (Paraguay)", "es_PY", 1252},
    {16385, "ARQ", "Arabic (Qatar)", "ar_QA", 1256},
    {16394, "ESB", "Spanish (Bolivia)", "es_BO", 1252},
    {17418, "ESE", "Spanish (El Salvador)", "es_SV", 1252},
    {18442, "ESH", "Spanish (Honduras)", "es_HN", 1252},
    {19466, "ESI", "Spanish (Nicaragua)", "es_NI", 1252},
    {20490, "ESU", "Spanish (Puerto Rico)", "es_PR", 1252},
};

// Sort variants: known to comparison and locale information, not enumerated.
constexpr LocaleInfo kSortVariants[] = {
    {66567, "DEU", "German (German Phone Book)", "de_DE@collation=phonebook", 1252},
};

// Evaluated at compile time by the assertion below, so a row inserted out of order stops the build
// instead of making some identifiers impossible to find.
constexpr bool TableIsSorted() {
  for (size_t i = 1; i < std::size(kLocales); ++i) {
    // Equal neighbours fail as well, so an identifier can stand in the table once at most.
    if (kLocales[i - 1].id >= kLocales[i].id) return false;
  }
  return true;
}
static_assert(TableIsSorted(), "FindLocale searches the locale table by halves");

// How a compare request maps onto an ICU collator.
enum Strength : uint8_t {
  kAll = 0,          // case, accents, kana type and width all count
  kSecondary = 1,    // accents count; case, kana type and width do not
  kPrimary = 2,      // only base letters count
  kPrimaryCase = 3,  // base letters and case count
};

// Opens and configures a new collator that the caller owns. An identifier without a table entry,
// or a locale ICU cannot open, gives the root collator (""); nullptr comes back only when that
// fails too.
UCollator* OpenCollator(uint32_t localeId, Strength strength) {
  const LocaleInfo* info = FindLocale(localeId);
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open(info != nullptr ? info->icuLocale : "", &err);
  if (U_FAILURE(err)) {
    // ICU functions do nothing when the status handed to them already holds a failure, so it is
    // cleared before the second try.
    err = U_ZERO_ERROR;
    coll = ucol_open("", &err);
    if (U_FAILURE(err)) return nullptr;
  }
  err = U_ZERO_ERROR;
  // Canonically equivalent texts (precomposed or combining accents) compare equal.
  ucol_setAttribute(coll, UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
  // Spaces and punctuation keep primary weights of their own, so "co-op" and "coop" differ even
  // when only base letters count.
  ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  switch (strength) {
    // Japanese tells hiragana from katakana only at the fourth level and half from full width only at the
    // identical one; a comparison that ignores nothing must see both.
    case kAll: ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_IDENTICAL, &err); break;
    case kSecondary: ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_SECONDARY, &err); break;
    case kPrimary: ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_PRIMARY, &err); break;
    // The case level is weighed separately from accents, so "a" and "A" differ here while "a" and
    // an accented "a" stay equal.
    case kPrimaryCase:
      ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_PRIMARY, &err);
      ucol_setAttribute(coll, UCOL_CASE_LEVEL, UCOL_ON, &err);
      break;
  }
  return coll;
}

// Configured collators are shared by all threads (ICU's compare is const) and live until the process
// ends. Each thread remembers the last few it used, so the common case takes no lock.
class CollatorCache {
 public:
  // Opening happens under the lock, so two threads asking for the same pair cannot both open it.
  // The cache keeps ownership: callers must not close what they get.
  UCollator* Get(uint32_t localeId, Strength strength) {
    // The strength takes the low 8 bits and the identifier the bits above: locale 1033 with
    // kPrimary gives 1033 * 256 + 2 = 264450.
    const uint64_t key = (static_cast<uint64_t>(localeId) << 8) | strength;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    UCollator* coll = OpenCollator(localeId, strength);
    // Unknown locales share the neutral collator rather than piling up one each.
    if (coll != nullptr && FindLocale(localeId) == nullptr && localeId != 0) {
      // What was just opened is a private copy of the root collator. It is closed, and the one
      // stored for locale 0 takes its place; locale 0 itself is exempt above because it is the
      // entry being shared.
      ucol_close(coll);
      coll = Get0(strength);
    }
    // Get0 may have inserted into the map and invalidated the iterator, so this goes by key. A
    // nullptr is stored too, which means a failed open is not tried again.
    map_.emplace(key, coll);
    return coll;
  }

 private:
  // Needs mutex_ held by the caller and must not call Get, which would lock the same non-recursive
  // mutex again. Its key equals the one Get forms for locale 0, so both reach one entry.
  UCollator* Get0(Strength strength) {
    const uint64_t key = strength;
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    UCollator* coll = OpenCollator(0, strength);
    map_.emplace(key, coll);
    return coll;
  }

  std::mutex mutex_;
  std::unordered_map<uint64_t, UCollator*> map_;
};

// Looks in four slots of the calling thread first and takes the cache's lock only on a miss, then
// overwrites the slots in turn, oldest first. Plain pointers are enough because the cache does not
// close a collator it has stored.
UCollator* CachedCollator(uint32_t localeId, Strength strength) {
  struct Recent {
    // Matches no real key: a 32-bit identifier shifted by 8 leaves the top 24 bits zero.
    uint64_t key = ~0ull;
    UCollator* coll = nullptr;
  };
  thread_local std::array<Recent, 4> recent;
  thread_local size_t next = 0;
  const uint64_t key = (static_cast<uint64_t>(localeId) << 8) | strength;
  for (const Recent& r : recent) {
    if (r.key == key) return r.coll;
  }
  static CollatorCache* cache = new CollatorCache;  // never destroyed: see CollatorCache
  UCollator* coll = cache->Get(localeId, strength);
  recent[next] = Recent{key, coll};
  next = (next + 1) % recent.size();
  return coll;
}

// ICU reads a null pointer with length 0 as a NUL-terminated string, and an empty view may carry one.
const UChar* IcuText(std::u16string_view text) {
  static const UChar kEmpty[1] = {0};
  return text.data() != nullptr ? text.data() : kEmpty;
}

// The instance belongs to ICU and must not be closed. The local static is initialised once even
// when several threads arrive together.
const UNormalizer2* Nfd() {
  static const UNormalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    return unorm2_getNFDInstance(&err);
  }();
  return n;
}

const UNormalizer2* Nfkc() {
  static const UNormalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    return unorm2_getNFKCInstance(&err);
  }();
  return n;
}

// A lone surrogate is below 0x10000 and goes out unchanged; U+1F600 goes out as the pair D83D
// DE00.
void AppendCodePoint(std::u16string& out, UChar32 c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// Full-width and half-width forms become their ordinary forms.
void FoldWidth(std::u16string_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(in.size());
  while (i < n) {
    UChar32 c;
    U16_NEXT(in.data(), i, n, c);
    const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    // These two types mark the width variants: U+FF21 becomes "A", half-width katakana U+FF76
    // becomes U+30AB, and the ideographic space U+3000 a plain one. Other compatibility
    // characters, such as ligatures, are left alone.
    if (type == U_DT_WIDE || type == U_DT_NARROW) {
      UChar buf[8];
      UErrorCode err = U_ZERO_ERROR;
      // The raw decomposition takes a single step. The full-width macron U+FFE3 becomes U+00AF and
      // stops there, where full compatibility normalization would go on to a space and a combining
      // macron.
      const int32_t len = unorm2_getRawDecomposition(Nfkc(), c, buf, 8, &err);
      if (U_SUCCESS(err) && len > 0) {
        out.append(buf, static_cast<size_t>(len));
        continue;
      }
    }
    // Also reached when no mapping could be read, so the character is kept rather than lost.
    AppendCodePoint(out, c);
  }
}

// Katakana become the hiragana of the same sound.
void FoldKana(std::u16string& text) {
  for (char16_t& u : text) {
    // The two blocks run in parallel 0x60 apart, so U+30AB becomes U+304B. U+30F7 to U+30FA and
    // the length mark U+30FC fall outside both tests and stay as they are.
    if (u >= 0x30A1 && u <= 0x30F6) u = static_cast<char16_t>(u - 0x60);
    else if (u == 0x30FD || u == 0x30FE) u = static_cast<char16_t>(u - 0x60);
  }
}

// Lowercases by the rules of icuLocale, where "" means the root locale and not the process
// default. The result can be longer than the input: outside Turkic locales U+0130 becomes "i" plus
// U+0307. If ICU fails, out receives the text unchanged.
void FoldCase(const char* icuLocale, std::u16string_view in, std::u16string& out) {
  out.resize(in.size() + 8);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), IcuText(in),
                           static_cast<int32_t>(in.size()), icuLocale, &err);
  // On overflow ICU returns the length it needs, so the second call fits. A result that fills the
  // buffer exactly gives a mere warning about the missing terminator, which U_FAILURE does not
  // count.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    err = U_ZERO_ERROR;
    n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), IcuText(in),
                     static_cast<int32_t>(in.size()), icuLocale, &err);
  }
  if (U_FAILURE(err)) {
    out.assign(in);
    return;
  }
  out.resize(static_cast<size_t>(n));
}

// Accents and other non-spacing marks are dropped from the canonical decomposition.
void StripNonSpacing(std::u16string_view in, std::u16string& out) {
  // Twice the length plus 8 is a first guess; a longer decomposition is handled by the retry
  // below.
  std::u16string decomposed(in.size() * 2 + 8, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = unorm2_normalize(Nfd(), IcuText(in), static_cast<int32_t>(in.size()), decomposed.data(),
                               static_cast<int32_t>(decomposed.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    decomposed.resize(static_cast<size_t>(n));
    err = U_ZERO_ERROR;
    n = unorm2_normalize(Nfd(), IcuText(in), static_cast<int32_t>(in.size()), decomposed.data(),
                         static_cast<int32_t>(decomposed.size()), &err);
  }
  if (U_FAILURE(err)) {
    out.assign(in);
    return;
  }
  out.clear();
  out.reserve(static_cast<size_t>(n));
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U16_NEXT(decomposed.data(), i, n, c);
    // U+00E9 comes apart into "e" and U+0301 and leaves "e". The kana voicing mark U+3099 is
    // non-spacing too, so voiced and unvoiced kana become equal. What is kept stays decomposed.
    if (u_charType(c) != U_NON_SPACING_MARK) AppendCodePoint(out, c);
  }
}

// Width and kana variants live at U+3000 and above (ideographic space, kana, half- and full-width forms).
// Plain characters lie below them, so a text of plain characters always reaches the collator as it is.
static_assert(LocaleCharKeys::kLimit <= 0x3000);
// Surrogates are above 0x3000 as well, so text outside the basic plane also answers true.
bool MayHaveWidthOrKana(std::u16string_view text) {
  for (char16_t u : text) {
    if (u >= 0x3000) return true;
  }
  return false;
}

// Applies the requested insensitivities to the text itself, for comparisons that ICU's strengths
// cannot express (case-insensitive but kana-sensitive, and the like).
void Fold(const char* icuLocale, uint32_t flags, std::u16string_view in, std::u16string& out) {
  std::u16string a(in), b;
  // Width goes first because FoldKana knows only full-width katakana: U+FF76 must become U+30AB
  // before it can become U+304B. Accents go last, which also removes the U+0307 that lowercasing
  // U+0130 can leave.
  if (flags & cmpIgnoreWidth) {
    FoldWidth(a, b);
    a.swap(b);
  }
  if (flags & cmpIgnoreKanaType) FoldKana(a);
  if (flags & cmpIgnoreCase) {
    FoldCase(icuLocale, a, b);
    a.swap(b);
  }
  if (flags & cmpIgnoreNonSpace) {
    StripNonSpacing(a, b);
    a.swap(b);
  }
  out.swap(a);
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// ICU takes 32-bit lengths, so each text must stay below 2^31 code units.
int Collate(UCollator* coll, std::u16string_view a, std::u16string_view b) {
  return Sign(ucol_strcoll(coll, IcuText(a), static_cast<int32_t>(a.size()), IcuText(b),
                           static_cast<int32_t>(b.size())));
}

// Fallback order for when no collator is available. It goes by raw UTF-16 units, so surrogate
// pairs sort before U+E000 to U+FFFF.
int CompareCodeUnits(std::u16string_view a, std::u16string_view b) {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Decides by the ICU name, so both the Latin and the Cyrillic Azeri entries count. The third
// character must end the language code, which keeps out longer codes that begin with the same
// letters. Unknown identifiers give false.
bool IsTurkic(uint32_t localeId) {
  const LocaleInfo* info = FindLocale(localeId);
  if (info == nullptr) return false;
  const char* l = info->icuLocale;
  return (l[0] == 't' && l[1] == 'r' && (l[2] == '_' || l[2] == 0)) ||
         (l[0] == 'a' && l[1] == 'z' && (l[2] == '_' || l[2] == 0));
}

// Maps one code point to one, so the result has as many code units as the text and an offset into
// one holds for the other. Expansions such as sharp s to "SS" cannot be expressed this way.
template <typename Map>
std::u16string MapCodePoints(std::u16string_view text, Map map) {
  std::u16string out;
  out.reserve(text.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    UChar32 m = map(c);
    if (U16_LENGTH(m) != U16_LENGTH(c) || (c >= 0xD800 && c <= 0xDFFF)) m = c;  // keep the length
    AppendCodePoint(out, m);
  }
  return out;
}

// Covers case and accents only: ignoring case alone gives kSecondary, ignoring accents alone
// kPrimaryCase. Whether the kana and width flags agree with that strength is for the caller to
// check, as CompareLocaleText does.
Strength StrengthOf(uint32_t flags) {
  const bool ci = flags & cmpIgnoreCase;
  const bool ai = flags & cmpIgnoreNonSpace;
  return ai ? (ci ? kPrimary : kPrimaryCase) : (ci ? kSecondary : kAll);
}

// Marks every code unit below the limit that appears in a contraction or a prefix of the collator.
bool MarkContractions(const UCollator* coll, std::array<bool, LocaleCharKeys::kLimit>& marked) {
  UErrorCode err = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  ucol_getContractionsAndExpansions(coll, set, nullptr, true, &err);
  bool ok = U_SUCCESS(err);
  const int32_t items = ok ? uset_getItemCount(set) : 0;
  for (int32_t i = 0; ok && i < items; ++i) {
    UChar32 start = 0, end = -1;
    UChar text[256];
    err = U_ZERO_ERROR;
    const int32_t len = uset_getItem(set, i, &start, &end, text, 256, &err);
    // One unreadable item, such as a string that does not fit the buffer, fails the whole scan,
    // because a character left unmarked would wrongly count as independent of its neighbours.
    if (U_FAILURE(err)) {
      ok = false;
    } else if (len == 0) {
      // Length 0 means that the item is a range of single characters, not a string.
      for (UChar32 c = start; c <= end && c < LocaleCharKeys::kLimit; ++c) marked[static_cast<size_t>(c)] = true;
    } else {
      // The whole sequence is marked, not just its first unit. Where "ch" sorts as one letter, as
      // in traditional Spanish, neither "c" nor "h" has a weight that holds in every context.
      for (int32_t k = 0; k < len; ++k) {
        if (text[k] < LocaleCharKeys::kLimit) marked[text[k]] = true;
      }
    }
  }
  uset_close(set);
  return ok;
}

// Whether the collator gives c one collation element with a primary weight, first, and no other; when
// only primary weights count, further elements without one (an accent's) may follow.
bool IsOneElementWithPrimary(const UCollator* coll, UChar c, bool primaryOnly) {
  UErrorCode err = U_ZERO_ERROR;
  UCollationElements* it = ucol_openElements(coll, &c, 1, &err);
  if (U_FAILURE(err)) return false;
  const int32_t first = ucol_next(it, &err);
  // Characters the collator ignores at the primary level, such as a combining accent, are turned
  // away here.
  bool ok = U_SUCCESS(err) && first != UCOL_NULLORDER && ucol_primaryOrder(first) != 0;
  for (int32_t more = ucol_next(it, &err); ok && more != UCOL_NULLORDER; more = ucol_next(it, &err)) {
    // U+00E9 typically gives the element of "e" and then one for the accent with primary 0, so it
    // passes when only primary weights count and fails otherwise.
    ok = U_SUCCESS(err) && primaryOnly && ucol_primaryOrder(more) == 0;
  }
  ucol_closeElements(it);
  return ok && U_SUCCESS(err);
}

// Numbers the distinct sort keys of single characters: equal sort keys, equal numbers (from 1).
class SortKeyNumbers {
 public:
  explicit SortKeyNumbers(const UCollator* coll) : coll_(coll) {}
  // Returns 0 when the sort key could not be made or exceeds the buffer, so 0 is not a number.
  // Numbers follow the order of asking, not the collation order: they tell equal from different,
  // not which sorts first.
  uint16_t Of(UChar c) {
    uint8_t buf[64];
    const int32_t n = ucol_getSortKey(coll_, &c, 1, buf, sizeof buf);
    if (n <= 0 || n > static_cast<int32_t>(sizeof buf)) return 0;
    // An existing entry is left as it is, so size() + 1 takes effect only for a new key. With
    // kLimit at most 0x3000 (12288), BuildCharKeys cannot exceed 16 bits.
    const auto found = numbers_.emplace(std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)),
                                        static_cast<uint16_t>(numbers_.size() + 1));
    return found.first->second;
  }

 private:
  const UCollator* coll_;
  std::map<std::string, uint16_t> numbers_;
};

// Numbers the characters whose sort key is the same wherever they stand; the others are skipped
// and get no number. Returns nullptr when a collator or its list of contractions cannot be had.
std::unique_ptr<LocaleCharKeys> BuildCharKeys(uint32_t localeId, Strength strength) {
  UCollator* coll = CachedCollator(localeId, strength);
  UCollator* primary = CachedCollator(localeId, kPrimary);
  if (coll == nullptr || primary == nullptr) return nullptr;
  std::array<bool, LocaleCharKeys::kLimit> inContraction{};
  if (!MarkContractions(coll, inContraction)) return nullptr;
  auto keys = std::make_unique<LocaleCharKeys>();
  // Two separate numberings: at kAll, "a" and "A" get different numbers from the first and the
  // same one from the second. Numbers of one must not be compared with those of the other.
  SortKeyNumbers full(coll), first(primary);
  for (UChar c = 1; c < LocaleCharKeys::kLimit; ++c) {
    // A character that can combine with the one before it, such as an accent, has no fixed weight
    // in running text.
    if (inContraction[c] || !unorm2_hasBoundaryBefore(Nfd(), c)) continue;
    // The identical level compares the normalized text itself, so a character must also pass
    // through normalization unchanged. U+00E9 is therefore refused at kAll, though it can pass at
    // kPrimary.
    if (strength == kAll && !unorm2_isInert(Nfd(), c)) continue;
    if (!IsOneElementWithPrimary(coll, c, strength == kPrimary)) continue;
    const uint16_t f = full.Of(c), p = first.Of(c);
    if (f == 0 || p == 0) continue;
    keys->Full[c] = f;
    keys->Primary[c] = p;
  }
  return keys;
}

}  // namespace

// The table stays valid until the process ends; nullptr means that it could not be built. Kana and
// width flags do not enter the key, so requests that differ only in those share a table.
const LocaleCharKeys* GetLocaleCharKeys(uint32_t localeId, uint32_t flags) {
  const Strength strength = StrengthOf(flags);
  const uint64_t key = (static_cast<uint64_t>(localeId) << 8) | strength;
  thread_local uint64_t lastKey = ~0ull;
  thread_local const LocaleCharKeys* last = nullptr;
  // The remembered answer may be nullptr, which is as good as any other; the starting key matches
  // no real one.
  if (key == lastKey) return last;
  static std::mutex* mutex = new std::mutex;  // never destroyed, like the collators
  static auto* built = new std::unordered_map<uint64_t, std::unique_ptr<LocaleCharKeys>>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = built->find(key);
  // Built under the lock, so other threads wait rather than build the same table again. The
  // collator cache's mutex is taken inside this one, so code holding that mutex must not call
  // here. A nullptr is stored and not retried.
  if (it == built->end()) it = built->emplace(key, BuildCharKeys(localeId, strength)).first;
  lastKey = key;
  last = it->second.get();
  return last;
}

// The sort variants are left out, although FindLocale knows them.
std::span<const LocaleInfo> SystemLocales() { return {kLocales, std::size(kLocales)}; }

// Returns a pointer to static data, or nullptr. For 1047 the search stops at 1048, the identifiers
// differ and no variant matches, so the answer is nullptr; 66567 lies past the last row and is
// found among the variants.
const LocaleInfo* FindLocale(uint32_t localeId) {
  auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), localeId,
                             [](const LocaleInfo& l, uint32_t id) { return l.id < id; });
  if (it != std::end(kLocales) && it->id == localeId) return &*it;
  for (const LocaleInfo& v : kSortVariants) {
    if (v.id == localeId) return &v;
  }
  return nullptr;
}

// Returns -1, 0 or 1. The collator's strength does the work alone where it expresses the flags or
// where neither text can hold kana or width variants.
int CompareLocaleText(uint32_t localeId, uint32_t flags, std::u16string_view a, std::u16string_view b) {
  const bool ki = flags & cmpIgnoreKanaType;
  const bool wi = flags & cmpIgnoreWidth;
  const Strength strength = StrengthOf(flags);
  // Below the tertiary level ICU no longer sees kana type and width; at the full strength it always does.
  const bool strengthFits = strength == kAll ? (!ki && !wi) : (ki && wi);
  // Ignoring case alone means kSecondary, which would also merge hiragana U+304B with katakana
  // U+30AB although the kana flag is absent. Such texts are folded; "abc" against "ABC" goes
  // straight to the collator.
  if (!strengthFits && (MayHaveWidthOrKana(a) || MayHaveWidthOrKana(b))) {
    const LocaleInfo* info = FindLocale(localeId);
    const char* icuLocale = info != nullptr ? info->icuLocale : "";
    thread_local std::u16string fa, fb;
    Fold(icuLocale, flags, a, fa);
    Fold(icuLocale, flags, b, fb);
    // Folding has removed what the flags ignore, so whatever still differs must count. Using the
    // computed strength here would lose kana and width differences again.
    UCollator* coll = CachedCollator(localeId, kAll);
    if (coll == nullptr) return CompareCodeUnits(fa, fb);
    return Collate(coll, fa, fb);
  }
  UCollator* coll = CachedCollator(localeId, strength);
  if (coll == nullptr) return CompareCodeUnits(a, b);
  return Collate(coll, a, b);
}

std::u16string UpperCaseLocale(uint32_t localeId, std::u16string_view text) {
  if (IsTurkic(localeId)) {
    // u_toupper knows no locale and would turn "i" into "I"; Turkic languages pair it with the
    // dotted capital U+0130.
    return MapCodePoints(text, [](UChar32 c) { return c == u'i' ? 0x130 : u_toupper(c); });
  }
  return MapCodePoints(text, [](UChar32 c) { return u_toupper(c); });
}

std::u16string LowerCaseLocale(uint32_t localeId, std::u16string_view text) {
  if (IsTurkic(localeId)) {
    // The counterpart for lower case: "I" becomes the dotless U+0131, while U+0130 reaches
    // u_tolower and becomes "i".
    return MapCodePoints(text, [](UChar32 c) { return c == u'I' ? 0x131 : u_tolower(c); });
  }
  return MapCodePoints(text, [](UChar32 c) { return u_tolower(c); });
}

}  // namespace platform
