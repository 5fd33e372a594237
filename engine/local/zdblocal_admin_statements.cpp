// The configuration statements as the local evaluator runs them. Each turns its statement token into
// calls of the executing session's configuration commands: the Begin / fill / End protocol for CREATE
// and ALTER (a failure while filling or in End cancels, so the configuration update is abandoned),
// one command for the rest. The session checks login, rights and the writability of the
// configuration; this file fills the objects from the statement and chooses the defaults. A failure is
// logged under the statement's function code and passes on unchanged (the server session statements
// are not logged).
//
// Statement tokens (the TokenID of CREATE, ALTER, DROP and RENAME is the object kind; nil where a
// clause is absent):
//   DATABASE     0 name, 1 PATH (nil: IN MEMORY), 2 ENCRYPTED / UNENCRYPTED CATALOG (a Boolean),
//                3 DESCRIPTION, 4 ATTRIBUTES
//   USER         0 name, 1 PASSWORD, 2 DESCRIPTION, 3 ATTRIBUTES
//   ROLE         0 name, 1 DESCRIPTION, 2 ATTRIBUTES
//   MODULE       0 name, 1 PATH, 2 DESCRIPTION
//   TEXT FILTER  0 name, 1 TYPE, 2 MODULE, 3 DESCRIPTION (ALTER: only the description)
//   WORD GENERATOR, MIGRATOR   0 name, 1 MODULE, 2 DESCRIPTION (ALTER: only the description)
//   STORE        0 name, 1 LOCAL PATH (nil: remote), 2 ADDRESS, 3 HOST, 4 PORT, 5 SERVICE, 6 USER,
//                7 PASSWORD, 8 remote STORE, 9 SIGNATURE, 10 ENCRYPTED marker, 11 encryption password,
//                12 COMPRESSION, 13 TIMEOUT, 14 PING, 15 DESCRIPTION, 16 ATTRIBUTES
//   JOB          0 name, 1 RUN AS user, 2 FROM, 3 TO, 4 schedule (its TokenID the run type), 5 the
//                count of EVERY, 6 day list (7 slots), 7 DAY n, 8 ordinal (its argument the weekday),
//                9 month list (12 slots), 10 and 11 BETWEEN times, 12 CATEGORY, 13 DESCRIPTION,
//                14 VERSION, 15 ATTRIBUTES; the statement's TokenConstant is the job's definition text
//   DROP         0 name, 1 KEEP CONTENTS marker (databases and stores)
//   RENAME       0 name, 1 new name
//   ENABLE / DISABLE JOB       0 name or nil (all jobs);  RESET JOB 0 name
//   SET MIGRATOR 0 name;  SET INFORMATION COLLATE 0 collation or nil
//   GRANT / REVOKE roles       0 the roles, 1 the users
//   DISCONNECT / REMOVE SERVER SESSION, RESET SERVER SESSION STATISTICS   0 the session number

#include "engine/local/zdblocal_admin_statements.h"

#include <memory>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbcatalog_moduletext.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbengine.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

using schemastmt::ApplyAttributes;
using schemastmt::ApplyDescription;
using schemastmt::Arg;
using schemastmt::CurrentSession;
using schemastmt::FillAndEnd;
using schemastmt::Logged;
using schemastmt::NameOf;
using schemastmt::OptionDecimal;
using schemastmt::OptionInteger;
using schemastmt::OptionText;

