// The definition statements of views, indexes, text indexes, triggers, functions and procedures as
// the local evaluator runs them. Each asks the context's current database manager to begin the
// change, fills the catalog object it gets from the statement token, and ends the change, or cancels
// it when the fill or the end fails; DROP, RENAME, ENABLE and DISABLE are one call each. A failure is
// logged under the statement's function code and passes on unchanged.
//
// Statement tokens (argument positions, nil where a clause is absent):
//   VIEW          0 name, 1 query (its text in the statement's TokenConstant), 2 WITH CHECK OPTION
//                 (Boolean), 3 DESCRIPTION, 4 VERSION, 5 ATTRIBUTES
//   INDEX         0 name, 1 table, 2 column list (each a column: 1 COLLATE clause, 2 ASC/DESC),
//                 3 DESCRIPTION; TEXT INDEX adds 4 word length, 5 filter-type column, 6 word generator
//   TRIGGER       0 trigger (its operator: time and event), 1 UPDATE OF columns, 2 table, 3 AT
//                 position, 4 WHEN clause (its text in TokenConstant), 5 DESCRIPTION; the trigger's
//                 routine text is the statement's TokenConstant
//   FUNCTION,     0 routine (parameters, result, module or body), 1 DESCRIPTION, 2 VERSION,
//   PROCEDURE     3 ATTRIBUTES; the routine text is the statement's TokenConstant
//   DROP          0 name; INDEX: 1 table; TRIGGER: 2 table
//   RENAME        0 name, 1 new name; INDEX: 1 table, 2 new name; TRIGGER: 2 table, 3 new name
//   ENABLE,       0 trigger (nil: every trigger of the table), 2 table
//   DISABLE

#include "engine/local/zdblocal_schema_objects.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/storage/zdblocal_session_base.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdb {

using namespace schemastmt;

