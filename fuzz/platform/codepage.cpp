// Code-page conversions both ways, and UTF-8 at the edges, over arbitrary bytes and text. A text that
// went through a page once is what the page can hold: encoding it again and decoding must give it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/platform/fuzz_input.h"
#include "platform/codepage.h"
#include "platform/utf16.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint32_t kPages[] = {0,    1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874,
                               932,  936,  949,  950,  437,  850,  28591, 65001, 20127, 12345};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const uint32_t page = kPages[in.Choice(std::size(kPages))];
  const bool fromBytes = in.Bool();
  std::u16string text;
  if (fromBytes) {
    const std::string_view bytes = in.RestBytes();
    const bool known = platform::DecodeCodePage(page, bytes, text);
    Check(known == platform::IsValidCodePage(page));
    if (!known) return 0;
  } else {
    text = in.RestText();
  }
  std::string encoded;
  if (!platform::EncodeCodePage(page, text, encoded)) {
    Check(!platform::IsValidCodePage(page));
    return 0;
  }
  std::u16string decoded;
  Check(platform::DecodeCodePage(page, encoded, decoded));
  std::string again;
  Check(platform::EncodeCodePage(page, decoded, again));
  std::u16string decodedAgain;
  Check(platform::DecodeCodePage(page, again, decodedAgain));
  Check(decodedAgain == decoded);

  // UTF-8: what was read once reads again to the same text.
  const std::u16string fromUtf8 = platform::FromUtf8(std::string_view(encoded));
  Check(platform::FromUtf8(platform::ToUtf8(fromUtf8)) == fromUtf8);
  const std::string utf8 = platform::ToUtf8(text);
  Check(platform::ToUtf8(platform::FromUtf8(utf8)) == utf8);
  return 0;
}
