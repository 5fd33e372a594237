#include "engine/foundation/zdbvalue_list.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr int32_t CapacityStep = 8;

constexpr char16_t kIndexOutOfBounds[] = u"List index out of bounds (%s)";
constexpr char16_t kCannotCreateValue[] = u"Cannot create the value at position %s of the list";
constexpr char16_t kListDoesNotOwn[] = u"Cannot load %s values into a list of %s values that does not own them";

[[noreturn]] void RaiseIndexOutOfBounds(int32_t Index) {
  throw EZDBRuntimeError(SubstituteArgs(kIndexOutOfBounds, {IntToText(Index)}));
}

// Character values compare with the collation and over a partial length; every other value plainly.
bool IsCharacterValue(const TZDBValue& Value) {
  return Value.GetDataType() == DataTypeCharacter ||
         (Value.GetDataType() == DataTypeLargeObject && Value.GetSubType() == SubTypeClob);
}

}  // namespace

TZDBValues::TZDBValues(int32_t CharacterSetToUse) : TZDBValues(CharacterSetToUse, true) {}

TZDBValues::TZDBValues(int32_t CharacterSetToUse, bool OwnsValues)
    : FCharacterSet(CharacterSetToUse), FOwnsValues(OwnsValues) {}

TZDBValues::~TZDBValues() {
  if (!FOwnsValues) return;
  for (int32_t i = FCount - 1; i >= 0; --i) delete std::exchange(FItems[static_cast<size_t>(i)], nullptr);
}

std::unique_ptr<TZDBValue> TZDBValues::CreateValue(int32_t /*Index*/) { return nullptr; }

void TZDBValues::CutTo(int32_t NewCount) {
  for (int32_t i = FCount - 1; i >= NewCount; --i) {
    TZDBValue* value = std::exchange(FItems[static_cast<size_t>(i)], nullptr);
    if (FOwnsValues) delete value;
  }
  SetCount(NewCount);
}

void TZDBValues::SetCapacity(int32_t Value) {
  const int32_t capacity = RoundUpToMultiple(std::max(Value, 0), CapacityStep);
  if (capacity == FCapacity) return;
  if (capacity < FCapacity) {
    if (capacity < FCount) CutTo(capacity);
    FItems.resize(static_cast<size_t>(capacity));
    FItems.shrink_to_fit();
  } else {
    FItems.resize(static_cast<size_t>(capacity), nullptr);
  }
  FCapacity = capacity;
}

void TZDBValues::Add(TZDBValue* Value) {
  // An owning list is responsible for Value from the call on, also when growing fails.
  std::unique_ptr<TZDBValue> guard(FOwnsValues ? Value : nullptr);
  SetCapacity(FCount + 1);
  guard.release();
  FItems[static_cast<size_t>(FCount)] = Value;
  SetCount(FCount + 1);
}

void TZDBValues::Insert(int32_t InsertPos, TZDBValue* Value) {
  std::unique_ptr<TZDBValue> guard(FOwnsValues ? Value : nullptr);
  if (InsertPos < 0 || InsertPos > FCount) RaiseIndexOutOfBounds(InsertPos);
  SetCapacity(FCount + 1);
  guard.release();
  const auto first = FItems.begin() + InsertPos;
  std::move_backward(first, FItems.begin() + FCount, FItems.begin() + FCount + 1);
  *first = Value;
  SetCount(FCount + 1);
}

void TZDBValues::Delete(int32_t DeletePos) {
  if (FCount == 0) return;
  if (DeletePos < 0 || DeletePos >= FCount) RaiseIndexOutOfBounds(DeletePos);
  std::move(FItems.begin() + DeletePos + 1, FItems.begin() + FCount, FItems.begin() + DeletePos);
  FItems[static_cast<size_t>(FCount - 1)] = nullptr;
  SetCount(FCount - 1);
}

void TZDBValues::DeleteAll() {
  std::fill(FItems.begin(), FItems.end(), nullptr);
  SetCount(0);
}

void TZDBValues::Clear() {
  for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)]->SetNull(true);
}

void TZDBValues::Assign(const TZDBValues& FromValues) {
  if (FOwnsValues) {
    const int32_t n = std::min(FCount, FromValues.FCount);
    for (int32_t i = 0; i < n; ++i) {
      FItems[static_cast<size_t>(i)]->Assign(*FromValues.FItems[static_cast<size_t>(i)]);
    }
    return;
  }
  // A list of references takes the other list's references where both have values and keeps its own
  // beyond the other's count; its count changes only when the new capacity cuts it.
  SetCapacity(FromValues.FCount);
  const int32_t n = std::min(FCount, FromValues.FCount);
  std::copy_n(FromValues.FItems.begin(), n, FItems.begin());
  std::fill(FItems.begin() + FCount, FItems.end(), nullptr);
}