namespace {

// ---- filling the objects ----------------------------------------------------------------------------

// A changed query replaces the view's columns (and the indexes over them); the same text keeps both.
// The new query is bound with the rights of the user who writes it: a table, view or function that
// user may not see does not exist for the view either.
void FillView(TZDBLocalExprEvaluator& Evaluator, TZDBView& View, TZDBExprToken& Token, TZDBUser* Author) {
  // The captured query ends where the options begin: the blanks before them are not part of it.
  const String definition = TrimBlanksAndBreaks(Token.TokenConstant);
  // Both sides are trimmed, so a stored SELECT a and a new SELECT a followed by a line break count
  // as equal, and the columns and indexes stay. The comparison is of text and not of meaning: a
  // query that is only laid out differently inside is compiled again, and the view loses its
  // indexes.
  if (definition != TrimBlanksAndBreaks(View.GetDefinitionText())) {
    // The old compiled form is dropped before the text changes, and the indexes go before the
    // columns they refer to. Compile below then starts from empty lists.
    View.Decompile();
    View.GetIndexes().Clear();
    View.GetColumns().Clear();
    View.SetDefinitionText(definition);
    // The compile settles the columns and whether the view is updateable (a live result).
    TZDBViewDefinition& query = View.GetDefinition();
    // The author is set only for the duration of the compile. Both the normal path and the catch
    // reset it to nil, so the definition does not keep this user after the statement. The rethrown
    // error reaches FillAndEnd, which cancels the change.
    query.SetEffectiveUser(Author);
    try {
      View.Compile();
    } catch (...) {
      query.SetEffectiveUser(nullptr);
      throw;
    }
    query.SetEffectiveUser(nullptr);
  }
  // These options are applied whether or not the query changed, so an ALTER that repeats the same
  // query can change them without a compile. An absent clause keeps the view's present setting.
  if (TZDBExprToken* check = Arg(&Token, 2)) View.SetWithCheck(OptionBoolean(Evaluator, *check));
  ApplyDescription(Evaluator, View, Arg(&Token, 3));
  ApplyVersion(Evaluator, View, Arg(&Token, 4));
  ApplyAttributes(Evaluator, View, Arg(&Token, 5));
}

// Serves functions and procedures alike through their common base. Unlike FillView it compares
// nothing: the text, parameters, result and module are set again from the statement each time,
// also for ALTER, and only the three options keep their old values when absent.
void FillRoutine(TZDBLocalExprEvaluator& Evaluator, TZDBRoutine& Routine, TZDBExprToken& Token) {
  TZDBExprToken* head = Arg(&Token, 0);
  // Tested before the first change to the routine, since the Build calls below dereference the
  // head.
  if (head == nullptr) throw EZDBRuntimeError(u"The routine statement has no routine");
  Routine.SetDefinitionText(Token.TokenConstant);
  Routine.BuildParams(*head);
  Routine.BuildResultParam(*head);
  Routine.BuildModule(*head);
  ApplyDescription(Evaluator, Routine, Arg(&Token, 1));
  ApplyVersion(Evaluator, Routine, Arg(&Token, 2));
  ApplyAttributes(Evaluator, Routine, Arg(&Token, 3));
}

// Fills a plain or a text index from the same token layout. The column list is rebuilt from
// nothing, so an ALTER has to name every column the index is to keep.
void FillIndex(TZDBLocalExprEvaluator& Evaluator, TZDBVirtualTable& Table, TZDBIndex& Index, TZDBExprToken& Token,
               bool TextIndex) {
  TZDBConfig& config = *Table.GetConfig();
  Index.SetIndexType(TextIndex ? itText : itPlain);
  Index.GetColumns().Clear();
  if (TZDBExprToken* columns = Arg(&Token, 2)) {
    for (int32_t i = 0; i < columns->GetNumArguments(); ++i) {
      const TZDBExprToken* item = columns->GetArgument(i);
      if (item == nullptr) continue;
      TZDBColumn* column = Table.GetColumns().FindColumn(item->Name, true);
      const TZDBExprToken* collate = Arg(item, 1);
      // The value -1 tells AddColumn that the column has no COLLATE clause. A column written with
      // DESC and no collation is added as (column, true, -1); with ASC or no direction the second
      // value is false.
      const int32_t collation = collate != nullptr ? CollationValue(config, NameOf(Arg(collate, 0))) : -1;
      const TZDBExprToken* direction = Arg(item, 2);
      Index.AddColumn(column, direction != nullptr && direction->TokenOperator == toDESC, collation);
    }
  }
  ApplyDescription(Evaluator, Index, Arg(&Token, 3));
  // A plain index ends here, so its text settings are not touched.
  if (!TextIndex) return;
  // The three text clauses treat absence differently. Without a word length the index keeps the
  // one it has, while a missing filter-type column or word generator is set to nil. An ALTER that
  // should keep those two must repeat them.
  if (TZDBExprToken* length = Arg(&Token, 4)) Index.SetTextWordLength(OptionInteger(Evaluator, *length));
  const TZDBExprToken* filterColumn = Arg(&Token, 5);
  Index.SetTextFilterTypeColumn(filterColumn != nullptr ? Table.GetColumns().FindColumn(filterColumn->Name, true)
                                                        : nullptr);
  const TZDBExprToken* generator = Arg(&Token, 6);
  Index.SetWordGenerator(generator != nullptr ? static_cast<TZDBWordGenerator*>(
                                                    config.GetWordGenerators().FindByName(generator->Name, true))
                                              : nullptr);
}

// One row of the table that splits a trigger's combined operator into the two numbers the catalog
// trigger stores separately.
struct TTriggerAction {
  TZDBTokenOperator Operator;
  int32_t Time;
  int32_t Type;
};

// Time is 1 for BEFORE, 2 for AFTER and 3 for ERROR; Type is 1 for INSERT, 2 for UPDATE, 3 for
// DELETE, 4 for ALL and 5 for LOAD. AFTER DELETE therefore becomes time 2, type 3. The numbers are
// handed to TZDBTrigger as they are, so they must agree with what that class expects.
constexpr TTriggerAction kTriggerActions[] = {
    {toBEFOREINSERT, 1, 1}, {toBEFOREUPDATE, 1, 2}, {toBEFOREDELETE, 1, 3}, {toBEFOREALL, 1, 4}, {toBEFORELOAD, 1, 5},
    {toAFTERINSERT, 2, 1},  {toAFTERUPDATE, 2, 2},  {toAFTERDELETE, 2, 3},  {toAFTERALL, 2, 4},  {toAFTERLOAD, 2, 5},
    {toERRORINSERT, 3, 1},  {toERRORUPDATE, 3, 2},  {toERRORDELETE, 3, 3},  {toERRORALL, 3, 4},  {toERRORLOAD, 3, 5},
};

// Fills the trigger from the statement. Column list, condition and routine text are replaced each
// time, so an ALTER without UPDATE OF or WHEN removes them; the description stays when its clause
// is absent, and the position is left alone without AT.
void FillTrigger(TZDBLocalExprEvaluator& Evaluator, TZDBBaseTable& Table, TZDBTrigger& Trigger, TZDBExprToken& Token) {
  const TZDBExprToken* head = Arg(&Token, 0);
  if (head == nullptr) throw EZDBRuntimeError(u"The trigger statement has no trigger");
  // Each operator occurs in one row only, so at most one row applies although the loop runs to the
  // end. An operator without a row leaves the time and type as they were.
  for (const TTriggerAction& action : kTriggerActions) {
    if (action.Operator != head->TokenOperator) continue;
    Trigger.SetActionTime(action.Time);
    Trigger.SetActionType(action.Type);
  }
  Trigger.GetTriggerColumns().Clear();
  if (const TZDBExprToken* columns = Arg(&Token, 1)) {
    for (int32_t i = 0; i < columns->GetNumArguments(); ++i) {
      const TZDBExprToken* item = columns->GetArgument(i);
      // The names are looked up in the table that the Begin call returned, so the trigger refers
      // to that table's column objects.
      if (item != nullptr) Trigger.GetTriggerColumns().AddColumn(Table.GetColumns().FindColumn(item->Name, true));
    }
  }
  if (TZDBExprToken* at = Arg(&Token, 3)) {
    // AT counts from 1; the database manager places the trigger when the statement ends.
    const int32_t requested = OptionInteger(Evaluator, *at) - 1;
    // AT 1 requests position 0 and AT 3 requests position 2. The old position has to be saved
    // before SetPosition overwrites it, and the flag tells the manager that a move was asked for.
    Trigger.SetPositionChanged(true);
    Trigger.SetOldPosition(Trigger.GetPosition());
    Trigger.SetPosition(requested);
  } else {
    // Cleared explicitly, so that a flag still set from an earlier change does not count as a
    // request to move.
    Trigger.SetPositionChanged(false);
  }
  const TZDBExprToken* condition = Arg(&Token, 4);
  Trigger.SetConditionText(condition != nullptr ? condition->TokenConstant : String());
  Trigger.SetDefinitionText(Token.TokenConstant);
  ApplyDescription(Evaluator, Trigger, Arg(&Token, 5));
}

// ---- views ----------------------------------------------------------------------------------------

TZDBExprToken* CreateView(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  // The nesting of the two helpers fixes the order on failure: FillAndEnd cancels the change
  // first, then Logged writes the event log entry and passes the error on. CurrentDatabase is
  // called inside Logged so that a missing database is logged too. The other Begin / End handlers
  // below are built the same way.
  Logged(Evaluator, CreateViewFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    // Begin stands outside FillAndEnd. When it raises there is no view to cancel, and the error is
    // only logged.
    TZDBView* view = database.BeginCreateView(NameOf(Arg(&Token, 0)));
    FillAndEnd([&] { FillView(Evaluator, *view, Token, database.GetSessionManager().GetCurrentUser()); },
               [&] { database.EndCreateView(view); },
               [&] { database.CancelCreateView(view); });
  });
  // A definition statement yields no result token; every handler here returns nil.
  return nullptr;
}

