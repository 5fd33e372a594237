// TZDBQueryManager: the generation paths of an insensitive result other than the plain and ordered
// walk, and what runs after them.
//
// Paths, in their order of precedence:
//   table-less   no FROM list: one row from the select items;
//   grouped      GROUP BY: one row per group, found again through the "__GroupBy" index and updated
//                while its aggregates collect;
//   distinct     SELECT DISTINCT: a row goes in when the result holds no equal row ("__Distinct");
//   single row   only aggregates (and constants): COUNT(*), MIN or MAX straight from the driver
//                cursor when that is exact, else one row collected over every combination.
// Afterwards the rows are post-processed: items that refer to other select items are computed from
// the finished rows, and HAVING removes the rows it rejects.
//
// The work row (FResultRow, its values FResultRowValues) is the row being built; the evaluator's
// context points at its values, so aggregates and select-item references read and write it. Its
// number is 0 until it is a row of the result.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbexec_tokens.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/exec/zdbquery_row_keys.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/storage/zdbrows_file.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

using namespace exec_tokens;

// The result's batch update is flushed every so many visited combinations.
constexpr int32_t FlushInterval = 65536;

bool IsAggregateCall(const TZDBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttFUNCREF && IsAggregateOperator(Token->TokenOperator);
}

// A new row of the result table, and values bound to it.
void BindWorkRow(TZDBTableManager& Manager, int32_t CharacterSet, std::unique_ptr<TZDBRowsetRow>& Row,
                 std::unique_ptr<TZDBRowsetRowValues>& Values) {
  Row = Manager.CreateNewRow();
  Values = std::make_unique<TZDBRowsetRowValues>(*Manager.GetRowsetManager(), CharacterSet);
  Values->SetRow(Row.get());
}

// The work row of a generation into the table: the row and values the last generation into it left
// (a query executed again, or one that took its spare result over, fills the same table again), when
// they fit the table's columns as they stand; made otherwise.
void TakeWorkRow(TZDBTableManager& Manager, int32_t CharacterSet, std::unique_ptr<TZDBRowsetRow>& Row,
                 std::unique_ptr<TZDBRowsetRowValues>& Values) {
  if (!Manager.GetRowsetManager()->TakeRowParts(CharacterSet, Row, Values))
    BindWorkRow(Manager, CharacterSet, Row, Values);
}

// Compares two values as the result column's collation orders them; NULL equals NULL.
bool SameValue(const TZDBValue& A, const TZDBValue& B, int32_t Collation) { return A.Compare(B, 0, false, Collation) == 0; }

}  // namespace

// ---- work rows -----------------------------------------------------------------------------------

TZDBTableManager& TZDBQueryManager::ResultManager() const {
  // The manager the work rows were made for while it is still the result's: no type test for each
  // row written or updated.
  if (FWorkManager != nullptr && FWorkManager == FResultTableManager) return *FWorkManager;
  auto* manager = LikelyOrDynamicCast<TZDBTableManager, TZDBQueryResultTableManager>(FResultTableManager);
  if (manager == nullptr) throw EZDBRuntimeError(u"A query result needs a table manager");
  return *manager;
}

int32_t TZDBQueryManager::ResultIndexNamed(TZDBResultIndex Which) const {
  if (FResultTableManager == nullptr) return -1;
  if (auto* result = ExactOrDynamicCast<TZDBQueryResultTableManager>(FResultTableManager))
    return result->ResultIndexNumber(Which);
  const StringView name = ResultIndexName(Which);
  const TZDBIndexes& indexes = FResultTableManager->GetIndexes();
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    if (TextEqualsIgnoreCase(indexes.GetIndex(i)->GetName(), name)) return i;
  return -1;
}

void TZDBQueryManager::CreateWorkRows() {
  TZDBTableManager& manager = ResultManager();
  // The compare row waits for the first duplicate test (IsNewRow): most results (single rows, plain
  // and ordered walks, groups kept in memory) never read a row of the result back, and a row with
  // its values costs a value object and an allocation or two per column.
  FWorkPartsStamp = manager.GetRowsetManager()->GetRowsetOwner().GetColumnsStamp();
  TakeWorkRow(manager, FEvaluator.GetCharacterSet(), FResultRow, FResultRowValues);
  FWorkManager = &manager;
  FItemSourcesFound = false;
  FItemsAllSourced = false;
  FInsertsImages = manager.TakesBatchImages();
  FContext->ResultRowValues = FResultRowValues.get();
  FContext->ResultRowNumber = 0;
  FContext->ResultRowCount = 0;
}

void TZDBQueryManager::FreeWorkRows() {
  TZDBTableManager* manager = FWorkManager;
  FWorkManager = nullptr;
  FItemSourcesFound = false;
  FItemsAllSourced = false;
  FInsertsImages = false;
  FContext->ResultRowValues = nullptr;
  FContext->ResultRowNumber = 0;
  FContext->ResultRowCount = 0;
  // The values go before the rows they are bound to.
  if (FResultRowValues) FResultRowValues->SetRow(nullptr);
  if (FResultCompareRowValues) FResultCompareRowValues->SetRow(nullptr);
  // The work row stays with the result's table for the next generation into it (TakeWorkRow).
  if (manager != nullptr && FResultRow && FResultRowValues)
    manager->GetRowsetManager()->KeepRowParts(FWorkPartsStamp, std::move(FResultRow), std::move(FResultRowValues));
  FResultRowValues.reset();
  FResultCompareRowValues.reset();
  FResultRow.reset();
  FResultCompareRow.reset();
}

