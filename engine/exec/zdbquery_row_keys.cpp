#include "engine/exec/zdbquery_row_keys.h"

#include <cstring>
#include <utility>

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
    const int32_t result = A.Values->GetItem(FColumns[i].Position)->Compare(*b.Values[i], 0, false, FColumns[i].Collation);
    if (result != 0) return result;
  }
  return 0;
}

namespace {

uint64_t Mix(uint64_t Hash, uint64_t Value) {
  Hash ^= Value + 0x9E3779B97F4A7C15ULL + (Hash << 6) + (Hash >> 2);
  return Hash * 0xFF51AFD7ED558CCDULL;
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
      return Value.GetCharacterSet() == CharacterSetUnicode && (static_cast<uint32_t>(Collation) & CollationLocaleMask) == 0 &&
             (Collation & (1 << CollationCaseInsensitiveBit)) == 0;
    default:
      return false;
  }
}

uint64_t TZDBResultRowKeys::HashOf(const TZDBValues& Values) const {
  uint64_t hash = 0;
  for (const TColumn& column : FColumns) {
    const TZDBValue& value = *Values.GetItem(column.Position);
    if (value.GetNull()) {
      hash = Mix(hash, 0x6E756C6CULL);
      continue;
    }
    switch (value.GetDataType()) {
      case DataTypeBoolean:
        hash = Mix(hash, value.GetRawBoolean() ? 1 : 0);
        break;
      case DataTypeSmallInt:
        hash = Mix(hash, static_cast<uint64_t>(value.GetRawSmallInt()));
        break;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval:
        hash = Mix(hash, static_cast<uint64_t>(value.GetRawInteger()));
        break;
      case DataTypeDecimal:
        hash = Mix(hash, static_cast<uint64_t>(value.GetRawCurrency().Raw));
        break;
      case DataTypeCharacter: {
        int32_t length = 0;
        const Char* units = value.GetRawUnicodeBuffer(length);
        size_t n = units != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
        while (n > 0 && units[n - 1] == u' ') --n;
        uint64_t text = 0xCBF29CE484222325ULL;
        for (size_t i = 0; i < n; ++i) text = (text ^ units[i]) * 0x100000001B3ULL;
        hash = Mix(hash, text ^ n);
        break;
      }
      default:  // BigInt, Timestamp, day-time interval
        hash = Mix(hash, static_cast<uint64_t>(value.GetRawLargeInt()));
        break;
    }
  }
  return hash;
}

int32_t TZDBResultRowKeys::Find(const TZDBValues& Values) const {
  if (!FDecided) return -1;
  if (FHashed) {
    const auto first = FFirstOfHash.find(HashOf(Values));
    if (first == FFirstOfHash.end()) return -1;
    for (int32_t at = first->second; at >= 0; at = FEntries[static_cast<size_t>(at)].NextSameHash)
      if (CompareProbe(TProbe{&Values}, at) == 0) return FEntries[static_cast<size_t>(at)].Tag;
    return -1;
  }
  const auto found = FOrder.find(TProbe{&Values});
  return found == FOrder.end() ? -1 : FEntries[static_cast<size_t>(*found)].Tag;
}

void TZDBResultRowKeys::Add(const TZDBValues& Values, int32_t Tag) {
  TEntry entry;
  entry.Tag = Tag;
  entry.Values.reserve(FColumns.size());
  for (const TColumn& column : FColumns) {
    const TZDBValue& source = *Values.GetItem(column.Position);
    auto value = std::make_unique<TZDBContainedValue>(FCharacterSet);
    value->SetDataType(source.GetDataType());
    value->SetSubType(source.GetSubType());
    value->SetLength(source.GetLength());
    value->SetScale(source.GetScale());
    value->SetCollation(source.GetCollation());
    value->SetRaiseTruncationErrors(false);
    value->Assign(source);
    entry.Values.push_back(std::move(value));
  }
  if (!FDecided) {
    // The columns' types are the result's: the first key tells them all.
    FHashed = true;
    for (const TColumn& column : FColumns)
      if (!Hashable(*Values.GetItem(column.Position), column.Collation)) FHashed = false;
    FDecided = true;
  }
  const auto at = static_cast<int32_t>(FEntries.size());
  FEntries.push_back(std::move(entry));
  if (FHashed) {
    const auto [first, added] = FFirstOfHash.try_emplace(HashOf(Values), at);
    if (!added) {
      FEntries.back().NextSameHash = first->second;
      first->second = at;
    }
  } else {
    FOrder.insert(at);
  }
}

}  // namespace zdb
