#pragma once
// TZDBCursorValue: the value of a table-reference token (a FROM table, a join target, the target of
// a data-changing statement). It opens a local cursor on its table, keeps the active row that column
// references read, and walks its rows together with the tables it drives: the nested-loop join of a
// query is the first FROM table's value moving through its rows while each joined table's value is
// placed, for every driver row, on the rows that satisfy the join condition.
//
// Join tokens (argument 2 of the table token, in order): operator toINNERJOIN, toLEFTOUTERJOIN or
// toCROSSJOIN (a right join was turned round by the compiler), TargetToken the joined table's token,
// argument 0 the ON condition and FilterObject the query filter that the query placed on the
// target's cursor from that condition (none for a cross join). Activating that filter re-reads the
// current rows of the tables it refers to, so the target sees only the rows that match the driver
// row it stands on.
//
// States: created (no cursor) -> open (Open; cursor, active row, one open of the database held) ->
// freed with its token. A movement returns true when the value (and, recursively, every table it
// drives) stands on a combination of rows that satisfies its joins; a LEFT OUTER JOIN target without
// a match stands at its end with an empty active row, so its columns read NULL.
//
// Not thread-safe: used by the thread that holds the session.

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/foundation/zdbvalue_contained.h"

namespace zdb {

class TZDBCursor;
class TZDBCursorRow;
class TZDBExprToken;
class TZDBLocalCursor;
class TZDBLocalDatabaseManagerBase;
class TZDBLocalExprEvaluator;

class TZDBCursorValue final : public TZDBReferenceValue {
 public:
  // Stores the evaluator and the token; opens nothing.
  TZDBCursorValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TZDBExprToken& TableToken);
  // Frees the active row and the cursor, then gives the database open back.
  ~TZDBCursorValue() override;

  TZDBExprToken& GetToken() const { return FToken; }
  TZDBLocalDatabaseManagerBase* GetDatabaseManager() const { return FDatabaseManager; }
  TZDBLocalCursor* GetCursor() const { return FCursor.get(); }
  TZDBCursorRow* GetActiveRow() const { return FActiveRow.get(); }

  // The active row's value of the cursor's first cursor column; code 1000 while no cursor is open.
  TZDBValue* GetReferencedValue() const override;
  // The active row's value of the column at Position (the table's column order, 0 the system
  // column); code 1000 while no cursor is open, null outside the row.
  TZDBValue* GetColumnValue(int32_t Position) const;

  // First call: opens the database the token names (through the evaluator's database hook) or the
  // context's current database once more, then a shared, plain, writable cursor on the table (the
  // target of a data-changing statement writes through it); a failure gives the database open back.
  // Later calls refresh the cursor. In both cases the cursor goes to its first row and the active
  // row is read.
  void Open();
  // The open of a query's preparation: the cursor of a stored table is made (when there is none yet)
  // but neither refreshed nor moved, since every execution refreshes and positions it before it
  // reads a row (a live result reads through a cursor of its own). A view, a derived table or a
  // table filled on demand makes or fills its rows as its cursor moves: a new cursor on one goes to
  // its first row as Open's does; false for an open one, which the caller opens (evaluates) again.
  bool OpenUnpositioned();
  // An open cursor of a stored table is refreshed and the value stands as at the end of the table,
  // its active row empty, without a move; false (nothing done) for a value not open yet, a view, a
  // derived table or a table filled on demand, which the caller opens (evaluates) instead.
  // ClearRow false leaves the active row's values as they are, for a caller that initializes the
  // row before anything reads it (an INSERT's VALUES row).
  bool RefreshUnpositioned(bool ClearRow = true);

  // Activated: the move comes right after the activation of the join filter that reaches this
  // table (see TZDBLocalCursor::FirstAfterActivation).
  bool FirstRow(bool WantProgress, bool& Continue, bool Activated = false);
  bool LastRow(bool WantProgress, bool& Continue, bool Activated = false);
  bool NextRow(bool WantProgress, bool& Continue);
  bool PriorRow(bool WantProgress, bool& Continue);
  // A table without joins: stands on the row of the first (Last: the last) entry of index IndexNumber
  // whose first key value is not NULL, passing none over (see TZDBLocalCursor::GotoIndexEnd); false,
  // at the end, when there is none or its row's status is not 0. Looked: the table's files were
  // looked at a moment before (see TZDBLocalCursor::GotoIndexEnd with Detect false).
  bool IndexEndRow(int32_t IndexNumber, bool Last, bool Looked = false);
  // Re-reads the current row without moving, then places the joins as FirstRow does.
  bool RefreshRow(bool WantProgress, bool& Continue);

  // True while the cursor stands past its last (forward) or before its first (backward) row.
  bool GetAtEnd() const { return FAtEnd; }
  // For the length of one walk of a query's rows: the joins this value drives and their targets' values
  // are looked up once, for it and every value it drives, instead of through the tree at every move of
  // every row. EndJoinWalk forgets them (the next execution may place the joins in another order).
  // Nothing is kept when a target is not opened as a table reference: the moves then meet that as
  // before.
  void BeginJoinWalk();
  void EndJoinWalk();
  // A walk over Checks rows of this value positions every join again at each of them, which checks
  // the join's table at least once: each joined table (the joins of joined tables too) is told so
  // (see TZDBTableManager::ExpectReadHoldChecks).
  void ExpectJoinChecks(int32_t Checks) const;

