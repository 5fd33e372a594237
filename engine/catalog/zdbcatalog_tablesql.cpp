/*
 * Writes the SQL texts of base tables, lays out the information tables about them, and works out
 * which stored parts an alteration has to rebuild. BuildAlterSQL is the centre: it leaves a
 * create, drop or alter script in FAlterSQL. For an alteration it takes a snapshot of the parts of
 * both tables, has TZDBBaseTableDifference work out the differing elements, joins their texts into
 * statements and adds the changed settings. The snapshot and difference objects are made on first
 * use, kept by the table, and emptied before and after each such run. Throughout the alter script
 * this table is the old state and the target the new one, while GetAlterState is called on the new
 * table.
 */
#include "engine/catalog/zdbcatalog_tablesql.h"

#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {

constexpr char16_t kLineBreak[] = u"\r\n";

String QuoteText(StringView Text) { return QuoteWithChar(TrimSQLText(Text), u'\''); }

String VersionText(Currency Version) { return CurrToSQLText(2, Version); }

// One setting line: CR LF, the keyword and the value.
void AddLine(String& Text, StringView Keyword, StringView Value) {
  // The break comes before the line, not after it, so a setting can be appended to any text and
  // the result has no trailing break. Keywords that take a value carry their own trailing space;
  // flags such as READONLY pass an empty value.
  Text += kLineBreak;
  Text += Keyword;
  Text += Value;
}

bool IsColumnOrConstraint(const TZDBConfigObject* Object) {
  // Columns and constraints are changed by clauses inside ALTER TABLE, while other parts bring
  // complete statements of their own. BuildAlterSQL uses this to choose between a comma and a
  // statement break.
  return dynamic_cast<const TZDBColumn*>(Object) != nullptr || dynamic_cast<const TZDBConstraint*>(Object) != nullptr;
}

}  // namespace

// ---- the parts of a table -----------------------------------------------------------------------------

TZDBBaseTableObjects::TZDBBaseTableObjects(TZDBConfig* OwnerConfig, TZDBBaseTable* OwnerTable)
    : TZDBSelectedConfigObjects(OwnerConfig), FTable(OwnerTable) {}

void TZDBBaseTableObjects::SelectObjects() {
  // Without a table the selection stays as it is.
  if (FTable == nullptr) return;
  FTable->GetColumns().AddToSelection(*this);
  FTable->GetConstraints().AddToSelection(*this);
  FTable->GetIndexes().AddToSelection(*this);
  FTable->GetTriggers().AddToSelection(*this);
}

std::unique_ptr<TZDBConfigObject> TZDBBaseTableObjects::CreateObjectLike(TZDBConfigObject* Template) {
  if (FTable == nullptr || Template == nullptr) return nullptr;
  // The new element knows the table through its container (names of columns it refers to, the
  // table name in its texts) without being one of its elements.
  if (dynamic_cast<TZDBColumn*>(Template) != nullptr) return FTable->GetColumns().GetNewObject();
  if (dynamic_cast<TZDBConstraint*>(Template) != nullptr) return FTable->GetConstraints().GetNewObject();
  if (dynamic_cast<TZDBIndex*>(Template) != nullptr) return FTable->GetIndexes().GetNewObject();
  if (dynamic_cast<TZDBTrigger*>(Template) != nullptr) return FTable->GetTriggers().GetNewObject();
  // A template that is none of the four kinds gets no counterpart, and the caller receives null.
  return nullptr;
}

void TZDBTablePrivileges::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddVarChar(u"Privilege", 15);
  Table.AddVarChar(u"GrantedTo", MaxObjectNameLength);
  Table.AddVarChar(u"GrantedBy", MaxObjectNameLength);
  Table.Indexes.push_back({u"Name", 1});
  // The numbers match the order in which the columns are added: Name is first and GrantedTo third.
  // A column inserted before GrantedTo would shift its number.
  Table.Indexes.push_back({u"GrantedTo", 3});
}

// ---- information tables ---------------------------------------------------------------------------------

