/*
 * Runs one SQL statement as a dataset and reads simple facts out of SQL text. A change of the SQL
 * list reaches QueryChanged, which drops the old statement and rebuilds the engine text and the
 * parameter list. SetQuery prepares and unprepares; ExecuteStatement prepares if needed, fills
 * parameters from the master, runs the statement and stores its results, for both CreateHandle and
 * ExecSQL. Statement values and parameters are matched by position, so the engine text and FParams
 * must come from the same scan. The helpers near the end split SQL into tokens to find a single
 * table name or a plain ORDER BY.
 */
#include "engine/components/zdbcomponent_query.h"

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_scan.h"

namespace zdb {

String ScanQueryText(StringView SQL, TParams* Params) {
  int32_t position = 1;
  if (Params == nullptr) return ScanSQLText(SQL, position, TZDBSQLParamCallback(), false, u';', false, false);
  // The kind the scanner reports is ignored: each item starts as an untyped input parameter, and
  // SetQuery corrects kind and type once the engine has prepared the statement.
  TZDBSQLParamCallback addParam = [Params](const String& ParamName, int32_t /*ParamType*/) {
    Params->CreateParam(ftUnknown, ParamName, ptInput);
  };
  return ScanSQLText(SQL, position, addParam, false, u';', false, false);
}

// Walks the destination list, so names found only in Source are dropped and items without a match
// keep what they have. Two items of the same name both take the same Source item.
void AssignParamValues(TParams& Params, const TParams& Source) {
  for (int32_t i = 0; i < Params.GetCount(); ++i) {
    TParam& param = Params[i];
    if (const TParam* from = Source.FindParam(param.GetName())) param.Assign(*from);
  }
}

TZDBSQLStatementType QueryStatementType(StringView SQL) {
  return static_cast<TZDBSQLStatementType>(ClassifyStatement(SQL));
}

// ---- TZDBQueryDataLink ---------------------------------------------------------------------------

void TZDBQueryDataLink::ActiveChanged() {
  if (FQuery.GetActive()) RefreshParams();
}

void TZDBQueryDataLink::RecordChanged(TField* Field) {
  // A change of a single field arrives with a non-null Field and does not run the query again;
  // only a null Field does.
  if (Field == nullptr && FQuery.GetActive()) RefreshParams();
}

void TZDBQueryDataLink::CheckBrowseMode() {
  if (FQuery.GetActive()) FQuery.CheckBrowseMode();
}

void TZDBQueryDataLink::RefreshParams() {
  // Controls are disabled across the close and reopen and enabled again on both the normal and the
  // failing path, so the calls stay balanced. The new run picks up the master's current field
  // values in SetParamsFromMaster.
  FQuery.DisableControls();
  try {
    TDataSet* master = GetDataSet();
    if (master != nullptr && master->GetActive() && master->GetState() != dsSetKey) {
      FQuery.Close();
      FQuery.Open();
    }
  } catch (...) {
    FQuery.EnableControls();
    throw;
  }
  FQuery.EnableControls();
}

// ---- TZDBQuery -----------------------------------------------------------------------------------

TZDBQuery::TZDBQuery(TComponent* AOwner) : TZDBDBDataSet(AOwner), FDataLink(*this) {
  FSQL.OnChange = [this] { QueryChanged(); };
}

TZDBQuery::~TZDBQuery() {
  BeginDestroy();
  try {
    Disconnect();
  } catch (...) {
    // A destructor reports nothing; the statement and cursor are freed with their database.
  }
  // The list is a member and outlives this body, so its callback is removed to keep it from
  // calling into a query that is being destroyed.
  FSQL.OnChange = nullptr;
}

void TZDBQuery::SetSQL(const TStrings& Value) { AssignSQL(FSQL, Value); }

void TZDBQuery::QueryChanged() {
  const String text = FSQL.GetText();
  if (SameSQL(text, FOldSQL)) return;
  FOldSQL = text;
  // While loading, only the engine text is computed; the parameters are left as they are and
  // nothing is closed.
  if (IsLoading()) {
    FText = ScanQueryText(text, nullptr);
    return;
  }
  // The held statement was prepared from the old text, so it has to go before FText is replaced.
  Disconnect();
  if (FParamCheck || IsDesigning()) {
    // The new list is built apart so that old values can be carried over by name. Going from :a
    // and :b to :b and :c keeps the value of b, drops a and adds c as an untyped input.
    TParams fresh;
    FText = ScanQueryText(text, &fresh);
    AssignParamValues(fresh, FParams);
    FParams.Assign(fresh);
  } else {
    FText = ScanQueryText(text, nullptr);
  }
  DataEvent(deLayoutChange, nullptr);
}

void TZDBQuery::SetRequestSensitive(bool Value) {
  if (Value == FRequestSensitive) return;
  // The flag is handed to the statement at execution, so it may change only while the query is
  // closed, and the held statement is given up with it.
  CheckInactive();
  UnPrepare();
  FRequestSensitive = Value;
}

void TZDBQuery::SetRequestPlan(bool Value) {
  if (Value == FRequestPlan) return;
  CheckInactive();
  UnPrepare();
  FRequestPlan = Value;
}

bool TZDBQuery::GetSensitive() const { return FStatementHandle != nullptr && FStatementHandle->GetLiveResult(); }

void TZDBQuery::SetDataSource(TDataSource* Value) {
  if (Value != nullptr && Value->GetDataSet() == this) throw EDatabaseError(u"Circular datalinks are not allowed");
  FDataLink.SetDataSource(Value);
}

void TZDBQuery::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TZDBQuery::Prepare() {
  PrepareHoldingDatabase([this](bool Value) { SetQuery(Value); });
}

void TZDBQuery::UnPrepare() {
  UnPrepareReleasingDatabase([this](bool Value) { SetQuery(Value); });
}

// Switches between unprepared and prepared; asking for the current state does nothing, which lets
// ExecuteStatement call it on every run. The query must be inactive in either case, since that
// check comes first.
void TZDBQuery::SetQuery(bool Value) {
  CheckInactive();
  if (Value == FPrepared) return;
  if (Value) {
    if (FText.empty()) throw EDatabaseError(u"No SQL statement specified");
    DoBeforePrepare();
    TZDBDatabaseManager* database = GetDBHandle();
    if (database == nullptr) throw EDatabaseError(u"Cannot perform this operation on a closed database");
    FStatementHandle.reset(database->PrepareStatement(FText));
    TZDBParamValues& values = FStatementHandle->GetParamValues();
    // Value i belongs to parameter i, and the loop stops at the shorter list. The engine's kind
    // always replaces the parameter's, but its type is used only when the parameter has none, so a
    // type set by the application stays.
    for (int32_t i = 0; i < values.GetCount() && i < FParams.GetCount(); ++i) {
      const TZDBParamValue* value = values.GetParam(i);
      if (value == nullptr) continue;
      TParam& param = FParams[i];
      param.SetParamType(EngineParamTypeToParamType(value->GetParamType()));
      if (param.GetDataType() == ftUnknown) UpdateParamDataType(param, *value);
    }
    // Set only after the statement is held and the parameters are matched, so a failure above
    // leaves the query marked unprepared.
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    FStatementHandle.reset();
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

// Comparing the whole flag set with the single bit tells whether this is the last flag. For flag
// number 1 the bit is 2: a set of 2 frees the statement first, while a set of 3 still has another
// holder and keeps it. The steps are those of SetQuery(false) without its check for an inactive
// query.
bool TZDBQuery::SetDatabaseFlag(TZDBDatabaseFlag Flag, bool Value) {
  // The statement belongs to the database: it goes before the last reason to hold the database does.
  if (!Value && GetDatabaseFlags() == (1u << Flag) && FPrepared) {
    DoBeforeUnPrepare();
    FStatementHandle.reset();
    FPrepared = false;
    DoAfterUnPrepare();
  }
  return TZDBDBDataSet::SetDatabaseFlag(Flag, Value);
}

void TZDBQuery::Disconnect() {
  // Closing comes first because UnPrepare ends in SetQuery, which insists on an inactive query.
  Close();
  UnPrepare();
}

void TZDBQuery::SetParamsFromMaster() {
  TDataSet* master = FDataLink.GetDataSet();
  if (master == nullptr) return;
  for (int32_t i = 0; i < FParams.GetCount(); ++i) {
    TParam& param = FParams[i];
    // A bound parameter was set explicitly and wins over the master's field.
    if (param.GetBound()) continue;
    TField& field = master->FieldByName(param.GetName());
    param.SetDataType(field.GetDataType());
    param.SetValue(field.GetAsVariant());
    // Cleared after the value is written, so that the next run takes this parameter from the
    // master again instead of skipping it at the test above.
    param.SetBound(false);
  }
}

std::unique_ptr<TZDBCursor> TZDBQuery::ExecuteStatement() {
  if (FSQL.GetCount() == 0) throw EDatabaseError(u"No SQL statement specified");
  std::unique_ptr<TZDBCursor> cursor;
  try {
    SetQuery(true);
    if (FDataLink.GetDataSource() != nullptr) SetParamsFromMaster();
    TZDBStatementManager& statement = *FStatementHandle;
    statement.WantLiveResult = FRequestSensitive;
    statement.WantConstrained = FConstrained;
    statement.WantExecutionPlan = FRequestPlan;
    // Detaches the message handlers whenever the block is left, by return or by exception. It
    // stands before the attach call so that a failure halfway through attaching is covered too.
    // Its destructor swallows errors because an exception leaving a destructor would end the
    // program.
    struct Detach {
      TZDBQuery& Query;
      ~Detach() {
        try {
          Query.DetachMessageHandlers();
        } catch (...) {
        }
      }
    } detach{*this};
    AttachHandledMessages(statement);
    // Inputs must be in the statement before Execute, and outputs can be read only after it; both
    // copies go by position.
    InputParamsToEngine(FParams, statement.GetParamValues());
    cursor.reset(statement.Execute());
    OutputParamsFromEngine(FParams, statement.GetParamValues());
    FPlan.SetText(statement.GetExecutionPlan());
    FRowsAffected = statement.GetAffectedRowCount();
    // The engine counts milliseconds: 1500 becomes 1.5 seconds.
    FExecutionTime = ElapsedSeconds(statement.GetElapsedTime());
    FExecutionResult = statement.GetStmtResult();
  } catch (...) {
    RaiseComponentError();
  }
  return cursor;
}

std::unique_ptr<TZDBCursor> TZDBQuery::CreateHandle() {
  // ExecSQL opens the dataset on a cursor it already has; taking that one here avoids running the
  // statement a second time.
  if (GetUseExistingHandle()) return TakeExistingHandle();
  return ExecuteStatement();
}

void TZDBQuery::ExecSQL() {
  CheckInactive();
  SetDatabaseFlag(dbfOpened, true);
  try {
    OpenOnExistingHandle(ExecuteStatement());
  } catch (...) {
    // Giving up the flag may fail as well; that second error is swallowed so that the rethrow
    // below reports the original one.
    try {
      SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
    }
    throw;
  }
}

void TZDBQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = FDataLink.GetDataSet();
  if (master == nullptr) return;
  for (int32_t i = 0; i < FParams.GetCount(); ++i) {
    TField* field = master->FindField(FParams[i].GetName());
    if (field == nullptr) continue;
    MasterFields.push_back(field);
    // A master field without a counterpart here is still listed, so DetailFields can be shorter
    // than MasterFields and the two must not be paired by index.
    if (TField* own = FindField(FParams[i].GetName())) DetailFields.push_back(own);
  }
}

void TZDBQuery::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}
void TZDBQuery::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}
void TZDBQuery::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}
void TZDBQuery::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}

