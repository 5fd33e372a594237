#include "engine/exec/zdbquery_row_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"

namespace zdb {

TZDBResultRowKeys::TZDBResultRowKeys(std::vector<TColumn> Columns, int32_t CharacterSet)
    : FColumns(std::move(Columns)), FCharacterSet(CharacterSet), FOrder(TLess{this}),
      FStoredColumns(FColumns.size()) {}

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

uint64_t BigEndianWord(const char* Bytes) {
  uint64_t word = 0;
  std::memcpy(&word, Bytes, sizeof(word));
  return __builtin_bswap64(word);
}

// Byte by byte as unsigned values, a key before any longer one it begins; eight bytes at a time, for
// the keys of a run are short and compared often. Both are at least eight bytes long and their first
// eight are the same: the last word of the shorter one is read from eight bytes before its end, over
// bytes found equal already, instead of its last few bytes one by one.
int32_t CompareLongBytes(const char* A, size_t ALength, const char* B, size_t BLength) {
  const size_t n = std::min(ALength, BLength);
  size_t at = 8;
  for (; at + 8 <= n; at += 8) {
    const uint64_t a = BigEndianWord(A + at);
    const uint64_t b = BigEndianWord(B + at);
    if (a != b) return a < b ? -1 : 1;
  }
  if (at < n) {
    const uint64_t a = BigEndianWord(A + n - 8);
    const uint64_t b = BigEndianWord(B + n - 8);
    if (a != b) return a < b ? -1 : 1;
  }
  return ALength < BLength ? -1 : ALength > BLength ? 1 : 0;
}

}  // namespace

bool TZDBResultRowKeys::CopiedAsStored(const TZDBValue& Source, const TZDBValue& Item) {
  // Exact type tests: a value of another class may convert on the way.
  if (typeid(Source) != typeid(TZDBStaticRowValue) || typeid(Item) != typeid(TZDBStaticRowValue)) return false;
  if (Source.GetDataType() != Item.GetDataType() || Source.GetSubType() != Item.GetSubType() ||
      Source.GetScale() != Item.GetScale() || Source.GetCharacterSet() != Item.GetCharacterSet() ||
      Source.GetCodePage() != Item.GetCodePage() || Source.GetSize() != Item.GetSize() ||
      Source.GetDeclaredLength() != Item.GetDeclaredLength())
    return false;
  switch (Source.GetDataType()) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeBigInt:
    case DataTypeTimestamp:
      return true;
    case DataTypeCharacter:
      return Source.GetCharacterSet() == CharacterSetUnicode;
    default:
      return false;
  }
}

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

namespace {

// A whole number's part of a key: the has-value mark, then the number big-endian with its sign bit
// flipped (the bytes compare as the numbers do).
template <class T>
void PutNumber(char* Into, T Value) {
  using TUnsigned = std::make_unsigned_t<T>;
  TUnsigned bitsOf = static_cast<TUnsigned>(Value);
  if constexpr (std::is_signed_v<T>) bitsOf ^= static_cast<TUnsigned>(TUnsigned{1} << (sizeof(T) * 8 - 1));
  Into[0] = '\1';
  for (size_t i = 0; i < sizeof(T); ++i) Into[1 + i] = static_cast<char>(bitsOf >> ((sizeof(T) - 1 - i) * 8));
}

// A text's part of a key from its units (Bytes bytes at Data, at any alignment): the has-value mark
// and the length first, so that the next column's form cannot be taken for more of this text, then
// each unit big-endian, four at a time. Trailing blanks do not count (TrimmedText: some were cut).
template <class TKey>
void PutText(const char* Data, int32_t Bytes, TKey& Key, bool& TrimmedText) {
  auto unitAt = [&](size_t I) {
    Char unit = 0;
    std::memcpy(&unit, Data + I * 2, sizeof(unit));
    return unit;
  };
  const size_t units = Data != nullptr && Bytes > 0 ? static_cast<size_t>(Bytes) / 2 : 0;
  size_t n = units;
  while (n > 0 && unitAt(n - 1) == u' ') --n;
  if (n != units) TrimmedText = true;
  char* into = Key.Extend(5 + n * 2);
  into[0] = '\1';
  for (size_t i = 0; i < 4; ++i) into[1 + i] = static_cast<char>(static_cast<uint32_t>(n) >> ((3 - i) * 8));
  into += 5;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t word = 0;
    std::memcpy(&word, Data + i * 2, sizeof(word));
    word = (word & 0x00FF00FF00FF00FFull) << 8 | (word >> 8 & 0x00FF00FF00FF00FFull);
    std::memcpy(into + i * 2, &word, sizeof(word));
  }
  for (; i < n; ++i) {
    const Char unit = unitAt(i);
    into[2 * i] = static_cast<char>(unit >> 8);
    into[2 * i + 1] = static_cast<char>(unit & 0xFF);
  }
}

