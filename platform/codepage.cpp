#include "platform/codepage.h"

#include <unicode/ucnv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// The stand-in system is an English (United States) one.
constexpr uint32_t kSystemAnsiCodePage = 1252;

// Both directions of a single-byte page. Unmapped UTF-16 code units encode as '?'.
struct SingleByteTable {
  char16_t toUnicode[256];
  uint8_t fromUnicode[65536];
  bool asciiIdentity;   // bytes 0..127 are U+0000..U+007F, both ways
  bool latin1Identity;  // and so are 160..255 (1252 and ISO 8859-1 differ from Latin-1 only at 128..159)
};

struct PageInfo {
  uint32_t codePage = 0;
  bool valid = false;
  std::string icuName;                    // converter name for the multi-byte path
  std::unique_ptr<SingleByteTable> table;  // set for single-byte pages
};

std::string IcuNameCandidate(uint32_t codePage, int attempt) {
  switch (codePage) {
    case 20127: return attempt == 0 ? "US-ASCII" : "";
    case 28591: case 28592: case 28593: case 28594: case 28595:
    case 28596: case 28597: case 28598: case 28599:
      return attempt == 0 ? "ISO-8859-" + std::to_string(codePage - 28590) : "";
    case 28603: return attempt == 0 ? "ISO-8859-13" : "";
    case 28605: return attempt == 0 ? "ISO-8859-15" : "";
    case 20866: return attempt == 0 ? "KOI8-R" : "";
    case 21866: return attempt == 0 ? "KOI8-U" : "";
    case 10000: return attempt == 0 ? "macintosh" : "";
    case 51932: return attempt == 0 ? "EUC-JP" : "";
    case 51949: return attempt == 0 ? "EUC-KR" : "";
    case 54936: return attempt == 0 ? "GB18030" : "";
    case 65001: return attempt == 0 ? "UTF-8" : "";
    // Two- and four-byte encodings are not one-byte text.
    case 1200: case 1201: case 12000: case 12001: case 65000: return "";
    default: break;
  }
  if (attempt == 0) return "windows-" + std::to_string(codePage);
  if (attempt == 1) return "ibm-" + std::to_string(codePage);
  return "";
}

std::unique_ptr<PageInfo> BuildPage(uint32_t codePage) {
  auto info = std::make_unique<PageInfo>();
  info->codePage = codePage;
  UConverter* conv = nullptr;
  for (int attempt = 0; attempt < 2 && conv == nullptr; ++attempt) {
    std::string name = IcuNameCandidate(codePage, attempt);
    if (name.empty()) break;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) continue;
    if (ucnv_getMinCharSize(c) != 1) {  // UTF-16 and the like
      ucnv_close(c);
      break;
    }
    conv = c;
    info->icuName = name;
  }
  if (conv == nullptr) return info;
  info->valid = true;

  if (ucnv_getMaxCharSize(conv) == 1) {
    auto table = std::make_unique<SingleByteTable>();
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
      const char byte = static_cast<char>(b);
      UChar unit[4];
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(conv, unit, 4, &byte, 1, &err);
      if (U_FAILURE(err) || n != 1) ok = false;
      else table->toUnicode[b] = unit[0];
    }
    if (ok) {
      std::memset(table->fromUnicode, '?', sizeof table->fromUnicode);
      // Descending, so that of two bytes with one character the lower one encodes it.
      for (int b = 255; b >= 0; --b) {
        const char16_t u = table->toUnicode[b];
        if (u == 0xFFFD || (u == 0x1A && b != 0x1A)) continue;  // the converter's substitute: undefined byte
        table->fromUnicode[u] = static_cast<uint8_t>(b);
      }
      table->asciiIdentity = true;
      table->latin1Identity = true;
      for (int b = 0; b < 256; ++b) {
        const bool identity = table->toUnicode[b] == b && table->fromUnicode[b] == b;
        if (!identity && b < 128) table->asciiIdentity = false;
        if (!identity && (b < 128 || b >= 160)) table->latin1Identity = false;
      }
      info->table = std::move(table);
    }
  }
  ucnv_close(conv);
  return info;
}

