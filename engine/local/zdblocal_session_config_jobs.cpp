// CREATE, ALTER, DROP, RENAME and RESET JOB through the session's configuration protocol, and the
// session's switches of its jobs (ENABLE and DISABLE change only this session's copy: the server's
// job session reads its own flags). Running jobs is the scheduler's.

#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

using localsteps::Guarded;

namespace {

// Only these four characters separate words; any other one, a no-break space for example, belongs
// to a word.
bool IsBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

size_t SkipBlanks(StringView Text, size_t Pos) {
  while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
  // At most Text.size(), also when only blanks remain, so callers can pass the result straight to
  // substr.
  return Pos;
}

// The end of the word that starts at Pos: a double-quoted word ends after its closing quote (a doubled
// quote inside stands for one), any other at the next blank.
size_t WordEnd(StringView Text, size_t Pos) {
  // For the text "a""b" followed by a blank, the pair at 2 and 3 is skipped, the quote at 5 closes
  // the word and the result is 6.
  if (Pos < Text.size() && Text[Pos] == u'"') {
    for (size_t i = Pos + 1; i < Text.size(); ++i) {
      if (Text[i] != u'"') continue;
      if (i + 1 < Text.size() && Text[i + 1] == u'"') {
        ++i;
        continue;
      }
      return i + 1;
    }
    // Without a closing quote the word takes the whole rest of the text.
    return Text.size();
  }
  while (Pos < Text.size() && !IsBlank(Text[Pos])) ++Pos;
  return Pos;
}

}  // namespace

// Rebuilds the text as first word, new name and remainder, with one blank between them; the
// remainder is copied unchanged. With the new name Nightly, "JOB Old   BEGIN END" has its second
// word at 4 to 7 and its remainder from 10, which gives "JOB Nightly BEGIN END".
String TZDBLocalSessionManager::RenameJobRoutineText(StringView RoutineText, StringView NewName) {
  const size_t firstBegin = SkipBlanks(RoutineText, 0);
  const size_t firstEnd = WordEnd(RoutineText, firstBegin);
  const size_t secondBegin = SkipBlanks(RoutineText, firstEnd);
  const size_t secondEnd = WordEnd(RoutineText, secondBegin);
  const StringView oldName = RoutineText.substr(secondBegin, secondEnd - secondBegin);
  // The length test comes first because front and back need a non-empty view, and because a lone
  // quote would otherwise count as both the opening and the closing one.
  const bool quoted = oldName.size() >= 2 && oldName.front() == u'"' && oldName.back() == u'"';
  String text(RoutineText.substr(firstBegin, firstEnd - firstBegin));
  text += u' ';
  text += quoted ? QuoteIdentifier(NewName) : String(NewName);
  text += u' ';
  // When nothing follows the name this adds an empty view, and the text ends in the blank appended
  // before it.
  text += RoutineText.substr(SkipBlanks(RoutineText, secondEnd));
  return text;
}

TZDBJob* TZDBLocalSessionManager::BeginCreateJob(const String& NewJobName) {
  return static_cast<TZDBJob*>(BeginCreateEntry(u"CREATE JOB %s", NewJobName, [this] {
    std::unique_ptr<TZDBConfigObject> job = FConfig->GetJobs().GetNewObject();
    // The callback hands over the slots held by the listed jobs, so that the new job gets one that
    // none of them uses.
    static_cast<TZDBJob&>(*job).SetLockSlot(SmallestFreeLockSlot(FConfig->GetJobs(), [](const TZDBConfigObject* Job) {
      return static_cast<const TZDBJob*>(Job)->GetLockSlot();
    }));
    return job;
  }));
}

void TZDBLocalSessionManager::EndCreateJob(TZDBJob* NewJob) { EndCreateEntry(FConfig->GetJobs(), NewJob); }

void TZDBLocalSessionManager::CancelCreateJob(TZDBJob* NewJob) { CancelCreateEntry(NewJob); }

TZDBJob* TZDBLocalSessionManager::BeginAlterJob(const String& ExistingJobName) {
  return static_cast<TZDBJob*>(
      BeginAlterEntry(FConfig->GetJobs(), u"ALTER JOB %s", ExistingJobName, false, false, true));
}

void TZDBLocalSessionManager::EndAlterJob(TZDBJob* ExistingJob) { EndAlterEntry(ExistingJob); }

void TZDBLocalSessionManager::CancelAlterJob(TZDBJob* ExistingJob) { CancelAlterEntry(ExistingJob); }

void TZDBLocalSessionManager::DropJob(const String& JobName) {
  DropEntry(FConfig->GetJobs(), u"DROP JOB %s", JobName,
            {.Check =
                 [this](TZDBConfigObject& Job) {
                   CheckSystemEntry(Job);
                   // Dropping also asks about dependencies, which renaming does not.
                   Job.CheckDependencies(u"dropped");
                 },
             .Lock = true,
             .Work = nullptr});
}

