// The table definition statements as the local evaluator runs them. Each asks the context's current
// database manager to begin the change (which checks the database, the privileges and the names),
// fills the table it is handed from the statement token, and ends the change; a failure while filling
// or ending cancels it, so that the catalog is left as it was. Every failure is logged under the
// statement's function code and passes on unchanged.
//
// Statement token of CREATE and ALTER TABLE (ttDYNSTATEMENT, TokenID 9), FIXED by the parser:
//   0 table name (TokenID 1: TEMPORARY)   1 AS clause (0 query, 1 WITH DATA marker or nil)
//   2 FROM UPDATES clause (0 updates name, 1 store name)   3 element list (CREATE) / action list (ALTER)
//   4 DESCRIPTION 5 VERSION 6 READONLY 7 ENCRYPTED 8 INDEX PAGE SIZE 9 BLOB BLOCK SIZE
//   10 PUBLISH BLOCK SIZE 11 PUBLISH COMPRESSION 12..15 MAX ROW, INDEX, BLOB, PUBLISH BUFFER SIZE
//   16 ATTRIBUTES
// A column (ttCOLUMN): 0 data type, 1 COMPRESSION clause, 2 value clause (toCOMPUTED, toDEFAULT,
// toGENERATED, toIDENTITY, toDEFAULTIDENTITY), 3 NOT NULL clause (0 error code, 1 message),
// 4 constraint list, 5 DESCRIPTION, 6 AT position (ALTER ... ADD) or MOVE TO position, 7 RESTART seed.
// A constraint (ttCONSTRAINT, operator toPRIMARYKEY, toUNIQUE, toFOREIGNKEY or toCHECK): 0 column list
// (the condition of a CHECK, whose text is the token's TokenConstant), 1 referenced table, 2 referenced
// columns, 3 ON UPDATE, 4 ON DELETE, 5 ERROR CODE clause, 6 DESCRIPTION.
// LIKE (ttTABLE): arguments 0..5 non-nil for INCLUDING IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS,
// INDEXES, TRIGGERS.
// DROP TABLE: 0 the name; RENAME TABLE: 0 the name, 1 the new name.

#include "engine/local/zdblocal_schema_tables.h"

#include <memory>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

using namespace schemastmt;

// Second half of the key, next to the statement's operator, under which InstallTableStatements
// registers the handlers. It has to stay equal to the TokenID that the parser gives table
// statements.
constexpr int32_t TableObjectKind = 9;
// Looked for on the name token, not on the statement token. CreateTable uses it to choose the
// temporary versions of the begin, end and cancel calls.
constexpr int32_t TemporaryNameID = 1;

// Statement slots.
constexpr int32_t NameSlot = 0;
constexpr int32_t AsSlot = 1;
constexpr int32_t FromUpdatesSlot = 2;
// Read in three ways: as column, constraint and LIKE elements in CREATE TABLE, as bare names for
// the query's columns in CREATE TABLE ... AS, and as actions in ALTER TABLE.
constexpr int32_t ListSlot = 3;
constexpr int32_t DescriptionSlot = 4;
constexpr int32_t VersionSlot = 5;
constexpr int32_t ReadOnlySlot = 6;
constexpr int32_t EncryptedSlot = 7;
constexpr int32_t IndexPageSizeSlot = 8;
constexpr int32_t BlobBlockSizeSlot = 9;
constexpr int32_t PublishBlockSizeSlot = 10;
constexpr int32_t PublishCompressionSlot = 11;
constexpr int32_t MaxRowBufferSlot = 12;
constexpr int32_t MaxIndexBufferSlot = 13;
constexpr int32_t MaxBlobBufferSlot = 14;
constexpr int32_t MaxPublishBufferSlot = 15;
constexpr int32_t AttributesSlot = 16;

// Column slots.
constexpr int32_t ColumnTypeSlot = 0;
constexpr int32_t ColumnCompressionSlot = 1;
// Holds a single clause whose operator tells its kind, so one definition cannot be, say, both
// computed and identity. SET DEFAULT in ALTER COLUMN takes its expression text from here too.
constexpr int32_t ColumnValueSlot = 2;
constexpr int32_t ColumnNotNullSlot = 3;
constexpr int32_t ColumnConstraintsSlot = 4;
constexpr int32_t ColumnDescriptionSlot = 5;
// Shared by ADD ... AT and MOVE TO; both pass it through ClampedPosition.
constexpr int32_t ColumnPositionSlot = 6;
constexpr int32_t ColumnRestartSlot = 7;

// Constraint slots.
constexpr int32_t ConstraintColumnsSlot = 0;
constexpr int32_t ConstraintTargetSlot = 1;
constexpr int32_t ConstraintTargetColumnsSlot = 2;
constexpr int32_t ConstraintOnUpdateSlot = 3;
constexpr int32_t ConstraintOnDeleteSlot = 4;
constexpr int32_t ConstraintErrorSlot = 5;
constexpr int32_t ConstraintDescriptionSlot = 6;

// LIKE options.
constexpr int32_t LikeIdentity = 0;
constexpr int32_t LikeDefaults = 1;
constexpr int32_t LikeGenerated = 2;

// Callers resolve the type before they create or change the constraint for this token, so an
// unknown operator throws before anything of that constraint is in the table.
int32_t ConstraintTypeOf(const TZDBExprToken& Constraint) {
  switch (Constraint.TokenOperator) {
    case toPRIMARYKEY: return ctPrimaryKey;
    case toFOREIGNKEY: return ctForeignKey;
    case toUNIQUE: return ctUnique;
    case toCHECK: return ctCheck;
    default: throw EZDBRuntimeError(u"A constraint of an unknown kind");
  }
}

// The default branch stands for ctUnique. A check has no index and does not get here, because
// FillEnforcingIndex is called for key constraints only.
int32_t IndexTypeOf(int32_t ConstraintType) {
  switch (ConstraintType) {
    case ctPrimaryKey: return itPrimaryKey;
    case ctForeignKey: return itForeignKey;
    default: return itUnique;
  }
}