// Pages are looked up on every conversion: an open-addressed table of published entries, read without
// a lock. Entries are inserted under the mutex and live until the process ends.
class PageRegistry {
 public:
  const PageInfo* Find(uint32_t codePage) {
    const size_t start = Hash(codePage);
    for (size_t i = 0; i < kSlots; ++i) {
      const PageInfo* p = slots_[(start + i) % kSlots].load(std::memory_order_acquire);
      if (p == nullptr) break;
      if (p->codePage == codePage) return p;
    }
    return Insert(codePage);
  }

 private:
  static constexpr size_t kSlots = 512;
  static size_t Hash(uint32_t codePage) { return (codePage * 2654435761u) % kSlots; }

  const PageInfo* Insert(uint32_t codePage) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t start = Hash(codePage);
    for (size_t i = 0; i < kSlots; ++i) {
      auto& slot = slots_[(start + i) % kSlots];
      const PageInfo* p = slot.load(std::memory_order_acquire);
      if (p != nullptr && p->codePage == codePage) return p;
      if (p == nullptr) {
        std::unique_ptr<PageInfo> info = BuildPage(codePage);
        // Unknown pages are remembered only while there is plenty of room, so that a caller passing
        // arbitrary numbers cannot fill the table.
        if (!info->valid && count_ * 2 >= kSlots) return nullptr;
        const PageInfo* raw = info.release();
        ++count_;
        slot.store(raw, std::memory_order_release);
        return raw;
      }
    }
    return nullptr;
  }

  std::mutex mutex_;
  size_t count_ = 0;
  std::array<std::atomic<const PageInfo*>, kSlots> slots_{};
};

PageRegistry& Registry() {
  // Never destroyed: conversions may run from other static destructors.
  static PageRegistry* registry = new PageRegistry;
  return *registry;
}

const PageInfo* FindPage(uint32_t codePage) {
  if (codePage == 0) codePage = kSystemAnsiCodePage;
  const PageInfo* p = Registry().Find(codePage);
  return p != nullptr && p->valid ? p : nullptr;
}

// Opened converters of the multi-byte pages, kept per thread (a converter holds conversion state).
class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (auto& e : entries_) {
      if (e.conv != nullptr) ucnv_close(e.conv);
    }
  }

  UConverter* Get(const PageInfo& page) {
    for (auto& e : entries_) {
      if (e.conv != nullptr && e.codePage == page.codePage) {
        ucnv_reset(e.conv);
        return e.conv;
      }
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(page.icuName.c_str(), &err);
    if (U_FAILURE(err)) return nullptr;
    err = U_ZERO_ERROR;
    ucnv_setSubstChars(conv, "?", 1, &err);
    Entry& victim = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    if (victim.conv != nullptr) ucnv_close(victim.conv);
    victim.codePage = page.codePage;
    victim.conv = conv;
    return conv;
  }

 private:
  struct Entry {
    uint32_t codePage = 0;
    UConverter* conv = nullptr;
  };
  std::array<Entry, 4> entries_{};
  size_t next_ = 0;
};

UConverter* ThreadConverter(const PageInfo& page) {
  thread_local ThreadConverters converters;
  return converters.Get(page);
}

// Blocks of 16 that need no table (ASCII, or Latin-1 outside 128..159 where the page allows it) are
// widened or narrowed whole; the rest go through the tables unit by unit.
void DecodeSingleByte(const SingleByteTable& t, std::string_view bytes, std::u16string& out) {
  out.resize(bytes.size());
  const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
  char16_t* dst = out.data();
  const size_t n = bytes.size();
  size_t i = 0;
#if defined(__SSE2__)
  if (t.asciiIdentity) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top3 = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80));
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const int special = t.latin1Identity ? _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top3), c1))
                                           : _mm_movemask_epi8(v);
      if (special == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(v, zero));
      } else {
        for (size_t k = i; k < i + 16; ++k) dst[k] = t.toUnicode[src[k]];
      }
    }
  }
