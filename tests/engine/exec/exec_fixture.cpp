#include "tests/engine/exec/exec_fixture.h"

#include <stdexcept>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/sql/zdbsql_parser.h"

namespace zdbtest {

using namespace zdb;

namespace {

// Being noreturn, it lets the getters that return references end without a return statement. It
// throws std::logic_error rather than an engine error, so Result does not turn it into a "!>"
// line.
[[noreturn]] void NotHere(const char* What) { throw std::logic_error(std::string(What) + " is not part of the test session"); }

std::string Utf8Of(const String& Text) { return ToUtf8(Text); }

}  // namespace

// ---- TExecSession -----------------------------------------------------------------------------------

TExecSession::TExecSession(TZDBEngineManager& Engine, bool StandardNullBehavior)
    : TZDBLocalSessionManagerBase(Engine, false),
      FEvaluator(std::make_unique<TZDBLocalExprEvaluator>(*this, CharacterSetUnicode, StandardNullBehavior)) {}

TExecSession::~TExecSession() = default;

TZDBConfig& TExecSession::GetConfig() const { NotHere("The configuration"); }
TZDBConfigLockManager& TExecSession::GetConfigLockManager() const { NotHere("The configuration lock"); }
TZDBConfigManager& TExecSession::GetConfigManager() const { NotHere("The configuration file"); }
TZDBLocalLogManager& TExecSession::GetLogManager() const { NotHere("The log"); }
TZDBCompressionManager& TExecSession::GetCompressionManager() const { NotHere("Compression"); }
// The three error hooks throw engine errors, so a refused operation can be matched by its code,
// with the operation as the text.
void TExecSession::AdministratorError(StringView Operation) { throw EZDBException(502, String(Operation)); }
void TExecSession::PrivilegeError(StringView Operation) { throw EZDBException(503, String(Operation)); }
void TExecSession::ConfigReadOnlyError(StringView Operation) { throw EZDBException(403, String(Operation)); }

// ---- TExecStatement, TExecDatabase ------------------------------------------------------------------

std::unique_ptr<TZDBParamValues> TExecStatement::CreateParamValues() {
  auto params = std::make_unique<TZDBParamValues>(CharacterSetUnicode);
  // One input parameter per "?" and one output parameter per "!" of the text.
  for (Char c : FText) {
    // Every "?" or "!" counts, even inside a quoted literal, and parameters keep the order of the
    // marks.
    if (c != u'?' && c != u'!') continue;
    TZDBParamValue& param = params->CreateNew();
    param.SetParamType(c == u'?' ? ParamTypeInput : ParamTypeOutput);
    // An input that is never bound stays NULL and is logged as "NULL".
    param.SetNull(true);
  }
  return params;
}

// The text steers the outcome: "FAIL 1000 no luck" raises engine error 1000 with "no luck", "THROW
// x" raises an exception that is not an engine error, and other text is logged. No cursor results
// in any case.
TZDBCursor* TExecStatement::Execute() {
  const std::string text = ToUtf8(FText);
  if (text.rfind("FAIL ", 0) == 0) {
    const size_t space = text.find(' ', 5);
    // Without a second space the count passed to substr is huge and is cut at the end of the text,
    // so the rest is the code and the message is empty.
    throw EZDBException(std::stoi(text.substr(5, space - 5)), FromUtf8(space == std::string::npos ? "" : text.substr(space + 1)));
  }
  if (text.rfind("THROW ", 0) == 0) throw std::runtime_error(text.substr(6));
  std::string entry = "execute " + text;
  TZDBParamValues& params = GetParamValues();
  for (int32_t i = 0; i < params.GetCount(); ++i) {
    TZDBParamValue* param = params.GetParam(i);
    if (param->GetParamType() == ParamTypeOutput) {
      param->SetDataType(DataTypeInteger);
      // The value depends on the position among all parameters, not just the outputs: in "p ? !"
      // the output has index 1 and gets 43.
      param->SetAsInteger(42 + i);
      continue;
    }
    entry += " " + (param->GetNull() ? std::string("NULL") : ToUtf8(param->GetAsString()));
  }
  FDatabase.Log.push_back(entry);
  return nullptr;
}

TExecDatabase::~TExecDatabase() = default;

TZDBLockableConfigObject& TExecDatabase::GetCatalog() const { NotHere("The catalog"); }
TZDBDatabaseLockManager& TExecDatabase::GetDatabaseLockManager() const { NotHere("The database lock"); }
TZDBCatalogManager& TExecDatabase::GetCatalogManager() const { NotHere("The catalog file"); }

void TExecDatabase::Close(bool ForceClose) {
  // Logged before the base class closes, so the entry exists even if that call throws.
  Log.push_back("close");
  TZDBLocalDatabaseManagerBase::Close(ForceClose);
}

TZDBStatementManager* TExecDatabase::PrepareStatement(const String& StatementToPrepare) {
  if (ToUtf8(StatementToPrepare).rfind("BAD", 0) == 0) throw EZDBException(ZDB_ERROR_COMPILE, u"bad statement text");
  // The unique_ptr holds the statement until it is registered, so an exception from AddObject
  // still frees it.
  auto statement = std::make_unique<TExecStatement>(*this, StatementToPrepare);
  GetStatementManagers().AddObject(statement.get(), false);
  return statement.release();
}

// Tables A and B with timeout 30 give "start A,B 30"; an empty list leaves two blanks, "start
// 30".
void TExecDatabase::StartTransaction(const TZDBStringsList& TableNames, int32_t LockTimeout) {
  std::string tables;
  for (int32_t i = 0; i < TableNames.GetCount(); ++i) tables += (i > 0 ? "," : "") + ToUtf8(TableNames.GetStrings(i));
  Log.push_back("start " + tables + " " + std::to_string(LockTimeout));
}

void TExecDatabase::Commit(bool Flush, bool) { Log.push_back(Flush ? "commit flush" : "commit"); }

void TExecDatabase::Rollback() { Log.push_back("rollback"); }

// ---- TExecFixture -----------------------------------------------------------------------------------

TExecFixture::TExecFixture(bool StandardNullBehavior)
    : Session(Engine, StandardNullBehavior),
      Evaluator(Session.Evaluator()),
      Catalog(TTestCatalog::Standard()),
      Entry(&Config),
      OtherEntry(&Config),
      Database(Session, Entry, Engine.GetMemoryFileManager()),
      OtherDatabase(Session, OtherEntry, Engine.GetMemoryFileManager()),
      FValidater(StandardNullBehavior) {
  Entry.SetName(u"Main");
  OtherEntry.SetName(u"Other");
  Context.SetDatabaseManager(&Database);
  // Only "Other", in any letter case, opens here; "Main" would be refused too, being reached
  // through the context. The handler captures this, so the fixture must stay at its address.
  Evaluator.OnOpenDatabase = [this](const String& Name) -> TZDBLocalDatabaseManagerBase* {
    if (TextEqualsIgnoreCase(Name, u"Other")) return &OtherDatabase;
    throw EZDBException(ZDB_ERROR_DOES_NOT_EXIST, u"The database " + Name + u" does not exist");
  };
}

// The tree goes first, while the engine, session and databases still exist, whatever the order of
// the members.
TExecFixture::~TExecFixture() { FExpr.reset(); }

TZDBExprToken& TExecFixture::Compile(const std::string& Script, TZDBParseOptions Extra) {
  const TZDBParseOptions options = TZDBParseOptions::FromBits(
      TZDBParseOptions{poCheckEndRoutine, poAllowDatabaseUse}.Bits() | Extra.Bits());
  // Drops the old tree before the new one is built, so references from an earlier Compile end
  // here.
  FExpr.reset();
  FExpr = std::make_unique<TTestCatalogExpr>(Catalog, FValidater, TTestCatalogExpr::TKind::Statement, options);
  FExpr->RecordCalls = false;
  // The options are captured by value because the stored handler outlives this call.
  FExpr->ParseWith = [options](TZDBExprParser& Parser) { return Parser.ParseScriptRoutine(options); };
  FExpr->SetExpression(FromUtf8(Script));
  FExpr->Compile();
  if (FExpr->GetTokens() == nullptr) throw std::logic_error("no tree for " + Script);
  return *FExpr->GetTokens();
}

void TExecFixture::Run(const std::map<std::string, std::string>& Inputs) {
  if (!FExpr || FExpr->GetTokens() == nullptr) throw std::logic_error("nothing compiled");
  TZDBExprToken& root = *FExpr->GetTokens();
  TZDBEvaluatorContextScope scope(Evaluator, Context);
  try {
    Evaluator.Initialize(&root);
    TZDBExprToken* params = root.GetNumArguments() > 0 ? root.GetArgument(0) : nullptr;
    for (int32_t i = 0; params != nullptr && i < params->GetNumArguments(); ++i) {
      TZDBExprToken* param = params->GetArgument(i);
      // Evaluated first so that the parameter has a Value to overwrite with the input. Names match
      // exactly, and an input that matches no parameter is ignored.
      Evaluator.EvaluateToken(*param);
      auto input = Inputs.find(Utf8Of(param->Name));
      if (input != Inputs.end()) param->Value->SetAsString(FromUtf8(input->second));
    }
    Evaluator.ExecuteRoutineBody(root);
  } catch (...) {
    // The context is copied on failure as well, so a test can inspect the state the error left.
    Final.Assign(Evaluator.Context());
    throw;
  }
  Final.Assign(Evaluator.Context());
}

std::string TExecFixture::Param(const std::string& Name) const {
  TZDBExprToken* params = FExpr && FExpr->GetTokens() != nullptr ? FExpr->GetTokens()->GetArgument(0) : nullptr;
  for (int32_t i = 0; params != nullptr && i < params->GetNumArguments(); ++i) {
    const TZDBExprToken* param = params->GetArgument(i);
    if (Utf8Of(param->Name) != Name) continue;
    // "unbound" means the parameter was never evaluated, unlike "NULL", which is a bound null
    // value.
    if (!param->Value) return "unbound";
    return param->Value->GetNull() ? "NULL" : Utf8Of(param->Value->GetAsString());
  }
  return "no parameter " + Name;
}

std::string TExecFixture::Result(const std::string& Script, TZDBParseOptions Extra) {
  try {
    TZDBExprToken& root = Compile(Script, Extra);
    Run();
    std::string outputs;
    TZDBExprToken* params = root.GetArgument(0);
    for (int32_t i = 0; params != nullptr && i < params->GetNumArguments(); ++i) {
      const TZDBExprToken* param = params->GetArgument(i);
      if (param->TokenOperator != toOUTPUT && param->TokenOperator != toINPUTOUTPUT) continue;
      if (!outputs.empty()) outputs += " ";
      outputs += Utf8Of(param->Name) + "=" + Param(Utf8Of(param->Name));
    }
    // Two outputs give "=> a=1 b=NULL"; with none, the trailing blank stays and the caller must
    // allow for it.
    return "=> " + outputs;
  } catch (const EZDBException& e) {
    return "!> " + std::to_string(e.GetErrorCode()) + " " + Utf8Of(e.GetErrorMsg());
  }
}

}  // namespace zdbtest
