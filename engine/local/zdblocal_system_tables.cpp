/*
 * Builds system tables as unfilled shells and later fills them by ordinary inserts through the
 * table manager. CreateSystemTable only stores the column builder and the loader;
 * PopulateSystemTable runs that loader inside a batch update. The loader writes through one
 * TZDBSystemTableLoad, whose single row buffer and value set serve the whole fill, so a row must
 * be posted before the next one begins. TZDBSystemTableRow adds a running column position on top
 * of it, which TypeColumns and PrivilegeRows rely on to keep values in their columns.
 */
#include "engine/local/zdblocal_system_tables.h"

#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

// ---- the loader's context ------------------------------------------------------------------------

TZDBSystemTableLoad::TZDBSystemTableLoad(TZDBLocalSessionManager& Session, TZDBTableManager& Manager,
                                         TZDBUser* EffectiveUser)
    : FSession(Session),
      FManager(Manager),
      FEffectiveUser(EffectiveUser),
      FAdministrator(EffectiveUser != nullptr && Session.GetConfig().IsAdministrator(EffectiveUser)) {
  // The row is created once and the values are bound to it here; BeginRow resets both instead of
  // allocating again for each row.
  FRow = Manager.CreateNewRow();
  FValues = std::make_unique<TZDBRowsetRowValues>(*Manager.GetRowsetManager(), Session.GetCharacterSet());
  FValues->SetRow(FRow.get());
}

TZDBSystemTableLoad::~TZDBSystemTableLoad() {
  // The values go before the row they are bound to.
  FValues->SetRow(nullptr);
  FValues.reset();
  FRow.reset();
}

TZDBLocalDatabaseManagerBase& TZDBSystemTableLoad::GetDatabase() const { return FManager.GetDatabaseManager(); }

// With no effective user FAdministrator is false as well, so nothing is visible.
bool TZDBSystemTableLoad::Visible(TZDBPrivilegedConfigObject& Object) const {
  if (FAdministrator) return true;
  return FEffectiveUser != nullptr && Object.ObjectVisible(FEffectiveUser);
}

void TZDBSystemTableLoad::BeginRow() {
  FRow->Initialize();
  FValues->Clear();
}

TZDBValue& TZDBSystemTableLoad::Column(int32_t Position) { return *FValues->GetItem(Position); }

// The early return leaves the column as it was, which is NULL only if nothing has set it since
// BeginRow.
void TZDBSystemTableLoad::SetText(int32_t Position, StringView Text, bool EmptyIsNull) {
  if (EmptyIsNull && Text.empty()) return;
  Column(Position).SetAsString(Text);
}

void TZDBSystemTableLoad::SetInteger(int32_t Position, int32_t Value) { Column(Position).SetAsInteger(Value); }

void TZDBSystemTableLoad::SetBoolean(int32_t Position, bool Value) { Column(Position).SetAsBoolean(Value); }

// Insert needs the three variables as arguments, but their values are not used afterwards.
void TZDBSystemTableLoad::PostRow() {
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  FManager.Insert(*FValues, number, version, counter);
}

// Like the inline setters, moves on one column per call, so the order of calls must match the
// order of the table's columns.
TZDBSystemTableRow& TZDBSystemTableRow::BigInt(int64_t Value) {
  FLoad.Column(FPosition++).SetAsLargeInt(Value);
  return *this;
}

TZDBSystemTableRow& TZDBSystemTableRow::Money(Currency Value) {
  FLoad.Column(FPosition++).SetAsCurrency(Value);
  return *this;
}

TZDBSystemTableRow& TZDBSystemTableRow::TimeStamp(int64_t Value) {
  FLoad.Column(FPosition++).SetAsTimeStamp(Value);
  return *this;
}

// Each path moves Row on by exactly five columns, with Skip standing in where a property does not
// apply; otherwise later values would land in the wrong column. A Decimal of scale 2 gives its
// type name, NULL, NULL, 19, 2.
void TypeColumns(TZDBSystemTableLoad& Load, TZDBSystemTableRow& Row, int32_t DataType, int32_t SubType,
                 int32_t Length, int32_t Scale, int32_t Collation, bool IntegerScale) {
  Row.Text(DataTypeName(DataType, SubType));
  if (DataType == DataTypeCharacter || (DataType == DataTypeLargeObject && SubType == SubTypeClob)) {
    Row.Text(Load.GetSession().GetCollationName(Collation));
  } else {
    Row.Skip();
  }
  if (DataType == DataTypeCharacter || DataType == DataTypeByte) {
    Row.Integer(Length);
  } else {
    Row.Skip();
  }
  if (DataType == DataTypeFloat) {
    Row.Integer(16);
  } else if (DataType == DataTypeDecimal) {
    Row.Integer(19);
  } else {
    Row.Skip();
  }
  const bool integer = DataType == DataTypeSmallInt || DataType == DataTypeInteger || DataType == DataTypeBigInt;
  if (DataType == DataTypeDecimal || (IntegerScale && integer)) {
    Row.Integer(Scale);
  } else {
    Row.Skip();
  }
}