void TZDBQueryManager::InsertResultRow() {
  TZDBTableManager& manager = ResultManager();
  // While no index takes a key (each owes them all), a row goes in as its image: what the insert of
  // the row with its keys does besides (asking again whether the batch takes rows as they come, a
  // look at every index, clearing the values' marks) changes nothing that a result's generation reads.
  // A generation that searches its index has it built by its first search, and inserts with keys
  // from then on.
  if (FInsertsImages) {
    const TZDBIndexManager* indexes = manager.GetIndexManager();
    bool owed = indexes != nullptr;
    for (int32_t n = 0; owed && n < indexes->GetIndexCount(); ++n) owed = indexes->IsOwed(n);
    if (owed) {
      manager.InsertBatchImage(*FResultRowValues);
      return;
    }
  }
  manager.InsertBatchRow(*FResultRowValues);
}

void TZDBQueryManager::UpdateResultRow() {
  TZDBTableManager& manager = ResultManager();
  const int32_t number = FResultRow->GetNumber();
  manager.GotoRowNumber(number);
  int32_t counter = FResultRow->GetUpdateCounter();
  manager.UpdateRow(*FResultRowValues, number, counter, FResultRow->GetVersion());
}

// ---- the duplicate test ----------------------------------------------------------------------------

bool TZDBQueryManager::IsNewRow(bool CopyFound) {
  TZDBTableManager& manager = ResultManager();
  if (!FResultCompareRow) BindWorkRow(manager, FEvaluator.GetCharacterSet(), FResultCompareRow, FResultCompareRowValues);
  const TZDBColumns& columns = manager.GetColumns();
  const std::vector<int32_t> visible = VisibleResultColumns();
  auto collation = [&](int32_t Position) { return columns.GetColumn(Position)->GetCollation(); };
  auto equalOn = [&](const std::vector<int32_t>& Positions) {
    for (int32_t p : Positions)
      if (!SameValue(*FResultRowValues->GetItem(p), *FResultCompareRowValues->GetItem(p), collation(p))) return false;
    return true;
  };
  auto found = [&] {
    if (CopyFound) {
      FResultRow->Assign(*FResultCompareRow);
      FResultRowValues->Reset();
    }
    return false;
  };

  if (FResultIndex < 0) {
    // No index to search: every live row is compared.
    for (int32_t number = 1; number <= manager.GetPhysicalRowCount(); ++number) {
      if (!manager.ReadRowCopy(number, *FResultCompareRow)) break;
      if (FResultCompareRow->GetStatus() != TZDBRowsetRow::StatusLive) continue;
      FResultCompareRowValues->Reset();
      if (equalOn(visible)) return found();
    }
    return true;
  }

  // The index's key covers some of the visible items (at most the first 128); the rest are compared
  // row by row among the rows that share the key.
  const TZDBIndexColumns& keyColumns = manager.GetIndexes().GetIndex(FResultIndex)->GetColumns();
  std::vector<int32_t> keyed;
  std::vector<bool> inKey(static_cast<size_t>(columns.GetCount()), false);
  for (int32_t k = 0; k < keyColumns.GetCount(); ++k) {
    const int32_t p = columns.IndexOf(keyColumns.GetIndexColumn(k)->GetSourceColumn());
    if (p < 0) continue;
    keyed.push_back(p);
    inKey[static_cast<size_t>(p)] = true;
  }
  std::vector<int32_t> rest;
  for (int32_t p : visible)
    if (!inKey[static_cast<size_t>(p)]) rest.push_back(p);

  if (!manager.SearchIndexRow(*FResultCompareRow, *FResultRowValues, true, FResultIndex)) return true;
  FResultCompareRowValues->Reset();
  if (rest.empty()) return found();
  for (;;) {
    if (equalOn(rest)) return found();
    if (!manager.ReadNextIndexRow(*FResultCompareRow, FResultIndex)) return true;
    FResultCompareRowValues->Reset();
    // Past the rows of this key: no row of the result equals the work row.
    for (int32_t k = 0; k < static_cast<int32_t>(keyed.size()); ++k) {
      const int32_t p = keyed[static_cast<size_t>(k)];
      if (!SameValue(*FResultRowValues->GetItem(p), *FResultCompareRowValues->GetItem(p),
                     keyColumns.GetIndexColumn(k)->GetCollation()))
        return true;
    }
  }
}

// ---- the walk ------------------------------------------------------------------------------------

void TZDBQueryManager::WalkSourceRows(bool WantProgress, bool& Continue, const std::function<bool()>& Stop,
                                      const std::function<void()>& OnRow) {
  TZDBTableManager& manager = ResultManager();
  TZDBCursorValue* driver = GetSourceTable(0);
  TZDBExprToken* where = Argument(Argument(&FTokens, WhereClause), 0);
  // A continued walk resumes on the combination where the last one stopped.
  const bool looked = std::exchange(FSourceJustLooked, false);
  // A walk over all of the driver's rows checks its table at every move: told how many there are (its
  // filters' count, placed before), a long one takes the table's read lock at its first check instead
  // of looking at the files' headers at each of the first ones and taking it then. Only a RANGE end
  // stops the walk early (a plain result's), when it may take no lock at all. Each driver row checks
  // every joined table once more (the probe or activation of its join): they are told as much.
  if (!FContinuingResult && (FEndRange == -1 || FOrderedResult))
    if (TZDBLocalCursor* cursor = driver->GetCursor()) {
      const int32_t rows = cursor->GetRowCount();
      if (auto* table = ExactOrDynamicCast<TZDBTableManager>(&cursor->GetTableManager()))
        table->ExpectReadHoldChecks(rows);
      driver->ExpectJoinChecks(rows);
    }
  // The walk moves through the same joins at every row: they are looked up once for its length.
  driver->BeginJoinWalk();
  struct TEndJoinWalk {
    TZDBCursorValue& Driver;
    ~TEndJoinWalk() { Driver.EndJoinWalk(); }
  } endJoinWalk{*driver};
  bool onRow = FContinuingResult ? !driver->GetAtEnd() : driver->FirstRow(WantProgress, Continue, looked);
  const int32_t total = driver->GetCursor()->GetRowCount();
  while (onRow && Continue) {
    if (Stop && Stop()) break;
    ++FVisitedCount;
    if (where == nullptr || FEvaluator.ConditionHolds(*where)) OnRow();
    if (FVisitedCount % FlushInterval == 0) manager.FlushBatchUpdate();
    onRow = driver->NextRow(WantProgress, Continue);
    if (WantProgress && Continue && total > 0) Continue = FEvaluator.GetSessionManager().GetProgress().CheckInterval();
  }
}