// Uses the same fill as CREATE. When the query text differs, it is bound with the rights of the
// user running the ALTER, whoever created the view.
TZDBExprToken* AlterView(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, AlterViewFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    TZDBView* view = database.BeginAlterView(NameOf(Arg(&Token, 0)));
    FillAndEnd([&] { FillView(Evaluator, *view, Token, database.GetSessionManager().GetCurrentUser()); },
               [&] { database.EndAlterView(view); },
               [&] { database.CancelAlterView(view); });
  });
  return nullptr;
}

TZDBExprToken* DropView(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, DropViewFunction, [&] { CurrentDatabase(Evaluator, Token).DropView(NameOf(Arg(&Token, 0))); });
  return nullptr;
}

TZDBExprToken* RenameView(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, RenameViewFunction, [&] {
    CurrentDatabase(Evaluator, Token).RenameView(NameOf(Arg(&Token, 0)), NameOf(Arg(&Token, 1)));
  });
  return nullptr;
}

// ---- functions and procedures ---------------------------------------------------------------------

TZDBExprToken* CreateRoutine(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  // The object kind picks both the function code and the database calls. Any kind other than
  // okFunction is taken as a procedure, which holds because the handler is installed for these two
  // kinds only.
  const bool function = Token.TokenID == okFunction;
  Logged(Evaluator, function ? CreateFunctionFunction : CreateProcedureFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    const String name = NameOf(Arg(&Token, 0));
    // The two branches differ only in type: Begin, End and Cancel exist separately for functions
    // and procedures, while FillRoutine takes either one. A step added to one branch normally
    // belongs in the other as well.
    if (function) {
      TZDBFunction* routine = database.BeginCreateFunction(name);
      FillAndEnd([&] { FillRoutine(Evaluator, *routine, Token); }, [&] { database.EndCreateFunction(routine); },
                 [&] { database.CancelCreateFunction(routine); });
    } else {
      TZDBProcedure* routine = database.BeginCreateProcedure(name);
      FillAndEnd([&] { FillRoutine(Evaluator, *routine, Token); }, [&] { database.EndCreateProcedure(routine); },
                 [&] { database.CancelCreateProcedure(routine); });
    }
  });
  return nullptr;
}