// Function codes of the event log: CREATE, ALTER, DROP and RENAME of each kind.
struct TKindFunctions {
  int32_t Create, Alter, Drop, Rename;
};
constexpr TKindFunctions DatabaseFunctions{30, 31, 32, 35};
constexpr TKindFunctions UserFunctions{60, 61, 62, 63};
constexpr TKindFunctions RoleFunctions{70, 71, 72, 73};
constexpr TKindFunctions JobFunctions{90, 91, 92, 95};
constexpr TKindFunctions TextFilterFunctions{100, 101, 102, 103};
constexpr TKindFunctions WordGeneratorFunctions{110, 111, 112, 113};
constexpr TKindFunctions MigratorFunctions{114, 115, 116, 117};
constexpr TKindFunctions ModuleFunctions{20, 21, 22, 23};
constexpr TKindFunctions StoreFunctions{420, 421, 422, 423};
constexpr int32_t SetInformationCollationFunction = 10;
constexpr int32_t SetMigratorFunction = 50;
constexpr int32_t EnableJobFunction = 96;
constexpr int32_t DisableJobFunction = 97;
constexpr int32_t ResetJobFunction = 98;
constexpr int32_t GrantRoleFunction = 82;
constexpr int32_t RevokeRoleFunction = 83;

// Remote store defaults.
constexpr int32_t DefaultRemoteCompression = 6;
constexpr int32_t DefaultRemoteTimeout = 180;
constexpr int32_t DefaultPingInterval = 60;
constexpr int32_t MinimumPingInterval = 30;

TKindFunctions FunctionsOf(int32_t Kind) {
  switch (Kind) {
    case okDatabase: return DatabaseFunctions;
    case okUser: return UserFunctions;
    case okRole: return RoleFunctions;
    case okJob: return JobFunctions;
    case okTextFilter: return TextFilterFunctions;
    case okWordGenerator: return WordGeneratorFunctions;
    case okMigrator: return MigratorFunctions;
    case okModule: return ModuleFunctions;
    default: return StoreFunctions;
  }
}

// ---- filling ----------------------------------------------------------------------------------------

void FillDatabase(TZDBLocalExprEvaluator& Evaluator, TZDBDatabaseContainer& Database, TZDBExprToken& S) {
  if (TZDBExprToken* path = Arg(&S, 1)) {
    Database.SetInMemory(false);
    Database.SetPath(OptionText(Evaluator, *path));
  } else {
    Database.SetInMemory(true);
    Database.SetPath(u"");
  }
  if (TZDBExprToken* encrypted = Arg(&S, 2)) Database.SetEncryptedCatalog(schemastmt::OptionBoolean(Evaluator, *encrypted));
  ApplyDescription(Evaluator, Database, Arg(&S, 3));
  ApplyAttributes(Evaluator, Database, Arg(&S, 4));
}

void FillUser(TZDBLocalExprEvaluator& Evaluator, TZDBUser& User, TZDBExprToken& S) {
  if (TZDBExprToken* password = Arg(&S, 1)) User.SetPassword(OptionText(Evaluator, *password));
  ApplyDescription(Evaluator, User, Arg(&S, 2));
  ApplyAttributes(Evaluator, User, Arg(&S, 3));
}

void FillRole(TZDBLocalExprEvaluator& Evaluator, TZDBRole& Role, TZDBExprToken& S) {
  ApplyDescription(Evaluator, Role, Arg(&S, 1));
  ApplyAttributes(Evaluator, Role, Arg(&S, 2));
}

// The configuration's module named by the token, which must be a module of Type (202 otherwise).
TZDBModule* ModuleOfType(TZDBConfig& Config, const TZDBExprToken* Name, int32_t Type) {
  auto* module = static_cast<TZDBModule*>(Config.GetModules().FindByName(NameOf(Name), true));
  module->CheckModuleType(Type);
  return module;
}

