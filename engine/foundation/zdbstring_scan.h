#pragma once
// A lexical look at SQL text before it reaches the parser: one scanner in four modes and the
// statement classifier built on it.
//
// The scanner knows comments ("--" to the end of the line, "/* ... */" without nesting), quoted runs
// ('...' and "...", a doubled quote standing for one), runs of name characters, named parameters
// (":name" or ":"quoted name"") and a terminator, but no grammar. It never raises; whatever it does
// not recognise it copies. The modes:
//   copy       the whole text, every named parameter turned into "?" (the parameter callback is told
//              about each one), everything else unchanged;
//   statement  the text up to the next terminator outside comments and quoted runs, the terminator
//              consumed but not returned (script splitting);
//   word       the next run of name characters, passing over everything else;
//   token      the next quoted run, name run or single other character.
// Positions count UTF-16 code units from 1.

#include <concepts>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// What a query's text holds, as the query component reports it. The values are fixed: they are what
// the query's StatementType gives applications.
enum class TZDBSQLStatementType : uint8_t {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateDatabase,
  stCreateUser,
  stCreateRole,
  stCreateJob,
  stCreateStore,
  stCreateModule,
  stCreateTextFilter,
  stCreateWordGenerator,
  stCreateMigrator,
  stCreateTable,
  stCreateView,
  stCreateIndex,
  stCreateTrigger,
  stCreateTextIndex,
  stCreateFunction,
  stCreateProcedure,
  stDropDatabase,
  stDropUser,
  stDropRole,
  stDropJob,
  stDropStore,
  stDropModule,
  stDropTextFilter,
  stDropWordGenerator,
  stDropMigrator,
  stDropTable,
  stDropView,
  stDropIndex,
  stDropTrigger,
  stDropFunction,
  stDropProcedure,
  stAlterDatabase,
  stAlterUser,
  stAlterRole,
  stAlterJob,
  stAlterStore,
  stAlterModule,
  stAlterTextFilter,
  stAlterWordGenerator,
  stAlterMigrator,
  stAlterTable,
  stAlterView,
  stAlterIndex,
  stAlterTrigger,
  stAlterFunction,
  stAlterProcedure,
  stRenameDatabase,
  stRenameUser,
  stRenameRole,
  stRenameJob,
  stRenameStore,
  stRenameModule,
  stRenameTextFilter,
  stRenameWordGenerator,
  stRenameMigrator,
  stRenameTable,
  stRenameView,
  stRenameIndex,
  stRenameTrigger,
  stRenameFunction,
  stRenameProcedure,
  stGrant,
  stRevoke,
  stRepairTable,
  stVerifyTable,
  stOptimizeTable,
  stEmptyTable,
  stExportTable,
  stImportTable,
  stSetBackupsStore,
  stBackupDatabase,
  stRestoreDatabase,
  stSetUpdatesStore,
  stSaveDatabaseUpdates,
  stLoadDatabaseUpdates,
  stPublishDatabase,
  stUnpublishDatabase,
  stMigrateDatabase,
  stDisconnectServerSession,
  stRemoveServerSession,
  stSetFilesStore,
  stCopyFile,
  stRenameFile,
  stDeleteFile,
  stSetInformationCollate,
  stCompareDatabase,
};

// Codes the classifier gives beyond the enumeration; the query passes them on as plain numbers.
constexpr uint8_t StatementCodeScript = 91;
constexpr uint8_t StatementCodeCall = 92;

// Told about each named parameter the scanner replaces: its name (without the colon and without
// quotes) and its direction, always 1 (input). It may raise; the exception leaves the scanner as is.
using TZDBSQLParamCallback = std::function<void(const String& ParamName, int32_t ParamType)>;

// Scans Text from the 1-based Position, which it advances; returns the text the mode produces.
// At most one of StatementMode, WordMode and TokenMode may be set; none set is copy mode.
// Callback may be empty: named parameters still become "?", only nobody is told.
// A Position below 1 counts as 1; at or past the end of the text the result is empty.
String ScanSQLText(StringView Text, int32_t& Position, const TZDBSQLParamCallback& Callback,
                   bool StatementMode, Char Terminator, bool WordMode, bool TokenMode);

// The same with the host's parameter collection: Callback is called as
// Callback(ParamName, ParamType, Params) and fills Params. A callback that tests false (an empty
// std::function, a null function pointer) is not called.
template <class TParams, class TCallback>
  requires std::invocable<TCallback&, const String&, int32_t, TParams*>
String ScanSQLText(StringView Text, int32_t& Position, TParams* Params, TCallback&& Callback,
                   bool StatementMode, Char Terminator, bool WordMode, bool TokenMode) {
  if constexpr (std::is_constructible_v<bool, TCallback&>) {
    if (!static_cast<bool>(Callback)) {
      return ScanSQLText(Text, Position, TZDBSQLParamCallback(), StatementMode, Terminator, WordMode,
                         TokenMode);
    }
  }
  TZDBSQLParamCallback forward = [&Callback, Params](const String& ParamName, int32_t ParamType) {
    std::invoke(Callback, ParamName, ParamType, Params);
  };
  return ScanSQLText(Text, Position, forward, StatementMode, Terminator, WordMode, TokenMode);
}

// The next run of name characters from Position; empty at the end of the text.
String NextSQLWord(StringView Text, int32_t& Position);

// The next token from Position: a quoted run with its quotes, a name run or one other character;
// terminators and braces are passed over. Empty at the end of the text.
String NextSQLToken(StringView Text, int32_t& Position);

// The text from Position up to the next Terminator outside comments and quoted runs, comments and
// line breaks included; Position moves past the terminator, which is not returned. The caller trims.
// At the end of the text: what is left, empty when nothing is.
String NextSQLStatement(StringView Text, int32_t& Position, Char Terminator);

// The kind of statement Text holds, from its leading words: a TZDBSQLStatementType value (0 to 90),
// StatementCodeScript or StatementCodeCall. Unknown or malformed text gives 0.
uint8_t ClassifyStatement(StringView Text);

}  // namespace zdb