// Referential actions; an absent one keeps the constraint's default.
bool ActionOf(const TZDBExprToken* Action, int32_t& Value) {
  // On false, Value is left untouched. That happens for a missing clause and for an operator
  // outside the four below, and the caller then leaves the constraint's action alone.
  if (Action == nullptr) return false;
  switch (Action->TokenOperator) {
    case toCASCADE: Value = caCascade; return true;
    case toSETNULL: Value = caSetNull; return true;
    case toSETDEFAULT: Value = caSetDefault; return true;
    case toRESTRICT: Value = caRestrict; return true;
    default: return false;
  }
}

// Works on the type code rather than on a constraint, so that AlterConstraint can ask about the
// type a constraint is about to have.
bool IsKeyType(int32_t ConstraintType) {
  return ConstraintType == ctPrimaryKey || ConstraintType == ctForeignKey || ConstraintType == ctUnique;
}

// ---- filling a table from the statement ------------------------------------------------------------

// Fills one table (a new one, or the new definition of ALTER TABLE) from the statement's parts and,
// while altering, records in the table's alteration state what the change needs.
class TTableFiller {
 public:
  // Keeps references only, so the evaluator, database and table must outlive the filler; it is
  // created on the stack for one statement. Altering decides whether changes are recorded as
  // alteration states and whether new keys get their index at once or from the rebuild.
  TTableFiller(TZDBLocalExprEvaluator& Evaluator, TZDBLocalDatabaseManager& Database, TZDBBaseTable& Table,
               bool Altering)
      : FEvaluator(Evaluator), FDatabase(Database), FTable(Table), FAltering(Altering) {}

  void Options(const TZDBExprToken& Statement);
  void AddColumn(TZDBExprToken& Column);
  void AddTableConstraint(TZDBExprToken& Constraint);
  void Like(TZDBExprToken& Source);
  void AlterColumn(TZDBExprToken& Column);
  void AlterConstraint(TZDBExprToken& Constraint);
  void Drop(TZDBExprToken& Target);
  void Rename(TZDBExprToken& Target);

 private:
  // Adds flags to those already set and clears none, so the actions of one ALTER TABLE accumulate:
  // a rename after an added column still leaves asRebuild set. While a table is being created the
  // call does nothing, which lets shared code call it without a test.
  void Alters(TZDBAlterStates States) {
    if (FAltering) FTable.SetAlterState(FTable.GetAlterState() | States);
  }
  TZDBConfig& Config() const { return *FTable.GetConfig(); }
  void FillColumn(TZDBColumn& Column, TZDBExprToken& Definition);
  void AddColumnConstraints(TZDBColumn& Column, TZDBExprToken& Definition, bool WithIndexes);
  void FillErrorClause(TZDBConstraint& Constraint, const TZDBExprToken& Definition);
  void FillKeyColumns(TZDBConstraint& Constraint, const TZDBExprToken& Definition);
  void FillTarget(TZDBConstraint& Constraint, const TZDBExprToken& Definition);
  // An index of the key's kind over its columns, owned by it, named like it (or the first free name
  // built from that); an existing enforcing index is emptied and filled again instead.
  void FillEnforcingIndex(TZDBConstraint& Constraint);
  TZDBBaseTable& TargetTable(const TZDBExprToken& TableName);
  // The result is dereferenced without a null test, so the lookup is asked, by its last argument,
  // to insist on a match. It searches the table being filled, and so sees columns that earlier
  // elements or actions added or renamed.
  TZDBColumn& Column(StringView Name) const { return *FTable.GetColumns().FindColumn(Name, true); }
  TZDBConstraint& Constraint(StringView Name) const {
    return *static_cast<TZDBConstraint*>(FTable.GetConstraints().FindByName(Name, true));
  }
  // The column position of AT n / MOVE TO n: 1 .. the column count.
  int32_t ClampedPosition(TZDBExprToken& Position) {
    // The list is indexed from 0 and the lower limit is 1, so a column is not put in front of the
    // first entry. With five entries (0 to 4), AT 0 becomes 1, AT 3 stays 3, and AT 9 becomes 5,
    // just behind the last entry.
    const int32_t count = FTable.GetColumns().GetCount();
    const int32_t n = OptionInteger(FEvaluator, Position);
    return n < 1 ? 1 : (n > count ? count : n);
  }

  TZDBLocalExprEvaluator& FEvaluator;
  TZDBLocalDatabaseManager& FDatabase;
  TZDBBaseTable& FTable;
  bool FAltering;
};

// An option whose slot is nil is skipped, so its setter is not called: a new table keeps its
// initial value and an altered one the value it had. ALTER TABLE runs this before it compares the
// copy with the existing table, so changed options take part in that comparison.
void TTableFiller::Options(const TZDBExprToken& S) {
  // Evaluates the option in a slot and hands the number to the given setter, or does nothing when
  // the slot is nil.
  auto integer = [&](int32_t Slot, void (TZDBBaseTable::*Set)(int32_t)) {
    if (TZDBExprToken* option = Arg(&S, Slot)) (FTable.*Set)(OptionInteger(FEvaluator, *option));
  };
  ApplyDescription(FEvaluator, FTable, Arg(&S, DescriptionSlot));
  ApplyVersion(FEvaluator, FTable, Arg(&S, VersionSlot));
  if (TZDBExprToken* option = Arg(&S, ReadOnlySlot)) FTable.SetReadOnly(OptionBoolean(FEvaluator, *option));
  if (TZDBExprToken* option = Arg(&S, EncryptedSlot)) FTable.SetEncrypted(OptionBoolean(FEvaluator, *option));
  integer(IndexPageSizeSlot, &TZDBBaseTable::SetIndexPageSize);
  integer(BlobBlockSizeSlot, &TZDBBaseTable::SetBlobBlockSize);
  integer(PublishBlockSizeSlot, &TZDBBaseTable::SetPublishBlockSize);
  integer(PublishCompressionSlot, &TZDBBaseTable::SetPublishCompression);
  integer(MaxRowBufferSlot, &TZDBBaseTable::SetMaxRowBufferSize);
  integer(MaxIndexBufferSlot, &TZDBBaseTable::SetMaxIndexBufferSize);
  integer(MaxBlobBufferSlot, &TZDBBaseTable::SetMaxBlobBufferSize);
  integer(MaxPublishBufferSlot, &TZDBBaseTable::SetMaxPublishBufferSize);
  ApplyAttributes(FEvaluator, FTable, Arg(&S, AttributesSlot));
}