void FillStore(TZDBLocalExprEvaluator& Evaluator, TZDBLocalSessionManager& Session, TZDBStore& Store,
               TZDBExprToken& S) {
  auto text = [&](int32_t Slot) { return OptionText(Evaluator, *Arg(&S, Slot)); };
  if (Arg(&S, 1) != nullptr) {
    Store.SetStoreType(StoreTypeLocal);
    Store.SetInMemory(false);
    Store.SetPath(text(1));
  } else {
    Store.SetStoreType(StoreTypeRemote);
    if (Arg(&S, 2) != nullptr) {
      Store.SetAddress(text(2));
      Store.SetHostName(u"");
    } else if (Arg(&S, 3) != nullptr) {
      Store.SetHostName(text(3));
      Store.SetAddress(u"");
    }
    if (Arg(&S, 4) != nullptr) {
      Store.SetPort(OptionInteger(Evaluator, *Arg(&S, 4)));
      Store.SetService(u"");
    } else if (Arg(&S, 5) != nullptr) {
      Store.SetService(text(5));
      Store.SetPort(0);
    }
    Store.SetUserName(NameOf(Arg(&S, 6)));
    if (Arg(&S, 7) != nullptr) Store.SetPassword(text(7));
    Store.SetRemoteStore(NameOf(Arg(&S, 8)));
    // The connection's secrets default to the engine's own settings (whose defaults are the
    // compatibility values), never to a text built in here.
    const TZDBEngineManagerSettings& settings = Session.GetSettings();
    Store.SetSignature(Arg(&S, 9) != nullptr ? text(9) : settings.GetSignature());
    Store.SetEncrypted(Arg(&S, 10) != nullptr);
    Store.SetEncryptionPassword(Arg(&S, 11) != nullptr ? text(11) : settings.GetEncryptionPassword());
    Store.SetCompression(Arg(&S, 12) != nullptr ? OptionInteger(Evaluator, *Arg(&S, 12)) : DefaultRemoteCompression);
    Store.SetTimeout(Arg(&S, 13) != nullptr ? OptionInteger(Evaluator, *Arg(&S, 13)) : DefaultRemoteTimeout);
    if (TZDBExprToken* ping = Arg(&S, 14)) {
      const int32_t interval = OptionInteger(Evaluator, *ping);
      Store.SetPing(true);
      Store.SetPingInterval(interval < MinimumPingInterval ? MinimumPingInterval : interval);
    } else {
      Store.SetPing(false);
      Store.SetPingInterval(DefaultPingInterval);
    }
  }
  ApplyDescription(Evaluator, Store, Arg(&S, 15));
  ApplyAttributes(Evaluator, Store, Arg(&S, 16));
}

// Slot i of a day or month list is set when the list names it; without a list every slot is set.
template <class TSet>
void ApplySlots(const TZDBExprToken* List, int32_t Count, TSet&& Set) {
  for (int32_t i = 1; i <= Count; ++i) Set(i, List == nullptr || Arg(List, i - 1) != nullptr);
}

void FillJob(TZDBLocalExprEvaluator& Evaluator, TZDBConfig& Config, TZDBJob& Job, TZDBExprToken& S) {
  Job.SetDefinitionText(S.TokenConstant);
  Job.SetRunUser(static_cast<TZDBUser*>(Config.GetUsers().FindByName(NameOf(Arg(&S, 1)), true)));
  Job.SetInterval(0);
  // A date or time clause read through Get; an absent clause or a null gives 0.
  auto moment = [&](int32_t Slot, auto Get) {
    TZDBExprToken* token = Arg(&S, Slot);
    if (token == nullptr) return 0;
    Evaluator.EvaluateToken(*token);
    return token->Value && !token->Value->GetNull() ? Get(*token->Value) : 0;
  };
  auto date = [&](int32_t Slot) { return moment(Slot, [](const TZDBValue& V) { return V.GetAsDate(); }); };
  auto time = [&](int32_t Slot) { return moment(Slot, [](const TZDBValue& V) { return V.GetAsTime(); }); };
  Job.SetStartDate(date(2));
  Job.SetEndDate(date(3));
  for (int32_t day = 1; day <= 7; ++day) Job.SetDay(day, false);
  for (int32_t month = 1; month <= 12; ++month) Job.SetMonth(month, false);
  Job.SetDayNumber(0);
  Job.SetDayOfWeek(0);
  Job.SetDayOfMonth(0);

  const TZDBExprToken* schedule = Arg(&S, 4);
  const int32_t runType = schedule != nullptr ? schedule->TokenID : jrOnce;
  Job.SetRunType(runType);
  auto days = [&] { ApplySlots(Arg(&S, 6), 7, [&](int32_t Day, bool On) { Job.SetDay(Day, On); }); };
  auto interval = [&] {
    if (TZDBExprToken* count = Arg(&S, 5)) Job.SetInterval(OptionInteger(Evaluator, *count));
  };
  switch (runType) {
    case jrDaily:
    case jrWeekly:
    case jrHourly: days(); break;
    case jrEveryDays: interval(); break;
    case jrEveryWeeks:
    case jrEveryHours:
    case jrEveryMinutes:
      interval();
      days();
      break;
    case jrMonthly:
      if (TZDBExprToken* day = Arg(&S, 7)) {
        Job.SetDayNumber(OptionInteger(Evaluator, *day));
      } else if (TZDBExprToken* ordinal = Arg(&S, 8)) {
        Job.SetDayOfMonth(OptionInteger(Evaluator, *ordinal));
        if (TZDBExprToken* weekday = Arg(ordinal, 0)) Job.SetDayOfWeek(OptionInteger(Evaluator, *weekday));
      }
      ApplySlots(Arg(&S, 9), 12, [&](int32_t Month, bool On) { Job.SetMonth(Month, On); });
      break;
    default: break;
  }
  Job.SetStartTime(time(10));
  Job.SetEndTime(time(11));
  Job.SetRunCategory(Arg(&S, 12) != nullptr ? OptionText(Evaluator, *Arg(&S, 12)) : String());
  ApplyDescription(Evaluator, Job, Arg(&S, 13));
  if (TZDBExprToken* version = Arg(&S, 14)) Job.SetUserVersion(OptionDecimal(Evaluator, *version));
  ApplyAttributes(Evaluator, Job, Arg(&S, 15));
}

