// A value of a chosen type loads its stream form from arbitrary bytes. What it loaded, saved, must load
// into a value of the same type and save to the same bytes.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "fuzz/foundation/fuzz_streams.h"
#include "fuzz/foundation/fuzz_values.h"

using namespace zdb;
using fuzzstreams::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const fuzzvalues::TTypeChoice& type = fuzzvalues::ChooseType(in);
  const int32_t charset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const int32_t streamCharset = in.Bool() ? charset : CharacterSetUnicode + CharacterSetAnsi - charset;
  TZDBMemoryStream stream(streamCharset);
  fuzzstreams::Fill(stream, in.RestBytes());
  auto value = fuzzvalues::MakeValue(type, charset);
  try {
    value->Load(stream);
  } catch (const EZDBException&) {
    return 0;  // refused with an engine error: fine
  }
  TZDBMemoryStream saved(streamCharset);
  value->Save(saved);
  saved.SetPosition(0);
  auto again = fuzzvalues::MakeValue(type, charset);
  again->Load(saved);
  TZDBMemoryStream savedAgain(streamCharset);
  again->Save(savedAgain);
  Check(fuzzstreams::Image(saved) == fuzzstreams::Image(savedAgain));
  Check(again->GetNull() == value->GetNull());
  return 0;
}