int32_t TZDBValues::CompareAt(const TZDBValues& ValuesToCompare, int32_t Index, int32_t PartialLength,
                              bool CaseInsensitive, int32_t Collation) const {
  const TZDBValue& value = *FItems[static_cast<size_t>(Index)];
  const TZDBValue& other = *ValuesToCompare.FItems[static_cast<size_t>(Index)];
  if (!IsCharacterValue(value)) return value.Compare(other, 0, false, 0);
  const int32_t partial = Index == ValuesToCompare.FCount - 1 ? PartialLength : 0;
  return value.Compare(other, partial, CaseInsensitive, Collation);
}

int32_t TZDBValues::Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const {
  const int32_t n = std::min(FCount, ValuesToCompare.FCount);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = CompareAt(ValuesToCompare, i, PartialLength, CaseInsensitive,
                                FItems[static_cast<size_t>(i)]->GetCollation());
    if (r != 0) return r;
  }
  return 0;
}

int32_t TZDBValues::FindValue(const TZDBValue& Value, int32_t FindCollation, int32_t& ValueIndex) const {
  ValueIndex = 0;
  if (FCount == 0) return 1;
  int32_t lo = 0;
  int32_t hi = FCount - 1;
  int32_t r = 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    ValueIndex = mid;
    r = FItems[static_cast<size_t>(mid)]->Compare(Value, 0, false, FindCollation);
    if (r < 0) {
      lo = mid + 1;
    } else if (r > 0) {
      hi = mid - 1;
    } else {
      break;
    }
  }
  if (r < 0 && ValueIndex < FCount) ++ValueIndex;
  return r;
}

void TZDBValues::Sort(int32_t SortCollation) {
  if (FCount > 1) SortRange(0, FCount - 1, SortCollation);
}

void TZDBValues::SortRange(int32_t Lo, int32_t Hi, int32_t SortCollation) {
  // Partitions around the middle value; the smaller part recurses and the larger one continues the
  // loop, which bounds the depth by log2(Count) and gives the same order as any other visiting order
  // of the parts. The scans also stop at the ends of the range, so a comparison that is not a strict
  // order cannot lead them out of it.
  while (Lo < Hi) {
    int32_t i = Lo;
    int32_t j = Hi;
    const TZDBValue& pivot = *FItems[static_cast<size_t>(Lo + (Hi - Lo) / 2)];
    do {
      while (i < Hi && FItems[static_cast<size_t>(i)]->Compare(pivot, 0, false, SortCollation) < 0) ++i;
      while (j > Lo && FItems[static_cast<size_t>(j)]->Compare(pivot, 0, false, SortCollation) > 0) --j;
      if (i <= j) {
        std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - Lo < Hi - i) {
      if (Lo < j) SortRange(Lo, j, SortCollation);
      Lo = i;
    } else {
      if (i < Hi) SortRange(i, Hi, SortCollation);
      Hi = j;
    }
  }
}

void TZDBValues::Save(TZDBMemoryStream& Stream) const {
  Stream.WriteInteger(FCount);
  for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)]->Save(Stream);
}

void TZDBValues::Load(TZDBMemoryStream& Stream) {
  int32_t n = Stream.ReadInteger();
  // The count is believed only as far as the stream can hold that many value forms: a damaged or
  // hostile count must not make the list allocate. Like every counted form, it takes what is there.
  const int32_t available = std::max(Stream.GetAvailable(), 0);
  n = std::clamp(n, 0, available / std::max(GetMinimumValueStreamSize(), 1));
  if (!FOwnsValues && n > FCount) {
    throw EZDBRuntimeError(SubstituteArgs(kListDoesNotOwn, {IntToText(n), IntToText(FCount)}));
  }
  SetCapacity(n);
  if (n < FCount) CutTo(n);
  // Every value exists before the first one loads, so a value that refuses its content leaves a
  // complete list behind.
  while (FCount < n) {
    std::unique_ptr<TZDBValue> value = CreateValue(FCount);
    if (!value) throw EZDBRuntimeError(SubstituteArgs(kCannotCreateValue, {IntToText(FCount)}));
    FItems[static_cast<size_t>(FCount)] = value.release();
    SetCount(FCount + 1);
  }
  for (int32_t i = 0; i < n; ++i) FItems[static_cast<size_t>(i)]->Load(Stream);
}

// ---- TZDBKeyValues -----------------------------------------------------------------------------------

void TZDBKeyValues::Assign(const TZDBValues& FromValues) {
  TZDBValues::Assign(FromValues);
  if (const auto* key = dynamic_cast<const TZDBKeyValues*>(&FromValues)) SetRowID(key->GetRowID());
}

int32_t TZDBKeyValues::Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength,
                               bool CaseInsensitive) const {
  const int32_t n = std::min(GetCount(), ValuesToCompare.GetCount());
  if (n == 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = CompareAt(ValuesToCompare, i, PartialLength, CaseInsensitive, GetColumnCollation(i));
    if (r != 0) return GetColumnDescending(i) ? -r : r;
  }
  return 0;
}

void TZDBKeyValues::Save(TZDBMemoryStream& Stream) const {
  TZDBValues::Save(Stream);
  Stream.WriteInteger(GetRowID());
}

void TZDBKeyValues::Load(TZDBMemoryStream& Stream) {
  TZDBValues::Load(Stream);
  SetRowID(Stream.ReadInteger());
}

}  // namespace zdb