// ---- CREATE and ALTER -------------------------------------------------------------------------------

// Begin, fill and End of one kind, with Cancel when filling or End fails.
template <class TObject, class TBegin, class TFill, class TEnd, class TCancel>
void BeginFillEnd(TBegin&& Begin, TFill&& Fill, TEnd&& End, TCancel&& Cancel) {
  TObject* object = Begin();
  FillAndEnd([&] { Fill(*object); }, [&] { End(object); }, [&] { Cancel(object); });
}

TZDBExprToken* CreateOrAlter(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  const bool create = S.TokenOperator == toCREATE;
  const TKindFunctions functions = FunctionsOf(S.TokenID);
  Logged(Evaluator, create ? functions.Create : functions.Alter, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    TZDBConfig& config = session.GetConfig();
    const String name = NameOf(Arg(&S, 0));
    switch (S.TokenID) {
      case okDatabase:
        if (create) {
          BeginFillEnd<TZDBDatabaseContainer>(
              [&] { return session.BeginCreateDatabase(name); },
              [&](TZDBDatabaseContainer& D) { FillDatabase(Evaluator, D, S); },
              [&](TZDBDatabaseContainer* D) { session.EndCreateDatabase(D); },
              [&](TZDBDatabaseContainer* D) { session.CancelCreateDatabase(D); });
        } else {
          // The new settings go into a temporary copy; End moves the database to them.
          TZDBDatabaseContainer* existing = session.BeginAlterDatabase(name);
          TZDBDatabaseContainer* copy = nullptr;
          FillAndEnd(
              [&] {
                // End and Cancel free the copy (and clear the pointer).
                copy = std::make_unique<TZDBDatabaseContainer>(&config).release();
                copy->Assign(*existing, true);
                FillDatabase(Evaluator, *copy, S);
              },
              [&] { session.EndAlterDatabase(existing, copy); },
              [&] { session.CancelAlterDatabase(existing, copy); });
        }
        break;
      case okUser:
        BeginFillEnd<TZDBUser>(
            [&] { return create ? session.BeginCreateUser(name) : session.BeginAlterUser(name); },
            [&](TZDBUser& U) { FillUser(Evaluator, U, S); },
            [&](TZDBUser* U) { create ? session.EndCreateUser(U) : session.EndAlterUser(U); },
            [&](TZDBUser* U) { create ? session.CancelCreateUser(U) : session.CancelAlterUser(U); });
        break;
      case okRole:
        BeginFillEnd<TZDBRole>(
            [&] { return create ? session.BeginCreateRole(name) : session.BeginAlterRole(name); },
            [&](TZDBRole& R) { FillRole(Evaluator, R, S); },
            [&](TZDBRole* R) { create ? session.EndCreateRole(R) : session.EndAlterRole(R); },
            [&](TZDBRole* R) { create ? session.CancelCreateRole(R) : session.CancelAlterRole(R); });
        break;
      case okModule:
        BeginFillEnd<TZDBModule>(
            [&] { return create ? session.BeginCreateModule(name) : session.BeginAlterModule(name); },
            [&](TZDBModule& M) {
              // The modules container releases the old library, checks that the path lies in a
              // modules folder and probes the library: 202 "... is not a valid ... module" for a
              // library of no module type, "... does not exist" for one that cannot be loaded.
              const String path = Arg(&S, 1) != nullptr ? OptionText(Evaluator, *Arg(&S, 1)) : M.GetPath();
              const String description =
                  Arg(&S, 2) != nullptr ? OptionText(Evaluator, *Arg(&S, 2)) : M.GetDescription();
              if (create) M.SetPath(u"");
              config.GetModules().AlterModule(session.GetCurrentUser(), M, path, description);
            },
            [&](TZDBModule* M) { create ? session.EndCreateModule(M) : session.EndAlterModule(M); },
            [&](TZDBModule* M) { create ? session.CancelCreateModule(M) : session.CancelAlterModule(M); });
        break;
      case okTextFilter:
        BeginFillEnd<TZDBTextFilter>(
            [&] { return create ? session.BeginCreateTextFilter(name) : session.BeginAlterTextFilter(name); },
            [&](TZDBTextFilter& F) {
              if (create) {
                F.SetFilterType(OptionText(Evaluator, *Arg(&S, 1)));
                F.SetModule(ModuleOfType(config, Arg(&S, 2), ModuleTypeTextFilter));
              }
              ApplyDescription(Evaluator, F, Arg(&S, 3));
            },
            [&](TZDBTextFilter* F) { create ? session.EndCreateTextFilter(F) : session.EndAlterTextFilter(F); },
            [&](TZDBTextFilter* F) {
              create ? session.CancelCreateTextFilter(F) : session.CancelAlterTextFilter(F);
            });
        break;
      case okWordGenerator:
        BeginFillEnd<TZDBWordGenerator>(
            [&] { return create ? session.BeginCreateWordGenerator(name) : session.BeginAlterWordGenerator(name); },
            [&](TZDBWordGenerator& G) {
              if (create) G.SetModule(ModuleOfType(config, Arg(&S, 1), ModuleTypeWordGenerator));
              ApplyDescription(Evaluator, G, Arg(&S, 2));
            },
            [&](TZDBWordGenerator* G) {
              create ? session.EndCreateWordGenerator(G) : session.EndAlterWordGenerator(G);
            },
            [&](TZDBWordGenerator* G) {
              create ? session.CancelCreateWordGenerator(G) : session.CancelAlterWordGenerator(G);
            });
        break;
      case okMigrator:
        BeginFillEnd<TZDBMigrator>(
            [&] { return create ? session.BeginCreateMigrator(name) : session.BeginAlterMigrator(name); },
            [&](TZDBMigrator& M) {
              if (create) M.SetModule(ModuleOfType(config, Arg(&S, 1), ModuleTypeMigrator));
              ApplyDescription(Evaluator, M, Arg(&S, 2));
            },
            [&](TZDBMigrator* M) { create ? session.EndCreateMigrator(M) : session.EndAlterMigrator(M); },
            [&](TZDBMigrator* M) { create ? session.CancelCreateMigrator(M) : session.CancelAlterMigrator(M); });
        break;
      case okStore:
        BeginFillEnd<TZDBStore>(
            [&] { return create ? session.BeginCreateStore(name) : session.BeginAlterStore(name); },
            [&](TZDBStore& St) { FillStore(Evaluator, session, St, S); },
            [&](TZDBStore* St) { create ? session.EndCreateStore(St) : session.EndAlterStore(St); },
            [&](TZDBStore* St) { create ? session.CancelCreateStore(St) : session.CancelAlterStore(St); });
        break;
      case okJob:
        BeginFillEnd<TZDBJob>(
            [&] { return create ? session.BeginCreateJob(name) : session.BeginAlterJob(name); },
            [&](TZDBJob& J) { FillJob(Evaluator, config, J, S); },
            [&](TZDBJob* J) { create ? session.EndCreateJob(J) : session.EndAlterJob(J); },
            [&](TZDBJob* J) { create ? session.CancelCreateJob(J) : session.CancelAlterJob(J); });
        break;
      default: RaiseNotAvailable(S, u"This object kind");
    }
  });
  return nullptr;
}

