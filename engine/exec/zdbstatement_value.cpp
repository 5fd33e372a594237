/*
 * Gives a declared statement its prepared form and the cursor of its latest run. Prepare opens the
 * current database and obtains a statement manager, Execute passes arguments in and out around the
 * manager's run and positions a row on any cursor it returns, and UnPrepare releases all of this
 * in reverse. The check methods let callers confirm a state, prepared, open or on a row, before
 * relying on it, and raise errors that carry the script position they were given.
 */
#include "engine/exec/zdbstatement_value.h"

#include <exception>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

[[noreturn]] void RaiseStatementError(int32_t Code, int32_t Line, int32_t Column, StringView Message) {
  throw EZDBException(Code, SubstituteArgs(ZDB_MSG_STATEMENT, {IntToText(Line), IntToText(Column), Message}), Line,
                      Column);
}

[[noreturn]] void RaiseCursorError(StringView Name, int32_t Line, int32_t Column, StringView Detail) {
  throw EZDBException(ZDB_ERROR_CURSOR, SubstituteArgs(ZDB_MSG_CURSOR_AT, {Name, IntToText(Line), IntToText(Column), Detail}),
                      Line, Column);
}

}  // namespace

TZDBStatementValue::TZDBStatementValue(TZDBLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                       TZDBExprToken& TokensToUse)
    : TZDBReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse) {}

TZDBStatementValue::~TZDBStatementValue() {
  try {
    UnPrepare();
  } catch (...) {
  }
}

void TZDBStatementValue::ReleaseResult() {
  FResultCursorRow.reset();
  // The member is cleared first while the handle is kept for the lookup below. That lookup
  // compares addresses only, so a cursor the database has already freed is not touched, and one
  // listed under the same handle but at another address is left alone.
  TZDBCursor* cursor = FResultCursor;
  FResultCursor = nullptr;
  if (cursor == nullptr) return;
  // Freed only while the session still lists it: its database may have freed it already.
  if (FEvaluator.GetSessionManager().GetCursors().FindObject(FResultCursorHandle) == cursor) delete cursor;
  FResultCursorHandle = 0;
}

void TZDBStatementValue::ReleaseResultRow() { FResultCursorRow.reset(); }