// ---- select items ----------------------------------------------------------------------------------

void TZDBQueryManager::EvaluatePlainItems(bool ConstantOnly, bool SkipAggregates) {
  TZDBExprToken* select = Argument(&FTokens, SelectClause);
  for (int32_t i = 0; i < Count(select); ++i) {
    TZDBExprToken* expression = Argument(select->GetArgument(i), 0);
    if (expression == nullptr || ContainsSelectColumnRef(expression)) continue;
    if (ConstantOnly && ContainsColumnRef(expression)) continue;
    if (SkipAggregates && ContainsAggregate(expression)) continue;
    FEvaluator.Evaluate(expression);
    // An aggregate's value is the work row's column already: it collected in place.
    if (IsAggregateCall(expression)) continue;
    if (expression->Value) FResultRowValues->GetItem(i + 1)->Assign(AssignedFrom(*expression->Value));
  }
}

// ---- the paths -------------------------------------------------------------------------------------

bool TZDBQueryManager::GenerateShapedResult(bool WantProgress, bool& Continue) {
  if (FNoTableResult) {
    GenerateTablelessResult();
  } else if (FGroupedResult) {
    GenerateGroupedResult(WantProgress, Continue);
  } else if (FDistinctResult) {
    GenerateDistinctResult(WantProgress, Continue);
  } else if (FSingleRowResult) {
    GenerateSingleRowResult(WantProgress, Continue);
  } else {
    return false;
  }
  return true;
}

void TZDBQueryManager::GenerateTablelessResult() {
  FVisitedCount = 1;
  FResultRowValues->Clear();
  FResultRow->SetNumber(0);
  // Without tables every item is constant (COUNT(*)'s wildcard names no column of a table);
  // aggregates see the one row there is.
  if (FSingleRowResult)
    EvaluatePlainItems(false, false);
  else
    EvaluateAllItems();
  InsertResultRow();
  PostProcessResult();
}

std::vector<int32_t> TZDBQueryManager::VisibleResultColumns() const {
  const TZDBColumns& columns = ResultManager().GetColumns();
  std::vector<int32_t> visible;
  for (int32_t p = 1; p < columns.GetCount() && p < FResultRowValues->GetCount(); ++p)
    if (!columns.GetColumn(p)->GetHidden()) visible.push_back(p);
  return visible;
}

bool TZDBQueryManager::KeysHeldInMemory(int32_t IndexNumber, const std::vector<int32_t>& Positions,
                                        std::vector<TZDBResultRowKeys::TColumn>& Columns, bool FromNothing) {
  TZDBTableManager& manager = ResultManager();
  // A generation only when it makes the result from nothing: rows already in the table (a continued
  // walk, a named table that keeps its rows) would be missing from the keys, and their numbers would
  // not be the ones the kept rows get. Large objects live outside the row image a kept row copies.
  if (FromNothing && (FContinuingResult || manager.GetPhysicalRowCount() != 0)) return false;
  const TZDBColumns& columns = manager.GetColumns();
  for (int32_t p = 0; p < columns.GetCount(); ++p)
    if (columns.GetColumn(p)->GetDataType() == DataTypeLargeObject) return false;
  std::vector<int32_t> keyCollation(static_cast<size_t>(columns.GetCount()), -1);
  if (IndexNumber >= 0) {
    const TZDBIndexColumns& keyColumns = manager.GetIndexes().GetIndex(IndexNumber)->GetColumns();
    for (int32_t k = 0; k < keyColumns.GetCount(); ++k) {
      const int32_t p = columns.IndexOf(keyColumns.GetIndexColumn(k)->GetSourceColumn());
      if (p < 0) return false;
      keyCollation[static_cast<size_t>(p)] = keyColumns.GetIndexColumn(k)->GetCollation();
    }
  }
  Columns.clear();
  for (int32_t p : Positions) {
    if (p < 0 || p >= columns.GetCount() || p >= FResultRowValues->GetCount()) return false;
    const int32_t collation = keyCollation[static_cast<size_t>(p)];
    Columns.push_back({p, collation >= 0 ? collation : columns.GetColumn(p)->GetCollation()});
  }
  return true;
}

