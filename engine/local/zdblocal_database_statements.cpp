// The statements that act on whole databases as the local evaluator runs them: BACKUP and RESTORE,
// PUBLISH and UNPUBLISH, SAVE and LOAD UPDATES, COMPARE DATABASE, MIGRATE DATABASE. Each collects its clauses, applies the
// defaults and makes one call of the executing session (MIGRATE: of the current database); a completed
// operation (COMPARE and MIGRATE aside, whose results are the target's schema-difference table and the
// migrated objects) writes an information event (category 0) with
// the statement's function code, a failure is logged under that code and passes on unchanged (no event
// of success then). An operation stopped through the progress event completes nothing and writes no
// event.
//
// Statement tokens (nil where a clause is absent; flags are present or nil):
//   BACKUP   0 database, 1 backup name, 2 store, 3 TABLES, 4 DESCRIPTION, 5 COMPRESSION,
//            6 INCLUDE CATALOG, 7 ONLY, 8 EXCLUDE PUBLISHED UPDATES
//   RESTORE  0 database, 1 backup name, 2 store, 3 TABLES, 4 INCLUDE CATALOG, 5 ONLY,
//            6 RESET PUBLISHED TABLES
//   PUBLISH  0 database, 1 TABLES, 2 BY (its TokenID: 0 column, 1 row);  UNPUBLISH 0 database, 1 TABLES
//   SAVE UPDATES  0 database, 1 updates name, 2 store, 3 TABLES, 4 DESCRIPTION, 5 COMPRESSION, 6 IF NOT EMPTY
//   LOAD UPDATES  0 database, 1 updates name, 2 store, 3 TABLES, 4 IGNORE MISSING UPDATES, 5 DISABLE TRIGGERS
//   COMPARE  0 database, 1 target database, 2 STATEMENT TERM CHAR
//   MIGRATE  0 migrator, 1 USING list (name = constant items), 2 WITH DATA

#include "engine/local/zdblocal_database_statements.h"

#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

using schemastmt::Arg;
using schemastmt::CurrentDatabase;
using schemastmt::CurrentSession;
using schemastmt::Logged;
using schemastmt::NameOf;
using schemastmt::OptionInteger;
using schemastmt::OptionText;

// Function codes of the event log.
constexpr int32_t BackupDatabaseFunction = 51;
constexpr int32_t RestoreDatabaseFunction = 53;
constexpr int32_t CompareDatabaseFunction = 36;
constexpr int32_t MigrateDatabaseFunction = 54;
constexpr int32_t PublishDatabaseFunction = 55;
constexpr int32_t UnpublishDatabaseFunction = 56;
constexpr int32_t SaveUpdatesFunction = 57;
constexpr int32_t LoadUpdatesFunction = 59;

constexpr Char DefaultTerminator = u'!';

constexpr int32_t DefaultCompression = 6;
constexpr int32_t InformationCategory = 0;

// A TABLES clause: the names (none: all tables) and their text for the log.
struct TTables {
  TZDBStringsList Names;
  String Text;
};

TTables TablesOf(const TZDBExprToken* Clause) {
  TTables tables;
  if (Clause == nullptr || Clause->GetNumArguments() == 0) {
    tables.Text = u"All Tables";
    return tables;
  }
  for (int32_t i = 0; i < Clause->GetNumArguments(); ++i) {
    const String name = NameOf(Clause->GetArgument(i));
    tables.Names.Add(name);
    if (i > 0) tables.Text += u", ";
    tables.Text += name;
  }
  return tables;
}

String YesNo(bool Value) { return Value ? u"Yes" : u"No"; }

String TextOr(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken* Option) {
  return Option != nullptr ? OptionText(Evaluator, *Option) : String();
}

int32_t CompressionOf(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken* Option) {
  return Option != nullptr ? OptionInteger(Evaluator, *Option) : DefaultCompression;
}

void LogDone(TZDBLocalSessionManager& Session, int32_t FunctionCode, const String& Text) {
  Session.LogEvent(InformationCategory, FunctionCode, Text, 0);
}

TZDBExprToken* Backup(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, BackupDatabaseFunction, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const String database = NameOf(Arg(&S, 0));
    const String backup = NameOf(Arg(&S, 1));
    const String store = NameOf(Arg(&S, 2));
    const TTables tables = TablesOf(Arg(&S, 3));
    const String description = TextOr(Evaluator, Arg(&S, 4));
    const int32_t compression = CompressionOf(Evaluator, Arg(&S, 5));
    const bool catalog = Arg(&S, 6) != nullptr;
    const bool catalogOnly = Arg(&S, 7) != nullptr;
    const bool excludeUpdates = Arg(&S, 8) != nullptr;
    if (!session.BackupDatabase(database, backup, store, tables.Names, description, compression, catalog, catalogOnly,
                                !excludeUpdates))
      return;
    LogDone(session, BackupDatabaseFunction,
            SubstituteArgs(u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s Compression: %s "
                           u"Catalog Included: %s Published Updates Excluded: %s",
                           {database, backup, store, tables.Text, description, IntToText(compression), YesNo(catalog),
                            YesNo(excludeUpdates)}));
  });
  return nullptr;
}