// Writes only what the definition states and does not look at an earlier definition. AddColumn and
// AlterColumn both pass a newly made column, so a clause that is left out, such as NOT NULL in
// ALTER COLUMN, is not carried over from the old column here.
void TTableFiller::FillColumn(TZDBColumn& Column, TZDBExprToken& Definition) {
  Column.SetName(Definition.Name);
  if (TZDBExprToken* type = Arg(&Definition, ColumnTypeSlot)) {
    // Has to come before SetType, which reads the collation from the same token.
    ResolveDataTypeCollation(Config(), *type);
    Column.SetType(type->GetDataType(), type->GetSubType(), type->GetLength(), type->GetScale(), type->Collation);
  }
  if (TZDBExprToken* compression = Arg(&Definition, ColumnCompressionSlot))
    Column.SetBlobCompression(OptionInteger(FEvaluator, *Arg(compression, 0)));
  if (TZDBExprToken* value = Arg(&Definition, ColumnValueSlot)) {
    // Computed and generated columns take their value from an expression and are made read-only; a
    // default only fills in, so such a column stays writable.
    switch (value->TokenOperator) {
      case toCOMPUTED:
        Column.SetComputed(true);
        Column.GetComputeExpr()->SetExpression(value->TokenConstant);
        Column.SetReadOnly(true);
        break;
      case toDEFAULT:
        Column.SetDefaulted(true);
        Column.GetDefaultExpr()->SetExpression(value->TokenConstant);
        break;
      case toGENERATED:
        Column.SetGenerated(true);
        Column.GetGenerateExpr()->SetExpression(value->TokenConstant);
        Column.SetReadOnly(true);
        break;
      case toIDENTITY:
      case toDEFAULTIDENTITY:
        // Both identity forms share the seed and increment below. They differ in that the plain
        // form makes the column read-only, while the default form leaves it writable and marks it
        // as a default identity.
        Column.SetIdentity(true);
        if (value->TokenOperator == toIDENTITY)
          Column.SetReadOnly(true);
        else
          Column.SetDefaultIdentity(true);
        // Seed and increment are optional independently of each other; a missing one leaves the
        // value the column was made with.
        if (TZDBExprToken* seed = Arg(value, 0)) Column.SetSeedValue(OptionInteger(FEvaluator, *seed));
        if (TZDBExprToken* increment = Arg(value, 1)) Column.SetIncrementValue(OptionInteger(FEvaluator, *increment));
        break;
      default:
        break;
    }
  }
  // The presence of the clause alone makes the column required. Error code and message are extras,
  // each of which may be missing.
  if (TZDBExprToken* notNull = Arg(&Definition, ColumnNotNullSlot)) {
    Column.SetRequired(true);
    if (TZDBExprToken* code = Arg(notNull, 0)) Column.SetErrorCode(OptionInteger(FEvaluator, *code));
    if (TZDBExprToken* message = Arg(notNull, 1)) Column.SetErrorMessage(OptionText(FEvaluator, *message));
  }
  ApplyDescription(FEvaluator, Column, Arg(&Definition, ColumnDescriptionSlot));
}

// Code and message are set independently, so a clause with only one of them leaves the other as it
// was.
void TTableFiller::FillErrorClause(TZDBConstraint& Constraint, const TZDBExprToken& Definition) {
  TZDBExprToken* clause = Arg(&Definition, ConstraintErrorSlot);
  if (clause == nullptr) return;
  if (TZDBExprToken* code = Arg(clause, 0)) Constraint.SetErrorCode(OptionInteger(FEvaluator, *code));
  if (TZDBExprToken* message = Arg(clause, 1)) Constraint.SetErrorMessage(OptionText(FEvaluator, *message));
}

TZDBBaseTable& TTableFiller::TargetTable(const TZDBExprToken& TableName) {
  // A key that refers to its own table must link to the object being filled. In ALTER TABLE that
  // is the maintenance copy, whereas a catalog search by the same name is not a search of that
  // copy.
  if (TextEqualsIgnoreCase(TableName.Name, FTable.GetName())) return FTable;
  TZDBCatalog& catalog = FDatabase.GetCatalogObject();
  return *catalog.FindTable(catalog.GetDefaultSchema(), TableName.Name,
                            FEvaluator.GetSessionManager().GetCurrentUser(), true, true);
}

// Links a foreign key and the key it refers to in both directions. The referenced key is found
// through its columns, so the target column list must be complete before the search.
// AlterConstraint and Drop undo the link with RemoveSourceConstraint.
void TTableFiller::FillTarget(TZDBConstraint& Constraint, const TZDBExprToken& Definition) {
  TZDBExprToken* tableName = Arg(&Definition, ConstraintTargetSlot);
  if (tableName == nullptr) return;
  TZDBBaseTable& target = TargetTable(*tableName);
  target.SetAlteringConstraint(true);
  Constraint.SetTargetTable(&target);
  TZDBTargetTableColumns& columns = *Constraint.GetTargetTableColumns();
  // Emptied first, because AddColumn appends and the constraint may already hold target columns
  // from an earlier definition.
  columns.Clear();
  const TZDBExprToken* names = Arg(&Definition, ConstraintTargetColumnsSlot);
  for (int32_t i = 0; names != nullptr && i < names->GetNumArguments(); ++i)
    columns.AddColumn(target.GetColumns().FindColumn(names->GetArgument(i)->Name, true));
  TZDBConstraint* key = target.GetConstraintForColumns(columns);
  // The referenced key keeps a pointer to this constraint, so the argument must be the constraint
  // that the table owns and not a temporary one.
  key->AddSourceConstraint(&FTable, &Constraint);
  Constraint.SetTargetTableConstraint(key);
  // Only a starting value: ActionOf overwrites it whenever it returns true, and nothing is stored
  // when it returns false.
  int32_t action = caNoAction;
  if (ActionOf(Arg(&Definition, ConstraintOnUpdateSlot), action)) Constraint.SetUpdateAction(action);
  if (ActionOf(Arg(&Definition, ConstraintOnDeleteSlot), action)) Constraint.SetDeleteAction(action);
}

