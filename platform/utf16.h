#pragma once
// UTF-16 is the text of the engine; UTF-8 is only used at the edges (file names, console, GUI, logs).
// These are the two conversions at that boundary. Malformed input becomes U+FFFD, never an error.

#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace platform