// ---- DROP and RENAME --------------------------------------------------------------------------------

TZDBExprToken* Drop(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, FunctionsOf(S.TokenID).Drop, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const String name = NameOf(Arg(&S, 0));
    const bool keepContents = Arg(&S, 1) != nullptr;
    switch (S.TokenID) {
      case okDatabase: session.DropDatabase(name, keepContents); break;
      case okStore: session.DropStore(name, keepContents); break;
      case okUser: session.DropUser(name); break;
      case okRole: session.DropRole(name); break;
      case okJob: session.DropJob(name); break;
      case okModule: session.DropModule(name); break;
      case okTextFilter: session.DropTextFilter(name); break;
      case okWordGenerator: session.DropWordGenerator(name); break;
      case okMigrator: session.DropMigrator(name); break;
      default: RaiseNotAvailable(S, u"This object kind");
    }
  });
  return nullptr;
}

TZDBExprToken* Rename(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, FunctionsOf(S.TokenID).Rename, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const String name = NameOf(Arg(&S, 0));
    const String newName = NameOf(Arg(&S, 1));
    switch (S.TokenID) {
      case okDatabase: session.RenameDatabase(name, newName); break;
      case okStore: session.RenameStore(name, newName); break;
      case okUser: session.RenameUser(name, newName); break;
      case okRole: session.RenameRole(name, newName); break;
      case okJob: session.RenameJob(name, newName); break;
      case okModule: session.RenameModule(name, newName); break;
      case okTextFilter: session.RenameTextFilter(name, newName); break;
      case okWordGenerator: session.RenameWordGenerator(name, newName); break;
      case okMigrator: session.RenameMigrator(name, newName); break;
      default: RaiseNotAvailable(S, u"This object kind");
    }
  });
  return nullptr;
}