void TZDBQueryManager::GenerateGroupedResult(bool WantProgress, bool& Continue) {
  TZDBTableManager& manager = ResultManager();
  TZDBEvaluatorContext& context = FEvaluator.Context();
  TZDBExprToken* groupBy = Argument(&FTokens, GroupByClause);
  FResultIndex = ResultIndexNamed(TZDBResultIndex::GroupBy);
  // A select item's value into its column of the work row.
  auto assignItem = [&](int32_t Position, const TZDBExprToken& Expression) {
    if (Expression.Value) FResultRowValues->GetItem(Position + 1)->Assign(AssignedFrom(*Expression.Value));
  };
  auto evaluateKey = [&] {
    FResultRowValues->Clear();
    FResultRow->SetNumber(0);
    // The group's key: each GROUP BY item is computed by the select item it refers to.
    for (int32_t g = 0; g < Count(groupBy); ++g) {
      const TZDBExprToken* source = groupBy->GetArgument(g) != nullptr ? groupBy->GetArgument(g)->SourceToken : nullptr;
      TZDBExprToken* expression = Argument(source, 0);
      if (expression == nullptr) continue;
      FEvaluator.Evaluate(expression);
      assignItem(source->Position, *expression);
    }
  };
  // The same in two steps, for a key looked for before the work row holds it: the GROUP BY items
  // computed, then (a new group) put into the emptied work row, each computed once.
  auto computeKey = [&] {
    for (int32_t g = 0; g < Count(groupBy); ++g) {
      const TZDBExprToken* source = groupBy->GetArgument(g) != nullptr ? groupBy->GetArgument(g)->SourceToken : nullptr;
      if (TZDBExprToken* expression = Argument(source, 0)) FEvaluator.Evaluate(expression);
    }
  };
  auto placeKey = [&] {
    FResultRowValues->Clear();
    FResultRow->SetNumber(0);
    for (int32_t g = 0; g < Count(groupBy); ++g) {
      const TZDBExprToken* source = groupBy->GetArgument(g) != nullptr ? groupBy->GetArgument(g)->SourceToken : nullptr;
      if (const TZDBExprToken* expression = Argument(source, 0)) assignItem(source->Position, *expression);
    }
  };
  // The items a row's evaluation computes (those that refer to no other select item), listed once
  // for the walk instead of each row testing every item's tokens again. A key item was computed for
  // the row by evaluateKey just before: it is not computed a second time (a function whose value
  // changes from call to call would give the group a value other than the one it was grouped by).
  struct TItem {
    int32_t Position = 0;
    TZDBExprToken* Expression = nullptr;
    bool Aggregate = false;
    bool Key = false;
    // COUNT(*) of the item's own column (see countRowInPlace).
    bool CountsRows = false;
  };
  std::vector<TItem> items;
  {
    TZDBExprToken* select = Argument(&FTokens, SelectClause);
    for (int32_t i = 0; i < Count(select); ++i) {
      TZDBExprToken* expression = Argument(select->GetArgument(i), 0);
      if (expression == nullptr || ContainsSelectColumnRef(expression)) continue;
      bool key = false;
      for (int32_t g = 0; g < Count(groupBy) && !key; ++g) {
        const TZDBExprToken* source = groupBy->GetArgument(g) != nullptr ? groupBy->GetArgument(g)->SourceToken : nullptr;
        key = source != nullptr && source->Position == i && Argument(source, 0) == expression;
      }
      const bool countsRows = expression->TokenOperator == toCOUNT && IsAggregateCall(expression) &&
                              expression->TokenID == 0 && IsWildcard(Argument(expression, 0)) &&
                              expression->UpperToken != nullptr && expression->UpperToken->Position == i;
      items.push_back({i, expression, IsAggregateCall(expression), key, countsRows});
    }
  }
  // COUNT(*) counts on the group's column in its slot, as the evaluator's count does for a stored
  // INTEGER column, without the dispatch through the evaluator and the look-ups of the aggregate's
  // value and of its column for every row of the source; false (nothing done) where the column is
  // not such a slot, or the count is at the end of the range and must raise as the evaluator does.
  auto countRowInPlace = [&](const TItem& Item) {
    if (!Item.Expression->Value || Item.Expression->Value->GetDataType() != DataTypeInteger) return false;
    if (Item.Position + 1 >= FResultRowValues->GetCount()) return false;
    TZDBValue* column = FResultRowValues->GetItem(Item.Position + 1);
    if (typeid(*column) != typeid(TZDBStaticRowValue) || column->GetDataType() != DataTypeInteger) return false;
    auto& stored = static_cast<TZDBStaticRowValue&>(*column);
    const int32_t count = stored.GetNull() ? 0 : stored.GetRawInteger();
    if (count == std::numeric_limits<int32_t>::max()) return false;
    stored.PutInteger(count + 1);
    return true;
  };
  // KeyInRow: the work values show the row evaluateKey filled (a new group), which holds the key
  // items already; otherwise (the values show the group found) each key item's value goes in again,
  // the row's being the one the group shows, as for every other item.
  // Stored: the key columns' stored values the row's group was found by (storedKey below), which
  // are what a key item's value is assigned from.
  // StoredHeld: the group shows those stored values already (see storedHeld below).
  std::vector<int32_t> itemKeyColumns(items.size(), -1);
  auto evaluateItems = [&](bool KeyInRow, const std::vector<const TZDBValue*>* Stored = nullptr,
                           bool StoredHeld = false) {
    for (size_t i = 0; i < items.size(); ++i) {
      const TItem& item = items[i];
      if (item.Key) {
        if (KeyInRow) continue;
        if (Stored != nullptr && itemKeyColumns[i] >= 0) {
          if (!StoredHeld)
            FResultRowValues->GetItem(item.Position + 1)->Assign(*(*Stored)[static_cast<size_t>(itemKeyColumns[i])]);
        } else {
          assignItem(item.Position, *item.Expression);
        }
        continue;
      }
      if (item.CountsRows && countRowInPlace(item)) continue;
      FEvaluator.Evaluate(item.Expression);
      // An aggregate's value is the work row's column already: it collected in place.
      if (!item.Aggregate) assignItem(item.Position, *item.Expression);
    }
  };
  std::vector<int32_t> keyPositions;
  if (FResultIndex >= 0) {
    const TZDBIndexColumns& keyColumns = manager.GetIndexes().GetIndex(FResultIndex)->GetColumns();
    for (int32_t k = 0; k < keyColumns.GetCount(); ++k)
      keyPositions.push_back(manager.GetColumns().IndexOf(keyColumns.GetIndexColumn(k)->GetSourceColumn()));
  }
  std::vector<TZDBResultRowKeys::TColumn> keyColumns;
  if (FResultIndex >= 0 && KeysHeldInMemory(FResultIndex, keyPositions, keyColumns, true)) {
    // The groups are kept in memory while they collect, found by their key there, and written to the
    // result once the walk is over, in the order they began: each gets the number it would have got
    // had it gone in when it began, and that number keys its aggregates' lists from the start.
    TZDBResultRowKeys keys(std::move(keyColumns), FEvaluator.GetCharacterSet());
    std::vector<std::unique_ptr<TZDBRowsetRow>> groups;
    // Each key column's GROUP BY item. Where every one is a stored column its item copies as it is
    // (TZDBResultRowKeys::CopiedAsStored), a row of a group already there is found by the stored values themselves: the
    // work row is emptied and given the key only for a new group.
    std::vector<TZDBExprToken*> keyItems(keyPositions.size(), nullptr);
    bool keyedByItems = true;
    for (size_t k = 0; k < keyPositions.size() && keyedByItems; ++k) {
      for (int32_t g = 0; g < Count(groupBy); ++g) {
        const TZDBExprToken* source = groupBy->GetArgument(g) != nullptr ? groupBy->GetArgument(g)->SourceToken : nullptr;
        TZDBExprToken* expression = Argument(source, 0);
        if (expression != nullptr && source->Position + 1 == keyPositions[k]) keyItems[k] = expression;
      }
      // A key item that reads the work row (another select item) must see it emptied first.
      keyedByItems = keyItems[k] != nullptr && !ContainsSelectColumnRef(keyItems[k]);
    }
    for (size_t i = 0; i < items.size(); ++i)
      for (size_t k = 0; k < keyItems.size(); ++k)
        if (items[i].Key && items[i].Expression == keyItems[k] && items[i].Position + 1 == keyPositions[k])
          itemKeyColumns[i] = static_cast<int32_t>(k);
    std::vector<const TZDBValue*> keyValues(keyPositions.size(), nullptr);
    std::vector<const TZDBValue*> keyValuesChecked(keyPositions.size(), nullptr);
    // The stored values of the row's key, when the work row's items copy them as they are.
    // Where every key item is a plain column reference, its stored value found once is the one it
    // reads for the whole walk (the FROM tables' active rows stay the same objects, as for the items
    // of a distinct walk): the references are neither evaluated (which does nothing for them) nor
    // followed to their values again for every row.
    bool keyColumnsOnly = keyedByItems;
    for (const TZDBExprToken* item : keyItems) keyColumnsOnly = keyColumnsOnly && item->TokenType == ttCOLUMNREF;
    bool keyValuesHeld = false;
    auto storedKey = [&] {
      if (!keyedByItems) return false;
      if (keyValuesHeld) return true;
      bool stored = true;
      for (size_t k = 0; k < keyItems.size(); ++k) {
        if (!keyItems[k]->Value) return false;
        const TZDBValue& from = AssignedFrom(*keyItems[k]->Value);
        // The same stored value as the last row's, most often: its shape was checked then.
        if (&from != keyValuesChecked[k]) {
          if (!TZDBResultRowKeys::CopiedAsStored(from, *FResultRowValues->GetItem(keyPositions[k]))) return false;
          keyValuesChecked[k] = &from;
        }
        keyValues[k] = &from;
        stored = stored && &from != keyItems[k]->Value.get();
      }
      keyValuesHeld = keyColumnsOnly && stored;
      return true;
    };
    // Whether every row so far was found or placed by its key's stored values. While it is, and no
    // text lost trailing blanks to its key, the rows of a group hold the same stored forms: a row
    // found by its stored values would assign its group's key items the very content they hold,
    // once for every row of the source.
    bool allStored = true;
    // The kept group the work values are bound to, null while they show the work row. A row found
    // in a group leaves them bound to it: the next row most often needs a group too (the same one
    // or another), and binding them back to the work row in between reset them twice a row. Only
    // what makes or evaluates a key in the work row binds them back first.
    TZDBRowsetRow* bound = nullptr;
    // Where every item but the key items is COUNT(*) of its own INTEGER column, a row of a group
    // already there adds one to each count in the group's row image itself: the work values are
    // neither bound to the group (which resets every one of them) nor is any item looked at, for
    // every row of the source. The counts' slots (their offsets in a row's image) are taken at the
    // first row found in a group, when the items have their values' types.
    enum class TCountsOnly { Undecided, Yes, No } countsOnly = TCountsOnly::Undecided;
    std::vector<int32_t> countSlots;
    auto decideCountsOnly = [&] {
      countsOnly = TCountsOnly::No;
      countSlots.clear();
      for (size_t i = 0; i < items.size(); ++i) {
        const TItem& item = items[i];
        if (item.Key) {
          // A key item whose value is the key column's stored one, left as the group holds it.
          if (itemKeyColumns[i] < 0) return;
          continue;
        }
        if (!item.CountsRows || !item.Expression->Value || item.Expression->Value->GetDataType() != DataTypeInteger ||
            item.Position + 1 >= FResultRowValues->GetCount())
          return;
        const TZDBValue* column = FResultRowValues->GetItem(item.Position + 1);
        if (typeid(*column) != typeid(TZDBStaticRowValue) || column->GetDataType() != DataTypeInteger) return;
        const TZDBColumn& definition = *static_cast<const TZDBStaticRowValue*>(column)->GetColumn();
        if (definition.GetComputed() || definition.GetRowOffset() < RowsetRowHeaderSize ||
            definition.GetRowsetSize() < 1 + static_cast<int32_t>(sizeof(int32_t)))
          return;
        countSlots.push_back(definition.GetRowOffset());
      }
      if (!countSlots.empty()) countsOnly = TCountsOnly::Yes;
    };
    // One more row counted in each count of Group's image; false (nothing done) where a count is at
    // the end of its range, which the evaluator's way raises, or the image has not the slots.
    auto countInImage = [&](TZDBRowsetRow& Group) {
      TZDBMemoryStream& image = Group.GetBufferStream();
      uint8_t* memory = image.GetMemory();
      const int64_t size = image.TZDBMemoryStream::GetSize();
      if (memory == nullptr) return false;
      for (int32_t offset : countSlots) {
        if (offset + 1 + static_cast<int64_t>(sizeof(int32_t)) > size) return false;
        int32_t count = 0;
        if (memory[offset] != 0) std::memcpy(&count, memory + offset + 1, sizeof(count));
        if (count == std::numeric_limits<int32_t>::max()) return false;
      }
      for (int32_t offset : countSlots) {
        uint8_t* slot = memory + offset;
        int32_t count = 0;
        if (slot[0] != 0) std::memcpy(&count, slot + 1, sizeof(count));
        ++count;
        slot[0] = 1;
        std::memcpy(slot + 1, &count, sizeof(count));
      }
      return true;
    };
    auto showWorkRow = [&] {
      if (bound == nullptr) return;
      bound = nullptr;
      FResultRowValues->SetRow(FResultRow.get());
    };
    WithCleanUp([&] {
      WalkSourceRows(WantProgress, Continue, nullptr, [&] {
        int32_t found = -1;
        bool placed = false;
        bool stored = false;
        if (keyedByItems) {
          if (!keyValuesHeld) computeKey();
          // Before the first key is added the keys are not yet known to be encoded: that row is
          // placed, its items assigned those same stored values.
          const bool shaped = storedKey();
          if (!shaped) allStored = false;
          stored = shaped && keys.GetEncoded();
          if (stored) {
            found = keys.FindValues(keyValues.data());
          } else {
            showWorkRow();
            placeKey();
            placed = true;
            found = keys.Find(*FResultRowValues);
          }
        } else {
          showWorkRow();
          evaluateKey();
          placed = true;
          found = keys.Find(*FResultRowValues);
        }
        if (found >= 0) {
          // The items collect straight into the kept group: the work values are bound to it for the
          // time of the evaluation, instead of the group being copied into the work row and back.
          TZDBRowsetRow& group = *groups[static_cast<size_t>(found)];
          const bool storedHeld = stored && allStored && !keys.GetTrimmedText();
          if (storedHeld) {
            if (countsOnly == TCountsOnly::Undecided) decideCountsOnly();
            if (countsOnly == TCountsOnly::Yes && countInImage(group)) return;
          }
          if (bound != &group) {
            // Straight from another group: marked bound first, so that a failing bind is undone.
            bound = &group;
            FResultRowValues->SetRow(&group);
          }
          context.ResultRowNumber = found + 1;
          evaluateItems(false, stored ? &keyValues : nullptr, storedHeld);
        } else {
          showWorkRow();
          if (!placed) placeKey();
          const auto number = static_cast<int32_t>(groups.size());
          context.ResultRowNumber = 0;
          context.ResultRowCount = number;
          evaluateItems(true);
          // The key the look-up just missed is the work row's: kept as it was made for the look-up.
          if (!keys.AddLastMissed(number)) keys.Add(*FResultRowValues, number);
          std::unique_ptr<TZDBRowsetRow> group = manager.CreateNewRow();
          group->Assign(*FResultRow);
          groups.push_back(std::move(group));
        }
      });
    }, showWorkRow);
    for (size_t g = 0; g < groups.size(); ++g) {
      FResultRow->Assign(*groups[g]);
      groups[g].reset();
      FResultRowValues->Reset();
      // Into the result's batch, as every other generation's rows: the result was empty, so the
      // row takes the number past the last one's.
      InsertResultRow();
      if (manager.GetPhysicalRowCount() != static_cast<int32_t>(g) + 1)
        throw EZDBRuntimeError(u"A group of a query result was not given the row number its aggregates expect");
    }
  } else {
    WalkSourceRows(WantProgress, Continue, nullptr, [&] {
      evaluateKey();
      if (FResultIndex >= 0 && manager.SearchIndexRow(*FResultRow, *FResultRowValues, true, FResultIndex)) {
        FResultRowValues->Reset();
        context.ResultRowNumber = FResultRow->GetNumber();
        evaluateItems(false);
        UpdateResultRow();
      } else {
        // A new group: its aggregate lists are keyed by the number the row is about to get.
        context.ResultRowNumber = 0;
        context.ResultRowCount = manager.GetPhysicalRowCount();
        evaluateItems(true);
        InsertResultRow();
      }
    });
  }
  if (const int32_t orderBy = ResultIndexNamed(TZDBResultIndex::OrderBy); orderBy >= 0) FResultIndex = orderBy;
  PostProcessResult();
}

