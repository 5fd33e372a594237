// Procedural statements: blocks with their declarations and FINALLY / EXCEPTION sections, statement
// lists, loops, conditions, assignments, RAISE, EXECUTE IMMEDIATE, transactions and USE.
//
// Every control statement returns the token that must travel outward: nil to go on, or an ITERATE,
// LEAVE, RETRY or RAISE token. A statement list consumes a token aimed at the block that owns it; a
// loop consumes one aimed at itself (ITERATE goes on, LEAVE ends the loop); anything else is passed up.
//
// Token layouts relied on (argument positions):
//   block      [0] DECLAREs, [1] statements, [2] RETURN or nil, [3] handler (TokenID 0 FINALLY,
//              1 EXCEPTION) or nil
//   DECLARE    [0] names, [1] data type, [2] array size or nil, [3] DEFAULT or nil
//   IF, CASE   [0] conditions (nil for ELSE), [1] one block per condition
//   LOOP [0] body; REPEAT [0] body, [1] UNTIL; WHILE [0] condition, [1] body
//   RAISE      [0] ERROR CODE, [1] MESSAGE, or neither
//   SET        one pair per assignment (left target, right expression)
//   EXECUTE IMMEDIATE [0] text, [1] USING clause; START TRANSACTION [0] tables, [1] TIMEOUT;
//   COMMIT [0] NO FLUSH marker

#include <memory>
#include <vector>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbroutine_value.h"
#include "engine/exec/zdbstatement_value.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/sql/zdbsql_walk.h"
#include "engine/storage/zdblocal_database_base.h"

