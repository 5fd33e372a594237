#include "engine/exec/zdbquery_row_keys.h"

#include <cstring>
#include <utility>

#include "engine/exec/zdblocal_values.h"
#include "engine/foundation/zdbenv.h"

namespace zdb {

TZDBResultRowKeys::TZDBResultRowKeys(std::vector<TColumn> Columns, int32_t CharacterSet)
    : FColumns(std::move(Columns)), FCharacterSet(CharacterSet), FOrder(TLess{this}) {}

int32_t TZDBResultRowKeys::CompareEntries(int32_t A, int32_t B) const {
  const TEntry& a = FEntries[static_cast<size_t>(A)];
  const TEntry& b = FEntries[static_cast<size_t>(B)];
  for (size_t i = 0; i < FColumns.size(); ++i) {
    const int32_t result = a.Values[i]->Compare(*b.Values[i], 0, false, FColumns[i].Collation);
    if (result != 0) return result;
  }
  return 0;
}

int32_t TZDBResultRowKeys::CompareProbe(const TProbe& A, int32_t B) const {
  const TEntry& b = FEntries[static_cast<size_t>(B)];
  for (size_t i = 0; i < FColumns.size(); ++i) {
    const TZDBValue& value = *A.Values->GetItem(FColumns[i].Position);
    const int32_t result = value.Compare(*b.Values[i], 0, false, FColumns[i].Collation);
    if (result != 0) return result;
  }
  return 0;
}

namespace {

template <class T>
void Append(std::string& Key, T Value) {
  Key.append(reinterpret_cast<const char*>(&Value), sizeof(T));
}

}  // namespace

bool TZDBResultRowKeys::Hashable(const TZDBValue& Value, int32_t Collation) {
  switch (Value.GetDataType()) {
    case DataTypeBoolean:
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
    case DataTypeDecimal:
      return true;
    case DataTypeCharacter:
      // The binary collation compares the units exactly, trailing blanks aside.
      return Value.GetCharacterSet() == CharacterSetUnicode &&
             (static_cast<uint32_t>(Collation) & CollationLocaleMask) == 0 &&
             (Collation & (1 << CollationCaseInsensitiveBit)) == 0;
    default:
      return false;
  }
}

void TZDBResultRowKeys::Encode(const TZDBValues& Values, std::string& Key) const {
  Key.clear();
  for (const TColumn& column : FColumns) {
    const TZDBValue& value = *Values.GetItem(column.Position);
    if (value.GetNull()) {
      Key.push_back('\0');
      continue;
    }
    Key.push_back('\1');
    switch (value.GetDataType()) {
      case DataTypeBoolean:
        Key.push_back(value.GetRawBoolean() ? '\1' : '\0');
        break;
      case DataTypeSmallInt:
        Append(Key, value.GetRawSmallInt());
        break;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval:
        Append(Key, value.GetRawInteger());
        break;
      case DataTypeDecimal:
        Append(Key, value.GetRawCurrency().Raw);
        break;
      case DataTypeCharacter: {
        int32_t length = 0;
        const Char* units = value.GetRawUnicodeBuffer(length);
        size_t n = units != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
        while (n > 0 && units[n - 1] == u' ') --n;
        // The length first: the next column's form cannot be taken for more of this text.
        Append(Key, static_cast<uint32_t>(n));
        if (n > 0) Key.append(reinterpret_cast<const char*>(units), n * sizeof(Char));
        break;
      }
      default:  // BigInt, Timestamp, day-time interval
        Append(Key, value.GetRawLargeInt());
        break;
    }
  }
}

int32_t TZDBResultRowKeys::Find(const TZDBValues& Values) const {
  if (!FDecided) return -1;
  if (FEncoded) {
    Encode(Values, FScratch);
    const auto found = FHashed.find(FScratch);
    return found == FHashed.end() ? -1 : found->second;
  }
  const auto found = FOrder.find(TProbe{&Values});
  return found == FOrder.end() ? -1 : FEntries[static_cast<size_t>(*found)].Tag;
}

void TZDBResultRowKeys::Add(const TZDBValues& Values, int32_t Tag) {
  if (!FDecided) {
    // The columns' types are the result's: the first key tells them all.
    FEncoded = true;
    for (const TColumn& column : FColumns)
      if (!Hashable(*Values.GetItem(column.Position), column.Collation)) FEncoded = false;
    FDecided = true;
  }
  ++FCount;
  if (FEncoded) {
    Encode(Values, FScratch);
    FHashed.emplace(FScratch, Tag);
    return;
  }
  TEntry entry;
  entry.Tag = Tag;
  entry.Values.reserve(FColumns.size());
  for (const TColumn& column : FColumns) {
    entry.Values.push_back(CopyOfValue(*Values.GetItem(column.Position), FCharacterSet));
  }
  FEntries.push_back(std::move(entry));
  FOrder.insert(static_cast<int32_t>(FEntries.size() - 1));
}

}  // namespace zdb