void TZDBQueryManager::GenerateDistinctResult(bool WantProgress, bool& Continue) {
  FResultIndex = ResultIndexNamed(TZDBResultIndex::Distinct);
  std::vector<TZDBResultRowKeys::TColumn> keyColumns;
  // Where they may be, the rows put in so far are known in memory: a row goes in when none of them
  // equals it. The keys stay for a UNION merged into this result next.
  std::vector<int32_t> keyPositions;
  if (KeysHeldInMemory(FResultIndex, VisibleResultColumns(), keyColumns, true)) {
    for (const TZDBResultRowKeys::TColumn& column : keyColumns) keyPositions.push_back(column.Position);
    FResultKeys = std::make_unique<TZDBResultRowKeys>(std::move(keyColumns), FEvaluator.GetCharacterSet());
  }
  // Where every select item is a stored column that its item copies as it is (TZDBResultRowKeys::CopiedAsStored), a row
  // is looked for by the stored values themselves, and only a new row is made: an equal row's items
  // would be read for nothing. Decided on the first row, when the items' stored values are known.
  enum class TByItems { Undecided, Yes, No } byItems = FResultKeys ? TByItems::Undecided : TByItems::No;
  std::vector<const TZDBValue*> keyValues;
  auto decideByItems = [&] {
    byItems = TByItems::No;
    const auto count = static_cast<size_t>(Count(Argument(&FTokens, SelectClause)));
    if (!FItemSourcesFound || FItemSources.size() != count) return;
    for (const TZDBValue* source : FItemSources)
      if (source == nullptr) return;
    for (int32_t p : keyPositions) {
      if (p < 1 || static_cast<size_t>(p) > count) return;
      const TZDBValue* source = FItemSources[static_cast<size_t>(p - 1)];
      if (!TZDBResultRowKeys::CopiedAsStored(*source, *FResultRowValues->GetItem(p))) return;
      keyValues.push_back(source);
    }
    byItems = TByItems::Yes;
  };
  WalkSourceRows(WantProgress, Continue, nullptr, [&] {
    if (byItems == TByItems::Yes && FResultKeys->GetEncoded()) {
      if (!FResultKeys->AddIfNewValues(keyValues.data())) return;
      EvaluateAllItems();
      InsertResultRow();
      return;
    }
    EvaluateAllItems();
    if (FResultKeys ? FResultKeys->AddIfNew(*FResultRowValues) : IsNewRow(false)) InsertResultRow();
    if (byItems == TByItems::Undecided) decideByItems();
  });
  if (const int32_t orderBy = ResultIndexNamed(TZDBResultIndex::OrderBy); orderBy >= 0) FResultIndex = orderBy;
}