void TZDBLocalSessionManager::RenameJob(const String& ExistingJobName, const String& NewJobName) {
  RenameEntry(FConfig->GetJobs(), u"RENAME JOB %s TO %s", ExistingJobName, NewJobName,
              {.Check = [this](TZDBConfigObject& Job) { CheckSystemEntry(Job); },
               .Lock = true,
               .Work =
                   [&](TZDBConfigObject& Entry) {
                     auto& job = static_cast<TZDBJob&>(Entry);
                     // The definition text holds the job's name as its second word, so it has to
                     // change together with the entry or it would still carry the old name.
                     job.SetDefinitionText(RenameJobRoutineText(job.GetDefinitionText(), NewJobName));
                   }});
}

void TZDBLocalSessionManager::ResetJob(const String& JobName) {
  CheckConfigCommand(SubstituteArgs(u"RESET JOB %s", {JobName}), false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        auto* job = static_cast<TZDBJob*>(FConfig->GetJobs().FindByName(JobName, true));
        CheckSystemEntry(*job);
        // ExecuteJob holds the same exclusive lock while a job's body runs, so the last run is not
        // cleared in the middle of a run.
        FLockManager->LockObject(*job, ltExclusive, TZDBLockManager::NoTimeout);
        Guarded(
            [&] {
              job->SetLastRun(0);
              FConfig->SetModified(true);
            },
            [&] { FLockManager->UnlockObject(*job, ltExclusive); });
        // The guard's second function covers only the failing path; the normal path has to unlock
        // here.
        FLockManager->UnlockObject(*job, ltExclusive);
        FConfigManager->EndUpdate();
        ResetStatusMessage(*job);
      },
      [&] { FConfigManager->CancelUpdate(); });
}

// One job when JobName is given, else every job.
void TZDBLocalSessionManager::SwitchJobs(StringView Operation, const String* JobName, bool Enabled) {
  CheckLoggedIn(Operation);
  CheckAdministrator(Operation);
  // A read bracket is enough: the flags change in memory only, and the configuration is not marked
  // as modified.
  FConfigManager->BeginRead();
  Guarded(
      [&] {
        TZDBJobs& jobs = FConfig->GetJobs();
        auto switchJob = [&](TZDBJob& Job) {
          CheckSystemEntry(Job);
          Job.SetEnabled(Enabled);
          if (Enabled) {
            EnabledStatusMessage(Job);
          } else {
            DisabledStatusMessage(Job);
          }
        };
        if (JobName != nullptr) {
          // An unknown name raises here, whereas JobEnabled answers false for it.
          switchJob(*static_cast<TZDBJob*>(jobs.FindByName(*JobName, true)));
        } else {
          for (int32_t i = 0; i < jobs.GetCount(); ++i) switchJob(*jobs.GetJob(i));
        }
      },
      [&] { FConfigManager->EndRead(); });
  FConfigManager->EndRead();
}

void TZDBLocalSessionManager::EnableJob(const String& JobName) {
  SwitchJobs(SubstituteArgs(u"ENABLE JOB %s", {JobName}), &JobName, true);
}

void TZDBLocalSessionManager::EnableJobs() { SwitchJobs(u"ENABLE JOBS", nullptr, true); }

void TZDBLocalSessionManager::DisableJob(const String& JobName) {
  SwitchJobs(SubstituteArgs(u"DISABLE JOB %s", {JobName}), &JobName, false);
}

void TZDBLocalSessionManager::DisableJobs() { SwitchJobs(u"DISABLE JOBS", nullptr, false); }

bool TZDBLocalSessionManager::JobEnabled(const String& JobName) {
  FConfigManager->BeginRead();
  bool enabled = false;
  Guarded(
      [&] {
        // The lookup does not raise: an unknown job counts as not enabled.
        const auto* job = static_cast<const TZDBJob*>(FConfig->GetJobs().FindByName(JobName, false));
        enabled = job != nullptr && job->GetEnabled();
      },
      [&] { FConfigManager->EndRead(); });
  FConfigManager->EndRead();
  return enabled;
}

// Clears the loaded flag of the named table in both the default and the information schema of the
// Configuration database. Where the manager, the catalog, a schema or the table is absent, that
// part is passed over without an error.
void TZDBLocalSessionManager::ResetConfigDatabaseTable(StringView TableName) {
  if (FConfigDatabaseManager == nullptr) return;
  auto* catalog = dynamic_cast<TZDBCatalog*>(&FConfigDatabaseManager->GetCatalog());
  if (catalog == nullptr) return;
  for (TZDBSchema* schema : {catalog->GetDefaultSchema(), catalog->GetInformationSchema()}) {
    if (schema == nullptr) continue;
    if (auto* table = dynamic_cast<TZDBBaseTable*>(schema->GetTables().FindByName(TableName, false))) {
      table->SetTableLoaded(false);
    }
  }
}

void TZDBLocalSessionManager::ResetJobsTable() { ResetConfigDatabaseTable(TZDBJobs::GetTableName()); }