// Argument 0 plays two parts: its Name finds the existing routine, and FillRoutine then reads the
// new parameters, result and module from the same token.
TZDBExprToken* AlterRoutine(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool function = Token.TokenID == okFunction;
  Logged(Evaluator, function ? AlterFunctionFunction : AlterProcedureFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    const String name = NameOf(Arg(&Token, 0));
    if (function) {
      TZDBFunction* routine = database.BeginAlterFunction(name);
      FillAndEnd([&] { FillRoutine(Evaluator, *routine, Token); }, [&] { database.EndAlterFunction(routine); },
                 [&] { database.CancelAlterFunction(routine); });
    } else {
      TZDBProcedure* routine = database.BeginAlterProcedure(name);
      FillAndEnd([&] { FillRoutine(Evaluator, *routine, Token); }, [&] { database.EndAlterProcedure(routine); },
                 [&] { database.CancelAlterProcedure(routine); });
    }
  });
  return nullptr;
}

// No catalog object is opened here, so there is nothing to cancel; a failure of the single call is
// just logged and raised again.
TZDBExprToken* DropRoutine(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool function = Token.TokenID == okFunction;
  Logged(Evaluator, function ? DropFunctionFunction : DropProcedureFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    const String name = NameOf(Arg(&Token, 0));
    if (function) {
      database.DropFunction(name);
    } else {
      database.DropProcedure(name);
    }
  });
  return nullptr;
}

TZDBExprToken* RenameRoutine(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool function = Token.TokenID == okFunction;
  Logged(Evaluator, function ? RenameFunctionFunction : RenameProcedureFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    const String name = NameOf(Arg(&Token, 0));
    // A missing argument would arrive as an empty name; the check of names is left to the database
    // manager.
    const String newName = NameOf(Arg(&Token, 1));
    if (function) {
      database.RenameFunction(name, newName);
    } else {
      database.RenameProcedure(name, newName);
    }
  });
  return nullptr;
}

// ---- indexes --------------------------------------------------------------------------------------