bool TZDBQueryManager::GenerateFunctionResult() {
  const TZDBVirtualTable* settled = std::exchange(FFunctionIndexTable, nullptr);
  // The driver's row count and its filtered positioning see the table's own conditions only.
  if (HasJoins(&FTokens) || Argument(Argument(&FTokens, WhereClause), 0) != nullptr) return false;
  TZDBExprToken* function = Argument(Argument(Argument(&FTokens, SelectClause), 0), 0);
  TZDBCursorValue* driver = GetSourceTable(0);
  if (function == nullptr || driver == nullptr || driver->GetCursor() == nullptr) return false;
  TZDBLocalCursor& cursor = *driver->GetCursor();
  FResultRowValues->Clear();
  FResultRow->SetNumber(0);
  TZDBExprToken* column = Argument(function, 0);
  // The shape's settling found the index in the driver's own table a moment before.
  const int32_t index = function->TokenOperator == toCOUNT || column == nullptr ? -1
                        : settled != nullptr && settled == &cursor.GetTable()
                            ? FFunctionIndex
                            : cursor.GetTable().GetIndexes().GetIndexNumberForToken(*column);
  if (function->TokenOperator == toCOUNT) {
    FResultRowValues->GetItem(1)->SetAsInteger(cursor.GetRowCount());
  } else if (index >= 0 && index < cursor.GetIndexNavigatorCount() && !cursor.GetFiltersInEffect() &&
             !cursor.GetRangeInEffect() && !cursor.GetRestrictedKey() && cursor.GetNumViewManagers() == 0) {
    // Every row of the table competes: the end of the index is read straight, where a filter would
    // walk to the same entry and then make a bitmap of its one row. An index in descending order
    // holds the highest value first.
    const TZDBIndexManager* indexes = cursor.GetTableManager().GetIndexManager();
    const TZDBIndexLayout& layout = indexes->GetLayout(index);
    const bool descending = !layout.Columns.empty() && layout.Columns.front().Descending;
    // The refresh of the source looked at its files a moment before, under the execution's read hold.
    const bool looked = std::exchange(FSourceJustLooked, false);
    if (driver->IndexEndRow(index, (function->TokenOperator == toMAX) != descending, looked)) {
      FEvaluator.Evaluate(column);
      if (column->Value) FResultRowValues->GetItem(1)->Assign(AssignedFrom(*column->Value));
    }
  } else {
    TZDBQueryFilter& filter = cursor.AddQueryFilter(FContext, function, false, false, false, nullptr, false);
    const int32_t handle = filter.GetHandle();
    WithCleanUp(
        [&] {
          cursor.ActivateQueryFilter(handle);
          bool keepGoing = true;
          if (driver->FirstRow(false, keepGoing)) {
            FEvaluator.Evaluate(column);
            if (column->Value) FResultRowValues->GetItem(1)->Assign(*column->Value);
          }
        },
        [&] { cursor.DropQueryFilter(handle); });
  }
  InsertResultRow();
  return true;
}

