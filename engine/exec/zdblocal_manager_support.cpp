/*
 * Sets up and guards the work of managers that run statements against a local database. The
 * helpers reach the session through the database manager: its events, evaluator and character set
 * all come from there. Parameter values are gathered by evaluating a clause's tokens into a list,
 * and a compile runs inside a catalog read that is released on success and on failure.
 */
#include "engine/exec/zdblocal_manager_support.h"

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_values.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbfast_cast.h"
#include "engine/foundation/zdbparam.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb::local_managers {

std::unique_ptr<TZDBEvaluatorContext> CreateSessionContext(TZDBLocalDatabaseManagerBase& Database) {
  auto context = std::make_unique<TZDBEvaluatorContext>();
  context->SetDatabaseManager(&Database);
  TZDBLocalSessionManagerBase& session = Database.GetSessionManager();
  // The handlers hold the session by reference, so the context must not raise events after the
  // session is gone. SetProgress's result goes back through Continue, which lets the session
  // answer each progress report.
  context->OnProgress = [&session](int32_t PercentDone, bool& Continue) { Continue = session.SetProgress(PercentDone); };
  context->OnStatusMessage = [&session](const String& Message, bool UserStatus) {
    session.StatusMessage(Message, UserStatus);
  };
  context->OnLogMessage = [&session](const String& Message) { session.LogMessage(Message); };
  return context;
}

TZDBCatalog& CatalogOf(TZDBLocalDatabaseManagerBase& Database, StringView Needer) {
  auto* catalog = ExactOrDynamicCast<TZDBCatalog>(&Database.GetCatalog());
  // With Needer "A script" the message reads "A script needs a database catalog".
  if (catalog == nullptr) throw EZDBRuntimeError(String(Needer) + u" needs a database catalog");
  return *catalog;
}

TZDBLocalExprEvaluator& LocalEvaluatorOf(TZDBLocalDatabaseManagerBase& Database, StringView Needer) {
  // Asked at every execution of a prepared statement: the message is made only for a failure.
  auto* evaluator = ExactOrDynamicCast<TZDBLocalExprEvaluator>(&Database.GetSessionManager().GetEvaluator());
  if (evaluator == nullptr) throw EZDBRuntimeError(String(Needer) + u" needs the local evaluator");
  return *evaluator;
}

std::unique_ptr<TZDBParamValues> CreateReferencedParamValues(TZDBLocalDatabaseManagerBase& Database) {
  return std::make_unique<TZDBReferencedParamValues>(Database.GetSessionManager().GetSettings().GetCharacterSet());
}

void AddParamValues(TZDBLocalExprEvaluator& Evaluator, TZDBParamValues& Params, TZDBExprToken* Clause) {
  for (int32_t i = 0; Clause != nullptr && i < Clause->GetNumArguments(); ++i) {
    TZDBExprToken* param = Clause->GetArgument(i);
    // Null arguments and tokens left without a value add no entry, so for arguments a, null, b the
    // list holds b second, not third.
    if (param == nullptr) continue;
    Evaluator.Evaluate(param);
    if (param->Value) Params.Add(param->Value.get());
  }
}

void LogQuietly(TZDBLocalSessionManagerBase& Session, const std::exception& Failure, int32_t FunctionCode) {
  try {
    Session.LogException(Failure, FunctionCode);
  } catch (...) {
  }
}

void CompileUnderCatalogRead(TZDBCatalogStatement& Compiled, TZDBCatalogManager& Catalog,
                             const std::function<void()>& Work, const std::function<void()>& Undo) {
  // Outside the try: if the read cannot begin, there is nothing to undo or release.
  Catalog.BeginRead();
  // Unlock and EndRead are caught separately, so a failing Unlock cannot leave the read open.
  auto release = [&] {
    std::exception_ptr failure;
    try {
      Compiled.Unlock();
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      Catalog.EndRead();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
  };
  try {
    Compiled.Compile();
    Work();
  } catch (...) {
    // Undo runs while the locks and the read are still held.
    try {
      Undo();
    } catch (...) {
    }
    try {
      release();
    } catch (...) {
    }
    // Rethrows the failure of Compile or Work, since the inner handlers have swallowed their own.
    throw;
  }
  // Kept outside the try so that a failing release is not run twice.
  release();
}

}  // namespace zdb::local_managers