// ---- provider support -----------------------------------------------------------------------------

void TZDBQuery::PSSetParams(const TParams& AParams) {
  // Replaces the whole list, unlike SetParams, which only copies into parameters of matching
  // names.
  if (AParams.GetCount() > 0) FParams.Assign(AParams);
  Close();
}

void TZDBQuery::PSSetCommandText(StringView Text) {
  // Setting the text goes through the list's change callback, so QueryChanged closes the query and
  // rebuilds the parameters.
  if (!Text.empty()) FSQL.SetText(Text);
}

namespace {

// The tokens of SQL (quoted runs with their quotes, name runs, single other characters), each with
// its depth in parentheses.
struct TSQLToken {
  String Text;
  int32_t Depth;
};

std::vector<TSQLToken> SQLTokens(StringView SQL) {
  // Parameters become markers first: the token scanner would otherwise join a parameter's marker to
  // the token after it.
  const String text = ScanQueryText(SQL, nullptr);
  std::vector<TSQLToken> tokens;
  int32_t position = 1;
  int32_t depth = 0;
  for (;;) {
    String token = NextSQLToken(text, position);
    if (token.empty()) break;
    // Depth drops before a closing parenthesis is stored and rises after an opening one, so both
    // carry the outer depth: a ( b ) c gets 0 0 1 0 0. A stray closing parenthesis cannot push it
    // below 0.
    if (token == u")" && depth > 0) --depth;
    tokens.push_back({token, depth});
    if (token == u"(") ++depth;
  }
  return tokens;
}

// Needs a non-empty token, which SQLTokens guarantees by stopping at the first empty one. Keywords
// count as names here too.
bool IsNameToken(const String& Token) {
  const Char first = Token[0];
  return first == u'"' || first == u'_' || (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z') ||
         first > 127;
}

// Matches at depth 0 only, so keywords inside a subquery are passed over. A quoted identifier
// keeps its quotes in the token and therefore never equals a keyword.
bool IsWord(const TSQLToken& Token, const char16_t* Word) {
  return Token.Depth == 0 && TextEqualsIgnoreCase(Token.Text, Word);
}

String Unquoted(const String& Token) {
  if (Token.size() < 2 || Token.front() != u'"' || Token.back() != u'"') return Token;
  String name;
  // Drops the outer quotes and turns each doubled quote into one: "a""b" becomes a"b.
  for (size_t i = 1; i + 1 < Token.size(); ++i) {
    name += Token[i];
    if (Token[i] == u'"' && i + 2 < Token.size() && Token[i + 1] == u'"') ++i;
  }
  return name;
}

// A name of dotted parts from tokens[At]; At moves past it. Empty when no name stands there.
std::vector<String> DottedName(const std::vector<TSQLToken>& Tokens, size_t& At) {
  std::vector<String> parts;
  while (At < Tokens.size() && IsNameToken(Tokens[At].Text)) {
    parts.push_back(Unquoted(Tokens[At].Text));
    ++At;
    // A dot is consumed only when a name follows it. For S . T X the parts are S and T, and At
    // ends on X.
    if (At + 1 < Tokens.size() && Tokens[At].Text == u"." && IsNameToken(Tokens[At + 1].Text)) {
      ++At;
      continue;
    }
    break;
  }
  return parts;
}

}  // namespace

// Works on tokens at depth 0: SELECT a FROM "S"."T" x WHERE a = 1 gives S.T. A subquery after FROM
// starts with a parenthesis, not a name, and gives the empty string.
String TableNameFromSQL(StringView SQL) {
  const std::vector<TSQLToken> tokens = SQLTokens(SQL);
  if (tokens.empty() || !IsWord(tokens[0], u"SELECT")) return String();
  size_t at = 0;
  while (at < tokens.size() && !IsWord(tokens[at], u"FROM")) ++at;
  if (at == tokens.size()) return String();
  ++at;
  const std::vector<String> parts = DottedName(tokens, at);
  if (parts.empty()) return String();
  // An alias may follow; another table (a comma or a join) means the statement reads more than one.
  for (; at < tokens.size(); ++at) {
    const TSQLToken& token = tokens[at];
    if (token.Depth != 0) continue;
    if (token.Text == u",") return String();
    for (const char16_t* join : {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"CROSS", u"NATURAL"})
      if (IsWord(token, join)) return String();
    // The table list ends here; going on would take the comma in ORDER BY a, b for a second table.
    if (IsWord(token, u"WHERE") || IsWord(token, u"GROUP") || IsWord(token, u"ORDER") || IsWord(token, u"HAVING") ||
        IsWord(token, u"UNION") || token.Text == u";")
      break;
  }
  String name;
  for (const String& part : parts) {
    if (!name.empty()) name += u".";
    name += part;
  }
  return name;
}

std::unique_ptr<TIndexDef> IndexForOrderBy(StringView SQL) {
  const std::vector<TSQLToken> tokens = SQLTokens(SQL);
  size_t at = tokens.size();
  // The loop runs to the end without stopping at a match, so the last ORDER BY outside parentheses
  // counts.
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (IsWord(tokens[i], u"ORDER") && IsWord(tokens[i + 1], u"BY")) at = i + 2;
  if (at >= tokens.size()) return nullptr;
  auto def = std::make_unique<TIndexDef>();
  auto append = [](String& List, const String& Name) {
    if (!List.empty()) List += u";";
    List += Name;
  };
  // One column per round. ORDER BY t.a, b DESC gives Fields a;b and DescFields b, as only the last
  // part of a dotted name is kept. An ordinal such as 1 is not a name and gives no definition.
  for (;;) {
    const std::vector<String> parts = DottedName(tokens, at);
    if (parts.empty()) return nullptr;
    const String& column = parts.back();
    append(def->Fields, column);
    bool more = false;
    for (; at < tokens.size(); ++at) {
      const TSQLToken& token = tokens[at];
      if (token.Depth != 0) return nullptr;
      if (IsWord(token, u"DESC") || IsWord(token, u"DESCENDING")) {
        append(def->DescFields, column);
      } else if (IsWord(token, u"ASC") || IsWord(token, u"ASCENDING")) {
      } else if (IsWord(token, u"COLLATE") && at + 1 < tokens.size()) {
        // Steps over the collation's name, which would otherwise be rejected as an unknown token.
        ++at;
      } else if (token.Text == u",") {
        ++at;
        // Another column must follow a comma; after a trailing one DottedName finds nothing and
        // the result is null.
        more = true;
        break;
      } else if (token.Text == u";") {
        break;
      } else {
        // Anything else after a column (an operator, a function's parentheses, a clause this order
        // cannot stand for) makes the order not one of plain columns.
        return nullptr;
      }
    }
    if (!more) break;
  }
  return def;
}

}  // namespace zdb