namespace {

// Installs, for the life of the scope, a context of the session's evaluator whose database is the
// Configuration database, with the session's handlers.
class TJobContext {
 public:
  TJobContext(TZDBLocalExprEvaluator& Evaluator, const TZDBEvaluatorContext& SessionContext,
              TZDBLocalDatabaseManagerBase* ConfigDatabase)
      : FEvaluator(Evaluator),
        FContext(Evaluator.CreateContext(ConfigDatabase, nullptr, SessionContext.OnProgress,
                                         SessionContext.OnStatusMessage, SessionContext.OnLogMessage)),
        FSaved(Evaluator.InstallContext(*FContext)) {}
  // Runs before the members are destroyed, so the saved context is back in place while FContext
  // still exists.
  ~TJobContext() { FEvaluator.RestoreContext(std::move(FSaved)); }
  TJobContext(const TJobContext&) = delete;
  TJobContext& operator=(const TJobContext&) = delete;

 private:
  TZDBLocalExprEvaluator& FEvaluator;
  // Must stay declared before FSaved: members are initialized in declaration order, and the
  // initializer of FSaved installs *FContext.
  std::unique_ptr<TZDBEvaluatorContextBase> FContext;
  std::unique_ptr<TZDBEvaluatorContextBase> FSaved;
};

}  // namespace

// A failed login check reaches the caller; a standard exception after it is logged and gives
// nullptr instead. The returned job still belongs to the configuration, so the caller must not
// delete it, and a reload can replace it.
TZDBJob* TZDBLocalSessionManager::PrepareJob(const String& JobName) {
  CheckLoggedIn(SubstituteArgs(u"PREPARE JOB %s", {JobName}));
  try {
    FConfigManager->BeginRead();
    TZDBJob* job = nullptr;
    Guarded(
        [&] {
          job = static_cast<TZDBJob*>(FConfig->GetJobs().FindByName(JobName, true));
          job->Compile();
          // The tokens are initialized with the Configuration database as the evaluator's
          // database; the scope puts the session's own context back on success and on failure.
          TJobContext context(*FEvaluator, *FContext, FConfigDatabaseManager);
          FEvaluator->InitializeTokens(job->GetDefinition().GetTokens());
        },
        [&] { FConfigManager->EndRead(); });
    FConfigManager->EndRead();
    return job;
  } catch (const std::exception& e) {
    LogException(e, ZDB_EVENT_PREPARE_JOB);
    return nullptr;
  }
}

void TZDBLocalSessionManager::ExecuteJob(TZDBJob* Job) {
  // Copied at the start because the update below may replace the entry, and the job is then found
  // again by this name.
  const String jobName = Job->GetName();
  CheckLoggedIn(SubstituteArgs(u"EXECUTE JOB %s", {jobName}));
  try {
    // The job as this session's configuration holds it now: a reload of the configuration (by the
    // update below) puts new entries in place of the old ones.
    TZDBJob* current = Job;
    FLockManager->LockObject(*current, ltExclusive, TZDBLockManager::NoTimeout);
    // The guards capture current by reference, so the unlock uses the entry that the lookup below
    // has put there, not always the one passed in.
    Guarded(
        [&] {
          WriteLogEvent(lcInformation, ZDB_EVENT_EXECUTE_JOB,
                        SubstituteArgs(u"Job: %s Description: %s", {jobName, current->GetDescription()}), 0);
          {
            TJobContext context(*FEvaluator, *FContext, FConfigDatabaseManager);
            // A job that PrepareJob has already compiled is not compiled again.
            if (!current->GetDefinition().GetCompiled()) current->Compile();
            // A job without a body executes nothing but still gets its last run set below.
            if (TZDBExprToken* body = current->GetDefinition().GetTokens()) {
              // The tokens are reset after a failure as well as after a success, so the compiled
              // body does not keep the state of this run for the next one.
              Guarded([&] { FEvaluator->ExecuteRoutineBody(*body); }, [&] { FEvaluator->ResetTokens(body); });
              FEvaluator->ResetTokens(body);
            }
          }
          // Reached only when the body has ended without an exception, so a failed run leaves the
          // last run as it was. The session's context is already restored by now, and the update
          // bracket is not held while the body runs.
          FConfigManager->BeginUpdate();
          Guarded(
              [&] {
                current = static_cast<TZDBJob*>(FConfig->GetJobs().FindByName(jobName, true));
                // Read after the body has finished, so this is the time at which the run ended,
                // not when it began.
                current->SetLastRun(ClockTimestamp(FConfig->GetJobs().GetClock()));
                FConfig->SetModified(true);
                FConfigManager->EndUpdate();
              },
              [&] { FConfigManager->CancelUpdate(); });
        },
        [&] { FLockManager->UnlockObject(*current, ltExclusive); });
    FLockManager->UnlockObject(*current, ltExclusive);
  } catch (const std::exception& e) {
    // Standard exceptions stop here: the caller gets no error from a failed run, only the log
    // does.
    LogException(e, ZDB_EVENT_EXECUTE_JOB);
  }
}

}  // namespace zdb