// Keeps the order of the names in the statement, which FillEnforcingIndex then repeats in the
// index. Each name must already be a column of the table, so in CREATE TABLE a key has to come
// after the columns it names.
void TTableFiller::FillKeyColumns(TZDBConstraint& Constraint, const TZDBExprToken& Definition) {
  TZDBConstraintColumns& columns = *Constraint.GetConstraintColumns();
  columns.Clear();
  const TZDBExprToken* names = Arg(&Definition, ConstraintColumnsSlot);
  for (int32_t i = 0; names != nullptr && i < names->GetNumArguments(); ++i)
    columns.AddColumn(&Column(names->GetArgument(i)->Name));
}

// Expects the constraint's type and columns to be filled already, since the index takes its kind
// and its columns from them. It can be called again for the same constraint: the index it has is
// then reused.
void TTableFiller::FillEnforcingIndex(TZDBConstraint& Constraint) {
  TZDBIndexes& indexes = FTable.GetIndexes();
  // The flag is asked first, so the index is fetched only from a constraint that has one.
  TZDBIndex* index = Constraint.GetEnforcingIndexSet() ? Constraint.GetEnforcingIndex() : nullptr;
  if (index == nullptr) {
    auto created = std::make_unique<TZDBIndex>(FTable.GetConfig(), FTable.GetCatalog());
    created->SetName(indexes.FindByName(Constraint.GetName(), false) != nullptr ? indexes.GetUniqueName(Constraint.GetName())
                                                                               : Constraint.GetName());
    created->SetIndexType(IndexTypeOf(Constraint.GetConstraintType()));
    // The table's index list takes ownership; the raw pointer returned is used for the rest of the
    // work.
    index = indexes.AddOwned(std::move(created));
  } else {
    // Without this the loop below would append the new columns behind the old ones: an index over
    // A that is changed to B would cover A and B.
    index->GetColumns().Clear();
    index->SetIndexType(IndexTypeOf(Constraint.GetConstraintType()));
  }
  // The index names its owner by ID, and the constraint gets a pointer to the index at the end, so
  // that each can be reached from the other.
  index->SetOwnerConstraintID(Constraint.GetID());
  const TZDBConstraintColumns& columns = *Constraint.GetConstraintColumns();
  for (int32_t i = 0; i < columns.GetCount(); ++i) index->AddColumn(columns.GetConstraintColumn(i)->GetColumn());
  Constraint.SetEnforcingIndex(index);
}

// Handles the constraints written within a column definition. WithIndexes is true for CREATE TABLE
// and for a redefined column, and false for a column added by ALTER TABLE, whose AddColumn has
// already asked for a rebuild.
void TTableFiller::AddColumnConstraints(TZDBColumn& Column, TZDBExprToken& Definition, bool WithIndexes) {
  const TZDBExprToken* list = Arg(&Definition, ColumnConstraintsSlot);
  for (int32_t i = 0; list != nullptr && i < list->GetNumArguments(); ++i) {
    TZDBExprToken& item = *list->GetArgument(i);
    const int32_t type = ConstraintTypeOf(item);
    String name = item.Name;
    // An unnamed constraint is named after its column, so a UNIQUE on Code becomes UniqueKey_Code.
    // The primary key has one fixed name, as a table has only one.
    if (name.empty()) {
      switch (type) {
        case ctPrimaryKey: name = u"PrimaryKey"; break;
        case ctForeignKey: name = u"ForeignKey_" + Column.GetName(); break;
        case ctUnique: name = u"UniqueKey_" + Column.GetName(); break;
        default: name = u"Check_" + Column.GetName(); break;
      }
    }
    // The system constraint gives way before the declared primary key is added. Drop does the
    // reverse and creates it again when a primary key goes.
    if (type == ctPrimaryKey) FTable.RemoveSystemConstraint(FAltering);
    auto made = std::make_unique<TZDBConstraint>(FTable.GetConfig(), FTable.GetCatalog());
    made->SetName(name);
    made->SetConstraintType(type);
    // Ownership moves to the table here; the remaining steps work on the object through the
    // returned pointer.
    TZDBConstraint* constraint = FTable.GetConstraints().AddOwned(std::move(made));
    if (type == ctCheck) {
      constraint->SetCheckText(item.TokenConstant);
      Alters(AlterStates({asConstraintsAltered, asCheckConstraintAdded}));
    } else {
      // A key declared on a column covers that column alone. It must be added before
      // FillEnforcingIndex, which copies the key's columns.
      constraint->GetConstraintColumns()->AddColumn(&Column);
      if (type == ctForeignKey) FillTarget(*constraint, item);
      Alters(AlterStates({asConstraintsAltered, asKeyConstraintAdded}));
      // Creating the index here changes the table's index list, so an altered table also needs its
      // indexes rebuilt. While a table is created the flags are dropped by Alters.
      if (WithIndexes) {
        FillEnforcingIndex(*constraint);
        Alters(AlterStates({asRebuild, asRebuildIndexes}));
      }
    }
    FillErrorClause(*constraint, item);
  }
}

