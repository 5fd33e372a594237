/*
 * Keeps each added row as a byte string and answers a read by loading that string into the
 * caller's row. Pos is the zero-based position shared by navigation, row numbers and reads. It
 * starts at -1, before the first row, so a test must position the cursor after AddRow before it
 * can read. Methods that place the cursor change Pos and then call SkipFilteredRows, while NextRow
 * and PriorRow are the bare single steps. Columns come first, since AddIndex takes the pointers
 * that AddColumn returns.
 */
#pragma once
// A cursor over rows held in memory, the least implementation of the abstract cursor that the tests
// of cursor rows, key values, the filter step and the look-ups need. Rows are kept as their stream
// form without flags or BLOBs (header fields and values); BLOB content lives in a map of blocks.

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/foundation/zdberror.h"

namespace zdb::rowtest {

class TMemoryCursor : public TZDBCursor {
 public:
  explicit TMemoryCursor(bool ReadOnly = false, int32_t CharacterSet = CharacterSetUnicode)
      : TZDBCursor(u"T", CharacterSet, ReadOnly, false) {}

  // Columns and indexes of the test's table.
  TZDBColumn* AddColumn(StringView Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
    TZDBColumn* column = GetColumns().AddColumn(Name, DataType, SubType, Length);
    // IDs follow the order of the calls: 1 for the first column, 2 for the second.
    column->SetID(NextID++);
    GetColumns().UpdateColumnSelections();
    return column;
  }
  TZDBIndex* AddIndex(StringView Name, int32_t IndexType, std::initializer_list<TZDBColumn*> Columns,
                      int32_t Collation = -1) {
    auto index = std::make_unique<TZDBIndex>(nullptr, nullptr);
    index->SetName(Name);
    index->SetIndexType(IndexType);
    for (TZDBColumn* column : Columns) index->AddColumn(column, false, Collation);
    // The index list takes ownership; the returned pointer is only for the caller's use.
    return GetIndexes().AddOwned(std::move(index));
  }
  // Appends a row whose values the caller sets.
  void AddRow(const std::function<void(TZDBCursorRowValues&)>& Fill) {
    std::unique_ptr<TZDBCursorRow> row = CreateRow(false);
    row->Initialize();
    Fill(row->GetValues());
    // Numbers match GetRowNumber: with two rows stored, the new one gets 3 and is later read at
    // Pos 2.
    row->SetNumber(static_cast<int32_t>(Rows.size()) + 1);
    row->SetVersion(1);
    row->GetValues().SaveBlobStreams(1);
    TZDBMemoryStream stream(GetCharacterSet());
    row->Save(stream);
    // The bytes are copied out because the stream ends with this call.
    Rows.push_back(TZDBBytes(stream.GetMemory(), stream.GetMemory() + stream.GetSize()));
  }

