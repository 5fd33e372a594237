#pragma once
// System tables: read-only tables whose rows the engine makes from its own objects (the Information
// schema of every database from the catalog, the Configuration database from the configuration).
// This unit is the machinery both share; the tables and their loaders live with their owners.
//
// A system table is a TZDBBaseTable (CreateSystemTable) that names its columns through a list class's
// BuildTable (TableLoadClass) and its loader (TableLoadMethod, a plain function). It holds no stored
// rows: the table manager's change check (engine/storage, zdbtable_system.cpp) decides when it must be
// filled and calls the owner's populate operation, which runs PopulateSystemTable here:
//   1. the session's current user (the effective user, whose view of the source the rows show) is
//      pushed and the System user made current, so that the inserts are not refused;
//   2. a batch update on the table manager; the table emptied; the loader called with a
//      TZDBSystemTableLoad as its Context; the batch ended (aborted on an error, which passes on);
//   3. on success TableLoaded is set and the effective user recorded on the manager;
//   4. in every case the manager stays open (KeepOpen) and the current user is popped.
// A loader writes its rows through the TZDBSystemTableLoad: BeginRow, set values by column position
// (column 0 is the hidden __RowID, the loader's first column is 1), PostRow. A value left unset is NULL.
//
// Refill rules (the flags of the table): a loaded table is filled again when it is marked not loaded
// (MarkNotLoaded, or its owner's marking after a change of its source), when its manager is closed,
// when another user reads it, and at a manual refresh of a table with AlwaysLoadTable. Before such a
// refresh the source is read again (the catalog, configuration or log file) unless the table's
// NonCatalogTableLoad is set.
//
// Not thread-safe: used by the thread that holds the session.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBCatalog;
class TZDBConfig;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalSessionManager;
class TZDBPrivilegedConfigObject;
class TZDBRowsetRow;
class TZDBRowsetRowValues;
class TZDBTableManager;
class TZDBUser;
class TZDBValue;

// What a loader gets as its Context: the table being filled, the effective user, and the row writer.
class TZDBSystemTableLoad {
 public:
  TZDBSystemTableLoad(TZDBLocalSessionManager& Session, TZDBTableManager& Manager, TZDBUser* EffectiveUser);
  ~TZDBSystemTableLoad();
  TZDBSystemTableLoad(const TZDBSystemTableLoad&) = delete;
  TZDBSystemTableLoad& operator=(const TZDBSystemTableLoad&) = delete;

  TZDBLocalSessionManager& GetSession() const { return FSession; }
  TZDBTableManager& GetTableManager() const { return FManager; }
  TZDBLocalDatabaseManagerBase& GetDatabase() const;
  // The user the rows are made for (null when nobody is logged in).
  TZDBUser* GetEffectiveUser() const { return FEffectiveUser; }
  // The System user or a holder of the Administrators role: sees every object.
  bool GetAdministrator() const { return FAdministrator; }
  // The effective user is an administrator or may see the object (Select or Execute on it).
  bool Visible(TZDBPrivilegedConfigObject& Object) const;

  // ---- rows ----
  // Starts a new row: the row buffer initialized, every value NULL.
  void BeginRow();
  // The value of column Position (1 is the first column after __RowID).
  TZDBValue& Column(int32_t Position);
  // Sets a text column; an empty text stays NULL when EmptyIsNull.
  void SetText(int32_t Position, StringView Text, bool EmptyIsNull = false);
  void SetInteger(int32_t Position, int32_t Value);
  void SetBoolean(int32_t Position, bool Value);
  // Inserts the row through the table manager.
  void PostRow();

 private:
  TZDBLocalSessionManager& FSession;
  TZDBTableManager& FManager;
  TZDBUser* FEffectiveUser;
  bool FAdministrator;
  std::unique_ptr<TZDBRowsetRow> FRow;
  std::unique_ptr<TZDBRowsetRowValues> FValues;
};

// Writes the columns of one row in order, from column 1: begun at construction, inserted by Post.
class TZDBSystemTableRow {
 public:
  explicit TZDBSystemTableRow(TZDBSystemTableLoad& Load) : FLoad(Load) { FLoad.BeginRow(); }
  TZDBSystemTableRow& Text(StringView Value, bool EmptyIsNull = false) {
    FLoad.SetText(FPosition++, Value, EmptyIsNull);
    return *this;
  }
  TZDBSystemTableRow& Integer(int32_t Value) {
    FLoad.SetInteger(FPosition++, Value);
    return *this;
  }
  TZDBSystemTableRow& BigInt(int64_t Value);
  TZDBSystemTableRow& Boolean(bool Value) {
    FLoad.SetBoolean(FPosition++, Value);
    return *this;
  }
  TZDBSystemTableRow& Money(Currency Value);
  TZDBSystemTableRow& TimeStamp(int64_t Value);
  // Leaves Count columns NULL.
  TZDBSystemTableRow& Skip(int32_t Count = 1) {
    FPosition += Count;
    return *this;
  }
  void Post() { FLoad.PostRow(); }

 private:
  TZDBSystemTableLoad& FLoad;
  int32_t FPosition = 1;
};

// The privilege rows of one object (its name, the privilege, grantee and grantor): every entry with a
// grantee for an administrator, else only those granted to the effective user or to a role it holds.
void PrivilegeRows(TZDBSystemTableLoad& Load, TZDBPrivilegedConfigObject& Object);

// Type, Collation, Length, Precision and Scale of a column, parameter or result. IntegerScale: the
// scale shows for SmallInt, Integer and BigInt too (not for a function's result).
void TypeColumns(TZDBSystemTableLoad& Load, TZDBSystemTableRow& Row, int32_t DataType, int32_t SubType,
                 int32_t Length, int32_t Scale, int32_t Collation, bool IntegerScale);
// The name of a parameter's mode: "In", "Out", "InOut" for 1 to 3, else "Unknown".
String ModeName(int32_t ParamType);

// The loader of a system table gets its TZDBSystemTableLoad through Context.
inline TZDBSystemTableLoad& SystemTableLoad(void* Context) { return *static_cast<TZDBSystemTableLoad*>(Context); }

// A new system table named Name (internal name the same): DynamicCreation, SystemObject and ReadOnly
// set, its columns from BuildTable at its dynamic creation, Load as its loader, not loaded. The
// caller sets Temporary and the lock slot as its kind of table needs and adds it to a container.
std::unique_ptr<TZDBBaseTable> CreateSystemTable(TZDBConfig* Config, TZDBCatalog* Catalog, StringView Name,
                                                 TZDBBuildTableFunction BuildTable, TZDBLoadTableMethod Load,
                                                 bool AlwaysLoadTable, bool NonCatalogTableLoad);

// Fills the table of Manager for the session's current user (steps in the header comment).
void PopulateSystemTable(TZDBLocalSessionManager& Session, TZDBTableManager& Manager);

// Marks a system table to be filled again at its next use.
inline void MarkNotLoaded(TZDBBaseTable& Table) { Table.SetTableLoaded(false); }

}  // namespace zdb