// Fills the column completely before the table's list takes it over, so a failing expression or
// option leaves the list unchanged. Its constraints come last, because they need the column that
// the table owns.
void TTableFiller::AddColumn(TZDBExprToken& Definition) {
  TZDBColumns& columns = FTable.GetColumns();
  auto made = std::make_unique<TZDBColumn>(FTable.GetConfig(), FTable.GetCatalog());
  // The new column is filled while it hangs below the table, so that what it compiles finds the table.
  made->SetParent(&columns);
  FillColumn(*made, Definition);
  // The temporary link is removed again before ownership passes to the list, which takes the
  // column in itself.
  made->SetParent(nullptr);
  // Takes the place of an old position, since the column has none in the earlier definition; Like
  // does the same. A redefined column keeps its old position instead.
  made->SetOldPosition(-1);
  TZDBColumn* column = nullptr;
  if (TZDBExprToken* at = Arg(&Definition, ColumnPositionSlot)) {
    column = columns.InsertOwned(ClampedPosition(*at), std::move(made));
  } else {
    column = columns.AddOwned(std::move(made));
  }
  Alters(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
  // A column added by ALTER TABLE gets its key indexes from the rebuild.
  AddColumnConstraints(*column, Definition, !FAltering);
}

// Unlike AddColumnConstraints, this has no single column to name a constraint after, so a missing
// name is made unique within the table's constraints. The primary key again has its fixed name.
void TTableFiller::AddTableConstraint(TZDBExprToken& Definition) {
  const int32_t type = ConstraintTypeOf(Definition);
  TZDBConstraints& constraints = FTable.GetConstraints();
  String name = Definition.Name;
  if (name.empty()) {
    switch (type) {
      case ctPrimaryKey: name = u"PrimaryKey"; break;
      case ctForeignKey: name = constraints.GetUniqueName(u"ForeignKey_"); break;
      case ctUnique: name = constraints.GetUniqueName(u"UniqueKey_"); break;
      default: name = constraints.GetUniqueName(u"Check_"); break;
    }
  }
  // Remembered because replacing the system key is two changes to an existing table: one key is
  // added and another is dropped, and both states are recorded below.
  bool systemKeyRemoved = false;
  if (type == ctPrimaryKey) systemKeyRemoved = FTable.RemoveSystemConstraint(FAltering);
  auto made = std::make_unique<TZDBConstraint>(FTable.GetConfig(), FTable.GetCatalog());
  made->SetName(name);
  made->SetConstraintType(type);
  TZDBConstraint* constraint = constraints.AddOwned(std::move(made));
  if (type == ctCheck) {
    constraint->SetCheckText(Definition.TokenConstant);
    Alters(AlterStates({asConstraintsAltered, asCheckConstraintAdded}));
  } else {
    FillKeyColumns(*constraint, Definition);
    if (type == ctForeignKey) FillTarget(*constraint, Definition);
    // An altered table leaves the index to the rebuild requested here; a new table has no rebuild
    // to wait for, so its index is created at once.
    if (FAltering) {
      Alters(AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded}));
      if (systemKeyRemoved) Alters(AlterStates({asKeyConstraintDropped}));
    } else {
      FillEnforcingIndex(*constraint);
    }
  }
  FillErrorClause(*constraint, Definition);
  ApplyDescription(FEvaluator, *constraint, Arg(&Definition, ConstraintDescriptionSlot));
}

// Appends copies of another table's columns, which may belong to another database. That database
// is opened for the copy and closed again on success and on failure.
void TTableFiller::Like(TZDBExprToken& Source) {
  TZDBLocalDatabaseManagerBase* other = nullptr;
  TZDBLocalDatabaseManager* database = &FDatabase;
  // A name equal to the current database's, ignoring case, counts as no name, so the current
  // manager is used and nothing is opened or closed.
  if (!Source.DatabaseName.empty() && !TextEqualsIgnoreCase(Source.DatabaseName, FDatabase.GetDatabase().GetName())) {
    if (!FEvaluator.OnOpenDatabase) RaiseNotAvailable(Source, u"Opening another database");
    other = FEvaluator.OnOpenDatabase(Source.DatabaseName);
    // The callback returns the base type, but the copy needs the catalog access of the full
    // manager. If it is another kind, it is closed right here, because the handler that closes it
    // on failure starts further down.
    database = dynamic_cast<TZDBLocalDatabaseManager*>(other);
    if (database == nullptr) {
      other->Close(false);
      RaiseNotAvailable(Source, u"A database");
    }
  }
  auto copy = [&] {
    TZDBCatalog& catalog = database->GetCatalogObject();
    TZDBSchema* schema = Source.SourceName.empty() ? catalog.GetDefaultSchema() : database->FindSchema(Source.SourceName);
    TZDBBaseTable& from =
        *catalog.FindTable(schema, Source.Name, FEvaluator.GetSessionManager().GetCurrentUser(), true, true);
    const TZDBColumns& columns = from.GetColumns();
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      const TZDBColumn& column = *columns.GetColumn(i);
      // Hidden columns are left out, as the new table was given its own system columns before its
      // elements are read.
      if (column.GetHidden()) continue;
      auto made = std::make_unique<TZDBColumn>(FTable.GetConfig(), FTable.GetCatalog());
      made->Assign(column, false);
      // The copy must not keep the ID it had in the source table.
      made->SetID(0);
      // A value clause is removed unless its INCLUDING option was given. An identity with seed 100
      // and increment 5 becomes an ordinary writable column with seed 0 and increment 1. The tests
      // can form one chain because a column has one kind of value clause. Computed columns have no
      // option here and stay computed.
      if (column.GetIdentity() && Arg(&Source, LikeIdentity) == nullptr) {
        made->SetIdentity(false);
        made->SetDefaultIdentity(false);
        made->SetSeedValue(0);
        made->SetIncrementValue(1);
        made->SetReadOnly(false);
      } else if (column.GetDefaulted() && Arg(&Source, LikeDefaults) == nullptr) {
        made->SetDefaulted(false);
      } else if (column.GetGenerated() && Arg(&Source, LikeGenerated) == nullptr) {
        made->SetGenerated(false);
        made->SetReadOnly(false);
      }
      made->SetOldPosition(-1);
      FTable.GetColumns().AddOwned(std::move(made));
    }
  };
  // The source's catalog is read-locked for the copy only.
  TZDBCatalogManager& catalogManager = database->GetCatalogManager();
  // Two nested blocks, one for each thing to undo. The inner one starts after BeginRead, so
  // EndRead is not called for a lock that was never taken; the outer one closes the other database
  // in either case.
  try {
    catalogManager.BeginRead();
    try {
      copy();
    } catch (...) {
      catalogManager.EndRead();
      throw;
    }
    catalogManager.EndRead();
  } catch (...) {
    if (other != nullptr) {
      // A failure to close is swallowed, so the error that ended the copy is the one that reaches
      // the caller.
      try {
        other->Close(false);
      } catch (...) {
      }
    }
    throw;
  }
  // Stands outside the try block, so an error while closing is passed on and does not lead to a
  // second Close.
  if (other != nullptr) other->Close(false);
}

