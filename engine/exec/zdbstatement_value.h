#pragma once
// TZDBStatementValue: the value of a statement declared in a script or routine (DECLARE s STATEMENT,
// and the statement a cursor is declared FOR). PREPARE gives it a statement manager of the current
// database; EXECUTE and OPEN run it with the USING arguments; UNPREPARE gives everything back.
//
// States: unprepared (no statement manager) --Prepare--> prepared (a statement manager, one open of
// its database held) --Execute--> prepared with a result (the result cursor and a row on it, when the
// statement gives a cursor) ... --UnPrepare or destruction--> unprepared. Prepare on a prepared value
// unprepares first.
//
// Ownership: the statement manager is registered with its database and session and freed here; the
// result cursor is registered with the result database, and freed here when it is released (the
// database frees it otherwise when it closes); the row is owned.
//
// Errors keep the position of the statement in the script: engine errors come back with their own
// code as "An error occurred with the statement at line L and column C (<message>)" at that line and
// column, any other failure as code 900 in the same form.
//
// Not thread-safe: used by the thread that holds the session.

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbvalue_contained.h"

namespace zdb {

class TZDBCursor;
class TZDBCursorRow;
class TZDBExprToken;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;
class TZDBStatementManager;

class TZDBStatementValue : public TZDBReferenceValue {
 public:
  // TokensToUse: the declaration's statement token (not owned; it owns this value).
  TZDBStatementValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TZDBExprToken& TokensToUse);
  // UnPrepare; failures are swallowed (a destructor cannot pass them on).
  ~TZDBStatementValue() override;

  TZDBValue* GetReferencedValue() const override { return nullptr; }

  bool GetWantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  TZDBStatementManager* GetStatementManager() const { return FStatementManager; }
  TZDBCursor* GetResultCursor() const { return FResultCursor; }
  TZDBCursorRow* GetResultCursorRow() const { return FResultCursorRow.get(); }

  // Prepares the text in the context's current database (opened once more for the statement);
  // compile errors report positions from StartLine and StartColumn on.
  void Prepare(const String& StatementToPrepare, int32_t StartLine, int32_t StartColumn);
  // Frees the result row and cursor and the statement manager, and gives the database open back.
  void UnPrepare();
  // Runs the prepared statement: the arguments of ParamsToken (a USING clause, or null) go to its
  // input parameters and its output parameters come back into them; a cursor declared over the
  // statement names its result cursor. Errors are wrapped (see above).
  void Execute(TZDBExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn);
  // Frees the result row and cursor only (CLOSE of a cursor).
  void ReleaseResult();
  // Frees the row read from the result cursor; the cursor stays open.
  void ReleaseResultRow();

  void CheckOpen(StringView Name, int32_t Line, int32_t Column) const;
  void CheckActiveRow(StringView Name, int32_t Line, int32_t Column) const;
  void CheckPrepared(int32_t Line, int32_t Column) const;

  // 1000 "An error occurred with the cursor <Name> at line <Line> and column <Column> (<detail>)".
  [[noreturn]] virtual void RaiseClosedCursorError(StringView Name, int32_t Line, int32_t Column) const;
  [[noreturn]] virtual void RaiseNoActiveRowError(StringView Name, int32_t Line, int32_t Column) const;
  // What: the kind of values compared ("FETCH", "INSERT").
  [[noreturn]] virtual void RaiseColumnCountError(StringView Name, StringView What, int32_t Line, int32_t Column) const;
  // 900 "An error occurred with the statement at line <Line> and column <Column> (An attempt was made
  // to execute the unprepared statement <Name>)".
  [[noreturn]] virtual void RaiseUnpreparedError(StringView Name, int32_t Line, int32_t Column) const;

 private:
  TZDBLocalExprEvaluator& FEvaluator;
  TZDBExprToken& FTokens;
  // The database the statement was prepared in; one open of it is held while prepared.
  TZDBLocalDatabaseManagerBase* FDatabaseManager = nullptr;
  TZDBStatementManager* FStatementManager = nullptr;
  bool FWantLiveResult = true;
  TZDBCursor* FResultCursor = nullptr;
  int32_t FResultCursorHandle = 0;
  std::unique_ptr<TZDBCursorRow> FResultCursorRow;
};

}  // namespace zdb
