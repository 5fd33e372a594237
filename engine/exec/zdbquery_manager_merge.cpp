// TZDBQueryManager: what a query does with the queries inside it and after it: the sources of its
// sub-queries, which its result depends on too; the result of the next query of a set-operation chain
// merged into its own; the check that a sub-query used as a single value returns at most one row; and
// SELECT ... INTO.

#include <memory>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_value.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {

constexpr int32_t IntoClause = 5;

TZDBExprToken* Argument(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

}  // namespace

// ---- the sources of sub-queries ------------------------------------------------------------------

void TZDBQueryManager::AddReferencedTables(TZDBExprToken* Node) {
  if (Node == nullptr) return;
  if (Node->TokenType == ttQUERY && (Node->UpperToken == nullptr || Node->UpperToken->TokenType != ttTABLEREF)) {
    // The sub-query collected its sources when it was prepared.
    if (auto* value = dynamic_cast<TZDBQueryManagerValue*>(Node->Value.get())) {
      TZDBQueryManager& query = value->GetQueryManager();
      for (int32_t i = 0; i < query.GetNumReferencedTableManagers(); ++i)
        AddReferencedTableManager(query.GetReferencedTableManager(i));
    }
    return;
  }
  if (Node->TokenType == ttTABLEREF) {
    const auto* table = dynamic_cast<TZDBCursorValue*>(Node->Value.get());
    if (table != nullptr && table->GetCursor() != nullptr)
      if (auto* manager = dynamic_cast<TZDBTableManager*>(&table->GetCursor()->GetTableManager()))
        AddReferencedTableManager(*manager);
    return;
  }
  AddReferencedTables(Node->GetLeftToken());
  AddReferencedTables(Node->GetRightToken());
  for (int32_t i = 0; i < Node->GetNumArguments(); ++i) AddReferencedTables(Node->GetArgument(i));
}

// ---- the scalar check ---------------------------------------------------------------------------

void TZDBQueryManager::CheckScalarResult(TZDBCursor& Cursor) {
  if (FTokens.TokenOperator != toCORRELATED && FTokens.TokenOperator != toUNCORRELATED) return;
  const TZDBExprToken* upper = FTokens.UpperToken;
  if (upper == nullptr || upper->TokenType == ttQUERY) return;
  const TZDBTokenOperator use = upper->TokenOperator;
  if (use == toDERIVED || use == toEXISTS || use == toIN || use == toNOTIN) return;
  if (Cursor.GetRowCount() < 2) return;
  TZDBExprBuilder builder;
  builder.BuildQuery(&FTokens, true);
  throw EZDBException(ZDB_ERROR_VALUE,
                      SubstituteArgs(ZDB_MSG_VALUE, {StringView(ZDB_SUBJECT_QUERY), StringView(builder.GetExpressionLiteral()),
                                                     u"A scalar query can only return a single value"}),
                      FTokens.Line, FTokens.Col);
}

// ---- INTO -------------------------------------------------------------------------------------------

void TZDBQueryManager::AssignIntoTargets(TZDBCursor& Cursor) {
  TZDBExprToken* targets = Argument(&FTokens, IntoClause);
  if (targets == nullptr || targets->GetNumArguments() == 0) return;
  std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(true);
  // An empty result leaves every target NULL rather than a value of an earlier run.
  if (Cursor.GetEoF() || Cursor.GetRowCount() == 0)
    Cursor.InitializeRow(*row);
  else
    Cursor.GetCurrentRow(*row, false);
  TZDBCursorColumns& columns = Cursor.GetCursorColumns();
  for (int32_t i = 0; i < targets->GetNumArguments(); ++i) {
    TZDBExprToken* target = targets->GetArgument(i);
    if (target == nullptr) continue;
    FEvaluator.Evaluate(target);
    if (!target->Value) throw EZDBRuntimeError(u"An INTO target has no value to assign to");
    const TZDBColumn* source = i < columns.GetCount() ? columns.GetCursorColumn(i)->GetSourceColumn() : nullptr;
    const int32_t position = source != nullptr ? Cursor.GetColumns().IndexOf(source) : -1;
    if (position < 0 || position >= row->GetValues().GetCount()) {
      target->Value->SetNull(true);
      continue;
    }
    target->Value->Assign(*row->GetValues().GetItem(position));
  }
}

}  // namespace zdb
