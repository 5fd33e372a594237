// Cursor statements of scripts and routines (OPEN, FETCH, CLOSE, REFRESH, INSERT INTO, UPDATE and DELETE
// FROM a cursor), the cursor and statement functions (BOF, EOF, COLCOUNT, COLNAME, ROWCOUNT, SENSITIVE,
// ROWSAFFECTED, STMTRESULT) and the hand-over of a WITH RETURN cursor's result set.
//
// A cursor reference (ttCURSORREF) points at its ttCURSOR declaration (SourceToken); the declaration's
// argument 1 is the statement the cursor is FOR, whose value is the TZDBStatementValue that holds the
// prepared statement and its open result cursor. Statement references point at that statement token
// directly. Every check names the cursor and places the error at the statement's line and column.
//
// Token layouts relied on (argument positions):
//   OPEN       [0] cursor reference, [1] USING clause
//   FETCH      [0] orientation clause (TokenID 0 none, 1 NEXT, 2 PRIOR, 3 FIRST, 4 LAST, 5 ABSOLUTE,
//              6 RELATIVE; its [0] the count of 5 and 6), [1] cursor reference, [2] INTO pairs or nil
//   INSERT     [0] cursor reference, [1] pairs (left column name or nil, right value)
//   UPDATE     [0] cursor reference, [1] pairs (left column name, right value)
//   CLOSE, REFRESH, DELETE [0] cursor reference

#include <exception>
#include <memory>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbstatement_value.h"
#include "engine/foundation/zdberror.h"

