/*
 * Helpers shared by the schema statement handlers. A handler uses Arg and NameOf to pick its
 * clauses from the statement token, CurrentDatabase to find the manager to call, and the Apply
 * functions to copy the optional clauses into the catalog object. Each Apply function does nothing
 * for a nil token; otherwise it reads the value through an Option function, which evaluates the
 * token first. CollationValue turns a collation name into one number, for index columns as well as
 * for data type tokens.
 */
#include "engine/local/zdblocal_schema_common.h"

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb::schemastmt {

// Accepts a nil token and an index outside the range, so lookups can be chained as in
// NameOf(Arg(Token, 0)) without checks between them.
TZDBExprToken* Arg(const TZDBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

String NameOf(const TZDBExprToken* Token) { return Token != nullptr ? Token->Name : String(); }

TZDBLocalDatabaseManager& CurrentDatabase(TZDBLocalExprEvaluator& Evaluator, const TZDBExprToken& Token) {
  // The pointer form of dynamic_cast yields nil both for no manager and for one of another kind,
  // so one test covers the two cases. RaiseNotAvailable must not return, because the dereference
  // follows.
  auto* database = dynamic_cast<TZDBLocalDatabaseManager*>(Evaluator.Context().CurrentDatabaseManager);
  if (database == nullptr) RaiseNotAvailable(Token, u"A database");
  return *database;
}

TZDBLocalSessionManager& CurrentSession(TZDBLocalExprEvaluator& Evaluator, const TZDBExprToken& Token) {
  auto* session = dynamic_cast<TZDBLocalSessionManager*>(&Evaluator.GetSessionManager());
  if (session == nullptr) RaiseNotAvailable(Token, u"A local session");
  return *session;
}

// Runs while Logged is handling the original exception. The catch-all is needed because an
// exception that left a noexcept function would end the process.
void LogFailure(TZDBLocalExprEvaluator& Evaluator, const std::exception& Failure, int32_t FunctionCode) noexcept {
  try {
    Evaluator.GetSessionManager().LogException(Failure, FunctionCode);
  } catch (...) {
  }
}

namespace {

// The reference points into the token's own Value. A missing value is an error here, while NULL is
// a value that the Option functions map to empty text, 0, false or a zero Currency.
TZDBValue& Evaluated(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option) {
  Evaluator.Evaluate(&Option);
  if (!Option.Value) throw EZDBRuntimeError(u"An option of the statement has no value");
  return *Option.Value;
}

}  // namespace

String OptionText(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option) {
  TZDBValue& value = Evaluated(Evaluator, Option);
  return value.GetNull() ? String() : value.GetAsString();
}

int32_t OptionInteger(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option) {
  TZDBValue& value = Evaluated(Evaluator, Option);
  return value.GetNull() ? 0 : value.GetAsInteger();
}

bool OptionBoolean(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option) {
  TZDBValue& value = Evaluated(Evaluator, Option);
  return !value.GetNull() && value.GetAsBoolean();
}

Currency OptionDecimal(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Option) {
  TZDBValue& value = Evaluated(Evaluator, Option);
  return value.GetNull() ? Currency{} : value.GetAsCurrency();
}

void ApplyDescription(TZDBLocalExprEvaluator& Evaluator, TZDBConfigObject& Object, TZDBExprToken* Option) {
  // An absent clause keeps the old description, but a clause that evaluates to NULL replaces it
  // with empty text.
  if (Option != nullptr) Object.SetDescription(OptionText(Evaluator, *Option));
}

void ApplyVersion(TZDBLocalExprEvaluator& Evaluator, TZDBPrivilegedSchemaObject& Object, TZDBExprToken* Option) {
  if (Option != nullptr) Object.SetUserVersion(OptionDecimal(Evaluator, *Option));
}

void ApplyAttributes(TZDBLocalExprEvaluator& Evaluator, TZDBLockableConfigObject& Object, TZDBExprToken* Option) {
  if (Option != nullptr) Object.SetAttributes(OptionText(Evaluator, *Option));
}

int32_t CollationValue(TZDBConfig& Config, StringView Name) {
  String baseName;
  bool ignoreCase = false, ignoreAccent = false, ignoreKana = false, ignoreWidth = false;
  SplitCollationName(Name, baseName, ignoreCase, ignoreAccent, ignoreKana, ignoreWidth);
  // The lookup uses the name without its suffixes, and the flags are then OR-ed into the ID. For
  // X_CI_AI the result is the ID of X with CollationIgnoreCase and CollationIgnoreAccent set.
  int32_t value = Config.GetCollations().FindByName(baseName, true)->GetID();
  if (ignoreCase) value |= CollationIgnoreCase;
  if (ignoreAccent) value |= CollationIgnoreAccent;
  if (ignoreKana) value |= CollationIgnoreKana;
  if (ignoreWidth) value |= CollationIgnoreWidth;
  return value;
}

void ResolveDataTypeCollation(TZDBConfig& Config, TZDBExprToken& DataType) {
  const bool collated = DataType.GetDataType() == DataTypeCharacter ||
                        (DataType.GetDataType() == DataTypeLargeObject && DataType.GetSubType() == SubTypeClob);
  if (!collated) return;
  TZDBExprToken* collation = Arg(&DataType, 1);
  if (collation == nullptr || collation->TokenType != ttCOLLATIONREF) return;
  DataType.Collation = CollationValue(Config, collation->Name);
}

}  // namespace zdb::schemastmt
