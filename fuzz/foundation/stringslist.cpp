// A strings list loads its stream form from arbitrary bytes, in a Unicode or an ANSI stream. What was
// loaded, saved, must load again to the same strings and save to the same bytes.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbtypes.h"
#include "fuzz/foundation/fuzz_streams.h"
#include "fuzz/platform/fuzz_input.h"

using namespace zdb;
using fuzzstreams::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const int32_t charset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  TZDBMemoryStream stream(charset);
  fuzzstreams::Fill(stream, in.RestBytes());
  TZDBStringsList list;
  try {
    list.Load(stream);
  } catch (const EZDBException&) {
    return 0;
  }
  TZDBMemoryStream saved(charset);
  list.Save(saved);
  saved.SetPosition(0);
  TZDBStringsList again;
  again.Load(saved);
  Check(again.GetCount() == list.GetCount());
  TZDBMemoryStream savedAgain(charset);
  again.Save(savedAgain);
  Check(fuzzstreams::Image(saved) == fuzzstreams::Image(savedAgain));
  return 0;
}
