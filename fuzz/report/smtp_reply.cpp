// Replies of an SMTP server as they arrive: a reply counts as complete only when it ends in CRLF and
// its last line carries a blank after the three-digit code, whatever came before; no prefix of the
// bytes is read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/qelsmtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1024) return 0;  // every prefix is read: keep the work per input small
  const std::string Reply(reinterpret_cast<const char*>(Data), Size);
  for (size_t Length = 0; Length <= Reply.size(); ++Length) {
    const std::string Part = Reply.substr(0, Length);
    if (!qel::IsSmtpReplyComplete(Part)) continue;
    if (Part.size() < 6 || Part.compare(Part.size() - 2, 2, "\r\n") != 0) std::abort();
    const size_t Before = Part.rfind("\r\n", Part.size() - 3);
    const size_t Start = Before == std::string::npos ? 0 : Before + 2;
    if (Part[Start + 3] != ' ') std::abort();
  }
  return 0;
}
