#pragma once
// What the schema definition statements of the local evaluator share (tables here, and views,
// indexes, triggers and routines in their own files): the current database of the statement, the
// protection that logs a failure under the statement's function code and passes it on unchanged,
// the Begin / fill / End protocol with its Cancel, the statement's literal options read as values,
// and the resolution of a COLLATE clause against the configuration's collations.
//
// Options reach here as parsed constants (the validator refuses anything else); an absent option is
// an empty slot and leaves the object as it is.

#include <cstdint>
#include <exception>

#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring.h"

namespace zdb {

class TZDBConfig;
class TZDBConfigObject;
class TZDBLocalDatabaseManager;
class TZDBLocalSessionManager;
class TZDBLockableConfigObject;
class TZDBPrivilegedSchemaObject;

namespace schemastmt {

// Function codes of the event log (the request codes of the protocol).
inline constexpr int32_t CreateTableFunction = 120;
inline constexpr int32_t AlterTableFunction = 121;
inline constexpr int32_t DropTableFunction = 122;
inline constexpr int32_t RenameTableFunction = 128;
inline constexpr int32_t CreateViewFunction = 130;
inline constexpr int32_t AlterViewFunction = 131;
inline constexpr int32_t DropViewFunction = 132;
inline constexpr int32_t RenameViewFunction = 134;
inline constexpr int32_t CreateIndexFunction = 140;
inline constexpr int32_t AlterIndexFunction = 141;
inline constexpr int32_t DropIndexFunction = 142;
inline constexpr int32_t RenameIndexFunction = 143;
inline constexpr int32_t CreateTriggerFunction = 150;
inline constexpr int32_t AlterTriggerFunction = 151;
inline constexpr int32_t DropTriggerFunction = 152;
inline constexpr int32_t RenameTriggerFunction = 154;
inline constexpr int32_t EnableTriggerFunction = 155;
inline constexpr int32_t DisableTriggerFunction = 156;
inline constexpr int32_t CreateFunctionFunction = 160;
inline constexpr int32_t AlterFunctionFunction = 161;
inline constexpr int32_t DropFunctionFunction = 162;
inline constexpr int32_t RenameFunctionFunction = 163;
inline constexpr int32_t CreateProcedureFunction = 170;
inline constexpr int32_t AlterProcedureFunction = 171;
inline constexpr int32_t DropProcedureFunction = 172;
inline constexpr int32_t RenameProcedureFunction = 173;

// The argument at Index, nil for an empty slot or one beyond the count.
TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index);
// The token's Name, empty for nil.
String NameOf(const TZDBExprToken* Token);

// The context's current database manager (code 900 "not available" when it is no local database).
TZDBLocalDatabaseManager& CurrentDatabase(TZDBLocalExprEvaluator& Evaluator, const TZDBExprToken& Token);
// The executing local session, whose configuration commands the statement calls (code 900 "not
// available" when the evaluator runs for no local session).
TZDBLocalSessionManager& CurrentSession(TZDBLocalExprEvaluator& Evaluator, const TZDBExprToken& Token);

// Runs Work; a failure is written to the session's event log under FunctionCode and raised again
// unchanged (a failure of the logging itself never hides it).
void LogFailure(TZDBLocalExprEvaluator& Evaluator, const std::exception& Failure, int32_t FunctionCode) noexcept;
template <class TWork>
void Logged(TZDBLocalExprEvaluator& Evaluator, int32_t FunctionCode, TWork&& Work) {
  try {
    Work();
  } catch (const std::exception& e) {
    LogFailure(Evaluator, e, FunctionCode);
    throw;
  }
}

// The second half of a Begin / fill / End statement: Fill, then End; when either raises, Cancel runs
// (its own failure dropped) and the first error goes on.
template <class TFill, class TEnd, class TCancel>
void FillAndEnd(TFill&& Fill, TEnd&& End, TCancel&& Cancel) {
  try {
    Fill();
    End();
  } catch (...) {
    try {
      Cancel();
    } catch (...) {
    }
    throw;
  }
}

// ---- literal options ----------------------------------------------------------------------------
// Each evaluates the option's token in the evaluator (in its installed context).
String OptionText(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option);
int32_t OptionInteger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option);
bool OptionBoolean(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option);
Currency OptionDecimal(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option);
// The common options, each applied only when its token is present.
void ApplyDescription(TZDBLocalExprEvaluator& Evaluator, TZDBConfigObject& Object, TZDBExprToken* Option);
void ApplyVersion(TZDBLocalExprEvaluator& Evaluator, TZDBPrivilegedSchemaObject& Object, TZDBExprToken* Option);
void ApplyAttributes(TZDBLocalExprEvaluator& Evaluator, TZDBLockableConfigObject& Object, TZDBExprToken* Option);

// ---- collations ---------------------------------------------------------------------------------
// The collation value of a COLLATE name: the number of the configuration's collation named by the
// base name, with the ignore-case, -accent, -kana and -width bits of its "_CI", "_AI", "_KI" and "_WI"
// suffixes (the configuration's not-found error when there is no such collation).
int32_t CollationValue(TZDBConfig& Config, StringView Name);
// A data type token of a column definition: for a character or CLOB type with a COLLATE clause
// (argument 1, a ttCOLLATIONREF), the token's Collation becomes that collation's value. Other types,
// and a type without the clause, are left as they are.
void ResolveDataTypeCollation(TZDBConfig& Config, TZDBExprToken& DataType);

}  // namespace schemastmt
}  // namespace zdb