// ---- jobs -------------------------------------------------------------------------------------------

TZDBExprToken* EnableOrDisableJob(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  const bool enable = S.TokenOperator == toENABLE;
  Logged(Evaluator, enable ? EnableJobFunction : DisableJobFunction, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    TZDBEngineManager& engine = session.GetEngineManager();
    const TZDBExprToken* job = Arg(&S, 0);
    // The session checks the rights and switches its own flag; the engine hands the switch to a
    // server's job session (nothing in an engine without a server).
    if (job != nullptr) {
      const String name = NameOf(job);
      if (enable) {
        session.EnableJob(name);
        engine.EnableJob(name);
      } else {
        session.DisableJob(name);
        engine.DisableJob(name);
      }
    } else if (enable) {
      session.EnableJobs();
      engine.EnableJobs();
    } else {
      session.DisableJobs();
      engine.DisableJobs();
    }
    session.ResetJobsTable();
  });
  return nullptr;
}

// RESET JOB and RESET SERVER SESSION STATISTICS share the verb.
TZDBExprToken* ResetJob(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, ResetJobFunction, [&] { CurrentSession(Evaluator, S).ResetJob(NameOf(Arg(&S, 0))); });
  return nullptr;
}

// ---- settings and server sessions -------------------------------------------------------------------

