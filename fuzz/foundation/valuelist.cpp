// Value lists and index keys load their stream form from arbitrary bytes: an owning list creates the
// values a count asks for (typed by position from the input), a key refers to values it does not own.
// What was loaded, saved, must load into a fresh list of the same kind and save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_list.h"
#include "fuzz/foundation/fuzz_streams.h"
#include "fuzz/foundation/fuzz_values.h"

using namespace zdb;
using fuzzstreams::Check;

namespace {

struct TTypes {
  std::vector<const fuzzvalues::TTypeChoice*> ByPosition;
  int32_t CharacterSet = CharacterSetUnicode;
  const fuzzvalues::TTypeChoice& At(int32_t Index) const {
    return *ByPosition[static_cast<size_t>(Index) % ByPosition.size()];
  }
};

class TTypedValues : public TZDBValues {
 public:
  TTypedValues(const TTypes& Types) : TZDBValues(Types.CharacterSet), FTypes(Types) {}
  std::unique_ptr<TZDBValue> CreateValue(int32_t Index) override {
    return fuzzvalues::MakeValue(FTypes.At(Index), FTypes.CharacterSet);
  }

 private:
  const TTypes& FTypes;
};

// A key over values its owner (the test) keeps, as a cursor's key refers to a row's values.
class TKey : public TZDBKeyValues {
 public:
  TKey(const TTypes& Types, int32_t Count) : TZDBKeyValues(Types.CharacterSet) {
    for (int32_t i = 0; i < Count; ++i) {
      FOwned.push_back(fuzzvalues::MakeValue(Types.At(i), Types.CharacterSet));
      Add(FOwned.back().get());
    }
  }
  int32_t GetColumnCollation(int32_t) const override { return 0; }
  bool GetColumnDescending(int32_t) const override { return false; }
  int32_t GetRowID() const override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  std::vector<std::unique_ptr<TZDBContainedValue>> FOwned;
  int32_t FRowID = 0;
};

template <class List, class Make>
void RoundTrip(const List& loaded, int32_t charset, Make make) {
  TZDBMemoryStream saved(charset);
  loaded.Save(saved);
  saved.SetPosition(0);
  auto again = make();
  again->Load(saved);
  TZDBMemoryStream savedAgain(charset);
  again->Save(savedAgain);
  Check(fuzzstreams::Image(saved) == fuzzstreams::Image(savedAgain));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  TTypes types;
  types.CharacterSet = in.Bool() ? CharacterSetUnicode : CharacterSetAnsi;
  const bool key = in.Bool();
  const size_t typeCount = 1 + in.Choice(4);
  for (size_t i = 0; i < typeCount; ++i) types.ByPosition.push_back(&fuzzvalues::ChooseType(in));
  const int32_t keyCount = static_cast<int32_t>(in.Choice(6));
  TZDBMemoryStream stream(types.CharacterSet);
  fuzzstreams::Fill(stream, in.RestBytes());
  if (key) {
    TKey list(types, keyCount);
    try {
      list.Load(stream);
    } catch (const EZDBException&) {
      return 0;
    } catch (const EZDBRuntimeError&) {
      return 0;  // more values than the key refers to: the key's own refusal
    }
    RoundTrip(list, types.CharacterSet, [&] { return std::make_unique<TKey>(types, list.GetCount()); });
  } else {
    TTypedValues list(types);
    try {
      list.Load(stream);
    } catch (const EZDBException&) {
      return 0;
    }
    RoundTrip(list, types.CharacterSet, [&] { return std::make_unique<TTypedValues>(types); });
  }
  return 0;
}