// The actions in the switch change one property and return. Any other operator means a full new
// definition, which is built on a separate column, compared with the old one and then copied over
// it, so the column object and pointers to it stay valid.
void TTableFiller::AlterColumn(TZDBExprToken& Definition) {
  TZDBColumn& column = Column(Definition.Name);
  column.CheckSystemObject();
  switch (Definition.TokenOperator) {
    case toDROPDEFAULT:
      column.SetDefaulted(false);
      return;
    case toSETDEFAULT:
      column.SetDefaulted(true);
      column.GetDefaultExpr()->SetExpression(Arg(&Definition, ColumnValueSlot)->TokenConstant);
      return;
    case toSETDESC:
      ApplyDescription(FEvaluator, column, Arg(&Definition, ColumnDescriptionSlot));
      return;
    case toMOVECOLUMN: {
      TZDBColumns& columns = FTable.GetColumns();
      const int32_t target = ClampedPosition(*Arg(&Definition, ColumnPositionSlot));
      const int32_t current = column.GetPosition();
      // Returning before the flags are set spares the table a rebuild when the column is already
      // in place.
      if (target == current) return;
      // Takes the column out of the list without freeing it, unlike DeleteAndFree in Drop; the
      // same object is inserted again.
      columns.Delete(current);
      // Once the column is out, the entries behind it move down by one, so a target behind it is
      // lowered to match. From 2 to 5 the insert is at 4; from 4 to 2 it is at 2.
      columns.Insert(target < current ? target : target - 1, &column);
      Alters(AlterStates({asRebuild, asRebuildRows, asColumnsAltered}));
      return;
    }
    case toRESTARTIDENTITY:
      column.SetSeedValue(OptionInteger(FEvaluator, *Arg(&Definition, ColumnRestartSlot)));
      // The seed alone would not show that the identity is to start again, so the column is marked
      // as well and the table's state records it.
      column.SetAlterRestartIdentity(true);
      Alters(AlterStates({asIdentityColumnsAltered}));
      return;
    default:
      break;
  }
  // A new definition: filled on a column of the same ID and position, then taken over.
  TZDBColumns& columns = FTable.GetColumns();
  auto redefined = std::make_unique<TZDBColumn>(FTable.GetConfig(), FTable.GetCatalog());
  // Hung below the table for the same reason as in AddColumn, and detached again before it is
  // copied and destroyed.
  redefined->SetParent(&columns);
  redefined->SetID(column.GetID());
  redefined->SetPosition(column.GetPosition());
  redefined->SetOldPosition(column.GetOldPosition());
  FillColumn(*redefined, Definition);
  // Must run before Assign, while the column still holds its old definition; afterwards there
  // would be no difference to find.
  Alters(redefined->GetAlterState(column));
  const int32_t oldPosition = redefined->GetOldPosition();
  redefined->SetParent(nullptr);
  const int32_t position = column.GetPosition();
  column.Assign(*redefined, false);
  // Both positions are set again after Assign, so they do not depend on what it copies.
  column.SetPosition(position);
  column.SetOldPosition(oldPosition);
  // Key constraints declared with the new definition get their enforcing indexes at once.
  AddColumnConstraints(column, Definition, true);
}

// Follows the pattern of AlterColumn: a temporary constraint is filled, compared and copied over
// the existing one. In addition it takes care of links held from outside, namely the referenced
// key, the foreign keys that refer to this one, and the enforcing index.
void TTableFiller::AlterConstraint(TZDBExprToken& Definition) {
  TZDBConstraint& constraint = Constraint(Definition.Name);
  constraint.CheckSystemObject();
  if (Definition.TokenOperator == toSETDESC) {
    ApplyDescription(FEvaluator, constraint, Arg(&Definition, ConstraintDescriptionSlot));
    return;
  }
  const int32_t type = ConstraintTypeOf(Definition);
  // Checked before any link is undone, so a change of type that is refused leaves the constraint
  // as it was.
  constraint.CheckConstraintTypeAlter(type);
  // The old link goes first, because the new definition may refer to another table or be of
  // another kind. FillTarget makes the new link at the end.
  if (constraint.GetConstraintType() == ctForeignKey) {
    if (TZDBBaseTable* target = constraint.GetTargetTable()) target->SetAlteringConstraint(true);
    if (TZDBConstraint* key = constraint.GetTargetTableConstraint()) key->RemoveSourceConstraint(&constraint);
  }
  TZDBConstraints& constraints = FTable.GetConstraints();
  auto redefined = std::make_unique<TZDBConstraint>(FTable.GetConfig(), FTable.GetCatalog());
  redefined->SetParent(&constraints);
  redefined->SetID(constraint.GetID());
  redefined->SetPosition(constraint.GetPosition());
  redefined->SetName(constraint.GetName());
  redefined->SetConstraintType(type);
  if (type == ctCheck) {
    redefined->SetCheckText(Definition.TokenConstant);
  } else {
    FillKeyColumns(*redefined, Definition);
  }
  FillErrorClause(*redefined, Definition);
  ApplyDescription(FEvaluator, *redefined, Arg(&Definition, ConstraintDescriptionSlot));
  // As with columns, the comparison has to see the old definition and therefore comes before
  // Assign.
  Alters(redefined->GetAlterState(constraint));
  // The foreign keys that refer to a key stay with it.
  if (constraint.IsKey() && redefined->IsKey()) {
    // The list is carried over to the temporary constraint first, so that it is there when the
    // constraint takes over the new definition.
    TZDBSourceConstraints& sources = *constraint.GetSourceConstraints();
    for (int32_t i = 0; i < sources.GetCount(); ++i) {
      const TZDBSourceConstraint& source = *sources.GetSourceConstraint(i);
      redefined->AddSourceConstraint(source.GetSourceTable(), source.GetSourceTableConstraint());
    }
  }
  redefined->SetParent(nullptr);
  // Saved before Assign, which overwrites the constraint with a definition that was never given an
  // index.
  const int32_t enforcingIndexID = constraint.GetEnforcingIndexID();
  const int32_t position = constraint.GetPosition();
  constraint.Assign(*redefined, false);
  constraint.SetPosition(position);
  constraint.SetAltered(redefined->GetAltered());
  if (enforcingIndexID != 0 && IsKeyType(type)) {
    // Attaching the old index again makes FillEnforcingIndex empty and refill it; otherwise it
    // would create a second index for the same key.
    constraint.SetEnforcingIndex(static_cast<TZDBIndex*>(FTable.GetIndexes().FindByID(enforcingIndexID, true)));
    FillEnforcingIndex(constraint);
  }
  // Done on the table's own constraint after the copy, because the referenced key stores a pointer
  // to it and the temporary one is destroyed on return.
  if (type == ctForeignKey) FillTarget(constraint, Definition);
}

