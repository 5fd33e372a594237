// Parameter lists load their full form (type information and value of every parameter) from arbitrary
// bytes, and a list of typed parameters loads the output form of a reply. What was loaded, saved, must
// load into a fresh list and save to the same bytes.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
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
  const int32_t charset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const bool outputForm = in.Bool();
  TZDBParamValues list(charset);
  if (outputForm) {
    for (size_t n = in.Choice(5); n > 0; --n) {
      TZDBParamValue& param = list.CreateNew();
      param.SetParamType(static_cast<int32_t>(in.Choice(5)));
      fuzzvalues::ApplyType(param, fuzzvalues::ChooseType(in));
    }
  }
  TZDBMemoryStream stream(charset);
  fuzzstreams::Fill(stream, in.RestBytes());
  try {
    if (outputForm) {
      list.LoadOutputParams(stream);
    } else {
      list.Load(stream);
    }
  } catch (const EZDBException&) {
    return 0;
  }
  TZDBMemoryStream saved(charset);
  list.Save(saved);
  saved.SetPosition(0);
  TZDBParamValues again(charset);
  again.Load(saved);
  TZDBMemoryStream savedAgain(charset);
  again.Save(savedAgain);
  Check(fuzzstreams::Image(saved) == fuzzstreams::Image(savedAgain));
  if (outputForm) {
    TZDBMemoryStream output(charset);
    list.SaveOutputParams(output);
    output.SetPosition(0);
    again.LoadOutputParams(output);
    TZDBMemoryStream outputAgain(charset);
    again.SaveOutputParams(outputAgain);
    Check(fuzzstreams::Image(output) == fuzzstreams::Image(outputAgain));
  }
  return 0;
}