namespace {

// The columns "Tables" and "TemporaryTables" share up to the BLOB block size.
void AddTableColumns(TZDBInfoTableDef& Table) {
  // Name has to stay first, because both tables that start with these columns put their index on
  // it with number 1. The nine columns added here come before the ones each caller appends.
  Table.AddVarChar(u"Name", MaxObjectNameLength);
  Table.AddClob(u"Description", false);
  Table.AddClob(u"Attributes", false);
  Table.AddDecimal(u"Version", 2);
  Table.AddColumn(u"ReadOnly", DataTypeBoolean);
  Table.AddColumn(u"Encrypted", DataTypeBoolean);
  for (const char16_t* name : {u"RowSize", u"IndexPageSize", u"BlobBlockSize"}) Table.AddColumn(name, DataTypeInteger);
}

}  // namespace

void TZDBBaseTables::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  AddTableColumns(Table);
  // These six integers follow the nine shared columns, so the publishing flag that comes next is
  // column 16.
  for (const char16_t* name : {u"PublishBlockSize", u"PublishCompression", u"MaxRowBufferSize", u"MaxIndexBufferSize",
                               u"MaxBlobBufferSize", u"MaxPublishBufferSize"})
    Table.AddColumn(name, DataTypeInteger);
  Table.AddColumn(u"Published", DataTypeBoolean);
  Table.AddColumn(u"PublishedOn", DataTypeTimestamp);
  Table.AddVarChar(u"PublishID", 60);
  Table.AddClob(u"CreateSQL");
  Table.AddClob(u"DropSQL");
  Table.Indexes.push_back({u"Name", 1});
}

void TZDBTemporaryTables::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  AddTableColumns(Table);
  // Only the three buffer sizes follow the shared columns, twelve in all: the publishing settings
  // and the CREATE and DROP texts are left out for temporary tables.
  for (const char16_t* name : {u"MaxRowBufferSize", u"MaxIndexBufferSize", u"MaxBlobBufferSize"})
    Table.AddColumn(name, DataTypeInteger);
  Table.Indexes.push_back({u"Name", 1});
}

// ---- the table's texts ------------------------------------------------------------------------------------

TZDBBaseTableObjects& TZDBBaseTable::GetTableObjects() {
  // The selection keeps a pointer to this table and is owned by it, so it cannot outlive the
  // table. Later calls return the same object with whatever it holds, which is why BuildAlterSQL
  // clears it first.
  if (FTableObjects == nullptr) FTableObjects = std::make_unique<TZDBBaseTableObjects>(FConfig, this);
  return *FTableObjects;
}

TZDBBaseTableDifference& TZDBBaseTable::GetTableDifference() {
  if (FTableDifference == nullptr) FTableDifference = std::make_unique<TZDBBaseTableDifference>(FConfig);
  return *FTableDifference;
}

String TZDBBaseTable::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  String text = u"CREATE TABLE " + QuoteIdentifier(FName) + kLineBreak + u"(";
  // The columns are always written in full. The three parameters affect only the constraints
  // below.
  text += kLineBreak + FColumns->GetCreateSQL(true, false, false);
  const String constraints = FConstraints->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  // The comma is written only when constraint text follows; otherwise the column list would end in
  // a dangling comma before the closing parenthesis.
  if (!constraints.empty()) text += u"," + String(kLineBreak) + constraints;
  text += kLineBreak + String(u")");
  // Description and attributes are left out when empty. The settings between them are always
  // written, so the text does not depend on default values.
  if (!FDescription.empty()) AddLine(text, u"DESCRIPTION ", QuoteText(FDescription));
  AddLine(text, u"VERSION ", VersionText(FUserVersion));
  AddLine(text, FReadOnly ? u"READONLY" : u"READWRITE", u"");
  AddLine(text, FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED", u"");
  AddLine(text, u"INDEX PAGE SIZE ", IntToText(FIndexPageSize));
  AddLine(text, u"BLOB BLOCK SIZE ", IntToText(FBlobBlockSize));
  AddLine(text, u"PUBLISH BLOCK SIZE ", IntToText(FPublishBlockSize));
  AddLine(text, u"PUBLISH COMPRESSION ", IntToText(FPublishCompression));
  AddLine(text, u"MAX ROW BUFFER SIZE ", IntToText(FMaxRowBufferSize));
  AddLine(text, u"MAX INDEX BUFFER SIZE ", IntToText(FMaxIndexBufferSize));
  AddLine(text, u"MAX BLOB BUFFER SIZE ", IntToText(FMaxBlobBufferSize));
  AddLine(text, u"MAX PUBLISH BUFFER SIZE ", IntToText(FMaxPublishBufferSize));
  if (!GetAttributes().empty()) AddLine(text, u"ATTRIBUTES ", QuoteText(GetAttributes()));
  return text;
}