TZDBExprToken* CreateIndex(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  // Handles plain and text indexes under one function code; TokenID only decides whether FillIndex
  // reads the text clauses.
  Logged(Evaluator, CreateIndexFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    TZDBVirtualTable* table = nullptr;
    // The token holds the index name first and the table second, but the manager takes the table
    // first. Begin also sets the table pointer through its reference parameter, and the fill, End
    // and Cancel all depend on it.
    TZDBIndex* index = database.BeginCreateIndex(NameOf(Arg(&Token, 1)), table, NameOf(Arg(&Token, 0)));
    FillAndEnd([&] { FillIndex(Evaluator, *table, *index, Token, Token.TokenID == okTextIndex); },
               [&] { database.EndCreateIndex(table, index); }, [&] { database.CancelCreateIndex(table, index); });
  });
  return nullptr;
}

// Differs from CreateIndex in the manager calls and the function code. Since FillIndex sets the
// type again from TokenID, the kind written in the ALTER statement decides whether the index is
// plain or text afterwards.
TZDBExprToken* AlterIndex(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, AlterIndexFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    TZDBVirtualTable* table = nullptr;
    TZDBIndex* index = database.BeginAlterIndex(NameOf(Arg(&Token, 1)), table, NameOf(Arg(&Token, 0)));
    FillAndEnd([&] { FillIndex(Evaluator, *table, *index, Token, Token.TokenID == okTextIndex); },
               [&] { database.EndAlterIndex(table, index); }, [&] { database.CancelAlterIndex(table, index); });
  });
  return nullptr;
}

TZDBExprToken* DropIndex(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, DropIndexFunction, [&] {
    // Argument 1 is the table and argument 0 the index; the order is swapped for the call.
    CurrentDatabase(Evaluator, Token).DropIndex(NameOf(Arg(&Token, 1)), NameOf(Arg(&Token, 0)));
  });
  return nullptr;
}

TZDBExprToken* RenameIndex(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, RenameIndexFunction, [&] {
    // Passes table, old name, new name, which are token arguments 1, 0 and 2. The new name is at 2
    // here and not at 1 as for views and routines, because the table takes that slot.
    CurrentDatabase(Evaluator, Token)
        .RenameIndex(NameOf(Arg(&Token, 1)), NameOf(Arg(&Token, 0)), NameOf(Arg(&Token, 2)));
  });
  return nullptr;
}

// ---- triggers -------------------------------------------------------------------------------------

String TriggerNameOf(const TZDBExprToken& Token) { return NameOf(Arg(&Token, 0)); }
// The table is argument 2 in all trigger statements, also in those without the UPDATE OF list that
// fills slot 1 in CREATE and ALTER. That lets one helper serve every trigger handler.
String TriggerTableOf(const TZDBExprToken& Token) { return NameOf(Arg(&Token, 2)); }

TZDBExprToken* CreateTrigger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, CreateTriggerFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    TZDBBaseTable* table = nullptr;
    // Triggers are attached to a base table, whereas the index handlers work with a
    // TZDBVirtualTable. Begin sets the table pointer, which must be valid before FillTrigger looks
    // up columns in it.
    TZDBTrigger* trigger = database.BeginCreateTrigger(TriggerTableOf(Token), table, TriggerNameOf(Token));
    FillAndEnd([&] { FillTrigger(Evaluator, *table, *trigger, Token); },
               [&] { database.EndCreateTrigger(table, trigger); },
               [&] { database.CancelCreateTrigger(table, trigger); });
  });
  return nullptr;
}

// The statement describes the whole trigger anew: a WHEN clause or column list left out is removed
// and not kept. See FillTrigger for the parts that survive.
TZDBExprToken* AlterTrigger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, AlterTriggerFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    TZDBBaseTable* table = nullptr;
    TZDBTrigger* trigger = database.BeginAlterTrigger(TriggerTableOf(Token), table, TriggerNameOf(Token));
    FillAndEnd([&] { FillTrigger(Evaluator, *table, *trigger, Token); },
               [&] { database.EndAlterTrigger(table, trigger); },
               [&] { database.CancelAlterTrigger(table, trigger); });
  });
  return nullptr;
}