// One column's part of a key of Value, of the class TValue: a stored row's value is read through
// its own class, whose reads of its slot then go straight to the slot instead of through the table
// of virtual functions, several times for every row a result looks up.
template <class TValue, class TKey>
void EncodeAs(const TValue& Value, TKey& Key, bool& TrimmedText) {
  if (Value.GetNull()) {
    *Key.Extend(1) = '\0';
    return;
  }
  switch (Value.GetDataType()) {
    case DataTypeBoolean: {
      char* into = Key.Extend(2);
      into[0] = '\1';
      into[1] = Value.GetRawBoolean() ? '\1' : '\0';
      break;
    }
    case DataTypeSmallInt:
      PutNumber(Key.Extend(3), Value.GetRawSmallInt());
      break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval:
      PutNumber(Key.Extend(5), Value.GetRawInteger());
      break;
    case DataTypeDecimal:
      PutNumber(Key.Extend(9), Value.GetRawCurrency().Raw);
      break;
    case DataTypeCharacter: {
      // A stored row's text is read where it lies: its Unicode read hands out an aligned copy of a slot
      // that starts at an odd offset. The units are read a byte at a time in any case.
      const char* data = nullptr;
      int32_t bytes = 0;
      if constexpr (std::is_same_v<TValue, TZDBStaticRowValue>) {
        data = reinterpret_cast<const char*>(Value.GetRawBytesBuffer(bytes));
      } else {
        int32_t length = 0;
        data = reinterpret_cast<const char*>(Value.GetRawUnicodeBuffer(length));
        bytes = length * 2;
      }
      PutText(data, bytes, Key, TrimmedText);
      break;
    }
    default:  // BigInt, Timestamp, day-time interval
      PutNumber(Key.Extend(9), Value.GetRawLargeInt());
      break;
  }
}

}  // namespace

void TZDBResultRowKeys::EncodeValue(const TZDBValue& Value) const {
  if (typeid(Value) == typeid(TZDBStaticRowValue))
    EncodeAs(static_cast<const TZDBStaticRowValue&>(Value), FScratch, FTrimmedText);
  else
    EncodeAs(Value, FScratch, FTrimmedText);
}

void TZDBResultRowKeys::DecideStoredSlot(TStoredColumn& Known, const TZDBStaticRowValue& Value) const {
  Known.Value = &Value;
  Known.Column = Value.GetColumn();
  Known.Kind = TStoredKind::None;
  const int32_t type = Value.GetDataType();
  if (type == DataTypeCharacter) {
    Known.Kind = TStoredKind::Text;
  } else if (type == DataTypeInteger || type == DataTypeDate || type == DataTypeTime ||
             type == DataTypeYearMonthInterval) {
    // The slot's size is the column's: a slot too small reads as zero, which the general way writes.
    if (Known.Column != nullptr && Known.Column->GetRowsetSize() > static_cast<int32_t>(sizeof(int32_t)))
      Known.Kind = TStoredKind::Number;
  }
}

// Inlined into the encodings' loops: the general encoding is a large function whose calls cost
// more than this whole part of a key.
[[gnu::always_inline]] inline bool TZDBResultRowKeys::EncodeStoredSlot(const TZDBValue& Value, size_t Column) const {
  TStoredColumn& known = FStoredColumns[Column];
  // A value seen last time that goes the general way goes so again; a stored one is read straight
  // only while it is a stored value of the column it was decided for.
  if (&Value == known.Value && known.Kind == TStoredKind::None) return false;
  if (typeid(Value) != typeid(TZDBStaticRowValue)) {
    known = TStoredColumn{&Value, nullptr, TStoredKind::None};
    return false;
  }
  const auto& stored = static_cast<const TZDBStaticRowValue&>(Value);
  if (&Value != known.Value || stored.GetColumn() != known.Column) DecideStoredSlot(known, stored);
  if (known.Kind == TStoredKind::None) return false;
  // The slot is looked up once, for the null flag and the content: the value's own reads look it up
  // for each.
  const TZDBMemoryStream* image = stored.GetRowValues()->GetBufferStream();
  const uint8_t* memory = image != nullptr ? image->GetMemory() : nullptr;
  const int64_t size = memory != nullptr ? image->TZDBMemoryStream::GetSize() : 0;
  const uint8_t* slot = stored.SlotIn(memory, size);
  if (slot == nullptr || slot[0] == 0) {
    *FScratch.Extend(1) = '\0';
    return true;
  }
  if (known.Kind == TStoredKind::Text) {
    int32_t bytes = 0;
    const uint8_t* data = stored.SlotDataIn(memory, size, bytes);
    PutText(reinterpret_cast<const char*>(data), bytes, FScratch, FTrimmedText);
    return true;
  }
  int32_t number = 0;
  std::memcpy(&number, slot + 1, sizeof number);
  PutNumber(FScratch.Extend(5), number);
  return true;
}