String TZDBBaseTable::GetPostCreateSQL() {
  // Two tables whose constraints name each other cannot both be created complete, since one of
  // them must come first. The dependent constraints are then added by this separate statement once
  // the tables exist. An empty text means that no such step is needed.
  if (!GetHasMutualDependencies()) return String();
  return u"ALTER TABLE " + QuoteIdentifier(FName) + kLineBreak + FConstraints->GetCreateSQL(true, true, false);
}

String TZDBBaseTable::GetPreDropSQL() {
  // The mirror of GetPostCreateSQL: the dependent constraints are removed first, so that tables
  // that refer to each other can then be dropped in either order.
  if (!GetHasMutualDependencies()) return String();
  return u"ALTER TABLE " + QuoteIdentifier(FName) + kLineBreak + FConstraints->GetDropSQL(true, true);
}

String TZDBBaseTable::GetDropSQL(bool, bool) { return u"DROP TABLE " + QuoteIdentifier(FName); }

String TZDBBaseTable::BuildAlterSettingsSQL(const TZDBBaseTable& OtherTable) const {
  String text;
  // The comparison is between this table and the other, but the value written is always the
  // other's. A description that was cleared is still written, with empty text, because leaving the
  // line out would keep the old one.
  if (FDescription != OtherTable.FDescription) AddLine(text, u"DESCRIPTION ", QuoteText(OtherTable.FDescription));
  if (FUserVersion != OtherTable.FUserVersion) AddLine(text, u"VERSION ", VersionText(OtherTable.FUserVersion));
  if (FReadOnly != OtherTable.FReadOnly) AddLine(text, OtherTable.FReadOnly ? u"READONLY" : u"READWRITE", u"");
  if (FEncrypted != OtherTable.FEncrypted) AddLine(text, OtherTable.FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED", u"");
  auto number = [&](StringView Keyword, int32_t Old, int32_t New) {
    // With an index page size of 4096 here and 8192 in the other table, this appends a line break
    // and INDEX PAGE SIZE 8192; equal values append nothing.
    if (Old != New) AddLine(text, Keyword, IntToText(New));
  };
  number(u"INDEX PAGE SIZE ", FIndexPageSize, OtherTable.FIndexPageSize);
  number(u"BLOB BLOCK SIZE ", FBlobBlockSize, OtherTable.FBlobBlockSize);
  number(u"PUBLISH BLOCK SIZE ", FPublishBlockSize, OtherTable.FPublishBlockSize);
  number(u"PUBLISH COMPRESSION ", FPublishCompression, OtherTable.FPublishCompression);
  number(u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, OtherTable.FMaxRowBufferSize);
  number(u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, OtherTable.FMaxIndexBufferSize);
  number(u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, OtherTable.FMaxBlobBufferSize);
  number(u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, OtherTable.FMaxPublishBufferSize);
  if (GetAttributes() != OtherTable.GetAttributes()) AddLine(text, u"ATTRIBUTES ", QuoteText(OtherTable.GetAttributes()));
  return text;
}

void TZDBBaseTable::BuildAlterSQL(int32_t AlterType, TZDBConfigObject* TargetObject, Char StatementTerminator) {
  const String terminator(1, StatementTerminator);
  const String statementBreak = terminator + kLineBreak + kLineBreak;
  // The previous script is dropped first, so an unknown alter type or an unsuitable target leaves
  // an empty text and not an old one.
  FAlterSQL.clear();
  switch (AlterType) {
    case AlterCreate: {
      // The table comes first because the index and trigger statements after it need it to exist.
      // The target object is not used for a create or a drop.
      FAlterSQL = GetCreateSQL(true, false, false);
      for (int32_t i = 0; i < FIndexes->GetCount(); ++i) {
        const String index = FIndexes->GetIndex(i)->GetCreateSQL(false, false, false);
        // An index may give no text of its own. Skipping the break along with it keeps an empty
        // statement out of the script.
        if (!index.empty()) FAlterSQL += statementBreak + index;
      }
      for (int32_t i = 0; i < FTriggers->GetCount(); ++i)
        FAlterSQL += statementBreak + FTriggers->GetTrigger(i)->GetCreateSQL(false, false, false);
      return;
    }
    case AlterDrop:
      FAlterSQL = GetDropSQL(false, false);
      return;
    case AlterAlter:
      break;
    default:
      return;
  }
  auto* other = dynamic_cast<TZDBBaseTable*>(TargetObject);
  // Only another base table can be compared; a null target or another kind of object ends here
  // with an empty text.
  if (other == nullptr) return;
  // Both snapshots are taken afresh: either definition may have changed since the last script.
  TZDBBaseTableObjects& source = GetTableObjects();
  TZDBBaseTableObjects& target = other->GetTableObjects();
  source.Clear();
  target.Clear();
  TZDBBaseTableDifference& difference = GetTableDifference();
  // Build fills the difference with the elements to change, and each one's GetAlterSQL is read in
  // the loop below. This has to happen while both snapshots are in place.
  difference.Build(source, target, StatementTerminator);
  const String alterTable = u"ALTER TABLE " + QuoteIdentifier(FName);
  // Remembers whether the text ends in an open ALTER TABLE statement. For the elements column,
  // column, index, constraint the script becomes one ALTER TABLE with two clauses joined by a
  // comma, then the index statement, then a second ALTER TABLE for the constraint.
  bool lastWasClause = false;
  for (int32_t i = 0; i < difference.GetCount(); ++i) {
    TZDBConfigObject* element = difference.GetObject(i);
    const bool clause = IsColumnOrConstraint(element);
    if (clause && lastWasClause) {
      FAlterSQL += u",";
    } else {
      // The break also supplies the terminator of the statement before it, so the first statement
      // gets none in front.
      if (!FAlterSQL.empty()) FAlterSQL += statementBreak;
      if (clause) FAlterSQL += alterTable;
    }
    if (clause) FAlterSQL += kLineBreak;
    FAlterSQL += element->GetAlterSQL();
    lastWasClause = clause;
  }
  const String settings = BuildAlterSettingsSQL(*other);
  if (!settings.empty()) {
    // After a clause the settings continue the same ALTER TABLE, without a comma, since each
    // setting line starts with its own break. After an index or trigger statement, or when no part
    // differs, they need a new ALTER TABLE head.
    if (!lastWasClause) {
      if (!FAlterSQL.empty()) FAlterSQL += statementBreak;
      FAlterSQL += alterTable;
    }
    FAlterSQL += settings;
  }
  // Closes the last statement. Two tables without differences keep an empty text, not a lone
  // terminator.
  if (!FAlterSQL.empty()) FAlterSQL += terminator;
  // The texts are kept; the snapshots and the elements made for new parts are not needed any more.
  difference.Clear();
  source.Clear();
  target.Clear();
}

TZDBAlterStates TZDBBaseTable::GetAlterState(const TZDBBaseTable& OldTable) const {
  // A change of encryption asks for a rebuild of everything, so the narrower states below need not
  // be worked out.
  if (FEncrypted != OldTable.FEncrypted) return AlterStates({asRebuild, asRebuildAll});
  TZDBAlterStates states = 0;
  for (int32_t i = 0; i < FIndexes->GetCount(); ++i)
    if (FIndexes->GetIndex(i)->GetResultSetIndex()) {
      // One such index is enough: more of them would set the same states again, so the loop stops.
      states |= AlterStates({asRebuild, asRebuildIndexes, asIndexesDropped});
      break;
    }
  // The states add up. If both the index page size and the BLOB block size change, the result
  // holds asRebuild once, together with the index states and asRebuildRows.
  if (FIndexPageSize != OldTable.FIndexPageSize) states |= AlterStates({asRebuild, asRebuildIndexes, asRebuildAllIndexes});
  if (FBlobBlockSize != OldTable.FBlobBlockSize) states |= AlterStates({asRebuild, asRebuildRows});
  if (FPublishBlockSize != OldTable.FPublishBlockSize || FPublishCompression != OldTable.FPublishCompression)
    states |= AlterStates({asRebuild, asRebuildUpdates});
  // Zero means that none of the settings checked here calls for a rebuild. Changes to the
  // description, version or buffer sizes add no state, and columns and constraints are not looked
  // at.
  return states;
}

}  // namespace zdb