  // ---- the abstract cursor ----
  int32_t GetActiveIndex() const override { return ActiveIndexNumber; }
  // The base sees every value, but ActiveIndexNumber changes only for an existing index: with two
  // indexes, 0 and 1 are taken, while 2 or -1 leave it as it was.
  void SetActiveIndex(int32_t Value) override {
    TZDBCursor::SetActiveIndex(Value);
    if (Value >= 0 && Value < GetIndexes().GetCount()) ActiveIndexNumber = Value;
  }
  bool GetRangeInEffect() override { return false; }
  TZDBKeyValues* GetRangeStartValues() override { return nullptr; }
  TZDBKeyValues* GetRangeEndValues() override { return nullptr; }
  // With no rows, both AtBoF and AtEoF are true. With three rows, Pos -1 is before the first and
  // Pos 3 is after the last.
  bool AtBoF() override { return Rows.empty() || Pos < 0; }
  bool AtEoF() override { return Rows.empty() || Pos >= static_cast<int32_t>(Rows.size()); }
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  int32_t GetRowNumber() override { return OnRow() ? Pos + 1 : 0; }
  // Takes a one-based number without clamping it: 3 gives Pos 2, and 0 puts the cursor before the
  // first row.
  void SetRowNumber(int32_t Value) override {
    Pos = Value - 1;
    SkipFilteredRows(0);
  }
  int32_t GetRowCount() override { return static_cast<int32_t>(Rows.size()); }
  int32_t GetTotalRowCount() override { return static_cast<int32_t>(Rows.size()); }
  void ReadRow(TZDBCursorRow& Row) override {
    // Counts every call, even one that finds no row and leaves Row untouched.
    ++RowsRead;
    if (!OnRow()) return;
    TZDBMemoryStream stream(GetCharacterSet());
    const TZDBBytes& bytes = Rows[static_cast<size_t>(Pos)];
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing left the position at the end, so rewind before Load reads.
    stream.SetPosition(0);
    Row.Load(stream);
  }
  // Stops one past the last row, so a single PriorRow returns to it however often this was called.
  void NextRow() override {
    if (Pos < static_cast<int32_t>(Rows.size())) ++Pos;
  }
  void PriorRow() override {
    if (Pos >= 0) --Pos;
  }
  void ReadBlobStream(int32_t, int32_t BlockNumber, TZDBMemoryStream& Stream, bool) override {
    ++BlobReads;
    // An unknown block number adds an empty entry to the map and writes nothing to Stream.
    const TZDBBytes& content = Blocks[BlockNumber];
    if (!content.empty()) Stream.Write(content.data(), static_cast<int32_t>(content.size()));
  }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, int32_t& Size, int32_t, TZDBMemoryStream& Stream) override {
    // Each write takes a new block and returns its number and size through the references; the
    // block number passed in is ignored and earlier blocks stay in the map.
    BlockNumber = NextBlock++;
    Blocks[BlockNumber].assign(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
    Size = static_cast<int32_t>(Stream.GetSize());
  }
  void EvaluateComputedColumn(TZDBExprToken*, TZDBRowValues& RowValues, TZDBValue* ResultValue) override {
    if (Evaluate && ResultValue != nullptr) Evaluate(RowValues, *ResultValue);
  }
  String GetCollationName(int32_t) override { return String(); }
  void First() override {
    Pos = 0;
    SkipFilteredRows(NavigateForward);
  }
  void Next() override {
    NextRow();
    SkipFilteredRows(NavigateForward);
  }
  void Prior() override {
    PriorRow();
    SkipFilteredRows(NavigateBackward);
  }
  void Last() override {
    Pos = static_cast<int32_t>(Rows.size()) - 1;
    SkipFilteredRows(NavigateBackward);
  }
  bool Refresh() override { return false; }
  void GetCurrentRow(TZDBCursorRow& CurrentRow, bool LockIt) override {
    // The lock is requested before the row is read, so the values loaded are those present once
    // LockRow has returned.
    if (LockIt) LockRow(GetRowNumber(), 1, 0);
    ReadRow(CurrentRow);
    SkipFilteredRows(0);
  }
  // Insert, Update and Delete run the read-only check and report success without changing Rows.
  bool Insert(TZDBCursorRow&) override {
    CheckReadOnly();
    return true;
  }
  bool Update(TZDBCursorRow&) override {
    CheckReadOnly();
    return true;
  }
  bool Delete(TZDBCursorRow&) override {
    CheckReadOnly();
    return true;
  }
  void Cancel(TZDBCursorRow& ExistingRow) override { ExistingRow.GetValues().SetModified(false); }
  void Flush() override {}
  bool SetToBookmark(TZDBKeyValues&) override { return false; }
  void SetToSequenceNumber(int32_t Value) override { SetRowNumber(Value); }
  void SetToRowValues(TZDBRowValues&) override {}
  bool Locate(TZDBMappedCursorColumns&, TZDBValues&, int32_t, bool) override { return false; }
  bool Find(TZDBKeyValues&, bool, bool) override { return false; }
  void SetRange(TZDBKeyValues&, TZDBKeyValues&) override {}
  void CancelRange() override {}
  // The bounds are ignored, so the row count stays that of all rows.
  void SetSequenceRange(int32_t, int32_t) override { SkipFilteredRows(0); }
  void CancelSequenceRange() override { SkipFilteredRows(0); }
  int32_t CreateFilter(StringView, bool, bool, int32_t) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TZDBStream&, int64_t) override { CheckReadOnly(); }
  void SaveToStream(TZDBStream&, bool) override {}
  void Copy(TZDBCursor&) override { SkipFilteredRows(0); }
  void Empty(bool) override { CheckReadOnly(); }
  TZDBCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(bool) override {}
  void CancelCachedUpdates() override {}

  bool OnRow() const { return Pos >= 0 && Pos < static_cast<int32_t>(Rows.size()); }

  std::vector<TZDBBytes> Rows;
  int32_t Pos = -1;
  int32_t ActiveIndexNumber = -1;
  int32_t NextID = 1;
  std::map<int32_t, TZDBBytes> Blocks;
  int32_t NextBlock = 1;
  int32_t BlobReads = 0;
  int32_t RowsRead = 0;
  // Supplies computed column values; while it is unset, the result value is left as it was.
  std::function<void(TZDBRowValues&, TZDBValue&)> Evaluate;
};

}  // namespace zdb::rowtest