TZDBExprToken* DropTrigger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, DropTriggerFunction, [&] {
    CurrentDatabase(Evaluator, Token).DropTrigger(TriggerTableOf(Token), TriggerNameOf(Token));
  });
  return nullptr;
}

TZDBExprToken* RenameTrigger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, RenameTriggerFunction, [&] {
    // The new name is argument 3, after the trigger at 0 and the table at 2.
    CurrentDatabase(Evaluator, Token)
        .RenameTrigger(TriggerTableOf(Token), TriggerNameOf(Token), NameOf(Arg(&Token, 3)));
  });
  return nullptr;
}

// One handler for both verbs. It is installed for toENABLE and toDISABLE only, so any operator
// that is not toENABLE means disable.
TZDBExprToken* EnableOrDisableTrigger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool enable = Token.TokenOperator == toENABLE;
  Logged(Evaluator, enable ? EnableTriggerFunction : DisableTriggerFunction, [&] {
    TZDBLocalDatabaseManager& database = CurrentDatabase(Evaluator, Token);
    const String table = TriggerTableOf(Token);
    // The test is on the token and not on its name: only an absent trigger clause selects all
    // triggers of the table. A token that is present with an empty name goes to the single-trigger
    // call.
    if (Arg(&Token, 0) == nullptr) {
      if (enable) {
        database.EnableTriggers(table);
      } else {
        database.DisableTriggers(table);
      }
    } else if (enable) {
      database.EnableTrigger(table, TriggerNameOf(Token));
    } else {
      database.DisableTrigger(table, TriggerNameOf(Token));
    }
  });
  return nullptr;
}

}  // namespace

// Registers each handler under its pair of verb and object kind. The handlers are in an unnamed
// namespace, so these entries are the only way the evaluator reaches them; a new handler has no
// effect until it is added here.
void InstallSchemaObjectStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetObjectKindEntry(toCREATE, okView, CreateView);
  Evaluator.SetObjectKindEntry(toALTER, okView, AlterView);
  Evaluator.SetObjectKindEntry(toDROP, okView, DropView);
  Evaluator.SetObjectKindEntry(toRENAME, okView, RenameView);
  // Both routine kinds share their four handlers, which tell the kinds apart by the statement's
  // TokenID.
  for (const int32_t kind : {okFunction, okProcedure}) {
    Evaluator.SetObjectKindEntry(toCREATE, kind, CreateRoutine);
    Evaluator.SetObjectKindEntry(toALTER, kind, AlterRoutine);
    Evaluator.SetObjectKindEntry(toDROP, kind, DropRoutine);
    Evaluator.SetObjectKindEntry(toRENAME, kind, RenameRoutine);
  }
  // Text indexes need their own entries for CREATE and ALTER, where extra clauses are read. DROP
  // and RENAME are registered below under okIndex alone.
  for (const int32_t kind : {okIndex, okTextIndex}) {
    Evaluator.SetObjectKindEntry(toCREATE, kind, CreateIndex);
    Evaluator.SetObjectKindEntry(toALTER, kind, AlterIndex);
  }
  Evaluator.SetObjectKindEntry(toDROP, okIndex, DropIndex);
  Evaluator.SetObjectKindEntry(toRENAME, okIndex, RenameIndex);
  Evaluator.SetObjectKindEntry(toCREATE, okTrigger, CreateTrigger);
  Evaluator.SetObjectKindEntry(toALTER, okTrigger, AlterTrigger);
  Evaluator.SetObjectKindEntry(toDROP, okTrigger, DropTrigger);
  Evaluator.SetObjectKindEntry(toRENAME, okTrigger, RenameTrigger);
  // Both verbs lead to the same function, which reads the verb back from the token's operator.
  Evaluator.SetObjectKindEntry(toENABLE, okTrigger, EnableOrDisableTrigger);
  Evaluator.SetObjectKindEntry(toDISABLE, okTrigger, EnableOrDisableTrigger);
}

}  // namespace zdb
