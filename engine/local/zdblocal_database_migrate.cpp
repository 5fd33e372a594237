// MIGRATE DATABASE FROM of the local database manager: a migrator of the configuration drives its
// module, which describes a foreign database; each object it describes is made here by running the
// statement the module gives, and with data each table's INSERT statements follow. The order of the
// questions is the migrator's own (zdbcatalog_modulemigrator.h); this side checks the database, gives
// the statement's parameter values to the module, sends the status messages and copies each table's
// rows inside one batch update of that table, written every BatchSize rows.

#include <memory>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

namespace {

constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusDone = 2;

}  // namespace

bool TZDBLocalDatabaseManager::Migrate(const String& MigratorName, TZDBExprToken* Parameters, bool MigrateData) {
  const String text = SubstituteArgs(u"MIGRATE FROM %s", {MigratorName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  TZDBLocalSessionManager& session = GetLocalSession();
  session.MigrateStatusMessage(StatusStarted, GetDatabase());
  bool cancelled = false;

  // The table whose rows are being copied, with its batch update open.
  TZDBVirtualTableManager* copying = nullptr;
  bool progressing = false;
  const auto endCopy = [&](bool Failed) {
    localsteps::TAllSteps steps;
    if (copying != nullptr) {
      if (Failed) {
        steps.Run([&] { copying->AbortBatchUpdate(); });
      } else {
        steps.Run([&] {
          localsteps::Guarded([&] { copying->EndBatchUpdate(); }, [&] { copying->AbortBatchUpdate(); });
        });
      }
    }
    if (progressing) {
      progressing = false;
      steps.Run([&] { session.EndProgress(); });
    }
    if (copying != nullptr) {
      TZDBVirtualTableManager* manager = copying;
      copying = nullptr;
      steps.Run([&] { manager->Close(false, true, true); });
    }
    if (!Failed) steps.RaiseFirst();
  };

  localsteps::Guarded(
      [&] {
        // The session works on its own copy of the configuration: the migrator found under the read
        // stays while the migration uses it.
        TZDBConfigManager& configManager = session.GetConfigManager();
        TZDBMigrator* migrator = nullptr;
        configManager.BeginRead();
        localsteps::Guarded(
            [&] {
              migrator =
                  static_cast<TZDBMigrator*>(session.GetConfig().GetMigrators().FindByName(MigratorName, true));
            },
            [&] { configManager.EndRead(); });
        configManager.EndRead();

        TZDBMigrator::TMigrateOptions options;
        options.WithData = MigrateData;
        options.AssignParams = [&](TZDBParamValues& Values) {
          if (Parameters == nullptr) return;
          for (int32_t i = 0; i < Parameters->GetNumArguments(); ++i) {
            TZDBExprToken* item = Parameters->GetArgument(i);
            if (item == nullptr || item->GetLeftToken() == nullptr || item->GetRightToken() == nullptr) continue;
            TZDBParamValue& param = Values.FindByName(item->GetLeftToken()->Name);
            TZDBExprToken* expression = item->GetRightToken();
            session.GetLocalEvaluator().Evaluate(expression);
            if (!expression->Value) throw EZDBRuntimeError(u"A parameter of the statement has no value");
            param.Assign(*expression->Value);
          }
        };
        options.BeginRows = [&](StringView TableName, bool ObjectWise) {
          if (ObjectWise) {
            copying = OpenTableManager(String(), String(TableName), false);
          } else {
            // Only a table that the create statement made receives rows.
            if (FLastCreatedTable == nullptr) return false;
            copying = static_cast<TZDBVirtualTableManager*>(FTableManagers->Open(*FLastCreatedTable, ltShared));
          }
          session.MigrateStatusMessage(StatusStarted, copying->GetVirtualTable());
          session.StartProgress();
          progressing = true;
          copying->BeginBatchUpdate();
          return true;
        };
        options.RowCopied = [&](int32_t Row, int32_t Rows) {
          const int32_t batchSize = copying->GetBatchSize();
          if (batchSize > 0 && Row % batchSize == 0) copying->FlushBatchUpdate();
          const int32_t percent = Rows > 0 ? static_cast<int32_t>(int64_t{Row} * 100 / Rows) : 100;
          if (!session.CheckProgressInterval(percent)) cancelled = true;
          return !cancelled;
        };
        options.EndRows = endCopy;
        // A create statement that makes no table must not pass rows to the table made before it.
        options.Execute = [this](const String& Statement) {
          FLastCreatedTable = nullptr;
          ExecuteStatement(Statement);
        };
        migrator->Migrate(options);
      },
      [&] {
        endCopy(true);
        session.MigrateStatusMessage(StatusNotCompleted, GetDatabase());
      });
  session.MigrateStatusMessage(cancelled ? StatusNotCompleted : StatusDone, GetDatabase());
  return !cancelled;
}

}  // namespace zdb
