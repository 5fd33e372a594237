// Splits arbitrary text into statements and classifies each: every split must move forward and end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zdb::String text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  int32_t position = 1;
  while (position <= static_cast<int32_t>(text.size())) {
    int32_t before = position;
    zdb::String statement = zdb::NextSQLStatement(text, position, u';');
    zdb::ClassifyStatement(statement);
    if (position <= before) std::abort();
  }
  return 0;
}