void TZDBStatementValue::UnPrepare() {
  // Result, statement manager and database open go in the reverse of the order they were acquired.
  // Every step is tried even after an earlier one failed, and only the first failure is rethrown.
  std::exception_ptr failure;
  try {
    ReleaseResult();
  } catch (...) {
    failure = std::current_exception();
  }
  TZDBStatementManager* statement = FStatementManager;
  FStatementManager = nullptr;
  try {
    // The handle stays with the manager, so that one registered with the session too finds its
    // entry there when it goes.
    if (statement != nullptr && FDatabaseManager != nullptr) FDatabaseManager->GetStatementManagers().ClearObject(statement);
    delete statement;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  TZDBLocalDatabaseManagerBase* database = FDatabaseManager;
  // Cleared before the close, so that a failing Close is not repeated by a later UnPrepare.
  FDatabaseManager = nullptr;
  if (database != nullptr) {
    try {
      database->Close(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TZDBStatementValue::Prepare(const String& StatementToPrepare, int32_t StartLine, int32_t StartColumn) {
  UnPrepare();
  TZDBLocalDatabaseManagerBase* database = FEvaluator.Context().CurrentDatabaseManager;
  if (database == nullptr) throw EZDBRuntimeError(u"A statement needs a current database");
  database->Open(ltShared);
  try {
    // FDatabaseManager is still null here: if preparing fails, the catch gives back the open just
    // taken and the value remains unprepared, with nothing for UnPrepare to close.
    FStatementManager = database->PrepareStatement(StatementToPrepare, StartLine, StartColumn);
  } catch (...) {
    database->Close(false);
    throw;
  }
  FDatabaseManager = database;
}

void TZDBStatementValue::Execute(TZDBExprToken* ParamsToken, int32_t StartLine, int32_t StartColumn) {
  // The previous result goes first, so a run that fails leaves no old cursor behind that could be
  // read as the new one.
  ReleaseResult();
  // Checked outside the try, because its error already carries the statement's position and would
  // otherwise be wrapped again.
  CheckPrepared(StartLine, StartColumn);
  try {
    FStatementManager->WantLiveResult = FWantLiveResult;
    TZDBParamValues& params = FStatementManager->GetParamValues();
    if (ParamsToken != nullptr) FEvaluator.AssignInputParams(*ParamsToken, params);
    // Only a local statement manager takes a cursor name; for any other kind the name is silently
    // left out.
    if (FTokens.UpperToken != nullptr && FTokens.UpperToken->TokenType == ttCURSOR)
      if (auto* local = dynamic_cast<TZDBLocalStatementManager*>(FStatementManager))
        local->SetResultCursorName(FTokens.UpperToken->Name);
    TZDBCursor* cursor = FStatementManager->Execute();
    if (ParamsToken != nullptr) FEvaluator.AssignOutputParams(*ParamsToken, params);
    if (cursor != nullptr) {
      // The cursor and its handle are recorded before the row is made, so if creating or reading
      // the row fails, the next ReleaseResult can still free the cursor.
      FResultCursor = cursor;
      FResultCursorHandle = cursor->GetHandle();
      FResultCursorRow = cursor->CreateRow(true);
      // For an empty result the row exists but is not filled; CheckActiveRow is what tells the two
      // cases apart, by the cursor's row number.
      if (!cursor->GetEoF()) cursor->GetCurrentRow(*FResultCursorRow, false);
    }
  } catch (const EZDBException& e) {
    RaiseStatementError(e.GetErrorCode(), StartLine, StartColumn, e.GetErrorMsg());
  } catch (const EZDBRuntimeError& e) {
    RaiseStatementError(ZDB_ERROR_STATEMENT, StartLine, StartColumn, e.GetMessage());
  } catch (const std::exception& e) {
    RaiseStatementError(ZDB_ERROR_STATEMENT, StartLine, StartColumn, FromUtf8(e.what()));
  }
}

void TZDBStatementValue::CheckOpen(StringView Name, int32_t Line, int32_t Column) const {
  if (FResultCursor == nullptr) RaiseClosedCursorError(Name, Line, Column);
}

void TZDBStatementValue::CheckActiveRow(StringView Name, int32_t Line, int32_t Column) const {
  // Row number 0 stands for no current row. A closed cursor is reported here as having no active
  // row too, so callers that need the distinction call CheckOpen first.
  if (FResultCursor == nullptr || FResultCursor->GetRowNumber() == 0) RaiseNoActiveRowError(Name, Line, Column);
}

void TZDBStatementValue::CheckPrepared(int32_t Line, int32_t Column) const {
  if (FStatementManager == nullptr) RaiseUnpreparedError(FTokens.Name, Line, Column);
}

void TZDBStatementValue::RaiseClosedCursorError(StringView Name, int32_t Line, int32_t Column) const {
  RaiseCursorError(Name, Line, Column, ZDB_DETAIL_CURSOR_CLOSED);
}

void TZDBStatementValue::RaiseNoActiveRowError(StringView Name, int32_t Line, int32_t Column) const {
  RaiseCursorError(Name, Line, Column, ZDB_DETAIL_CURSOR_NO_ROW);
}

void TZDBStatementValue::RaiseColumnCountError(StringView Name, StringView What, int32_t Line, int32_t Column) const {
  // Two substitutions: the kind of values goes into the detail text, and that text then becomes
  // the last argument of the cursor message.
  RaiseCursorError(Name, Line, Column, SubstituteArgs(ZDB_DETAIL_CURSOR_COLUMNS, {What}));
}

void TZDBStatementValue::RaiseUnpreparedError(StringView Name, int32_t Line, int32_t Column) const {
  RaiseStatementError(ZDB_ERROR_STATEMENT, Line, Column, SubstituteArgs(ZDB_MSG_UNPREPARED_STATEMENT, {Name}));
}

}  // namespace zdb
