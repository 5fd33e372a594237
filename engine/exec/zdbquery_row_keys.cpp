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

uint64_t TZDBResultRowKeys::HashBytes(const char* Data, size_t Length) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ Length;
  for (; Length >= 8; Data += 8, Length -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, Data, 8);
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  if (Length > 0) {
    uint64_t word = 0;
    std::memcpy(&word, Data, Length);
    hash = (hash ^ word) * 0x94D049BB133111EBull;
    hash ^= hash >> 29;
  }
  // The slots are taken from the low bits: every bit of the key reaches them.
  hash ^= hash >> 30;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 27;
  hash *= 0x94D049BB133111EBull;
  hash ^= hash >> 31;
  return hash;
}

size_t TZDBResultRowKeys::ProbeSlot(uint64_t Hash) const {
  const size_t mask = FSlots.size() - 1;
  for (size_t slot = static_cast<size_t>(Hash) & mask;; slot = (slot + 1) & mask) {
    const int32_t entry = FSlots[slot];
    if (entry == 0) return slot;
    const THashedKey& key = FHashed[static_cast<size_t>(entry - 1)];
    if (key.Hash == Hash && key.Length == FScratch.size() &&
        std::memcmp(FKeyBytes.data() + key.Offset, FScratch.data(), key.Length) == 0)
      return slot;
  }
}

void TZDBResultRowKeys::AddEncoded(uint64_t Hash, size_t Slot, int32_t Tag) {
  FHashed.push_back({Hash, FKeyBytes.size(), FScratch.size(), Tag});
  FKeyBytes.append(FScratch);
  FSlots[Slot] = static_cast<int32_t>(FHashed.size());
  if (FHashed.size() * 2 <= FSlots.size()) return;
  // Twice the slots, every key placed again by its hash.
  std::vector<int32_t> slots(FSlots.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < FHashed.size(); ++i) {
    size_t slot = static_cast<size_t>(FHashed[i].Hash) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<int32_t>(i + 1);
  }
  FSlots.swap(slots);
}

int32_t TZDBResultRowKeys::Find(const TZDBValues& Values) const {
  if (!FDecided) return -1;
  if (FEncoded) {
    Encode(Values, FScratch);
    const int32_t entry = FSlots[ProbeSlot(HashBytes(FScratch.data(), FScratch.size()))];
    return entry == 0 ? -1 : FHashed[static_cast<size_t>(entry - 1)].Tag;
  }
  const auto found = FOrder.find(TProbe{&Values});
  return found == FOrder.end() ? -1 : FEntries[static_cast<size_t>(*found)].Tag;
}

bool TZDBResultRowKeys::AddIfNew(const TZDBValues& Values) {
  if (FDecided && FEncoded) {
    // One encoding and one probe: the slot that does not hold the key is where it goes.
    Encode(Values, FScratch);
    const uint64_t hash = HashBytes(FScratch.data(), FScratch.size());
    const size_t slot = ProbeSlot(hash);
    if (FSlots[slot] != 0) return false;
    AddEncoded(hash, slot, FCount++);
    return true;
  }
  if (Find(Values) >= 0) return false;
  Add(Values, FCount);
  return true;
}

void TZDBResultRowKeys::Add(const TZDBValues& Values, int32_t Tag) {
  if (!FDecided) {
    // The columns' types are the result's: the first key tells them all.
    FEncoded = true;
    for (const TColumn& column : FColumns)
      if (!Hashable(*Values.GetItem(column.Position), column.Collation)) FEncoded = false;
    FDecided = true;
    if (FEncoded) FSlots.assign(16, 0);
  }
  ++FCount;
  if (FEncoded) {
    Encode(Values, FScratch);
    const uint64_t hash = HashBytes(FScratch.data(), FScratch.size());
    const size_t slot = ProbeSlot(hash);
    // An equal key already there keeps its tag.
    if (FSlots[slot] == 0) AddEncoded(hash, slot, Tag);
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
