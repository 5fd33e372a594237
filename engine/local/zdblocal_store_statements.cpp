// The store statements as the local evaluator runs them: each turns its statement token into one call
// of the session (settings and file commands) or of a database manager (IMPORT and EXPORT TABLE). A
// failure is logged under the statement's function code and passes on unchanged.
//
// Statement tokens: SET ... STORE: 0 the store. COPY FILE: 0 the file, 1 its store, 2 the new file,
// 3 the destination store or nil. RENAME FILE: 0 the file, 1 the store, 2 the new name. DELETE FILE:
// 0 the file, 1 the store. IMPORT and EXPORT TABLE (the token's TokenID is the format): 0 the table,
// 1 the file, 2 the store, 3 the column list or nil, 4 the encoding (its TokenID), 5 DELIMITER CHAR,
// 6 QUOTE CHAR, 7 DATE FORMAT, 8 TIME FORMAT (its arguments AM and PM), 9 DECIMAL CHAR, 10 BOOLEAN
// (its arguments the true and false texts), 11 the headers marker, 12 MAX ROWS; nil where a clause
// is absent.

#include "engine/local/zdblocal_store_statements.h"

#include <vector>

#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

using schemastmt::Arg;
using schemastmt::CurrentSession;
using schemastmt::Logged;
using schemastmt::NameOf;

// Function codes of the event log.
constexpr int32_t SetBackupsStoreFunction = 52;
constexpr int32_t SetUpdatesStoreFunction = 58;
constexpr int32_t ImportTableFunction = 126;
constexpr int32_t ExportTableFunction = 127;
constexpr int32_t SetFilesStoreFunction = 400;
constexpr int32_t CopyFileFunction = 410;
constexpr int32_t RenameFileFunction = 411;
constexpr int32_t DeleteFileFunction = 412;

// The text of an option clause's constant, or Default when the clause is absent.
String OptionText(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken* Option, StringView Default) {
  if (Option == nullptr) return String(Default);
  Evaluator.EvaluateToken(*Option);
  return Option->Value && !Option->Value->GetNull() ? Option->Value->GetAsString() : String();
}

// The first character of an option's text; an empty text gives character 0 (none).
Char OptionChar(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken* Option, Char Default) {
  if (Option == nullptr) return Default;
  const String text = OptionText(Evaluator, Option, u"");
  return text.empty() ? Char(0) : text.front();
}

TZDBExprToken* SetStore(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const TZDBTokenOperator op = Token.TokenOperator;
  const int32_t function = op == toFILESSTORE     ? SetFilesStoreFunction
                           : op == toBACKUPSSTORE ? SetBackupsStoreFunction
                                                  : SetUpdatesStoreFunction;
  Logged(Evaluator, function, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, Token);
    const String store = NameOf(Arg(&Token, 0));
    if (op == toFILESSTORE) {
      session.SetFilesStore(store);
    } else if (op == toBACKUPSSTORE) {
      session.SetBackupsStore(store);
    } else {
      session.SetUpdatesStore(store);
    }
  });
  return nullptr;
}

TZDBExprToken* CopyFile(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, CopyFileFunction, [&] {
    CurrentSession(Evaluator, Token)
        .CopyStoreFile(NameOf(Arg(&Token, 1)), NameOf(Arg(&Token, 0)), NameOf(Arg(&Token, 2)),
                       NameOf(Arg(&Token, 3)));
  });
  return nullptr;
}

TZDBExprToken* RenameFile(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, RenameFileFunction, [&] {
    CurrentSession(Evaluator, Token).RenameStoreFile(NameOf(Arg(&Token, 1)), NameOf(Arg(&Token, 0)), NameOf(Arg(&Token, 2)));
  });
  return nullptr;
}

TZDBExprToken* DeleteFile(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  Logged(Evaluator, DeleteFileFunction,
         [&] { CurrentSession(Evaluator, Token).DeleteStoreFile(NameOf(Arg(&Token, 1)), NameOf(Arg(&Token, 0))); });
  return nullptr;
}