 private:
  enum class TDirection { Forward, Backward };

  // Moves inside the own table, passing over rows whose status is not 0, and re-reads the active row.
  // Activated: the move comes right after its join filter's activation, which looked for changes.
  void MoveFirst(bool Activated = false);
  void MoveLast(bool Activated = false);
  void MoveNext();
  void MovePrior();
  void SkipInactive(TDirection Direction);
  // Moves among the rows of the join's probe (see ProbeJoin): to the first or last one (FromEnd), or
  // to the one after or before the row the value stands on, passing over rows whose status is not 0.
  // Look false: the probe looked for changes of the table a moment before (see FirstAfterActivation).
  void MoveInProbe(bool FromEnd, TDirection Direction, bool Look);
  // Probes the target's rows of a join whose filter is an indexed equality (see
  // TZDBLocalCursor::ProbeQueryFilter) instead of activating the filter; false when it is not one.
  bool ProbeJoin(TZDBExprToken& Join);
  // The first part of Open: the database and the cursor, when the value has none yet.
  void OpenCursor();
  // The cursor reads a stored table of its own: no view, derived table or table filled on demand.
  bool ReadsStoredTable() const;
  void ReadActiveRow(TDirection Direction);
  // Past the end of the table: the active row empty (unless not ClearRow), no row number, no status.
  void StandAtEnd(bool ClearRow = true);

  int32_t JoinCount() const;
  TZDBExprToken& Join(int32_t Index) const;
  static TZDBCursorValue& TargetOf(const TZDBExprToken& Join);
  // The value of join Index's target.
  TZDBCursorValue& TargetAt(int32_t Index) const;
  bool IsFirstTable() const;
  // Positions one join: its filter activated on the target (not for a cross join), the target's
  // first or last row. A left outer join succeeds also without a match.
  bool PositionJoin(int32_t Index, TDirection Direction, bool Activate, bool WantProgress, bool& Continue);
  // Every join in order (all of them, even after one failed, until Continue turns false).
  bool PositionJoins(TDirection Direction, bool WantProgress, bool& Continue);
  // Advances join Index (and, when it cannot, the joins before it, restarting the later targets).
  bool AdvanceJoin(int32_t Index, TDirection Direction, bool WantProgress, bool& Continue);
  // The loop shared by FirstRow, NextRow and RefreshRow: position the joins; on failure move on in
  // the own table until they succeed or the table ends.
  bool SettleJoins(TDirection Direction, bool WantProgress, bool& Continue);
  void CheckProgress(bool WantProgress, bool& Continue);
  [[noreturn]] void ClosedCursorError() const;

  TZDBLocalExprEvaluator& FEvaluator;
  TZDBExprToken& FToken;
  TZDBLocalDatabaseManagerBase* FDatabaseManager = nullptr;
  std::unique_ptr<TZDBLocalCursor> FCursor;
  std::unique_ptr<TZDBCursorRow> FActiveRow;
  bool FAtEnd = true;
  // The active row was cleared when the value last stood at its end, and no row was read into it
  // since (see PositionJoin).
  bool FClearedAtEnd = false;
  // While FProbing, the value's rows are those of the last probe of its join filter (FProbeHandle),
  // in physical order, FProbeAt the place of the row it stands on; the cursor has no filter of the
  // join active and moves only to rows of the probe.
  bool FProbing = false;
  int32_t FProbeHandle = 0;
  size_t FProbeAt = 0;
  std::vector<int32_t> FProbeRows;
  // Between BeginJoinWalk and EndJoinWalk: the join tokens in order, each with its target's value.
  struct TJoinStep {
    TZDBExprToken* Join;
    TZDBCursorValue* Target;
  };
  bool FJoinWalk = false;
  std::vector<TJoinStep> FJoinSteps;
};

// Value as a table reference's cursor value; null when it is another kind of value. Column references
// ask this for every value they read: the class has no subclasses, so one type comparison answers
// what a dynamic_cast would.
inline TZDBCursorValue* AsCursorValue(TZDBValue* Value) {
  return Value != nullptr && typeid(*Value) == typeid(TZDBCursorValue) ? static_cast<TZDBCursorValue*>(Value)
                                                                        : nullptr;
}

// Activates, on the target's cursor, the query filter (a TZDBQueryFilter of that cursor) that the
// join token's FilterObject holds (nothing when it holds none). Query execution places that filter; join navigation re-activates it
// for every driver row. Settle false: the caller moves the target to its first or last row next.
// False when the join holds no filter.
bool ActivateJoinFilter(TZDBExprToken& Join, TZDBLocalCursor& TargetCursor, bool Settle = true);

}  // namespace zdb
