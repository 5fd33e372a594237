// Text encodings, identifiers and path parts of the report library.

#include "platform/utf16.h"
#include "report/qelstrings.h"

namespace qel {

namespace {
bool IsSeparator(WChar C) { return C == u'\\' || C == u'/'; }

// Counts down with i one above the index it tests, so the unsigned counter stops at 0 without
// wrapping and a separator at index 0 is still found.
size_t LastSeparator(std::u16string_view P) {
  for (size_t i = P.size(); i > 0; --i)
    if (IsSeparator(P[i - 1])) return i - 1;
  return std::u16string_view::npos;
}
}  // namespace

WStr Utf8ToWideStr(std::string_view Bytes) {
  if (Bytes.empty()) return {};
  WStr out = platform::FromUtf8(Bytes);
  // The text ends at the first zero character, even when more bytes follow it.
  const size_t zero = out.find(u'\0');
  if (zero != WStr::npos) out.resize(zero);
  return out;
}

AStr WideStrToUtf8(std::u16string_view S) { return platform::ToUtf8(S); }

// Returns the units written including the terminator, or 0 when there is no room even for that.
// The loop stops at DstLength - 1 to keep the last unit free.
int32_t Utf8DecodeBuf(WChar* Dst, int32_t DstLength, const char* Src, int32_t SrcLength) {
  if (Dst == nullptr || DstLength <= 0) return 0;
  const auto* src = reinterpret_cast<const uint8_t*>(Src);
  const int32_t srcLength = Src == nullptr ? 0 : SrcLength;
  // The bound is tested before the byte is read, so a sequence cut off at the end of Src never
  // reads past it.
  auto continuation = [&](int32_t i) { return i < srcLength && (src[i] & 0xC0) == 0x80; };
  int32_t out = 0, i = 0;
  while (i < srcLength && out < DstLength - 1) {
    const uint8_t lead = src[i];
    if (lead >= 0x80 && continuation(i + 1)) {
      if ((lead & 0x20) == 0) {
        // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        Dst[out++] = static_cast<WChar>(((lead & 0x3F) << 6) | (src[i + 1] & 0x3F));
        i += 2;
        continue;
      }
      if (continuation(i + 2)) {
        Dst[out++] = static_cast<WChar>(((lead & 0x0F) << 12) | ((src[i + 1] & 0x3F) << 6) | (src[i + 2] & 0x3F));
        i += 3;
        continue;
      }
    }
    // ASCII lands here, and so does a high byte without its continuation bytes: it is copied by
    // value, so each pass consumes input.
    Dst[out++] = lead;
    ++i;
  }
  Dst[out++] = 0;
  return out;
}

// The count returned includes the terminator. A character is written whole or not at all: with
// DstLength 4, "a" followed by U+20AC stops after "a" and returns 2, because the three bytes would
// take the terminator's place.
int32_t Utf8EncodeBuf(char* Dst, int32_t DstLength, const WChar* Src, int32_t SrcLength) {
  if (Dst == nullptr || DstLength <= 0) return 0;
  int32_t out = 0;
  const int32_t room = DstLength - 1;  // the terminator always fits
  for (int32_t i = 0; Src != nullptr && i < SrcLength; ++i) {
    const uint32_t c = Src[i];
    if (c < 0x80) {
      if (out + 1 > room) break;
      Dst[out++] = static_cast<char>(c);
    } else if (c < 0x800) {
      if (out + 2 > room) break;
      Dst[out++] = static_cast<char>(0xC0 | (c >> 6));
      Dst[out++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (out + 3 > room) break;
      Dst[out++] = static_cast<char>(0xE0 | (c >> 12));
      Dst[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      Dst[out++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  Dst[out++] = 0;
  return out;
}

AStr WideLowBytes(const WChar* P) {
  AStr out;
  if (P == nullptr) return out;
  for (; *P != 0; ++P) out.push_back(static_cast<char>(*P & 0xFF));
  return out;
}

bool IsIdentifierStr(std::u16string_view S, bool AllowDots) {
  if (S.empty()) return false;
  // Units 128 to 255 are refused, while those above 255 count as letters.
  auto letter = [](WChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c > 255; };
  if (!letter(S[0])) return false;
  for (size_t i = 1; i < S.size(); ++i) {
    const WChar c = S[i];
    if (!letter(c) && !(c >= u'0' && c <= u'9') && !(AllowDots && c == u'.')) return false;
  }
  return true;
}

WStr FileNameOfPath(std::u16string_view P) {
  const size_t at = LastSeparator(P);
  return WStr(at == std::u16string_view::npos ? P : P.substr(at + 1));
}

WStr FolderOfPath(std::u16string_view P) {
  const size_t at = LastSeparator(P);
  // The separator stays with the folder, so folder plus FileNameOfPath gives the path back.
  return at == std::u16string_view::npos ? WStr() : WStr(P.substr(0, at + 1));
}

WStr ExtensionOfPath(std::u16string_view P) {
  const size_t dot = P.rfind(u'.');
  return dot == std::u16string_view::npos ? WStr() : WStr(P.substr(dot));
}

WStr RootOfPath(std::u16string_view P) {
  if (P.size() >= 2 && IsSeparator(P[0]) && IsSeparator(P[1])) {
    // Server and share: everything before the fourth separator.
    int found = 2;
    // The count starts at 2 for the leading pair: "\\srv\share\x" is cut at the separator after
    // "share", and P[0] puts one back in the path's own style.
    for (size_t i = 2; i < P.size(); ++i)
      if (IsSeparator(P[i]) && ++found == 4) return WStr(P.substr(0, i)) + P[0];
    return WStr(P) + P[0];
  }
  if (P.size() >= 2 && P[1] == u':') return WStr(P.substr(0, 1)) + u":\\";
  if (P.size() >= 2 && P[0] == u'/') return u"/";
  return WStr(P);
}

}  // namespace qel