TZDBExprToken* Transfer(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool import = Token.TokenOperator == toIMPORTTABLE;
  Logged(Evaluator, import ? ImportTableFunction : ExportTableFunction, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, Token);
    const TZDBExprToken* table = Arg(&Token, 0);
    TZDBTextTransferOptions options;
    options.Format = Token.TokenID == ZDB_TEXT_FORMAT_XML ? ZDB_TEXT_FORMAT_XML : ZDB_TEXT_FORMAT_DELIMITED;
    if (const TZDBExprToken* encoding = Arg(&Token, 4)) options.Encoding = encoding->TokenID;
    options.DelimiterChar = OptionChar(Evaluator, Arg(&Token, 5), options.DelimiterChar);
    options.QuoteChar = OptionChar(Evaluator, Arg(&Token, 6), options.QuoteChar);
    options.DateFormat = OptionText(Evaluator, Arg(&Token, 7), options.DateFormat);
    if (TZDBExprToken* time = Arg(&Token, 8)) {
      options.TimeFormat = OptionText(Evaluator, time, options.TimeFormat);
      options.AMText = OptionText(Evaluator, Arg(time, 0), options.AMText);
      options.PMText = OptionText(Evaluator, Arg(time, 1), options.PMText);
    }
    if (TZDBExprToken* decimal = Arg(&Token, 9)) {
      const String text = OptionText(Evaluator, decimal, u"");
      // An empty decimal character means nothing: the default stands.
      if (!text.empty()) options.DecimalChar = text.front();
    }
    if (TZDBExprToken* booleans = Arg(&Token, 10)) {
      options.TrueText = OptionText(Evaluator, Arg(booleans, 0), options.TrueText);
      options.FalseText = OptionText(Evaluator, Arg(booleans, 1), options.FalseText);
    }
    options.Headers = Arg(&Token, 11) != nullptr;
    if (TZDBExprToken* rows = Arg(&Token, 12)) {
      Evaluator.EvaluateToken(*rows);
      options.MaxRows = rows->Value->GetAsInteger();
    }
    std::vector<String> columns;
    if (const TZDBExprToken* list = Arg(&Token, 3)) {
      for (int32_t i = 0; i < list->GetNumArguments(); ++i) columns.push_back(NameOf(list->GetArgument(i)));
    }

    const String databaseName = table != nullptr ? table->DatabaseName : String();
    TZDBDatabaseManager* opened = nullptr;
    TZDBLocalDatabaseManager* database = nullptr;
    if (!databaseName.empty()) {
      opened = session.OpenDatabase(databaseName, ltShared);
      database = dynamic_cast<TZDBLocalDatabaseManager*>(opened);
    } else {
      database = dynamic_cast<TZDBLocalDatabaseManager*>(Evaluator.Context().CurrentDatabaseManager);
    }
    try {
      if (database == nullptr) RaiseNotAvailable(Token, u"A database");
      const String schema = table != nullptr ? table->SourceName : String();
      if (import) {
        database->ImportTable(schema, NameOf(table), options, columns, NameOf(Arg(&Token, 2)), NameOf(Arg(&Token, 1)));
      } else {
        database->ExportTable(schema, NameOf(table), options, columns, NameOf(Arg(&Token, 2)), NameOf(Arg(&Token, 1)));
      }
    } catch (...) {
      if (opened != nullptr) {
        try {
          session.CloseDatabase(opened);
        } catch (...) {
        }
      }
      throw;
    }
    if (opened != nullptr) session.CloseDatabase(opened);
  });
  return nullptr;
}

}  // namespace

void InstallStoreStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetStatementEntry(toBACKUPSSTORE, SetStore);
  Evaluator.SetStatementEntry(toUPDATESSTORE, SetStore);
  Evaluator.SetStatementEntry(toFILESSTORE, SetStore);
  Evaluator.SetStatementEntry(toCOPYFILE, CopyFile);
  Evaluator.SetStatementEntry(toRENAMEFILE, RenameFile);
  Evaluator.SetStatementEntry(toDELETEFILE, DeleteFile);
  Evaluator.SetStatementEntry(toIMPORTTABLE, Transfer);
  Evaluator.SetStatementEntry(toEXPORTTABLE, Transfer);
}

}  // namespace zdb