// Makes its checks before it changes anything, so an object that is a system object or still in
// use is refused with the table untouched.
void TTableFiller::Drop(TZDBExprToken& Target) {
  if (Target.TokenType == ttCONSTRAINT) {
    TZDBConstraint& constraint = Constraint(Target.Name);
    constraint.CheckSystemObject();
    constraint.CheckDependencies(u"dropped");
    // Read now because the constraint is freed before the type is needed for the states and the
    // primary key test.
    const int32_t type = constraint.GetConstraintType();
    if (type == ctForeignKey) {
      if (TZDBBaseTable* target = constraint.GetTargetTable()) target->SetAlteringConstraint(true);
      // Must come before the constraint is freed, or the referenced key would go on pointing to
      // it.
      if (TZDBConstraint* key = constraint.GetTargetTableConstraint()) key->RemoveSourceConstraint(&constraint);
    }
    // The enforcing index stays: the rebuild drops it from the new files and the definition.
    FTable.GetConstraints().DeleteAndFree(&constraint);
    if (type == ctCheck) {
      Alters(AlterStates({asConstraintsAltered, asCheckConstraintDropped}));
    } else {
      Alters(AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped}));
    }
    // A table without a declared primary key gets the system constraint back. The change then
    // counts as one key dropped and one added, the mirror image of AddTableConstraint.
    if (type == ctPrimaryKey) {
      FTable.CreateSystemConstraint(true);
      Alters(AlterStates({asKeyConstraintAdded}));
    }
    return;
  }
  TZDBColumn& column = Column(Target.Name);
  column.CheckSystemObject();
  column.CheckDependencies(u"dropped");
  FTable.GetColumns().DeleteAndFree(&column);
  Alters(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped}));
}

// The new name is checked against the list before it is set. Neither branch asks for a rebuild,
// since a rename changes the definition and not the stored rows.
void TTableFiller::Rename(TZDBExprToken& Target) {
  const String newName = NameOf(Arg(&Target, 0));
  if (Target.TokenType == ttCONSTRAINT) {
    TZDBConstraint& constraint = Constraint(Target.Name);
    FTable.GetConstraints().CheckRename(&constraint, newName);
    constraint.SetName(newName);
    Alters(AlterStates({asConstraintsAltered, asCheckConstraintAltered}));
    return;
  }
  TZDBColumn& column = Column(Target.Name);
  column.CheckSystemObject();
  FTable.GetColumns().CheckRename(&column, newName);
  // Runs while the column still has its old name, so what depends on it can be moved to the new
  // name; SetName has to follow.
  column.AlterDependencies(newName);
  column.SetName(newName);
  Alters(AlterStates({asColumnsAltered, asColumnAltered}));
}

// ---- the statements -------------------------------------------------------------------------------

// Runs the AS query of CREATE TABLE into the new table (its rows only WITH DATA).
void FillFromQuery(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Query, TZDBBaseTable& Table, bool WithData) {
  TZDBQueryManager manager(Evaluator, Query);
  // Set before the statement is initialized, so that the query writes into the table just created
  // and not into a result of its own. WithData is passed along, and the query is executed either
  // way.
  manager.SetNamedResultTable(&Table, WithData);
  manager.InitializeStatement();
  // Execute requires both of these as arguments, but their values are not used afterwards.
  TZDBCursor* cursor = nullptr;
  bool foundChanges = false;
  manager.Execute(false, u"", true, false, cursor, foundChanges, true);
}

void FillCreatedTable(TZDBLocalExprEvaluator& Evaluator, TZDBLocalDatabaseManager& Database, TZDBBaseTable& Table,
                      TZDBExprToken& S) {
  TTableFiller filler(Evaluator, Database, Table, false);
  if (Arg(&S, FromUpdatesSlot) != nullptr) {
    // The rows come from the update file once the table exists (CreateTable).
    Database.GetCatalogObject().BuildUpdatesTable(Table);
    filler.Options(S);
    return;
  }
  if (TZDBExprToken* as = Arg(&S, AsSlot)) {
    // The columns come from the query. The list, if there is one, only renames them, and the
    // statement returns without reaching the compile and validate steps at the end.
    Database.GetCatalogObject().BuildResultTable(Arg(as, 0), Table, true, false);
    const TZDBExprToken* names = Arg(&S, ListSlot);
    TZDBColumns& columns = Table.GetColumns();
    // Entry 0 is passed over, so the first name goes to entry 1. With four entries and the names A
    // and B, entries 1 and 2 are renamed and entry 3 keeps its name; names beyond the last entry
    // are ignored.
    for (int32_t i = 0; names != nullptr && i < names->GetNumArguments() && i + 1 < columns.GetCount(); ++i) {
      const TZDBExprToken* name = Arg(names->GetArgument(i), 0);
      if (name != nullptr) columns.GetColumn(i + 1)->SetName(name->Name);
    }
    filler.Options(S);
    return;
  }
  // Comes before the elements, so the declared columns follow the system columns in the list.
  Table.CreateSystemColumns();
  filler.Options(S);
  const TZDBExprToken* elements = Arg(&S, ListSlot);
  // Elements take effect in the order written, so each can build on earlier ones, as a key does on
  // its columns or on those that LIKE copied.
  for (int32_t i = 0; elements != nullptr && i < elements->GetNumArguments(); ++i) {
    TZDBExprToken* element = Arg(elements->GetArgument(i), 0);
    if (element == nullptr) continue;
    if (element->TokenType == ttCONSTRAINT) {
      filler.AddTableConstraint(*element);
    } else if (element->TokenType == ttTABLE) {
      filler.Like(*element);
    } else {
      filler.AddColumn(*element);
    }
  }
  // Waits until the whole list has been read, so that expressions and checks are compiled against
  // the complete set of columns.
  Table.Compile();
  Table.Decompile();
  Table.CheckForPrimaryKeyConstraint();
  Table.Validate();
}