String ModeName(int32_t ParamType) {
  switch (ParamType) {
    case 1: return u"In";
    case 2: return u"Out";
    case 3: return u"InOut";
    default: return u"Unknown";
  }
}

void PrivilegeRows(TZDBSystemTableLoad& Load, TZDBPrivilegedConfigObject& Object) {
  TZDBPrivileges& privileges = Object.GetPrivileges();
  TZDBUser* user = Load.GetEffectiveUser();
  for (int32_t i = 0; i < privileges.GetCount(); ++i) {
    TZDBPrivilege& entry = *privileges.GetPrivilege(i);
    // Applies to administrators too: an entry without a grantee name gives no row.
    if (entry.GetGrantedToName().empty()) continue;
    if (!Load.GetAdministrator()) {
      TZDBAuthorization* grantee = entry.GetGrantedTo();
      // A grantee that does not resolve to an object cannot be matched to the user, so only
      // administrators see such an entry, by its name.
      if (user == nullptr || grantee == nullptr) continue;
      auto* role = dynamic_cast<TZDBRole*>(grantee);
      const bool mine = grantee == user || (role != nullptr && user->HasBeenGrantedRole(role));
      if (!mine) continue;
    }
    TZDBSystemTableRow(Load)
        .Text(Object.GetName())
        .Text(PrivilegeName(entry.GetNumber()))
        .Text(entry.GetGrantedToName())
        .Text(entry.GetGrantedByName())
        .Post();
  }
}

// ---- tables --------------------------------------------------------------------------------------

std::unique_ptr<TZDBBaseTable> CreateSystemTable(TZDBConfig* Config, TZDBCatalog* Catalog, StringView Name,
                                                 TZDBBuildTableFunction BuildTable, TZDBLoadTableMethod Load,
                                                 bool AlwaysLoadTable, bool NonCatalogTableLoad) {
  auto table = std::make_unique<TZDBBaseTable>(Config, Catalog);
  table->SetDynamicCreation(true);
  table->SetSystemObject(true);
  table->SetReadOnly(true);
  table->SetName(Name);
  table->SetInternalName(Name);
  table->SetTableLoadClass(BuildTable);
  table->SetTableLoadMethod(Load);
  table->SetTableLoaded(false);
  table->SetAlwaysLoadTable(AlwaysLoadTable);
  table->SetNonCatalogTableLoad(NonCatalogTableLoad);
  return table;
}

void PopulateSystemTable(TZDBLocalSessionManager& Session, TZDBTableManager& Manager) {
  TZDBBaseTable& table = Manager.GetTable();
  // Must be read before the push, which makes the System user current; the loader and the manager
  // need the user who is reading.
  TZDBUser* effective = Session.GetCurrentUser();
  Session.PushCurrentUser();
  try {
    TZDBLoadTableMethod load = table.GetTableLoadMethod();
    Manager.BeginBatchUpdate();
    try {
      Manager.Empty(true);
      if (load != nullptr) {
        // The context lives only in this block, so its row and values are released before the
        // batch ends or is aborted.
        TZDBSystemTableLoad context(Session, Manager, effective);
        load(table, &context);
      }
    } catch (...) {
      try {
        // An error from the abort itself is swallowed so that the loader's original error is the
        // one passed on.
        Manager.AbortBatchUpdate();
      } catch (...) {
      }
      throw;
    }
    Manager.EndBatchUpdate();
    // Reached only after the batch has ended without an error; a failed fill leaves the loaded
    // flag and the recorded user as they were.
    table.SetTableLoaded(true);
    Manager.SetSystemTableUser(effective);
  } catch (...) {
    Manager.SetKeepOpen(true);
    Session.PopCurrentUser();
    throw;
  }
  Manager.SetKeepOpen(true);
  Session.PopCurrentUser();
}

}  // namespace zdb