TZDBExprToken* SetMigrator(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, SetMigratorFunction, [&] { CurrentSession(Evaluator, S).SetMigrator(NameOf(Arg(&S, 0))); });
  return nullptr;
}

TZDBExprToken* SetInformationCollation(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  Logged(Evaluator, SetInformationCollationFunction,
         [&] { CurrentSession(Evaluator, S).SetInformationCollation(NameOf(Arg(&S, 0))); });
  return nullptr;
}

int32_t SessionNumber(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  TZDBExprToken* number = Arg(&S, 0);
  return number != nullptr ? OptionInteger(Evaluator, *number) : 0;
}

TZDBExprToken* DisconnectOrRemoveSession(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
  const int32_t number = SessionNumber(Evaluator, S);
  if (S.TokenOperator == toDISCONNECTSESSION) {
    session.DisconnectServerSession(number);
  } else {
    session.RemoveServerSession(number);
  }
  return nullptr;
}

// ---- roles ------------------------------------------------------------------------------------------

// Roles the outer loop, users the inner one; the first failure stops the statement, earlier grants stay.
TZDBExprToken* GrantOrRevokeRoles(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  const bool grant = S.TokenOperator == toGRANTROLES;
  Logged(Evaluator, grant ? GrantRoleFunction : RevokeRoleFunction, [&] {
    TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
    const TZDBExprToken* roles = Arg(&S, 0);
    const TZDBExprToken* users = Arg(&S, 1);
    if (roles == nullptr || users == nullptr) throw EZDBRuntimeError(u"A role statement lacks its roles or users");
    for (int32_t r = 0; r < roles->GetNumArguments(); ++r) {
      for (int32_t u = 0; u < users->GetNumArguments(); ++u) {
        const String user = NameOf(users->GetArgument(u));
        const String role = NameOf(roles->GetArgument(r));
        if (grant) {
          session.GrantRole(user, role);
        } else {
          session.RevokeRole(user, role);
        }
      }
    }
  });
  return nullptr;
}

// Clears the statistics of the session that runs the statement, whatever the number names.
TZDBExprToken* ResetSessionStatistics(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& S) {
  TZDBLocalSessionManager& session = CurrentSession(Evaluator, S);
  SessionNumber(Evaluator, S);
  session.ClearStatisticsLocked();
  return nullptr;
}

}  // namespace

void InstallAdminStatements(TZDBLocalExprEvaluator& Evaluator) {
  for (const int32_t kind : {okDatabase, okUser, okRole, okJob, okModule, okTextFilter, okWordGenerator, okMigrator,
                             okStore}) {
    Evaluator.SetObjectKindEntry(toCREATE, kind, CreateOrAlter);
    Evaluator.SetObjectKindEntry(toALTER, kind, CreateOrAlter);
    Evaluator.SetObjectKindEntry(toDROP, kind, Drop);
    Evaluator.SetObjectKindEntry(toRENAME, kind, Rename);
  }
  Evaluator.SetObjectKindEntry(toENABLE, okJob, EnableOrDisableJob);
  Evaluator.SetObjectKindEntry(toDISABLE, okJob, EnableOrDisableJob);
  Evaluator.SetObjectKindEntry(toRESET, okJob, ResetJob);
  Evaluator.SetObjectKindEntry(toRESET, okServerSessionStatistics, ResetSessionStatistics);
  Evaluator.SetStatementEntry(toSETMIGRATOR, SetMigrator);
  Evaluator.SetStatementEntry(toGRANTROLES, GrantOrRevokeRoles);
  Evaluator.SetStatementEntry(toREVOKEROLES, GrantOrRevokeRoles);
  Evaluator.SetStatementEntry(toINFOCOLLATE, SetInformationCollation);
  Evaluator.SetStatementEntry(toDISCONNECTSESSION, DisconnectOrRemoveSession);
  Evaluator.SetStatementEntry(toREMOVESESSION, DisconnectOrRemoveSession);
}

}  // namespace zdb