TZDBExprToken* Restore(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, RestoreDatabaseFunction, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const String database = NameOf(Arg(&S, 0));
    const String backup = NameOf(Arg(&S, 1));
    const String store = NameOf(Arg(&S, 2));
    const TTables tables = TablesOf(Arg(&S, 3));
    const bool catalog = Arg(&S, 4) != nullptr;
    const bool catalogOnly = Arg(&S, 5) != nullptr;
    const bool resetPublished = Arg(&S, 6) != nullptr;
    if (!session.RestoreDatabase(database, backup, store, tables.Names, catalog, catalogOnly, resetPublished)) return;
    LogDone(session, RestoreDatabaseFunction,
            SubstituteArgs(u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s "
                           u"Published Tables Reset: %s",
                           {database, backup, store, tables.Text, YesNo(catalog), YesNo(resetPublished)}));
  });
  return nullptr;
}

TZDBExprToken* PublishOrUnpublish(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  const bool publish = S.TokenOperator == toPUBLISH;
  const int32_t function = publish ? PublishDatabaseFunction : UnpublishDatabaseFunction;
  Logged(Evaluator, function, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const String database = NameOf(Arg(&S, 0));
    const TTables tables = TablesOf(Arg(&S, 1));
    bool done = false;
    if (publish) {
      const TZDBExprToken* by = Arg(&S, 2);
      done = session.PublishDatabase(database, tables.Names, by != nullptr ? by->TokenID : 0);
    } else {
      done = session.UnpublishDatabase(database, tables.Names);
    }
    if (done) LogDone(session, function, SubstituteArgs(u"Database: %s Tables: %s", {database, tables.Text}));
  });
  return nullptr;
}

TZDBExprToken* SaveOrLoadUpdates(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  const bool save = S.TokenOperator == toSAVEDBUPDATES;
  const int32_t function = save ? SaveUpdatesFunction : LoadUpdatesFunction;
  Logged(Evaluator, function, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const String database = NameOf(Arg(&S, 0));
    const String updates = NameOf(Arg(&S, 1));
    const String store = NameOf(Arg(&S, 2));
    const TTables tables = TablesOf(Arg(&S, 3));
    if (save) {
      const String description = TextOr(Evaluator, Arg(&S, 4));
      const int32_t compression = CompressionOf(Evaluator, Arg(&S, 5));
      if (!session.SaveDatabaseUpdates(database, updates, store, tables.Names, description, compression,
                                       Arg(&S, 6) != nullptr))
        return;
      LogDone(session, function,
              SubstituteArgs(u"Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s Compression: %s",
                             {database, updates, store, tables.Text, description, IntToText(compression)}));
    } else {
      if (!session.LoadDatabaseUpdates(database, updates, store, tables.Names, Arg(&S, 4) != nullptr,
                                       Arg(&S, 5) != nullptr))
        return;
      LogDone(session, function,
              SubstituteArgs(u"Database: %s Updates Name: %s Destination: %s Tables: %s",
                             {database, updates, store, tables.Text}));
    }
  });
  return nullptr;
}

TZDBExprToken* Compare(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, CompareDatabaseFunction, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    Char terminator = DefaultTerminator;
    if (TZDBExprToken* term = Arg(&S, 2)) {
      const String text = OptionText(Evaluator, *term);
      // An empty text names no character: the default stands.
      if (!text.empty()) terminator = text.front();
    }
    session.CompareDatabase(NameOf(Arg(&S, 0)), NameOf(Arg(&S, 1)), terminator);
  });
  return nullptr;
}

TZDBExprToken* Migrate(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, MigrateDatabaseFunction, [&] {
    CurrentDatabase(Evaluator, S).Migrate(NameOf(Arg(&S, 0)), Arg(&S, 1), Arg(&S, 2) != nullptr);
  });
  return nullptr;
}

}  // namespace

void InstallDatabaseStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetStatementEntry(toBACKUPDB, Backup);
  Evaluator.SetStatementEntry(toRESTOREDB, Restore);
  Evaluator.SetStatementEntry(toPUBLISH, PublishOrUnpublish);
  Evaluator.SetStatementEntry(toUNPUBLISH, PublishOrUnpublish);
  Evaluator.SetStatementEntry(toSAVEDBUPDATES, SaveOrLoadUpdates);
  Evaluator.SetStatementEntry(toLOADDBUPDATES, SaveOrLoadUpdates);
  Evaluator.SetStatementEntry(toCOMPAREDB, Compare);
  Evaluator.SetStatementEntry(toMIGRATEDB, Migrate);
}

}  // namespace zdb