#endif
  for (; i < n; ++i) dst[i] = t.toUnicode[src[i]];
}

void EncodeSingleByte(const SingleByteTable& t, std::u16string_view text, std::string& out) {
  out.resize(text.size());
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  const char16_t* src = text.data();
  size_t j = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (t.asciiIdentity && i + 16 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
      const __m128i zero = _mm_setzero_si128();
      // Units of 256 and more, or of 128 and more where only ASCII is plain, need the table.
      const __m128i limit = _mm_set1_epi16(static_cast<short>(t.latin1Identity ? 0xFF00 : 0xFF80));
      const __m128i high = _mm_or_si128(_mm_and_si128(a, limit), _mm_and_si128(b, limit));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) == 0xFFFF) {
        const __m128i packed = _mm_packus_epi16(a, b);
        const int special = t.latin1Identity
                                ? _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(packed, _mm_set1_epi8(static_cast<char>(0xE0))),
                                                                   _mm_set1_epi8(static_cast<char>(0x80))))
                                : 0;
        if (special == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), packed);
          i += 16;
          j += 16;
          continue;
        }
      }
      // A block with a special unit: one unit at a time until the next block boundary.
      for (const size_t stop = i + 16; i < stop && i < n;) {
        const char16_t u = src[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
          dst[j++] = '?';  // one substitute per code point
          i += 2;
        } else {
          dst[j++] = t.fromUnicode[u];
          ++i;
        }
      }
      continue;
    }
#endif
    const char16_t u = src[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      dst[j++] = '?';  // one substitute per code point
      i += 2;
    } else {
      dst[j++] = t.fromUnicode[u];
      ++i;
    }
  }
  out.resize(j);
}

// One ICU conversion into Out, first with Capacity units and once more with the size ICU reports when
// that was short. Out is emptied on failure.
template <class Out, class Convert>
bool ConvertWithRetry(UConverter* conv, Out& out, size_t capacity, Convert convert) {
  out.resize(capacity);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = convert(out.data(), static_cast<int32_t>(out.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n) + 1);
    err = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = convert(out.data(), static_cast<int32_t>(out.size()), &err);
  }
  if (U_FAILURE(err)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n));
  return true;
}

}  // namespace

uint32_t SystemAnsiCodePage() { return kSystemAnsiCodePage; }

bool IsValidCodePage(uint32_t codePage) { return FindPage(codePage) != nullptr; }

bool DecodeCodePage(uint32_t codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  const PageInfo* page = FindPage(codePage);
  if (page == nullptr) return false;
  if (bytes.empty()) return true;
  if (page->table) {
    DecodeSingleByte(*page->table, bytes, out);
    return true;
  }
  UConverter* conv = ThreadConverter(*page);
  if (conv == nullptr) return false;
  // No encoding here yields more UTF-16 units than it has bytes; the retry only guards that belief.
  return ConvertWithRetry(conv, out, bytes.size() + 1, [&](char16_t* dest, int32_t room, UErrorCode* err) {
    return ucnv_toUChars(conv, dest, room, bytes.data(), static_cast<int32_t>(bytes.size()), err);
  });
}

bool EncodeCodePage(uint32_t codePage, std::u16string_view text, std::string& out) {
  out.clear();
  const PageInfo* page = FindPage(codePage);
  if (page == nullptr) return false;
  if (text.empty()) return true;
  if (page->table) {
    EncodeSingleByte(*page->table, text, out);
    return true;
  }
  UConverter* conv = ThreadConverter(*page);
  if (conv == nullptr) return false;
  const size_t capacity = text.size() * static_cast<size_t>(ucnv_getMaxCharSize(conv)) + 1;
  return ConvertWithRetry(conv, out, capacity, [&](char* dest, int32_t room, UErrorCode* err) {
    return ucnv_fromUChars(conv, dest, room, text.data(), static_cast<int32_t>(text.size()), err);
  });
}

}  // namespace platform
