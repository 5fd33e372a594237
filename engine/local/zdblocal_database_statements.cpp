// The statements that act on whole databases as the local evaluator runs them: BACKUP and RESTORE
// DATABASE. Each collects its clauses, applies the
// defaults and makes one call of the executing session; a completed operation writes an information
// event (category 0) with the statement's function code, a failure is logged under that code and
// passes on unchanged (no event of success then). An operation stopped through the progress event
// completes nothing and writes no event.
//
// Statement tokens (nil where a clause is absent; flags are present or nil):
//   BACKUP   0 database, 1 backup name, 2 store, 3 TABLES, 4 DESCRIPTION, 5 COMPRESSION,
//            6 INCLUDE CATALOG, 7 ONLY, 8 EXCLUDE PUBLISHED UPDATES
//   RESTORE  0 database, 1 backup name, 2 store, 3 TABLES, 4 INCLUDE CATALOG, 5 ONLY,
//            6 RESET PUBLISHED TABLES

#include "engine/local/zdblocal_database_statements.h"

#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

using schemastmt::Arg;
using schemastmt::Logged;
using schemastmt::NameOf;
using schemastmt::OptionInteger;
using schemastmt::OptionText;

// Function codes of the event log.
constexpr int32_t BackupDatabaseFunction = 51;
constexpr int32_t RestoreDatabaseFunction = 53;

constexpr int32_t DefaultCompression = 6;
constexpr int32_t InformationCategory = 0;

TZDBLocalSessionManager& Session(TZDBLocalExprEvaluator& Evaluator, const TZDBExprToken& Token) {
  auto* session = dynamic_cast<TZDBLocalSessionManager*>(&Evaluator.GetSessionManager());
  if (session == nullptr) RaiseNotAvailable(Token, u"A local session");
  return *session;
}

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
    TZDBLocalSessionManager& session = Session(Evaluator, S);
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
    TZDBLocalSessionManager& session = Session(Evaluator, S);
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

}  // namespace

void InstallDatabaseStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetStatementEntry(toBACKUPDB, Backup);
  Evaluator.SetStatementEntry(toRESTOREDB, Restore);
}

}  // namespace zdb
