// A value of a chosen type loads its record-buffer form (engine or host form) from a slot of exactly
// the size that form may use. What it loaded, written to a fresh slot and loaded again, writes the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_bcd.h"
#include "fuzz/foundation/fuzz_streams.h"
#include "fuzz/foundation/fuzz_values.h"

using namespace zdb;
using fuzzstreams::Check;

namespace {

// The bytes a slot of this value's field holds: characters plus terminator, count plus bytes, or the
// fixed width of the form.
size_t SlotSize(const TZDBValue& value, bool host) {
  const size_t declared = static_cast<size_t>(value.GetDeclaredLength() > 0 ? value.GetDeclaredLength() : 0);
  switch (value.GetDataType()) {
    case DataTypeCharacter:
      return (declared + 1) * (value.GetCharacterSet() == CharacterSetUnicode ? 2 : 1);
    case DataTypeByte:
      return value.GetSubType() == SubTypeVarying ? declared + 2 : declared;
    case DataTypeLargeObject:
      return 0;
    case DataTypeDecimal:
      return host ? sizeof(TZDBBcd) : 8;
    default:
      return 8;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const fuzzvalues::TTypeChoice& type = fuzzvalues::ChooseType(in);
  const int32_t charset = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const bool host = in.Bool();
  auto value = fuzzvalues::MakeValue(type, charset);
  const size_t slotSize = SlotSize(*value, host);
  if (slotSize == 0) return 0;  // large objects travel apart from the record
  // Exactly the slot, on the heap, so that a read past it is seen.
  const std::string_view bytes = in.RestBytes();
  std::unique_ptr<uint8_t[]> slot(new uint8_t[slotSize]);
  std::memset(slot.get(), 0, slotSize);
  std::memcpy(slot.get(), bytes.data(), std::min(bytes.size(), slotSize));
  try {
    value->LoadRaw(slot.get(), host);
  } catch (const EZDBException&) {
    return 0;
  }
  std::vector<uint8_t> first(slotSize, 0xAA), second(slotSize, 0xAA);
  std::unique_ptr<uint8_t[]> out(new uint8_t[slotSize]);
  std::memset(out.get(), 0xAA, slotSize);
  value->SaveRaw(out.get(), host);
  first.assign(out.get(), out.get() + slotSize);
  auto again = fuzzvalues::MakeValue(type, charset);
  again->LoadRaw(out.get(), host);
  std::memset(out.get(), 0xAA, slotSize);
  again->SaveRaw(out.get(), host);
  second.assign(out.get(), out.get() + slotSize);
  Check(first == second);
  return 0;
}