namespace zdb {

void ExecuteUseStatement(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token);
// The cursor statements (zdblocal_procedural_cursor.cpp).
void FillCursorControlEntries(TZDBControlTable& Table);

namespace {

using E = TZDBLocalExprEvaluator;

TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

int32_t Count(const TZDBExprToken* Token) { return Token != nullptr ? Token->GetNumArguments() : 0; }

bool Stopped(E& Ev) { return Ev.Context().GetEvaluationState() == esStop; }

// True, NULL counting as false.
bool IsTrue(const TZDBExprToken& Condition) {
  return Condition.Value && !Condition.Value->GetNull() && Condition.Value->GetAsBoolean();
}

// The first token of an expression that carries a source position (the text expression of PREPARE and
// EXECUTE IMMEDIATE): the node itself or the leftmost operand below it.
const TZDBExprToken* FirstPositioned(const TZDBExprToken* Token) {
  const TZDBExprToken* best = Token;
  for (const TZDBExprToken* node = Token; node != nullptr;) {
    if (node->Line > 0) best = node;
    if (node->GetLeftToken() != nullptr)
      node = node->GetLeftToken();
    else if (node->GetNumArguments() > 0)
      node = node->GetArgument(0);
    else
      break;
  }
  return best;
}

// ---- Declarations ------------------------------------------------------------------------------------

// What a block declared, in order, so that release undoes exactly that (also after a failure half-way).
struct TDeclared {
  TZDBExprToken* Token;
  bool KeepValue;  // a WITH RETURN cursor's statement: the block's value stays with the token
};

void Declare(E& Ev, TZDBExprToken& Declaration, std::vector<TDeclared>& Declared) {
  TZDBExprToken* names = Arg(&Declaration, 0);
  TZDBExprToken* first = Arg(names, 0);
  if (first == nullptr) return;
  TZDBExprToken* size = Arg(&Declaration, 2);
  TZDBExprToken* defaultValue = Arg(&Declaration, 3);
  switch (first->TokenType) {
    case ttVARIABLE:
    case ttARRAY: {
      if (first->TokenType == ttARRAY && size != nullptr) Ev.EvaluateToken(*size);
      if (defaultValue != nullptr) Ev.EvaluateToken(*defaultValue);
      for (int32_t i = 0; i < Count(names); ++i) {
        TZDBExprToken* name = names->GetArgument(i);
        if (name == nullptr) continue;
        Ev.PushTokenValue(*name);
        Declared.push_back({name, false});
        Ev.EvaluateToken(*name);
        if (defaultValue != nullptr)
          name->Value->Assign(*defaultValue->Value);
        else if (name->TokenType == ttVARIABLE)
          name->Value->SetNull(true);
      }
      break;
    }
    case ttSTATEMENT:
      for (int32_t i = 0; i < Count(names); ++i) {
        TZDBExprToken* name = names->GetArgument(i);
        if (name == nullptr) continue;
        Ev.PushTokenValue(*name);
        Declared.push_back({name, false});
        Ev.EvaluateToken(*name);
      }
      break;
    case ttCURSOR: {
      TZDBExprToken* statement = Arg(first, 1);
      if (statement == nullptr) break;
      Ev.PushTokenValue(*statement);
      Declared.push_back({statement, Arg(first, 0) != nullptr});
      Ev.EvaluateToken(*statement);
      // INSENSITIVE (TokenID 2) asks for a copy of the rows; the others for the live rows.
      if (auto* value = dynamic_cast<TZDBStatementValue*>(statement->Value.get()))
        value->SetWantLiveResult(first->TokenID != 2);
      break;
    }
    default:
      break;
  }
}

void Release(E& Ev, std::vector<TDeclared>& Declared) {
  for (auto it = Declared.rbegin(); it != Declared.rend(); ++it) {
    if (it->KeepValue)
      Ev.DropTokenValue();
    else
      Ev.PopTokenValue(*it->Token);
  }
  Declared.clear();
}

// ---- Control statements ------------------------------------------------------------------------------

TZDBExprToken* ReturnSelf(E&, TZDBExprToken& Token) { return &Token; }

TZDBExprToken* ReturnNothing(E&, TZDBExprToken&) { return nullptr; }

TZDBExprToken* Abort(E& Ev, TZDBExprToken&) {
  Ev.Context().Aborted = true;
  return nullptr;
}

// CALL proc(args): the procedure reference (argument 0) holds the arguments and the routine value.
TZDBExprToken* Call(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* procedure = Arg(&Token, 0);
  if (procedure == nullptr) return nullptr;
  Ev.EvaluateArguments(*procedure);
  if (!procedure->Value) Ev.InitializeTokenValue(*procedure);
  auto* routine = ExactOrDynamicCast<TZDBRoutineValue>(procedure->Value.get());
  if (routine == nullptr) throw EZDBRuntimeError(u"A procedure call has no routine value");
  routine->Execute(*procedure);
  return nullptr;
}

// IF and CASE: the first condition that holds (or ELSE) runs its block.
TZDBExprToken* Conditional(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* conditions = Arg(&Token, 0);
  TZDBExprToken* blocks = Arg(&Token, 1);
  for (int32_t i = 0; i < Count(conditions); ++i) {
    TZDBExprToken* condition = conditions->GetArgument(i);
    if (condition != nullptr) {
      if (!Ev.EvaluateCondition(*condition)) return nullptr;
      if (!IsTrue(*condition)) continue;
    }
    TZDBExprToken* block = Arg(blocks, i);
    return block != nullptr ? Ev.ExecuteBlock(*block) : nullptr;
  }
  return nullptr;
}

// What a loop does with the token its body sent out: go on (nil, or an ITERATE for this loop), end
// (a LEAVE for this loop: Result nil), or pass a token for an outer statement on (Result).
enum class TLoopStep { GoOn, Iterate, End };

TLoopStep LoopStep(TZDBExprToken& Loop, TZDBExprToken* Outgoing, TZDBExprToken*& Result) {
  Result = nullptr;
  if (Outgoing == nullptr) return TLoopStep::GoOn;
  if (Outgoing->SourceToken == &Loop) {
    if (Outgoing->TokenOperator == toITERATE) return TLoopStep::Iterate;
    return TLoopStep::End;
  }
  Result = Outgoing;
  return TLoopStep::End;
}

TZDBExprToken* Loop(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* body = Arg(&Token, 0);
  if (body == nullptr) return nullptr;
  for (;;) {
    TZDBExprToken* outgoing = Ev.ExecuteBlock(*body);
    if (Stopped(Ev)) return nullptr;
    TZDBExprToken* result = nullptr;
    if (LoopStep(Token, outgoing, result) == TLoopStep::End) return result;
  }
}

TZDBExprToken* Repeat(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* body = Arg(&Token, 0);
  TZDBExprToken* condition = Arg(&Token, 1);
  if (body == nullptr || condition == nullptr) return nullptr;
  for (;;) {
    TZDBExprToken* outgoing = Ev.ExecuteBlock(*body);
    if (Stopped(Ev)) return nullptr;
    TZDBExprToken* result = nullptr;
    const TLoopStep step = LoopStep(Token, outgoing, result);
    if (step == TLoopStep::End) return result;
    // ITERATE tests the condition's previous value without evaluating it again.
    if (step == TLoopStep::GoOn && !Ev.EvaluateCondition(*condition)) return nullptr;
    if (IsTrue(*condition)) return nullptr;
  }
}

TZDBExprToken* While(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* condition = Arg(&Token, 0);
  TZDBExprToken* body = Arg(&Token, 1);
  if (condition == nullptr || body == nullptr) return nullptr;
  if (!Ev.EvaluateCondition(*condition)) return nullptr;
  while (IsTrue(*condition)) {
    TZDBExprToken* outgoing = Ev.ExecuteBlock(*body);
    if (Stopped(Ev)) return nullptr;
    TZDBExprToken* result = nullptr;
    const TLoopStep step = LoopStep(Token, outgoing, result);
    if (step == TLoopStep::End) return result;
    // ITERATE runs the body again without testing the condition.
    if (step == TLoopStep::Iterate) continue;
    if (!Ev.EvaluateCondition(*condition)) return nullptr;
  }
  return nullptr;
}

TZDBExprToken* Set(E& Ev, TZDBExprToken& Token) {
  for (int32_t i = 0; i < Token.GetNumArguments(); ++i) {
    TZDBExprToken* pair = Token.GetArgument(i);
    if (pair == nullptr) continue;
    TZDBExprToken* target = pair->GetLeftToken();
    TZDBExprToken* expression = pair->GetRightToken();
    if (target == nullptr || expression == nullptr) continue;
    Ev.EvaluateToken(*target);
    Ev.EvaluateToken(*expression);
    target->Value->Assign(*expression->Value);
  }
  return nullptr;
}

TZDBExprToken* SetLogMessage(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* expression = Arg(&Token, 0);
  if (expression == nullptr) return nullptr;
  Ev.EvaluateToken(*expression);
  TZDBEvaluatorContext& context = Ev.Context();
  if (context.OnLogMessage) context.OnLogMessage(expression->Value->GetAsString());
  return nullptr;
}

TZDBExprToken* SetProgress(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* expression = Arg(&Token, 0);
  if (expression == nullptr) return nullptr;
  Ev.EvaluateToken(*expression);
  TZDBEvaluatorContext& context = Ev.Context();
  if (context.OnProgress) {
    bool go = true;
    context.OnProgress(expression->Value->GetAsInteger(), go);
    context.Aborted = !go;
  }
  return nullptr;
}

TZDBExprToken* SetStatusMessage(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* expression = Arg(&Token, 0);
  if (expression == nullptr) return nullptr;
  Ev.EvaluateToken(*expression);
  TZDBEvaluatorContext& context = Ev.Context();
  if (context.OnStatusMessage) context.OnStatusMessage(expression->Value->GetAsString(), true);
  return nullptr;
}

TZDBLocalDatabaseManagerBase& CurrentDatabase(E& Ev, const TZDBExprToken& Token) {
  TZDBLocalDatabaseManagerBase* database = Ev.Context().CurrentDatabaseManager;
  if (database == nullptr) RaiseNotAvailable(Token, u"A database");
  return *database;
}

TZDBExprToken* StartTransaction(E& Ev, TZDBExprToken& Token) {
  TZDBStringsList tables;
  TZDBExprToken* list = Arg(&Token, 0);
  for (int32_t i = 0; i < Count(list); ++i) {
    TZDBExprToken* table = list->GetArgument(i);
    if (table == nullptr) continue;
    Ev.EvaluateToken(*table);
    tables.Add(table->Value->GetAsString());
  }
  int32_t timeout = -1;
  if (TZDBExprToken* expression = Arg(&Token, 1)) {
    Ev.EvaluateToken(*expression);
    timeout = expression->Value->GetAsInteger();
  }
  CurrentDatabase(Ev, Token).StartTransaction(tables, timeout);
  return nullptr;
}

TZDBExprToken* Commit(E& Ev, TZDBExprToken& Token) {
  CurrentDatabase(Ev, Token).Commit(Arg(&Token, 0) == nullptr, false);
  return nullptr;
}

TZDBExprToken* Rollback(E& Ev, TZDBExprToken& Token) {
  CurrentDatabase(Ev, Token).Rollback();
  return nullptr;
}

// Frees a statement manager that a database manager prepared (and registered) for one execution. The
// handle stays with the manager, so that one registered with the session too finds its entry there.
struct TStatementManagerRelease {
  TZDBDatabaseManager& Database;
  void operator()(TZDBStatementManager* Statement) const {
    if (Statement == nullptr) return;
    Database.GetStatementManagers().ClearObject(Statement);
    delete Statement;
  }
};

[[noreturn]] void RaiseStatementError(int32_t Code, int32_t Line, int32_t Column, StringView Message) {
  throw EZDBException(Code, SubstituteArgs(ZDB_MSG_STATEMENT, {IntToText(Line), IntToText(Column), Message}), Line,
                      Column);
}

TZDBExprToken* ExecuteImmediate(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* text = Arg(&Token, 0);
  if (text == nullptr) return nullptr;
  const TZDBExprToken* positioned = FirstPositioned(text);
  const int32_t line = positioned->Line;
  const int32_t column = positioned->Col;
  try {
    Ev.EvaluateToken(*text);
    TZDBExprToken* usingClause = Arg(&Token, 1);
    if (usingClause != nullptr) Ev.EvaluateArguments(*usingClause);
    TZDBLocalDatabaseManagerBase& database = CurrentDatabase(Ev, Token);
    std::unique_ptr<TZDBStatementManager, TStatementManagerRelease> statement(
        database.PrepareStatement(text->Value->GetAsString(), line, column), TStatementManagerRelease{database});
    if (!statement) RaiseNotAvailable(Token, u"The statement");
    if (usingClause != nullptr) Ev.AssignInputParams(*usingClause, statement->GetParamValues());
    // A result cursor stays with the database manager's cursor table, which owns it.
    statement->Execute();
    if (usingClause != nullptr) Ev.AssignOutputParams(*usingClause, statement->GetParamValues());
  } catch (const EZDBException& e) {
    RaiseStatementError(e.GetErrorCode(), line, column, e.GetErrorMsg());
  } catch (const EZDBRuntimeError& e) {
    RaiseStatementError(ZDB_ERROR_STATEMENT, line, column, e.GetMessage());
  } catch (const std::exception& e) {
    RaiseStatementError(ZDB_ERROR_STATEMENT, line, column, FromUtf8(e.what()));
  }
  return nullptr;
}

// The value of the statement a statement reference names (bound by its declaration).
TZDBStatementValue& StatementValue(const TZDBExprToken& Reference) {
  const TZDBExprToken* declared = Reference.SourceToken;
  auto* value = declared != nullptr ? dynamic_cast<TZDBStatementValue*>(declared->Value.get()) : nullptr;
  if (value == nullptr) throw EZDBRuntimeError(u"A statement reference has no statement value");
  return *value;
}

TZDBExprToken* PrepareStatement(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  TZDBExprToken* text = Arg(&Token, 1);
  if (reference == nullptr || text == nullptr) return nullptr;
  Ev.EvaluateToken(*text);
  const TZDBExprToken* positioned = FirstPositioned(text);
  StatementValue(*reference).Prepare(text->Value->GetAsString(), positioned->Line, positioned->Col);
  return nullptr;
}

TZDBExprToken* ExecuteStatement(E& Ev, TZDBExprToken& Token) {
  TZDBExprToken* reference = Arg(&Token, 0);
  if (reference == nullptr) return nullptr;
  TZDBExprToken* usingClause = Arg(&Token, 1);
  if (usingClause != nullptr) Ev.EvaluateArguments(*usingClause);
  StatementValue(*reference).Execute(usingClause, Token.Line, Token.Col);
  return nullptr;
}

TZDBExprToken* UnprepareStatement(E&, TZDBExprToken& Token) {
  if (TZDBExprToken* reference = Arg(&Token, 0)) StatementValue(*reference).UnPrepare();
  return nullptr;
}

TZDBExprToken* Use(E& Ev, TZDBExprToken& Token) {
  ExecuteUseStatement(Ev, Token);
  return nullptr;
}

// Cursor and prepared-statement statements and routine calls need the statement and procedure managers.
TZDBExprToken* NotAvailable(E&, TZDBExprToken& Token) {
  String words = FromUtf8(TokenOperatorName(Token.TokenOperator));
  if (words.size() > 2) words.erase(0, 2);
  RaiseNotAvailable(Token, words);
}

}  // namespace

void ExecuteUseStatement(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  TZDBEvaluatorContext& context = Evaluator.Context();
  context.CloseCurrentDatabase();
  const TZDBExprToken* database = Arg(&Token, 0);
  if (database == nullptr || database->Name.empty()) return;
  TZDBLocalDatabaseManagerBase* current = context.CurrentDatabaseManager;
  if (current != nullptr && TextEqualsIgnoreCase(current->GetDatabase().GetName(), database->Name)) return;
  if (!Evaluator.OnOpenDatabase) RaiseNotAvailable(Token, u"USE of another database");
  TZDBLocalDatabaseManagerBase* opened = Evaluator.OnOpenDatabase(database->Name);
  if (opened != nullptr) context.SetCurrentDatabaseManager(opened);
}

void FillControlTable(TZDBControlTable& Table) {
  auto set = [&Table](TZDBTokenOperator Op, TZDBControlEvaluator Entry) {
    Table[static_cast<size_t>(Op - toFIRSTCONTROL)] = Entry;
  };
  for (int32_t op = toFIRSTCONTROL; op <= toLASTCONTROL; ++op) set(static_cast<TZDBTokenOperator>(op), NotAvailable);
  set(toABORT, Abort);
  set(toCALL, Call);
  set(toCASE, Conditional);
  set(toCOMMIT, Commit);
  set(toDECLARE, nullptr);  // declarations are handled by their block
  set(toEXECUTE, ExecuteStatement);
  set(toEXECUTEIMMEDIATE, ExecuteImmediate);
  set(toFOR, ReturnNothing);
  set(toIF, Conditional);
  set(toITERATE, ReturnSelf);
  set(toLEAVE, ReturnSelf);
  set(toLOOP, Loop);
  set(toPREPARE, PrepareStatement);
  set(toRAISE, ReturnSelf);
  set(toREPEAT, Repeat);
  set(toRETRY, ReturnSelf);
  set(toRETURN, nullptr);  // a block's RETURN clause
  set(toROLLBACK, Rollback);
  set(toSET, Set);
  set(toSETLOGMSG, SetLogMessage);
  set(toSETPROGRESS, SetProgress);
  set(toSETSTATUSMSG, SetStatusMessage);
  set(toSTARTTRANS, StartTransaction);
  set(toUNPREPARE, UnprepareStatement);
  set(toUSEDB, Use);
  set(toWHILE, While);
  FillCursorControlEntries(Table);
}

// ---- Blocks and statement lists ----------------------------------------------------------------------

void TZDBLocalExprEvaluator::ExecuteRoutineBody(TZDBExprToken& Token) {
  TZDBEvaluatorContext& context = Context();
  context.SetEvaluationState(esRun);
  context.RetryAfterException = false;
  context.Aborted = false;
  if (TZDBExprToken* body = Arg(&Token, 5)) ExecuteBlock(*body);
  Context().CloseCurrentDatabase();
}

TZDBExprToken* TZDBLocalExprEvaluator::ExecuteBlock(TZDBExprToken& Block) {
  TZDBExprToken* declarations = Arg(&Block, 0);
  TZDBExprToken* statements = Arg(&Block, 1);
  TZDBExprToken* returnClause = Arg(&Block, 2);
  TZDBExprToken* handler = Arg(&Block, 3);
  const bool hasFinally = handler != nullptr && handler->TokenID == 0;
  const bool hasException = handler != nullptr && handler->TokenID != 0;

  std::vector<TDeclared> declared;
  TZDBExprToken* outgoing = nullptr;
  try {
    for (int32_t i = 0; i < Count(declarations); ++i)
      if (TZDBExprToken* declaration = declarations->GetArgument(i)) Declare(*this, *declaration, declared);
    try {
      bool reRaise = false;
      try {
        outgoing = ExecuteStatements(statements, reRaise);
      } catch (...) {
        bool ignored = false;
        if (hasFinally) ExecuteStatements(handler, ignored);
        throw;
      }
      if (hasFinally) {
        bool ignored = false;
        outgoing = ExecuteStatements(handler, ignored);
      }
      if (reRaise) RaiseCurrentException();
      if (outgoing == nullptr && returnClause != nullptr) {
        if (TZDBExprToken* expression = Arg(returnClause, 0)) {
          EvaluateToken(*expression);
          TZDBExprToken* routine = FindEnclosingRoutine(&Block);
          TZDBExprToken* result = Arg(Arg(routine, 2), 0);
          if (result != nullptr) {
            if (!result->Value) InitializeTokenValue(*result);
            result->Value->Assign(*expression->Value);
          }
        }
      }
    } catch (const EZDBException& e) {
      // A copy: the handler's ERRORCODE(), ERRORMSG() and a later re-raise read it after this catch ends.
      Context().CurException = e;
      if (!hasException) throw;
      bool reRaise = false;
      outgoing = ExecuteStatements(handler, reRaise);
      if (reRaise) throw;
    }
  } catch (...) {
    Release(*this, declared);
    throw;
  }
  Release(*this, declared);
  return outgoing;
}

TZDBExprToken* TZDBLocalExprEvaluator::ExecuteStatements(TZDBExprToken* Clause, bool& ReRaise) {
  ReRaise = false;
  TZDBExprToken* outgoing = nullptr;
  for (int32_t i = 0; i < Count(Clause); ++i) {
    TZDBExprToken* entry = Clause->GetArgument(i);
    if (entry == nullptr) continue;
    TZDBExprToken* result = entry->TokenType == ttBLOCK ? ExecuteBlock(*entry) : ExecuteStatement(*entry);
    if (Stopped(*this)) return result;
    if (result != nullptr) {
      if (result->SourceToken != nullptr && result->SourceToken == Clause->UpperToken) {
        if (result->TokenOperator == toRETRY) Context().RetryAfterException = true;
      } else {
        outgoing = result;
      }
      break;
    }
  }
  if (outgoing != nullptr && outgoing->TokenType == ttCONTROL && outgoing->TokenOperator == toRAISE) {
    TZDBExprToken* code = Arg(outgoing, 0);
    TZDBExprToken* message = Arg(outgoing, 1);
    if (code != nullptr) {
      EvaluateToken(*code);
      String text;
      if (message != nullptr) {
        EvaluateToken(*message);
        text = message->Value->GetAsString();
      }
      throw EZDBException(code->Value->GetAsInteger(), text);
    }
    // A bare RAISE re-raises the exception being handled; without one it only travels outward.
    if (Context().CurException) ReRaise = true;
  }
  return outgoing;
}

TZDBExprToken* TZDBLocalExprEvaluator::ExecuteStatement(TZDBExprToken& Token) {
  const TZDBControlEvaluator entry = GetControlEntry(Token.TokenOperator);
  if (Token.TokenOperator == toCASE || Token.TokenOperator == toIF || Token.TokenOperator == toWHILE)
    return entry != nullptr ? entry(*this, Token) : nullptr;
  Notify(Token, nullptr);
  if (Stopped(*this)) return nullptr;
  if (entry == nullptr) return nullptr;
  try {
    return entry(*this, Token);
  } catch (const std::exception& e) {
    Notify(Token, &e);
    throw;
  }
}

bool TZDBLocalExprEvaluator::EvaluateCondition(TZDBExprToken& Token) {
  Notify(Token, nullptr);
  if (Stopped(*this)) return false;
  try {
    EvaluateToken(Token);
  } catch (const std::exception& e) {
    Notify(Token, &e);
    throw;
  }
  return true;
}

void TZDBLocalExprEvaluator::RaiseCurrentException() {
  const TZDBEvaluatorContext& context = Context();
  if (!context.CurException) return;
  const EZDBException& e = *context.CurException;
  throw EZDBException(e.GetErrorCode(), e.GetErrorMsg(), e.GetErrorLine(), e.GetErrorColumn());
}

}  // namespace zdb
