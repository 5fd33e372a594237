// Reply header lines from a server: every line goes through the same path the transport hands them
// to. A stored header name never holds a colon, names and values carry no surrounding blanks, a status
// line drops what came before it, and only known schemes are ever offered.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/httptransport.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasOuterBlank(const std::string& s) {
  return !s.empty() && (std::isspace(static_cast<unsigned char>(s.front())) ||
                        std::isspace(static_cast<unsigned char>(s.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  platform::HttpReply reply;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    platform::HttpAddHeaderLine(reply, line);
    if (line.substr(0, 5) == "HTTP/") Check(reply.headers.empty());
    start = end;
  }
  for (const auto& [name, value] : reply.headers) {
    Check(name.find(':') == std::string::npos);
    Check(!HasOuterBlank(name) && !HasOuterBlank(value));
  }
  const uint32_t known = platform::HttpAuthBasic | platform::HttpAuthNtlm | platform::HttpAuthPassport |
                         platform::HttpAuthDigest | platform::HttpAuthNegotiate;
  Check((platform::HttpOfferedSchemes(reply, false) & ~known) == 0);
  Check((platform::HttpOfferedSchemes(reply, true) & ~known) == 0);
  (void)platform::HttpHeaderValue(reply, "Location");
  return 0;
}