// Both inlined into the look-ups, as the part of a key of a whole number is.
[[gnu::always_inline]] inline void TZDBResultRowKeys::Encode(const TZDBValues& Values) const {
  FScratch.clear();
  for (size_t i = 0; i < FColumns.size(); ++i) {
    const TZDBValue& value = *Values.GetItem(FColumns[i].Position);
    if (!EncodeStoredSlot(value, i)) EncodeValue(value);
  }
}

[[gnu::always_inline]] inline void TZDBResultRowKeys::EncodeValues(const TZDBValue* const* Values) const {
  FScratch.clear();
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (!EncodeStoredSlot(*Values[i], i)) EncodeValue(*Values[i]);
}

inline uint64_t TZDBResultRowKeys::TKeyScratch::Prefix() const {
  if (FSize == 0 || FBytes.size() < 8) return PrefixOf(FBytes.data(), FSize);
  const uint64_t word = BigEndianWord(FBytes.data());
  return FSize >= 8 ? word : word & ~(~uint64_t{0} >> (FSize * 8));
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
  FKeyBytes.append(FScratch.data(), FScratch.size());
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

uint64_t TZDBResultRowKeys::PrefixOf(const char* Key, size_t Length) {
  if (Length >= 8) return BigEndianWord(Key);
  // A short key (a whole number's is five bytes) padded with zeros, taken as one word.
  char padded[8] = {};
  std::memcpy(padded, Key, Length);
  return BigEndianWord(padded);
}

// Inlined into the look-ups, which call it two or three times for every key looked for.
[[gnu::always_inline]] inline int32_t TZDBResultRowKeys::CompareRun(size_t Index) const {
  const TRunKey& key = FRun[Index];
  // The eight bytes in front, padded with zeros, order two keys unless they are the same.
  if (FScratchPrefix != key.Prefix) return FScratchPrefix < key.Prefix ? -1 : 1;
  // The same eight bytes in front: the rest decides. A key shorter than eight bytes begins the other
  // (whose bytes past it are zeros, as the padding), so the shorter comes first.
  if (FScratch.size() < 8 || key.Length < 8)
    return FScratch.size() < key.Length ? -1 : FScratch.size() > key.Length ? 1 : 0;
  return CompareLongBytes(FScratch.data(), FScratch.size(), FKeyBytes.data() + key.Offset, key.Length);
}

size_t TZDBResultRowKeys::RunLowerBound(int32_t Here, bool& Equal) const {
  const size_t count = FRun.size();
  Equal = false;
  // Below: a key below FScratch, or none (SIZE_MAX, one before the first); Above: a key not below
  // it, or the run's size.
  size_t below = SIZE_MAX;
  size_t above = count;
  const size_t finger = std::min(FFinger, count - 1);
  // The run's keys are all different: a key equal to FScratch is the bound itself, and the search
  // ends there instead of narrowing down to it.
  auto equalAt = [&](size_t At) {
    FFinger = At;
    Equal = true;
    return At;
  };
  if (Here == 0) return equalAt(finger);
  if (Here > 0) {
    below = finger;
    // Steps that double from the finger up to a key not below.
    for (size_t step = 1; below + step < count; step *= 2) {
      const int32_t compared = CompareRun(below + step);
      if (compared == 0) return equalAt(below + step);
      if (compared < 0) {
        above = below + step;
        break;
      }
      below += step;
    }
  } else {
    above = finger;
    for (size_t step = 1; step <= above; step *= 2) {
      const int32_t compared = CompareRun(above - step);
      if (compared == 0) return equalAt(above - step);
      if (compared > 0) {
        below = above - step;
        break;
      }
      above -= step;
    }
  }
  // Between the two, a binary search.
  while (above - (below + 1) > 0) {
    const size_t middle = below + 1 + (above - (below + 1)) / 2;
    const int32_t compared = CompareRun(middle);
    if (compared == 0) return equalAt(middle);
    if (compared > 0)
      below = middle;
    else
      above = middle;
  }
  FFinger = above < count ? above : count - 1;
  return above;
}

int32_t TZDBResultRowKeys::FindEncoded(bool& Beyond) const {
  Beyond = FRun.empty();
  FScratchPrefix = FScratch.Prefix();
  if (!FRun.empty()) {
    // Most often the key is the one found last or the next (rows that repeat keys in the order they
    // came first), or it goes past the run's last, where the last look-up or addition left the finger.
    // Keys that come back in the order they came first (a grouping over rows that cycle through its
    // groups) were found one past the finger the last time: the next one is tried first then.
    const size_t last = FRun.size() - 1;
    const size_t finger = std::min(FFinger, last);
    const bool stepped = std::exchange(FStepped, false) && finger < last;
    int32_t next = stepped ? CompareRun(finger + 1) : 0;
    if (stepped && next == 0) {
      FFinger = finger + 1;
      FStepped = true;
      return FRun[finger + 1].Tag;
    }
    const int32_t here = CompareRun(finger);
    if (here == 0) return FRun[finger].Tag;
    bool search = here < 0;
    if (here > 0) {
      if (finger == last) {
        Beyond = true;
        return -1;
      }
      if (!stepped) next = CompareRun(finger + 1);
      if (next == 0) {
        FFinger = finger + 1;
        FStepped = true;
        return FRun[finger + 1].Tag;
      }
      // Between the two it is not in the run; past the next, it may be past the last.
      if (next > 0) {
        const int32_t end = CompareRun(last);
        if (end == 0) {
          FFinger = last;
          return FRun[last].Tag;
        }
        Beyond = end > 0;
        search = end < 0;
      }
    }
    if (Beyond) return -1;
    if (search) {
      bool equal = false;
      const size_t at = RunLowerBound(here, equal);
      if (equal) return FRun[at].Tag;
    }
  }
  if (FHashed.empty()) return -1;
  const int32_t entry = FSlots[ProbeSlot(HashBytes(FScratch.data(), FScratch.size()))];
  return entry == 0 ? -1 : FHashed[static_cast<size_t>(entry - 1)].Tag;
}

void TZDBResultRowKeys::AddNewEncoded(bool Beyond, int32_t Tag) {
  if (Beyond) {
    FRun.push_back({FKeyBytes.size(), FScratchPrefix, static_cast<uint32_t>(FScratch.size()), Tag});
    FKeyBytes.append(FScratch.data(), FScratch.size());
    FFinger = FRun.size() - 1;
    return;
  }
  if (FSlots.empty()) FSlots.assign(16, 0);
  const uint64_t hash = HashBytes(FScratch.data(), FScratch.size());
  AddEncoded(hash, ProbeSlot(hash), Tag);
}

int32_t TZDBResultRowKeys::Find(const TZDBValues& Values) const {
  FMissed = false;
  if (!FDecided) return -1;
  if (FEncoded) {
    Encode(Values);
    bool beyond = false;
    const int32_t tag = FindEncoded(beyond);
    FMissed = tag < 0;
    FMissedBeyond = beyond;
    return tag;
  }
  const auto found = FOrder.find(TProbe{&Values});
  return found == FOrder.end() ? -1 : FEntries[static_cast<size_t>(*found)].Tag;
}

int32_t TZDBResultRowKeys::FindValues(const TZDBValue* const* Values) const {
  FMissed = false;
  if (!GetEncoded()) return -1;
  EncodeValues(Values);
  bool beyond = false;
  const int32_t tag = FindEncoded(beyond);
  FMissed = tag < 0;
  FMissedBeyond = beyond;
  return tag;
}

bool TZDBResultRowKeys::AddLastMissed(int32_t Tag) {
  if (!FMissed) return false;
  FMissed = false;
  ++FCount;
  AddNewEncoded(FMissedBeyond, Tag);
  return true;
}

bool TZDBResultRowKeys::AddIfNewValues(const TZDBValue* const* Values) {
  FMissed = false;
  if (!GetEncoded()) throw EZDBRuntimeError(u"A result's keys looked up by values before they were encoded");
  EncodeValues(Values);
  bool beyond = false;
  if (FindEncoded(beyond) >= 0) return false;
  AddNewEncoded(beyond, FCount++);
  return true;
}

bool TZDBResultRowKeys::AddIfNew(const TZDBValues& Values) {
  FMissed = false;
  if (FDecided && FEncoded) {
    // One encoding and one look-up: where it did not find the key is where the key goes.
    Encode(Values);
    bool beyond = false;
    if (FindEncoded(beyond) >= 0) return false;
    AddNewEncoded(beyond, FCount++);
    return true;
  }
  if (Find(Values) >= 0) return false;
  Add(Values, FCount);
  return true;
}

void TZDBResultRowKeys::Add(const TZDBValues& Values, int32_t Tag) {
  FMissed = false;
  if (!FDecided) {
    // The columns' types are the result's: the first key tells them all.
    FEncoded = true;
    for (const TColumn& column : FColumns)
      if (!Hashable(*Values.GetItem(column.Position), column.Collation)) FEncoded = false;
    FDecided = true;
  }
  ++FCount;
  if (FEncoded) {
    Encode(Values);
    bool beyond = false;
    // An equal key already there keeps its tag.
    if (FindEncoded(beyond) < 0) AddNewEncoded(beyond, Tag);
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