// Creates the table first and loads rows afterwards, from a query or an update file. Like the
// other handlers, it returns null because a definition statement has no value.
TZDBExprToken* CreateTable(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, CreateTableFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, S);
    const TZDBExprToken* nameToken = Arg(&S, NameSlot);
    const String name = NameOf(nameToken);
    const bool temporary = nameToken != nullptr && nameToken->TokenID == TemporaryNameID;
    TZDBBaseTable* table =
        temporary ? database.BeginCreateTemporaryTable(name, true) : database.BeginCreateTable(name);
    // The end and cancel steps test the same flag as the begin call, as a table begun as temporary
    // must also be ended or cancelled as temporary.
    FillAndEnd([&] { FillCreatedTable(Evaluator, database, *table, S); },
               [&] {
                 if (temporary)
                   database.EndCreateTemporaryTable(table);
                 else
                   database.EndCreateTable(table);
               },
               [&] {
                 if (temporary)
                   database.CancelCreateTemporaryTable(table);
                 else
                   database.CancelCreateTable(table);
               });
    // The query runs after the creation has ended, when the table is in place to take rows. It is
    // outside FillAndEnd, whose cancel step covers the filling and ending only.
    if (TZDBExprToken* as = Arg(&S, AsSlot)) FillFromQuery(Evaluator, *Arg(as, 0), *table, Arg(as, 1) != nullptr);
    if (TZDBExprToken* from = Arg(&S, FromUpdatesSlot)) {
      // Every base table's records in the file, other than those of the new table itself.
      database.LoadUpdatesIntoTable(NameOf(Arg(from, 0)), NameOf(Arg(from, 1)), *table, TZDBStringsList());
    }
  });
  return nullptr;
}

// Works on a maintenance copy and leaves the existing table alone until EndAlterTable, which
// receives both. The copy's alteration state tells it what has changed.
TZDBExprToken* AlterTable(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, AlterTableFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, S);
    TZDBBaseTable* existing = database.BeginAlterTable(NameOf(Arg(&S, NameSlot)));
    // Declared out here because the end and cancel steps need it as well. It is still null if
    // making the copy fails, and the cancel step then passes that null on.
    TZDBBaseTable* altered = nullptr;
    FillAndEnd(
        [&] {
          altered = database.CreateMaintenanceTable(*existing);
          altered->SetAlterState(0);
          TTableFiller filler(Evaluator, database, *altered, true);
          filler.Options(S);
          // Replaces the state with the outcome of comparing options, so it must come before the
          // actions, which only add flags. Run after them, it would discard what they recorded.
          altered->SetAlterState(altered->GetAlterState(*existing));
          const TZDBExprToken* actions = Arg(&S, ListSlot);
          // Each action sees the result of the ones before it: after RENAME of A to B, a later
          // DROP in the same statement must say B.
          for (int32_t i = 0; actions != nullptr && i < actions->GetNumArguments(); ++i) {
            TZDBExprToken& action = *actions->GetArgument(i);
            TZDBExprToken* target = Arg(&action, 0);
            if (target == nullptr) continue;
            const bool constraint = target->TokenType == ttCONSTRAINT;
            switch (action.TokenOperator) {
              case toADD:
                if (constraint)
                  filler.AddTableConstraint(*target);
                else
                  filler.AddColumn(*target);
                break;
              case toALTER:
                if (constraint)
                  filler.AlterConstraint(*target);
                else
                  filler.AlterColumn(*target);
                break;
              case toDROP: filler.Drop(*target); break;
              case toRENAME: filler.Rename(*target); break;
              default: break;
            }
          }
          altered->Decompile();
          altered->Compile();
        },
        [&] { database.EndAlterTable(existing, altered); },
        [&] { database.CancelAlterTable(existing, altered); });
  });
  return nullptr;
}

// A single call to the database manager does the whole drop, so there is nothing to fill and no
// cancel step here.
TZDBExprToken* DropTable(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, DropTableFunction,
         [&] { CurrentDatabase(Evaluator, S).DropTable(NameOf(Arg(&S, NameSlot))); });
  return nullptr;
}

// The old and the new name sit in neighbouring slots of the statement, and the database manager
// does the rest in one call.
TZDBExprToken* RenameTable(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, RenameTableFunction, [&] {
    CurrentDatabase(Evaluator, S).RenameTable(NameOf(Arg(&S, NameSlot)), NameOf(Arg(&S, NameSlot + 1)));
  });
  return nullptr;
}

}  // namespace

// Must be called before the evaluator meets a table statement. The operator and the object kind
// together select the handler, so the same operators remain free for other kinds of objects.
void InstallTableStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetObjectKindEntry(toCREATE, TableObjectKind, CreateTable);
  Evaluator.SetObjectKindEntry(toALTER, TableObjectKind, AlterTable);
  Evaluator.SetObjectKindEntry(toDROP, TableObjectKind, DropTable);
  Evaluator.SetObjectKindEntry(toRENAME, TableObjectKind, RenameTable);
}

}  // namespace zdb