namespace zdb {

namespace {

using E = TZDBLocalExprEvaluator;

TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

int32_t Count(const TZDBExprToken* Token) { return Token != nullptr ? Token->GetNumArguments() : 0; }

// FETCH orientations (the orientation clause's TokenID). FIXED by the parser.
enum TFetchOrientation : int32_t { foNone = 0, foNext, foPrior, foFirst, foLast, foAbsolute, foRelative };

// The statement value behind a cursor or statement reference: a cursor reference reaches it through its
// declaration's FOR statement, a statement reference directly.
TZDBStatementValue& StatementOf(const TZDBExprToken& Reference) {
  const TZDBExprToken* declared = Reference.SourceToken;
  if (declared != nullptr && declared->TokenType == ttCURSOR) declared = Arg(declared, 1);
  auto* value = declared != nullptr ? dynamic_cast<TZDBStatementValue*>(declared->Value.get()) : nullptr;
  if (value == nullptr) throw EZDBRuntimeError(u"A cursor or statement reference has no statement value");
  return *value;
}

// The cursor's declared name, as its errors show it.
const String& CursorName(const TZDBExprToken& Reference) {
  return Reference.SourceToken != nullptr ? Reference.SourceToken->Name : Reference.Name;
}

// The open result cursor of the referenced cursor; 1000 (closed cursor) at Place when it has none.
TZDBCursor& OpenCursor(const TZDBExprToken& Reference, const TZDBExprToken& Place) {
  TZDBStatementValue& statement = StatementOf(Reference);
  statement.CheckOpen(CursorName(Reference), Place.Line, Place.Col);
  return *statement.GetResultCursor();
}

TZDBCursorRow& ResultRow(TZDBStatementValue& Statement) {
  TZDBCursorRow* row = Statement.GetResultCursorRow();
  if (row == nullptr) throw EZDBRuntimeError(u"An open cursor has no row");
  return *row;
}

// The row item of the cursor column a pair names (its left expression, evaluated as a name) or, without
// a name, of the cursor column at the pair's position; nil when there is no such column.
TZDBValue* PairItem(E& Ev, TZDBCursor& Cursor, TZDBCursorRow& Row, TZDBExprToken& Pair, int32_t Position) {
  TZDBCursorColumns& columns = Cursor.GetCursorColumns();
  TZDBCursorColumn* column = nullptr;
  if (TZDBExprToken* name = Pair.GetLeftToken()) {
    Ev.EvaluateToken(*name);
    column = columns.FindCursorColumn(name->Value->GetAsString(), true);
  } else if (Position < columns.GetCount()) {
    column = columns.GetCursorColumn(Position);
  }
  const TZDBColumn* source = column != nullptr ? column->GetSourceColumn() : nullptr;
  if (source == nullptr) return nullptr;
  const int32_t at = Cursor.GetColumns().IndexOf(source);
  TZDBCursorRowValues& values = Row.GetValues();
  return at >= 0 && at < values.GetCount() ? values.GetItem(at) : nullptr;
}

TZDBExprToken* Open(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  if (reference == nullptr) return nullptr;
  TZDBExprToken* usingClause = Arg(&Token, 1);
  if (usingClause != nullptr) Ev.EvaluateArguments(*usingClause);
  StatementOf(*reference).Execute(usingClause, Token.Line, Token.Col);
  return nullptr;
}

TZDBExprToken* Close(E&, TZDBExprToken& Token) {
  if (TZDBExprToken* reference = Arg(&Token, 0)) StatementOf(*reference).ReleaseResult();
  return nullptr;
}

TZDBExprToken* Refresh(E&, TZDBExprToken& Token) {
  if (TZDBExprToken* reference = Arg(&Token, 0)) OpenCursor(*reference, Token).Refresh();
  return nullptr;
}

TZDBExprToken* Fetch(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* orientation = Arg(&Token, 0);
  TZDBExprToken* reference = Arg(&Token, 1);
  TZDBExprToken* pairs = Arg(&Token, 2);
  if (reference == nullptr) return nullptr;
  TZDBStatementValue& statement = StatementOf(*reference);
  TZDBCursor& cursor = OpenCursor(*reference, Token);
  auto count = [&]() -> int32_t {
    TZDBExprToken* rows = Arg(orientation, 0);
    if (rows == nullptr) return 0;
    Ev.EvaluateToken(*rows);
    return rows->Value->GetNull() ? 0 : rows->Value->GetAsInteger();
  };
  switch (orientation != nullptr ? orientation->TokenID : foNone) {
    case foNext: cursor.Next(); break;
    case foPrior: cursor.Prior(); break;
    case foFirst: cursor.First(); break;
    case foLast: cursor.Last(); break;
    case foAbsolute: cursor.SetToSequenceNumber(count()); break;
    case foRelative: {
      const int32_t rows = count();
      for (int32_t i = 0; i < rows && !cursor.GetEoF(); ++i) cursor.Next();
      for (int32_t i = 0; i > rows && !cursor.GetBoF(); --i) cursor.Prior();
      break;
    }
    default: break;
  }
  TZDBCursorRow& row = ResultRow(statement);
  cursor.GetCurrentRow(row, false);
  for (int32_t i = 0; i < Count(pairs); ++i) {
    TZDBExprToken* pair = pairs->GetArgument(i);
    TZDBExprToken* target = pair != nullptr ? pair->GetRightToken() : nullptr;
    if (target == nullptr) statement.RaiseColumnCountError(CursorName(*reference), u"FETCH", Token.Line, Token.Col);
    Ev.EvaluateToken(*target);
    TZDBValue* item = PairItem(Ev, cursor, row, *pair, i);
    if (item == nullptr) statement.RaiseColumnCountError(CursorName(*reference), u"FETCH", Token.Line, Token.Col);
    target->Value->Assign(*item);
  }
  return nullptr;
}

TZDBExprToken* InsertCursor(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  TZDBExprToken* pairs = Arg(&Token, 1);
  if (reference == nullptr) return nullptr;
  TZDBStatementValue& statement = StatementOf(*reference);
  TZDBCursor& cursor = OpenCursor(*reference, Token);
  TZDBCursorRow& row = ResultRow(statement);
  cursor.InitializeRow(row);
  for (int32_t i = 0; i < Count(pairs); ++i) {
    TZDBExprToken* pair = pairs->GetArgument(i);
    TZDBExprToken* value = pair != nullptr ? pair->GetRightToken() : nullptr;
    if (value == nullptr) statement.RaiseColumnCountError(CursorName(*reference), u"INSERT", Token.Line, Token.Col);
    Ev.EvaluateToken(*value);
    TZDBValue* item = PairItem(Ev, cursor, row, *pair, i);
    if (item == nullptr) statement.RaiseColumnCountError(CursorName(*reference), u"INSERT", Token.Line, Token.Col);
    item->Assign(*value->Value);
  }
  cursor.Insert(row);
  return nullptr;
}

TZDBExprToken* UpdateCursor(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  TZDBExprToken* pairs = Arg(&Token, 1);
  if (reference == nullptr) return nullptr;
  TZDBStatementValue& statement = StatementOf(*reference);
  TZDBCursor& cursor = OpenCursor(*reference, Token);
  statement.CheckActiveRow(CursorName(*reference), Token.Line, Token.Col);
  TZDBCursorRow& row = ResultRow(statement);
  cursor.GetCurrentRow(row, true);
  try {
    for (int32_t i = 0; i < Count(pairs); ++i) {
      TZDBExprToken* pair = pairs->GetArgument(i);
      TZDBExprToken* value = pair != nullptr ? pair->GetRightToken() : nullptr;
      if (value == nullptr) continue;
      Ev.EvaluateToken(*value);
      TZDBValue* item = PairItem(Ev, cursor, row, *pair, i);
      if (item == nullptr) statement.RaiseColumnCountError(CursorName(*reference), u"UPDATE", Token.Line, Token.Col);
      item->Assign(*value->Value);
    }
    cursor.Update(row);
  } catch (...) {
    // The row's lock goes with the failed change.
    try {
      cursor.Cancel(row);
    } catch (...) {
    }
    throw;
  }
  return nullptr;
}

TZDBExprToken* DeleteCursor(E&, TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  if (reference == nullptr) return nullptr;
  TZDBStatementValue& statement = StatementOf(*reference);
  TZDBCursor& cursor = OpenCursor(*reference, Token);
  statement.CheckActiveRow(CursorName(*reference), Token.Line, Token.Col);
  TZDBCursorRow& row = ResultRow(statement);
  cursor.Delete(row);
  if (cursor.GetRowNumber() != 0) cursor.GetCurrentRow(row, false);
  return nullptr;
}

}  // namespace

void FillCursorControlEntries(TZDBControlTable& Table) {
  auto set = [&Table](TZDBTokenOperator Op, TZDBControlEvaluator Entry) {
    Table[static_cast<size_t>(Op - toFIRSTCONTROL)] = Entry;
  };
  set(toOPEN, Open);
  set(toCLOSE, Close);
  set(toREFRESH, Refresh);
  set(toFETCH, Fetch);
  set(toINSERTCURSOR, InsertCursor);
  set(toUPDATECURSOR, UpdateCursor);
  set(toDELETECURSOR, DeleteCursor);
}

// ---- Cursor and statement functions ----------------------------------------------------------------------

void TZDBLocalExprEvaluator::EvaluateCursorFunction(TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  if (reference == nullptr) return;
  EvaluateToken(*reference);
  TZDBStatementValue& statement = StatementOf(*reference);
  TZDBCursor& cursor = OpenCursor(*reference, Token);
  switch (Token.TokenOperator) {
    case toBOF: Token.Value->SetAsBoolean(cursor.GetBoF()); break;
    case toEOF: Token.Value->SetAsBoolean(cursor.GetEoF()); break;
    case toCOLCOUNT: Token.Value->SetAsInteger(cursor.GetCursorColumns().GetCount()); break;
    case toCOLNAME: {
      int32_t number = 0;
      if (TZDBExprToken* n = Arg(&Token, 1)) {
        EvaluateToken(*n);
        number = n->Value->GetNull() ? 0 : n->Value->GetAsInteger();
      }
      TZDBCursorColumns& columns = cursor.GetCursorColumns();
      Token.Value->SetAsString(number >= 1 && number <= columns.GetCount() ? columns.GetCursorColumn(number - 1)->GetName()
                                                                          : String());
      break;
    }
    case toROWCOUNT: Token.Value->SetAsInteger(cursor.GetRowCount()); break;
    case toSENSITIVE: {
      TZDBStatementManager* manager = statement.GetStatementManager();
      Token.Value->SetAsBoolean(manager != nullptr && manager->GetLiveResult());
      break;
    }
    default: break;
  }
}

void TZDBLocalExprEvaluator::EvaluateStatementFunction(TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  if (reference == nullptr) return;
  EvaluateToken(*reference);
  TZDBStatementValue& statement = StatementOf(*reference);
  statement.CheckPrepared(Token.Line, Token.Col);
  TZDBStatementManager& manager = *statement.GetStatementManager();
  if (Token.TokenOperator == toROWSAFFECTED)
    Token.Value->SetAsInteger(manager.GetAffectedRowCount());
  else
    Token.Value->SetAsBoolean(manager.GetStmtResult());
}

// ---- Result sets of routines and scripts -----------------------------------------------------------------

std::unique_ptr<TZDBStatementValue> TZDBLocalExprEvaluator::TakeResultCursor(TZDBExprToken* Token, bool Keep) {
  TZDBExprToken* statementToken = Token != nullptr ? Token->SourceToken : nullptr;
  if (statementToken == nullptr || !statementToken->Value) return nullptr;
  std::unique_ptr<TZDBValue> value = std::move(statementToken->Value);
  auto* statement = dynamic_cast<TZDBStatementValue*>(value.get());
  if (!Keep || statement == nullptr || statement->GetResultCursor() == nullptr) return nullptr;
  // The taker reads the cursor itself; the row the cursor statements used goes now.
  statement->ReleaseResultRow();
  value.release();
  return std::unique_ptr<TZDBStatementValue>(statement);
}

}  // namespace zdb
