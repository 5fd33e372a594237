#include "platform/numeric_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/utf16.h"

namespace platform {

char16_t HostDecimalSeparator() {
  // The thread's own locale when it has one (uselocale), the process's otherwise.
  const locale_t current = uselocale(static_cast<locale_t>(nullptr));
  const char* radix =
      current == LC_GLOBAL_LOCALE ? nl_langinfo(RADIXCHAR) : nl_langinfo_l(RADIXCHAR, current);
  if (radix == nullptr || *radix == '\0') return u'.';
  const std::u16string text = FromUtf8(std::string_view(radix, std::strlen(radix)));
  return text.empty() ? u'.' : text[0];
}

}  // namespace platform
