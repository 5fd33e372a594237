#pragma once
// The values through which expressions use a query. The evaluator binds a query token to one of two:
//   TZDBQueryManagerValue  the right operand of a set operation: it only runs its query, whose result
//                          the left operand then merges into its own; it has no value of its own;
//   TZDBQueryValue         every other sub-query (scalar, IN, NOT IN, EXISTS, row comparisons) and a
//                          SELECT statement of a script: it keeps a cursor on the result, and its value
//                          is the first column of the cursor's current row (NULL when the result is
//                          empty).
// Each owns its query manager, made wanting a live result (a single table with plain items reads the
// table directly). Lifecycle: made when the token is bound, prepared once (the manager's
// InitializeStatement), executed whenever the token is evaluated (the manager's reuse rules decide
// whether it runs again), freed with the token. The cursor goes before the manager, which would
// otherwise free it a second time as the cursor it handed out last.
//
// Not thread-safe: used by the thread of the session that prepared the statement.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "engine/foundation/zdbvalue_contained.h"

namespace zdb {

class TZDBContainedCursorColumnValues;
class TZDBCursorRow;
class TZDBExprToken;
class TZDBLocalCursor;
class TZDBLocalExprEvaluator;
class TZDBMappedCursorColumns;
class TZDBQueryManager;

class TZDBQueryManagerValue : public TZDBReferenceValue {
 public:
  // Makes the query manager (wanting a live result) and takes the token's type, subtype, scale and
  // collation.
  TZDBQueryManagerValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TZDBExprToken& TokensToUse);
  ~TZDBQueryManagerValue() override;

  // No value: the result is read through the left operand that merges it.
  TZDBValue* GetReferencedValue() const override { return nullptr; }
  // Once only: the manager's InitializeStatement.
  void Prepare();
  // Runs the query without a cursor; false when progress stopped it.
  virtual bool Execute();

  TZDBQueryManager& GetQueryManager() const { return *FQueryManager; }
  TZDBExprToken& GetTokens() const { return FTokens; }
  bool GetPrepared() const { return FPrepared; }

 protected:
  TZDBLocalExprEvaluator& FEvaluator;
  TZDBExprToken& FTokens;
  std::unique_ptr<TZDBQueryManager> FQueryManager;
  bool FPrepared = false;
  // True while Prepare runs: a query reached again while its own preparation runs is not prepared twice.
  bool FPreparing = false;
};

class TZDBQueryValue : public TZDBQueryManagerValue {
 public:
  TZDBQueryValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TZDBExprToken& TokensToUse);
  // Frees the sub-query columns and values, then the row, then the cursor (before the manager).
  ~TZDBQueryValue() override;

  // Null without a cursor; else the current row's value of the cursor's first column.
  TZDBValue* GetReferencedValue() const override;
  // First run: a read-only cursor named after the token, and the row it is read into; later runs pass
  // that cursor back to the manager. The row then holds the cursor's current row (all NULL when the
  // result is empty). A query with INTO gives its cursor back at once, so every run makes one. An
  // uncorrelated sub-query asked again within the run of its enclosing query that its last completed
  // execution served (another outer row), with its sources' update counters unmoved, keeps that
  // result, cursor position and row as they are.
  bool Execute() override;
  // Once: the cursor's visible columns as search columns, and a search value for each.
  void BuildSubQueryColumns();

  TZDBLocalCursor* GetResultCursor() const { return FResultCursor.get(); }
  TZDBCursorRow* GetResultCursorRow() const { return FResultCursorRow.get(); }
  TZDBMappedCursorColumns* GetSubQueryColumns() const { return FSubQueryColumns.get(); }
  TZDBContainedCursorColumnValues* GetSubQueryValues() const { return FSubQueryValues.get(); }
  // The result's row count (0 without a cursor).
  int32_t GetResultRowCount() const;
  // IN and NOT IN over a sub-query that does not run again for every outer row and shows one
  // integer column (SMALLINT, INTEGER, BIGINT): the column's values are held in a hashed set, taken
  // from the cursor's rows when the query last made its result, and Search (a value of the column's
  // type) is looked up there instead of being located in the cursor row by row. Integers compare
  // exactly, so the set finds what the locate finds; NULL rows are never found, as a locate of a
  // value does not find them. The set goes whenever an execution finds a change of the result (a
  // source changed, or the query ran again). It is filled again only after as many searches as it
  // took rows to fill it the last time, so that a result that changes under every outer row (a
  // statement changing the table its sub-query reads) costs no more than the locates would. False
  // when the set cannot answer: the caller locates.
  bool FindInValueSet(const TZDBValue& Search, bool& Found);
  // The same set for a walk that tests Rows rows with no change between them, for a searched value of
  // DataType: filled now unless it holds the result already. Null when FindInValueSet would not
  // answer a search of that type, or when the result has more rows than the walk (it would cost more
  // to fill than the searches it saves).
  const std::unordered_set<int64_t>* ValueSetForWalk(int32_t DataType, int64_t Rows);

 private:
  // Reads the cursor's current row into the row; every value NULL past the last row.
  void ReadCurrentRow();
  // Fills the set from the cursor's rows; false (and never again) when the result's shape does not
  // allow it.
  bool BuildValueSet();
  // False when this evaluation comes from the same run of the enclosing query as the last completed
  // execution (an uncorrelated sub-query, its sources' update counters as that execution left them):
  // its result cannot have changed.
  bool RunsAgainInThisRun() const;

  std::unique_ptr<TZDBLocalCursor> FResultCursor;
  std::unique_ptr<TZDBCursorRow> FResultCursorRow;
  std::unique_ptr<TZDBMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TZDBContainedCursorColumnValues> FSubQueryValues;
  std::unordered_set<int64_t> FValueSet;
  // The set holds the values of the cursor's rows as the last execution left them.
  bool FValueSetValid = false;
  bool FValueSetUnusable = false;
  // Rows read by the last filling (0 before the first) and searches since.
  int64_t FValueSetRows = 0;
  int64_t FSearchesSinceFill = 0;
  // The enclosing run's mark at the last completed execution (0: none), and the sources' update
  // counters that execution recorded.
  uint64_t FRunMark = 0;
  int32_t FRunUpdateCounter = 0;
};

}  // namespace zdb
