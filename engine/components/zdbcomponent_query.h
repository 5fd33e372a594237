#pragma once
// The query component: one SQL statement on a database, and its handling of SQL text (what it sends
// to the engine, the parameters it finds in the text, the kind of statement the text holds and how
// long an execution took).
//
// Named parameters (":name" or ":"quoted name"") become positional "?" before the engine sees the text;
// string literals, quoted identifiers and comments are copied as they stand, and a colon without a
// name stays a colon.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/components/zdbcomponent_dbdataset.h"
#include "engine/components/zdbdata_params.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring_scan.h"

namespace zdb {

// The text of SQL with every named parameter replaced by "?". With Params, each reference (in text
// order, a name used twice counted twice) adds an input parameter of that name to Params.
String ScanQueryText(StringView SQL, TParams* Params);

// Each parameter of Params that Source has by name (ignoring case) takes over Source's item: kind,
// type, size and value.
void AssignParamValues(TParams& Params, const TParams& Source);

// The kind of statement SQL holds. Scripts and CALL statements give the engine's codes beyond the
// enumeration (StatementCodeScript, StatementCodeCall), passed on as they are.
TZDBSQLStatementType QueryStatementType(StringView SQL);

// The table a SELECT reads, when it reads one only (schema prefix kept, quotes removed); '' otherwise.
String TableNameFromSQL(StringView SQL);
// The index definition (no name) that the ORDER BY clause of SQL describes: its columns, DESC ones in
// DescFields; none without the clause or when an item is not a column name.
std::unique_ptr<TIndexDef> IndexForOrderBy(StringView SQL);

// An engine's elapsed time (milliseconds, unsigned) in seconds.
inline double ElapsedSeconds(uint32_t Milliseconds) { return static_cast<double>(Milliseconds) / 1000.0; }

class TZDBStatementManager;
class TZDBQuery;

// The query's link to the master dataset whose fields fill its parameters.
class TZDBQueryDataLink : public TDataLink {
 public:
  explicit TZDBQueryDataLink(TZDBQuery& Query) : FQuery(Query) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  // Closes and opens the query again when the master is open and not editing a key.
  void RefreshParams();

  TZDBQuery& FQuery;
};

// One SQL statement on a database: the text with named parameters, the prepared statement and, when the
// statement gives rows, its result cursor as the dataset.
//
// States: unprepared -> prepared (statement held) -> open (result cursor) -> closed. A query prepared
// by Prepare stays prepared across Close and Open; one prepared only by opening or ExecSQL is
// unprepared when its last database flag goes. A change of the SQL text, RequestSensitive,
// RequestPlan, DatabaseName or SessionName unprepares it.
class TZDBQuery : public TZDBDBDataSet {
 public:
  explicit TZDBQuery(TComponent* AOwner);
  ~TZDBQuery() override;

  String GetEngineVersion() const { return u"2.24 Build 3"; }
  // The list's changes close and unprepare the query, except a text equal to the last one seen once
  // blanks and line breaks are trimmed at both ends.
  TStrings& GetSQL() { return FSQL; }
  void SetSQL(const TStrings& Value);
  // The text the engine gets: named parameters replaced by "?".
  const String& GetText() const { return FText; }
  TParams& GetParams() { return FParams; }
  // Copies the values of Value's parameters into those of the same names.
  void SetParams(const TParams& Value) { AssignParamValues(FParams, Value); }
  int32_t GetParamCount() const { return FParams.GetCount(); }
  // "Parameter '%s' not found" when none.
  TParam& ParamByName(StringView Name) { return FParams.ParamByName(Name); }
  const TStrings& GetPlan() const { return FPlan; }

  bool GetPrepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  void Prepare();
  void UnPrepare();
  // Runs the statement: one that gives rows opens the query on them.
  void ExecSQL();

  bool GetRequestSensitive() const { return FRequestSensitive; }
  void SetRequestSensitive(bool Value);
  bool GetRequestPlan() const { return FRequestPlan; }
  void SetRequestPlan(bool Value);
  bool GetConstrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  bool GetParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  // The statement's live result; false while unprepared.
  bool GetSensitive() const;
  TZDBStatementManager* GetStatementHandle() const { return FStatementHandle.get(); }
  TZDBSQLStatementType GetStatementType() const { return QueryStatementType(FSQL.GetText()); }
  int32_t GetRowsAffected() const { return FRowsAffected; }
  // Seconds.
  double GetExecutionTime() const { return FExecutionTime; }
  bool GetExecutionResult() const { return FExecutionResult; }

  // The master whose fields fill the parameters not set explicitly.
  TDataSource* GetDataSource() const { return FDataLink.GetDataSource(); }
  // "Circular datalinks are not allowed" when Value is linked to this query.
  void SetDataSource(TDataSource* Value);
  // Parameters of the master's field names go to MasterFields, this query's fields of the same names
  // to DetailFields.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);

  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

  // ---- provider support ------------------------------------------------------------------------
  // The order of the ORDER BY clause; none without one.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return IndexForOrderBy(FSQL.GetText()); }
  TParams& PSGetParams() { return FParams; }
  // A non-empty AParams replaces Params; the query is closed in every case.
  void PSSetParams(const TParams& AParams);
  void PSExecute() { ExecSQL(); }
  String PSGetTableNameW() { return TableNameFromSQL(FSQL.GetText()); }
  // A non-empty text becomes the SQL text.
  void PSSetCommandText(StringView Text);

  void Disconnect() override;
  bool SetDatabaseFlag(TZDBDatabaseFlag Flag, bool Value) override;

 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override;
  void UnprepareForNameChange() override { UnPrepare(); }

  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

 private:
  friend class TZDBQueryDataLink;
  void QueryChanged();
  void SetQuery(bool Value);
  void SetParamsFromMaster();
  // Executes the statement; the result cursor or none.
  std::unique_ptr<TZDBCursor> ExecuteStatement();

  std::unique_ptr<TZDBStatementManager> FStatementHandle;
  TStrings FPlan;
  TStrings FSQL;
  String FOldSQL;
  bool FRequestPlan = false;
  bool FPrepared = false;
  TParams FParams;
  String FText;
  TZDBQueryDataLink FDataLink;
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};

}  // namespace zdb
