#pragma once
// Ordered lists of values: TZDBValues, the list in which several values travel together (the
// parameters of a statement, the columns of a row, an IN list, the elements of an array), and
// TZDBKeyValues, the list used as an index key, which compares by per-column collations and
// descending columns and carries a row identifier.
//
// Stream form (little-endian, memory-stream primitives; it carries no types, so the reading list must
// hold values typed like the writer's):
//
//   list            field        bytes   content
//   --------------  -----------  ------  ------------------------------------------------------------
//   TZDBValues      count n      4       signed
//                   values       ...     n value forms (zdbvalue_stream.cpp: NULL flag, content)
//   TZDBKeyValues   list         ...     the TZDBValues form
//                   RowID        4       signed
//
// Worked example: the Integer values 1 and NULL are 02 00 00 00 | 00 01 00 00 00 | 01; as a key with
// row 7 the same bytes follow by 07 00 00 00.
//
// Ownership: a list either owns its values (the default) or only refers to values owned elsewhere
// (keys, parameter lists that point into another list). The choice is made once, at construction. An
// owning list frees its values when it is destroyed, when its capacity is cut below its count and when
// Load shortens it; Delete and DeleteAll never free, also in an owning list: a value taken out with
// them belongs to the caller from then on.
//
// Invariants: Capacity is a multiple of 8 and equals the length of Items; the slots at and beyond
// Count are null; the slots below Count hold values.
//
// Threads: one thread at a time; no locks.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue.h"

namespace zdb {

class TZDBMemoryStream;

using TZDBValuesArray = std::vector<TZDBValue*>;

class TZDBValues {
 public:
  // An owning list (GetDefaultOwnsValues of this class) giving CharacterSetToUse to the values that
  // it creates.
  explicit TZDBValues(int32_t CharacterSetToUse);
  virtual ~TZDBValues();
  TZDBValues(const TZDBValues&) = delete;
  TZDBValues& operator=(const TZDBValues&) = delete;

  int32_t GetCharacterSet() const { return FCharacterSet; }
  bool GetOwnsValues() const { return FOwnsValues; }
  int32_t GetCount() const { return FCount; }
  int32_t GetCapacity() const { return FCapacity; }
  // Rounds Value up to a multiple of 8. Cutting below Count frees the surplus values of an owning list
  // (last first) and makes Count the new capacity; growth adds null slots.
  void SetCapacity(int32_t Value);
  // The values below Count.
  std::span<TZDBValue* const> GetItems() const { return {FItems.data(), static_cast<size_t>(FCount)}; }
  TZDBValue* GetItem(int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }

  // 0: a new value for position Index, owned by the caller; null here: lists that load values they do
  // not hold yet (parameter lists, row lists) override it.
  virtual std::unique_ptr<TZDBValue> CreateValue(int32_t Index);
  // 1: whether lists of this class own their values; the constructor of each class passes the same
  // answer on to this base.
  virtual bool GetDefaultOwnsValues() const { return true; }

  // 4: appends Value; an owning list takes it over (also when growing fails: it is then freed).
  virtual void Add(TZDBValue* Value);
  // 5: InsertPos in 0 .. Count, else EZDBRuntimeError; an owning list takes Value over as Add does.
  virtual void Insert(int32_t InsertPos, TZDBValue* Value);
  // 6: removes the reference at DeletePos without freeing the value; nothing on an empty list,
  // EZDBRuntimeError for a position outside a list that is not empty.
  virtual void Delete(int32_t DeletePos);
  // 7: removes every reference; no value is freed.
  virtual void DeleteAll();
  // 8: makes every value NULL.
  virtual void Clear();
  // 9: takes FromValues' values without changing Count. An owning list assigns each value from the
  // one at the same position; a list that does not own takes FromValues' references (see the .cpp).
  virtual void Assign(const TZDBValues& FromValues);
  // 10: column by column over the shorter list; the first difference decides, and equal leading
  // columns compare 0 whatever the counts. PartialLength applies to character values only, and only
  // at the last position of ValuesToCompare (searching a key by a prefix of its last column).
  virtual int32_t Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const;
  // 11, 12: the stream form above. Load sizes the list to the stored count, creating missing values
  // through CreateValue in an owning list, and loads every value.
  virtual void Save(TZDBMemoryStream& Stream) const;
  virtual void Load(TZDBMemoryStream& Stream);

  // Binary search of a list sorted ascending under FindCollation. 0: found at ValueIndex; otherwise
  // ValueIndex is where Value would be inserted to keep the order and the result says on which side
  // of the last item looked at it falls (1: before it, -1: after it). An empty list gives 1 and 0.
  int32_t FindValue(const TZDBValue& Value, int32_t FindCollation, int32_t& ValueIndex) const;
  // Sorts ascending under SortCollation (NULL first); not stable.
  void Sort(int32_t SortCollation);

 protected:
  // For descendants: OwnsValues is the answer of their GetDefaultOwnsValues.
  TZDBValues(int32_t CharacterSetToUse, bool OwnsValues);

  // 2: stores Count, nothing else.
  virtual void SetCount(int32_t Value) { FCount = Value; }
  // The fewest bytes that the stream form of one value of this list can take; Load believes no count
  // that the stream could not hold.
  virtual int32_t GetMinimumValueStreamSize() const { return 1; }
  // Frees (owning) or forgets the values from the last one down to position NewCount and makes
  // NewCount the count.
  void CutTo(int32_t NewCount);
  // The raw slot, for descendants that keep typed views of the items.
  TZDBValue*& Slot(int32_t Index) { return FItems[static_cast<size_t>(Index)]; }
  // The comparison of the two lists' columns at Index with the collation of the key column.
  int32_t CompareAt(const TZDBValues& ValuesToCompare, int32_t Index, int32_t PartialLength, bool CaseInsensitive,
                    int32_t Collation) const;

 private:
  void SortRange(int32_t Lo, int32_t Hi, int32_t SortCollation);

  int32_t FCharacterSet;
  bool FOwnsValues;
  TZDBValuesArray FItems;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
};

// An index key. Descendants (index keys, cursor keys) supply the column attributes and keep the row
// identifier; the key refers to values owned by the row or the cursor.
class TZDBKeyValues : public TZDBValues {
 public:
  explicit TZDBKeyValues(int32_t CharacterSetToUse) : TZDBValues(CharacterSetToUse, false) {}

  bool GetDefaultOwnsValues() const override { return false; }
  // The list's assignment; a TZDBKeyValues source also gives its RowID.
  void Assign(const TZDBValues& FromValues) override;
  // As TZDBValues::Compare with each column's collation and direction (a descending column reverses
  // its result); two lists of which one is empty compare -1. The RowID takes no part.
  int32_t Compare(const TZDBValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const override;
  void Save(TZDBMemoryStream& Stream) const override;
  void Load(TZDBMemoryStream& Stream) override;

  // 13 to 16
  virtual int32_t GetColumnCollation(int32_t Index) const = 0;
  virtual bool GetColumnDescending(int32_t Index) const = 0;
  virtual int32_t GetRowID() const = 0;
  virtual void SetRowID(int32_t Value) = 0;
};

}  // namespace zdb
