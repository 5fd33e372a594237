#pragma once
// The host's number conventions, as the C library's number formatting of the calling thread sees them.

namespace platform {

// The decimal separator of the current numeric locale ('.' in the "C" locale, ',' in many others).
// Read anew on every call, so a change of the locale shows at once.
char16_t HostDecimalSeparator();

}  // namespace platform