void TZDBQueryManager::GenerateSingleRowResult(bool WantProgress, bool& Continue) {
  if (!(FFunctionResult && GenerateFunctionResult())) {
    TZDBEvaluatorContext& context = FEvaluator.Context();
    FResultRowValues->Clear();
    FResultRow->SetNumber(0);
    context.ResultRowNumber = 0;
    context.ResultRowCount = 0;
    bool passed = false;
    WalkSourceRows(WantProgress, Continue, nullptr, [&] {
      passed = true;
      EvaluatePlainItems(false, false);
    });
    if (!passed) {
      // No row: constants keep their value, an aggregate over no row is NULL, a count is 0.
      EvaluatePlainItems(true, true);
      TZDBExprToken* select = Argument(&FTokens, SelectClause);
      for (int32_t i = 0; i < Count(select); ++i) {
        const TZDBExprToken* expression = Argument(select->GetArgument(i), 0);
        if (expression != nullptr && expression->TokenType == ttFUNCREF && expression->TokenOperator == toCOUNT)
          FResultRowValues->GetItem(i + 1)->SetAsInteger(0);
      }
    }
    InsertResultRow();
  }
  if (const int32_t orderBy = ResultIndexNamed(TZDBResultIndex::OrderBy); orderBy >= 0) FResultIndex = orderBy;
  PostProcessResult();
}

