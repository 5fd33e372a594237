#pragma once
// How a cursor describes its columns and keys: the columns it shows (each over a source column of
// the cursor's column list), selections of them for searches, its index list, and the key columns of
// the active index that make up a bookmark.
//
// Stream forms (little-endian, after the catalog object's base form where one is named):
//   cursor column          base form, then int32 source column identifier
//   mapped cursor columns  int32 count n, then n int32 positions in the cursor's CursorColumns
//     Worked example: the columns at positions 2 and 0 are 02 00 00 00 | 02 00 00 00 | 00 00 00 00.
//
// Cached source columns are found by identifier on first use and dropped by ClearDependencies.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"

namespace zdb {

class TZDBCursor;
class TZDBCursorColumns;

class TZDBCursorColumn : public TZDBCatalogObject {
 public:
  TZDBCursorColumn(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog) : TZDBCatalogObject(OwnerConfig, OwnerCatalog) {}

  int32_t GetSourceColumnID() const { return FSourceColumnID; }
  // The cached column, else the cursor's column with the identifier (401 when it is not there).
  TZDBColumn* GetSourceColumn() const;
  // Caches the column and takes its identifier.
  void SetSourceColumn(TZDBColumn* Value);
  TZDBCursor* GetCursor() const;

  String GetTypeName() const override { return u"column"; }
  void ClearDependencies() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 private:
  int32_t FSourceColumnID = 0;
  mutable TZDBColumn* FSourceColumn = nullptr;
};

class TZDBCursorColumns : public TZDBCatalogObjects {
 public:
  explicit TZDBCursorColumns(TZDBCursor* OwnerCursor, bool OwnsObjects = true);

  TZDBCursor* GetCursor() const { return FCursor; }
  TZDBCursorColumn* GetCursorColumn(int32_t Index) const { return static_cast<TZDBCursorColumn*>(GetObject(Index)); }
  TZDBCursorColumn* FindCursorColumn(StringView Name, bool RaiseException) const {
    return static_cast<TZDBCursorColumn*>(FindByName(Name, RaiseException));
  }
  // Appends a column showing Source under Name.
  TZDBCursorColumn* AddCursorColumn(StringView Name, TZDBColumn* Source);

  String GetTypeName() const override { return u"column"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBCursorColumn>(FConfig, FCatalog);
  }
  int32_t GetMaxCount() const override { return 2048; }

 private:
  TZDBCursor* FCursor;
};

// A selection of a cursor's columns for a search; it does not own them.
class TZDBMappedCursorColumns : public TZDBCursorColumns {
 public:
  explicit TZDBMappedCursorColumns(TZDBCursor* OwnerCursor) : TZDBCursorColumns(OwnerCursor, false) {}
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  // Refuses (1003, the list as it was) a count the stream cannot hold or a position outside the
  // cursor's columns.
  void Load(TZDBMemoryStream& Stream) override;
};

// The source columns of a mapped selection; it does not own them, and never lays them out again
// (their row offsets belong to the cursor's column list).
class TZDBMappedColumns : public TZDBColumns {
 public:
  TZDBMappedColumns() : TZDBColumns(nullptr, nullptr, false) {}
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
};

// A cursor's indexes: their columns resolve against the column list they are defined beside.
class TZDBCursorIndexes : public TZDBIndexes {
 public:
  TZDBCursorIndexes(TZDBColumns* ColumnsToUse, int32_t CharacterSet);
  TZDBColumns* GetColumns() const override { return FColumns; }

 private:
  TZDBColumns* FColumns;
};


class TZDBBookmarkColumn : public TZDBIndexColumn {
 public:
  using TZDBIndexColumn::TZDBIndexColumn;
  // Resolved by identifier in the bookmark list's Columns on first use, then cached.
  TZDBColumn* GetSourceColumn() const override;
  String GetTypeName() const override { return u"bookmark column"; }
  void ClearDependencies() override;
  // An index column also gives its resolved source column.
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;

 private:
  mutable TZDBColumn* FBookmarkSource = nullptr;
};

class TZDBBookmarkColumns : public TZDBIndexColumns {
 public:
  explicit TZDBBookmarkColumns(TZDBColumns* ColumnsToUse) : TZDBIndexColumns(nullptr, nullptr), FColumns(ColumnsToUse) {}
  TZDBColumns* GetColumns() const { return FColumns; }
  TZDBBookmarkColumn* GetBookmarkColumn(int32_t Index) const {
    return static_cast<TZDBBookmarkColumn*>(GetObject(Index));
  }
  String GetTypeName() const override { return u"bookmark column"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override {
    return std::make_unique<TZDBBookmarkColumn>(FConfig, FCatalog);
  }

 private:
  TZDBColumns* FColumns;
};

// The column and index definitions a cursor shows: a copy of its table's, which the cursor may change
// (computed columns, origins). A cursor owns its own, or shares one that its creator built and keeps
// unchanged for the cursors it makes, so that opening a cursor copies nothing.
class TZDBCursorDefinitions {
 public:
  explicit TZDBCursorDefinitions(int32_t CharacterSet);
  TZDBCursorDefinitions(const TZDBCursorDefinitions&) = delete;
  TZDBCursorDefinitions& operator=(const TZDBCursorDefinitions&) = delete;
  // The bookmark columns of the index at IndexNumber (-1: none, an empty list), made at the first
  // ask. Only for definitions that no longer change: the lists are not made again.
  TZDBBookmarkColumns& GetBookmarkColumns(int32_t IndexNumber);

  TZDBColumns Columns;
  TZDBCursorIndexes Indexes;

 private:
  TZDBBookmarkColumns FNoBookmarkColumns;
  std::vector<std::unique_ptr<TZDBBookmarkColumns>> FBookmarkColumns;
};

}  // namespace zdb