// ---- post-processing -------------------------------------------------------------------------------

void TZDBQueryManager::PostProcessResult() {
  TZDBTableManager& manager = ResultManager();
  TZDBEvaluatorContext& context = FEvaluator.Context();
  TZDBExprToken* select = Argument(&FTokens, SelectClause);
  std::vector<int32_t> referring;
  // A function result's one item is an aggregate of a table's column: it refers to no select item.
  if (!(FSingleRowResult && FFunctionResult)) {
    for (int32_t i = 0; i < Count(select); ++i)
      if (ContainsSelectColumnRef(Argument(select->GetArgument(i), 0))) referring.push_back(i);
  }
  if (!referring.empty()) {
    // The rows are listed first: an update may move a row within the index being walked.
    std::vector<int32_t> numbers;
    if (FResultIndex >= 0) {
      TZDBIndexNavigator& navigator = manager.GetIndexNavigator(FResultIndex);
      bool changes = false;
      for (bool on = navigator.First(changes); on; on = navigator.Next(changes)) numbers.push_back(navigator.GetRowNumber());
    } else {
      for (int32_t number = 1; number <= manager.GetPhysicalRowCount(); ++number)
        if (manager.ReadRowCopy(number, *FResultRow) && FResultRow->GetStatus() == TZDBRowsetRow::StatusLive)
          numbers.push_back(number);
    }
    for (int32_t number : numbers) {
      manager.ReadRowCopy(number, *FResultRow);
      FResultRowValues->Reset();
      context.ResultRowNumber = number;
      // From the last to the first: an item may refer to one made after it.
      for (auto i = referring.rbegin(); i != referring.rend(); ++i) {
        TZDBExprToken* expression = Argument(select->GetArgument(*i), 0);
        FEvaluator.Evaluate(expression);
        if (expression->Value) FResultRowValues->GetItem(*i + 1)->Assign(*expression->Value);
      }
      UpdateResultRow();
    }
  }
  // HAVING is the condition itself, not a clause around it.
  TZDBExprToken* having = Argument(&FTokens, HavingClause);
  if (having != nullptr) {
    for (int32_t number = 1; number <= manager.GetPhysicalRowCount(); ++number) {
      if (!manager.ReadRowCopy(number, *FResultRow)) break;
      if (FResultRow->GetStatus() != TZDBRowsetRow::StatusLive) continue;
      FResultRowValues->Reset();
      context.ResultRowNumber = number;
      if (FEvaluator.ConditionHolds(*having)) continue;
      DeleteWorkRow(number);
    }
  }
  if (FGroupedResult && select != nullptr && select->TokenOperator == toDISTINCT) RemoveDuplicateRows();
}

void TZDBQueryManager::DeleteWorkRow(int32_t Number) {
  TZDBTableManager& manager = ResultManager();
  manager.GotoRowNumber(Number);
  int32_t counter = FResultRow->GetUpdateCounter();
  manager.DeleteRow(*FResultRowValues, Number, counter, FResultRow->GetVersion());
}

void TZDBQueryManager::RemoveDuplicateRows() {
  // The groups are distinct by their key, not by the selected items, and the result has no index
  // over those: the rows' visible values are sorted in memory and every row equal to an earlier one
  // goes.
  TZDBTableManager& manager = ResultManager();
  const TZDBColumns& columns = manager.GetColumns();
  const std::vector<int32_t> visible = VisibleResultColumns();
  struct TRowCopy {
    int32_t Number = 0;
    std::vector<std::unique_ptr<TZDBContainedValue>> Values;
  };
  std::vector<TRowCopy> rows;
  for (int32_t number = 1; number <= manager.GetPhysicalRowCount(); ++number) {
    if (!manager.ReadRowCopy(number, *FResultRow)) break;
    if (FResultRow->GetStatus() != TZDBRowsetRow::StatusLive) continue;
    FResultRowValues->Reset();
    TRowCopy copy;
    copy.Number = number;
    for (int32_t p : visible) {
      copy.Values.push_back(CopyOfValue(*FResultRowValues->GetItem(p), FEvaluator.GetCharacterSet()));
    }
    rows.push_back(std::move(copy));
  }
  auto compare = [&](const TRowCopy& A, const TRowCopy& B) {
    for (size_t i = 0; i < visible.size(); ++i) {
      const int32_t result = A.Values[i]->Compare(*B.Values[i], 0, false, columns.GetColumn(visible[i])->GetCollation());
      if (result != 0) return result;
    }
    return 0;
  };
  // Equal rows keep their physical order, so the first of them stays.
  std::stable_sort(rows.begin(), rows.end(), [&](const TRowCopy& A, const TRowCopy& B) { return compare(A, B) < 0; });
  for (size_t i = 1; i < rows.size(); ++i) {
    if (compare(rows[i - 1], rows[i]) != 0) continue;
    manager.ReadRowCopy(rows[i].Number, *FResultRow);
    FResultRowValues->Reset();
    DeleteWorkRow(rows[i].Number);
  }
}

}  // namespace zdb
