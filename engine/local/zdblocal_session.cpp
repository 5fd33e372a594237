// The local session's set-up: construction, the one-time Initialize and its reversal, the data-type
// and collation lists every configuration carries, the handlers wired into the configuration and its
// managers, module callbacks and collation names.

#include "engine/local/zdblocal_session.h"

#include <unordered_set>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_table.h"
#include "engine/foundation/zdbenv.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/local/zdblocal_admin_statements.h"
#include "engine/local/zdblocal_cached_updates.h"
#include "engine/local/zdblocal_database_statements.h"
#include "engine/local/zdblocal_maintenance_statements.h"
#include "engine/local/zdblocal_privileges.h"
#include "engine/local/zdblocal_schema_objects.h"
#include "engine/local/zdblocal_schema_tables.h"
#include "engine/local/zdblocal_store_statements.h"

namespace zdb {

namespace {

// One row of the built-in type table. The text pointers refer to string literals, so rows need no
// ownership and the whole table can be constexpr; BuildDataTypes copies each row into an object of
// the configuration.
struct TDataTypeEntry {
  const char16_t* Name;
  const char16_t* Description;
  int32_t DataType;
  // For interval rows this is the union of the fields the interval spans: day to minute is
  // IntervalDay | IntervalHour | IntervalMinute. A single-field interval carries just its one
  // flag.
  int32_t SubType;
};

// The data types every configuration offers, in the order the DataTypes table lists them.
constexpr TDataTypeEntry DataTypeEntries[] = {
    {u"Char", u"Fixed-length character type", DataTypeCharacter, 130},
    {u"VarChar", u"Variable-length character type", DataTypeCharacter, 0},
    {u"GUID", u"GUID type", DataTypeCharacter, 140},
    {u"Byte", u"Fixed-length binary type", DataTypeByte, 130},
    {u"VarByte", u"Variable-length binary type", DataTypeByte, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", DataTypeBoolean, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", DataTypeInteger, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", DataTypeFloat, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", DataTypeDecimal, 0},
    {u"Date", u"Date type", DataTypeDate, 0},
    {u"Time", u"Time type", DataTypeTime, 0},
    {u"Timestamp", u"Date and time type", DataTypeTimestamp, 0},
    {u"Interval Year", u"Interval between two dates in years", DataTypeYearMonthInterval, IntervalYear},
    {u"Interval Year To Month", u"Interval between two dates in years and months", DataTypeYearMonthInterval,
     IntervalYear | IntervalMonth},
    {u"Interval Month", u"Interval between two dates in months", DataTypeYearMonthInterval, IntervalMonth},
    {u"Interval Day", u"Interval between two dates in days", DataTypeDayTimeInterval, IntervalDay},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", DataTypeDayTimeInterval,
     IntervalDay | IntervalHour},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", DataTypeDayTimeInterval,
     IntervalDay | IntervalHour | IntervalMinute},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds",
     DataTypeDayTimeInterval, IntervalDay | IntervalHour | IntervalMinute | IntervalSecond},
    {u"Interval Day To MSecond", u"Interval between two dates in days, hours, minutes, seconds, and milliseconds",
     DataTypeDayTimeInterval, IntervalDay | IntervalHour | IntervalMinute | IntervalSecond | IntervalMSecond},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", DataTypeDayTimeInterval, IntervalHour},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes",
     DataTypeDayTimeInterval, IntervalHour | IntervalMinute},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds",
     DataTypeDayTimeInterval, IntervalHour | IntervalMinute | IntervalSecond},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", DataTypeDayTimeInterval,
     IntervalHour | IntervalMinute | IntervalSecond | IntervalMSecond},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", DataTypeDayTimeInterval,
     IntervalMinute},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds",
     DataTypeDayTimeInterval, IntervalMinute | IntervalSecond},
    {u"Interval Minute To MSecond", u"Interval between two dates and/or times in minutes, seconds, and milliseconds",
     DataTypeDayTimeInterval, IntervalMinute | IntervalSecond | IntervalMSecond},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", DataTypeDayTimeInterval,
     IntervalSecond},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds",
     DataTypeDayTimeInterval, IntervalSecond | IntervalMSecond},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", DataTypeDayTimeInterval,
     IntervalMSecond},
};
// Stops the build when a row is added or lost by accident: 16 plain types and 18 intervals make
// 34. A deliberate change of the table has to change this number too.
static_assert(std::size(DataTypeEntries) == 34);

// GetInformationCollationName uses this mask to split a collation ID: the bits inside it come from
// one ID and the bits outside it from another.
constexpr uint32_t ZDB_COLLATION_FLAG_BITS = 0x00F00000;  // the insensitivity bits 20..23

}  // namespace

TZDBLocalSessionManager::TZDBLocalSessionManager(TZDBEngineManager& EngineManagerToUse, bool AcquireLock,
                                                 bool CreateConfigInformation)
    : TZDBLocalSessionManagerBase(EngineManagerToUse, AcquireLock), FCreateConfigInformation(CreateConfigInformation) {}

// Virtual calls made from here reach this class's versions, because a derived session's part is
// already gone. A derived session that overrides Close or CloseConfiguration therefore cannot rely
// on this destructor to run its override.
TZDBLocalSessionManager::~TZDBLocalSessionManager() {
  Retire();
  try {
    Close();
  } catch (...) {
    // A failed logout keeps the session open: force the rest closed, nothing may leave a destructor.
    try {
      // The failed logout is not tried again. The user pointers are only dropped, not freed, since
      // the configuration owns the users, and from here on nobody counts as logged in.
      FCurrentUser = nullptr;
      FCurrentUsers.clear();
      // Runs only while the session still counts as open. Its own failure is swallowed by the
      // inner catch, so the base close and Uninitialize below are still reached.
      if (GetOpened()) CloseConfiguration();
    } catch (...) {
    }
    // The qualified name bypasses this class's Close, which would start with the logout that has
    // just failed.
    TZDBSessionManager::Close();
    Uninitialize();
  }
  FreeManagers();
}

// ---- set-up ------------------------------------------------------------------------------------------

void TZDBLocalSessionManager::CheckConfigPath() {
  const TZDBLocalSessionEngineManagerSettings& settings = GetSettings();
  // A configuration held in memory has no files and may leave the path empty; only one on disk
  // needs it.
  if (!settings.GetConfigMemory() && settings.GetConfigPath().empty()) {
    ConfigPathError(ZDB_DETAIL_CONFIGURATION_PATH_EMPTY);
  }
}

void TZDBLocalSessionManager::ConfigPathError(StringView Message) {
  throw EZDBException(ZDB_ERROR_ENGINE_CONFIGURATION, String(Message));
}

std::unique_ptr<TZDBConfigLockManager> TZDBLocalSessionManager::CreateLockManager() {
  // Both pointers are dereferenced here, so Initialize calls this only after it has made the
  // configuration and fetched the file manager. As Initialize runs from Open and not from the
  // constructor, a derived session's override takes effect.
  return std::make_unique<TZDBConfigLockManager>(*FConfig, *this, *FConfigFileManager);
}

// Builds the session's parts in order of dependency, each one handed references to those made
// before it, so moving a step up can dereference a null pointer. FInitialized is set last; a
// failure on the way tears down what exists and passes the error on.
void TZDBLocalSessionManager::Initialize() {
  if (FInitialized) return;
  // Stands before the try block because nothing has been made yet that a failure would have to
  // undo.
  CheckConfigPath();
  try {
    const TZDBLocalSessionEngineManagerSettings& settings = GetSettings();
    FEvaluator = std::make_unique<TZDBLocalExprEvaluator>(*this, settings.GetCharacterSet(),
                                                          settings.GetStandardNullBehavior());
    // Databases that the evaluator needs are opened through the session, so its login check and
    // failure logging apply to them as well. The unchecked cast relies on every registered
    // database manager coming from CreateDatabaseManager, which returns this base type.
    FEvaluator->OnOpenDatabase = [this](const String& Name) -> TZDBLocalDatabaseManagerBase* {
      return static_cast<TZDBLocalDatabaseManagerBase*>(OpenDatabase(Name, ltShared));
    };
    RegisterCachedUpdatesService();
    // Each Install call adds one group of statements to the evaluator made above. A new group of
    // statements needs its call here.
    InstallAdminStatements(*FEvaluator);
    InstallDatabaseStatements(*FEvaluator);
    InstallMaintenanceStatements(*FEvaluator);
    InstallSchemaObjectStatements(*FEvaluator);
    InstallStoreStatements(*FEvaluator);
    InstallTableStatements(*FEvaluator);
    InstallPrivilegeStatements(*FEvaluator);
    FContext = std::make_unique<TZDBEvaluatorContext>();
    // The answer of SetProgress travels back through Continue, which is how a user's wish to stop
    // reaches the running work.
    FContext->OnProgress = [this](int32_t PercentDone, bool& Continue) { Continue = SetProgress(PercentDone); };
    FContext->OnStatusMessage = [this](const String& Msg, bool UserStatus) { StatusMessage(Msg, UserStatus); };
    FContext->OnLogMessage = [this](const String& Msg) { LogMessage(Msg); };
    FCompressionManager = std::make_unique<TZDBCompressionManager>();
    FParser = std::make_unique<TZDBExprParser>();
    // Takes the same null-behaviour setting as the evaluator, so that validation and evaluation of
    // an expression follow the same rule.
    FValidater = std::make_unique<TZDBExprValidater>(settings.GetStandardNullBehavior());
    FBuilder = std::make_unique<TZDBExprBuilder>();

    // The Administrator of a configuration this session creates gets the password of the settings.
    FConfig = std::make_unique<TZDBConfig>(settings.GetAdministratorPassword());
    FConfig->SetName(settings.GetConfigName());
    FConfig->SetCharacterSet(settings.GetCharacterSet());
    FConfig->SetPath(settings.GetConfigPath());
    FConfig->SetCacheModuleDLLs(settings.GetCacheModuleDLLs());
    // The configuration receives a bare pointer and does not own the validater, which is why
    // Uninitialize frees the configuration first.
    FConfig->SetValidater(FValidater.get());
    // The handlers are in place before the configuration is read, but some of them use the lock
    // manager, which is made further down. Nothing between here and there may load a module.
    WireConfigHandlers();

    // The engine manager picks the file manager for memory or disk and keeps ownership; the
    // session stores only its address. The lock, configuration and log managers below all work
    // through this one.
    FConfigFileManager =
        &GetEngineManager().GetConfigFileManager(settings.GetConfigMemory(), settings.GetLargeFileSupport());
    BuildDataTypes();
    BuildCollations();

    FLockManager = CreateLockManager();
    FLockManager->SetFileName(settings.GetConfigName() + settings.GetLockExtension());

    FConfigManager = std::make_unique<TZDBConfigManager>(*FConfig, *this, *FConfigFileManager, *FLockManager);
    FConfigManager->Initialize();
    FConfigManager->SetFileName(settings.GetConfigName() + settings.GetConfigExtension());
    // The copy extension is appended to the complete file name and does not replace the first
    // extension. With the name Main and the extensions .cfg and .old, the copy would be
    // Main.cfg.old.
    FConfigManager->SetBackupCopyFileName(settings.GetConfigName() + settings.GetConfigExtension() +
                                          settings.GetCopyExtension());
    // The Configuration database's tables follow the configuration.
    FConfigManager->ConfigObjectChanged = [this](TZDBLockableConfigObject&) { ConfigurationTablesChanged(); };
    // Whichever object is saved, the version is stamped on the configuration as a whole, so the
    // argument is not used.
    FConfigManager->OnSaveConfigObject = [this](TZDBLockableConfigObject&) {
      FConfig->SetVersion(GetEngineManager().GetCatalogVersion());
    };

    FLog = std::make_unique<TZDBLog>(FConfig.get());
    FLog->SetName(settings.GetConfigName());
    // The log shares the lock manager and file manager with the configuration, so it is made after
    // both and freed before the lock manager.
    FLogManager = std::make_unique<TZDBLocalLogManager>(*FLog, *this, *FConfigFileManager, *FLockManager);
    FLogManager->SetFileName(settings.GetConfigName() + settings.GetLogExtension());
    FLogManager->SetMaximumFileSize(settings.GetMaximumLogFileSize());
    // The LogEvents table follows the log.
    FLogManager->LogEventsChanged = [this](TZDBLockableConfigObject&) {
      ResetConfigDatabaseTable(TZDBLogEvents::GetTableName());
    };

    FEvent = std::make_unique<TZDBLogEvent>(*FLogManager);

    // A session can be closed and opened again; clearing these settings keeps the choices of an
    // earlier opening from carrying over.
    FBackupsStore.clear();
    FFilesStore.clear();
    FUpdatesStore.clear();
    FMigrator.clear();
    FInformationCollation.clear();
    FInformationCollationID = 0;
    FInitialized = true;
  } catch (...) {
    // Works on a half-built session too, since resetting an empty pointer does nothing.
    Uninitialize();
    throw;
  }
}

// Frees the parts in reverse order of their making, so that none is left holding a reference to
// one already gone. It may run on a partly built session or more than once.
void TZDBLocalSessionManager::Uninitialize() {
  FEvent.reset();
  FLogManager.reset();
  FLog.reset();
  FConfigManager.reset();
  FLockManager.reset();
  // These point at users inside the configuration and must be cleared before it is freed a few
  // lines below.
  FCurrentUser = nullptr;
  FCurrentUsers.clear();
  FCurrentUserID = 0;
  FCurrentUserName.clear();
  FConfig.reset();
  FBuilder.reset();
  FValidater.reset();
  FParser.reset();
  FCompressionManager.reset();
  FContext.reset();
  FEvaluator.reset();
  // Only the address is forgotten; the file manager itself stays with the engine manager.
  FConfigFileManager = nullptr;
  FInitialized = false;
}

void TZDBLocalSessionManager::BuildDataTypes() {
  TZDBDataTypes& types = FConfig->GetDataTypes();
  for (const TDataTypeEntry& entry : DataTypeEntries) {
    auto type = std::make_unique<TZDBDataType>(FConfig.get());
    type->SetName(entry.Name);
    type->SetDescription(entry.Description);
    type->SetDataType(entry.DataType);
    type->SetSubType(entry.SubType);
    // The list takes ownership, and the local pointer is empty afterwards.
    types.AddOwned(std::move(type));
  }
}

// Fills the list with one binary collation for the session's character set and then one per locale
// of the environment, leaving out names that are already taken.
void TZDBLocalSessionManager::BuildCollations() {
  TZDBCollations& collations = FConfig->GetCollations();
  const bool unicode = GetSettings().GetCharacterSet() == CharacterSetUnicode;
  auto add = [&](int32_t ID, StringView Name, StringView Description) {
    auto collation = std::make_unique<TZDBCollation>(FConfig.get());
    collation->SetID(ID);
    collation->SetName(Name);
    collation->SetDescription(Description);
    collations.AddOwned(std::move(collation));
  };
  // The names taken so far, in the form under which the container's name look-up finds them equal
  // (Latin-1 case folded, trailing blanks dropped): a search of the list for each of the hundreds of
  // locales made every session open quadratic in them.
  std::unordered_set<String> taken;
  // Only trailing blanks are dropped, so "uni  " and "UNI" share the key "UNI", while a leading
  // blank makes a different name. This has to match the list's own look-up, or two entries could
  // answer to the same name.
  auto key = [](StringView Name) {
    while (!Name.empty() && Name.back() == u' ') Name.remove_suffix(1);
    return UpperTextLatin1(Name);
  };
  // Collations the list already holds count as taken, so none of them is added a second time.
  for (int32_t i = 0; i < collations.GetCount(); ++i) taken.insert(key(collations.GetObject(i)->GetName()));
  auto addNew = [&](int32_t ID, StringView Name, StringView Description) {
    // The first locale with a given short name wins.
    if (!taken.insert(key(Name)).second) return;
    add(ID, Name, Description);
  };
  // The binary collation goes first, so a locale with the same short name cannot displace it. Its
  // ID 0 is also what SetInformationCollation stores for "ANSI" and "UNI".
  addNew(0, unicode ? u"UNI" : u"ANSI", unicode ? u"Unicode (Binary)" : u"ANSI (Binary)");
  const TZDBEnvironment& environment = GetEngineManager().GetEnvironment();
  for (int32_t i = 0; i < environment.GetNumLocales(); ++i) {
    const TZDBLocale& locale = environment.GetLocale(i);
    // The locale's short name becomes the name the collation is found by, and its long name serves
    // as the description.
    addNew(locale.GetID(), locale.GetShortName(), locale.GetName());
  }
}

// Connects the configuration's events to this session. The lambdas capture the session itself,
// which is sound because the session owns the configuration and frees it in Uninitialize.
void TZDBLocalSessionManager::WireConfigHandlers() {
  TZDBConfig& config = *FConfig;
  config.OnObjectRemoved = [this](TZDBConfigObject* Object) { ObjectRemoved(Object); };
  // Opens the database before its catalog is bracketed for reading. The matching end handler gets
  // the same manager, as GetDatabaseManager returns the one registered for the entry, and undoes
  // the two steps in reverse order.
  config.OnBeginReadCatalog = [this](TZDBDatabaseContainer* Database) {
    TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*Database);
    manager->Open(ltShared);
    manager->GetCatalogManager().BeginRead();
  };
  config.OnEndReadCatalog = [this](TZDBDatabaseContainer* Database) {
    TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*Database);
    manager->GetCatalogManager().EndRead();
    manager->Close(false);
  };
  // Follows the read bracket's pattern, with an update in place of the read. An update ends in
  // exactly one of the two handlers below, cancel or end, and both give back the opening made
  // here.
  config.OnBeginUpdateCatalog = [this](TZDBDatabaseContainer* Database) {
    TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*Database);
    manager->Open(ltShared);
    manager->GetCatalogManager().BeginUpdate();
  };
  config.OnCancelUpdateCatalog = [this](TZDBDatabaseContainer* Database) {
    TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*Database);
    manager->GetCatalogManager().CancelUpdate();
    manager->Close(false);
  };
  config.OnEndUpdateCatalog = [this](TZDBDatabaseContainer* Database) {
    TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*Database);
    manager->GetCatalogManager().EndUpdate();
    manager->Close(false);
  };
  config.OnModuleLoad = [this](TZDBModule* Module) { ModuleLoad(Module); };
  config.OnModuleLoadError = [this](TZDBModule* Module, const std::exception& E) { ModuleLoadError(Module, E); };
  // The event passes the data before its size, while ModuleCallback takes the size second, so the
  // arguments are swapped here. DataSize goes by reference, which lets the answer reach the
  // module.
  config.OnModuleCallback = [this](TZDBModule*, int32_t ID, intptr_t Data, int32_t& DataSize) {
    ModuleCallback(ID, DataSize, Data);
  };
  config.OnModuleUnload = [this](TZDBModule* Module) { ModuleUnload(Module); };
  config.OnGetCollationName = [this](int32_t ID) { return GetCollationName(ID); };
  config.OnGetInformationCollationName = [this](int32_t ID) { return GetInformationCollationName(ID); };
}

// ---- configuration handlers ------------------------------------------------------------------------

void TZDBLocalSessionManager::ObjectRemoved(TZDBConfigObject* Object) {
  // A manager works on its entry and must not outlive it, so the session's manager goes when the
  // entry does. Kinds other than databases and stores have no manager here and are ignored.
  if (auto* database = dynamic_cast<TZDBDatabaseContainer*>(Object)) {
    ReleaseDatabaseManager(*database);
  } else if (auto* store = dynamic_cast<TZDBStore*>(Object)) {
    TZDBHandleObject* manager = GetStoreManagers().FindObject(store->GetManagerHandle());
    // Null when this session has never made a manager for the store; there is nothing to free
    // then.
    if (manager != nullptr) {
      GetStoreManagers().RemoveObject(manager, false);
      delete manager;  // the table owned it
    }
  }
}

void TZDBLocalSessionManager::ModuleLoad(TZDBModule* Module) {
  // A session that holds the module exclusively, as it does while altering it, already has the
  // stronger lock. Otherwise the shared lock taken below keeps other sessions from getting the
  // exclusive one while the module is loaded.
  if ((Module->GetLockState() & lsExclusiveLocked) != 0) return;
  FLockManager->LockObject(*Module, ltShared, TZDBLockManager::NoTimeout);
}

void TZDBLocalSessionManager::ModuleLoadError(TZDBModule* Module, const std::exception& LoadException) {
  // Gives back the shared lock ModuleLoad took before the load failed. The condition mirrors the
  // one there, so a lock that was never taken is not released.
  if ((Module->GetLockState() & lsExclusiveLocked) == 0) FLockManager->UnlockObject(*Module, ltShared);
  LogException(LoadException, ZDB_EVENT_MODULE);
}

void TZDBLocalSessionManager::ModuleUnload(TZDBModule* Module) {
  // The same test as in ModuleLoad: under the exclusive lock no shared lock was taken, so none is
  // released.
  if ((Module->GetLockState() & lsExclusiveLocked) != 0) return;
  FLockManager->UnlockObject(*Module, ltShared);
}

void TZDBLocalSessionManager::ModuleCallback(int32_t Kind, int32_t& Size, intptr_t Buffer) {
  // Built anew for every call, so a module sees the paths and character set in force at that
  // moment. AnswerModuleCallback then picks the answer that Kind asks for.
  TZDBModuleCallbackAnswers answers;
  answers.ConfigPath = GetSettings().GetConfigPath();
  answers.TempTablesPath = GetSettings().GetTempTablesPath();
  answers.CharacterSet = FConfig->GetCharacterSet();
  answers.Progress = [this](int32_t PercentDone) { return SetProgress(PercentDone); };
  // Status text from a module is sent as a user status, unlike the session's own setting messages,
  // which pass false.
  answers.Status = [this](StringView Text) { StatusMessage(String(Text), true); };
  answers.Log = [this](StringView Text) { LogMessage(String(Text)); };
  AnswerModuleCallback(answers, Kind, Buffer, Size);
}

void TZDBLocalSessionManager::RaiseModuleError(const TZDBConfigObject& Module, StringView Message) {
  throw EZDBException(ZDB_ERROR_MODULE, SubstituteArgs(ZDB_MSG_MODULE, {Module.GetTypeName(), Module.GetName(), Message}));
}

// ---- collations ------------------------------------------------------------------------------------

uint32_t TZDBLocalSessionManager::GetTickCount() { return GetEngineManager().GetEnvironment().GetTickCount(); }

uint32_t TZDBLocalSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return TZDBEnvironment::CalcElapsedTime(BeginTicks, EndTicks);
}

String TZDBLocalSessionManager::GetCollationName(int32_t CollationID) const {
  return GetEngineManager().GetEnvironment().GetCollationName(CollationID, GetSettings().GetCharacterSet());
}

String TZDBLocalSessionManager::GetInformationCollationName(int32_t CollationID) const {
  // Without a chosen information collation, the name is that of the collation asked for.
  if (FInformationCollation.empty()) return GetCollationName(CollationID);
  // Takes the locale from the chosen collation and the insensitivity bits from the one asked for.
  // A setting of 0x00000409 and a CollationID of 0x0010040C give 0x00100409. The casts keep the
  // bit operations unsigned.
  const int32_t id = static_cast<int32_t>((static_cast<uint32_t>(FInformationCollationID) & ~ZDB_COLLATION_FLAG_BITS) |
                                          (static_cast<uint32_t>(CollationID) & ZDB_COLLATION_FLAG_BITS));
  int32_t characterSet = GetSettings().GetCharacterSet();
  // "ANSI" and "UNI" both have ID 0, so the ID cannot tell them apart. The character set does, and
  // it overrides the session's own: "UNI" gives the Unicode binary name in an ANSI session too.
  if (TextEqualsIgnoreCase(FInformationCollation, u"ANSI")) {
    characterSet = CharacterSetAnsi;
  } else if (TextEqualsIgnoreCase(FInformationCollation, u"UNI")) {
    characterSet = CharacterSetUnicode;
  }
  return GetEngineManager().GetEnvironment().GetCollationName(id, characterSet);
}

void TZDBLocalSessionManager::SetInformationCollation(const String& CollationName) {
  int32_t id = 0;
  FConfigManager->BeginRead();
  try {
    // The empty name and the two binary names skip the look-up. BuildCollations adds just the
    // binary name of the session's character set, so looking for the other one could fail although
    // it is allowed here.
    if (!CollationName.empty() && !TextEqualsIgnoreCase(CollationName, u"ANSI") &&
        !TextEqualsIgnoreCase(CollationName, u"UNI")) {
      id = FConfig->GetCollations().FindByName(CollationName, true)->GetID();
    }
  } catch (...) {
    // The read bracket must be closed on the failing path as well, or the configuration would stay
    // in it.
    FConfigManager->EndRead();
    throw;
  }
  FConfigManager->EndRead();
  // The members change only after the look-up and the end of the read have both succeeded, so ID
  // and name always belong together.
  FInformationCollationID = id;
  FInformationCollation = CollationName;
  // Information tables that are already loaded still show names made with the old setting.
  DatabaseCatalogsChanged();
  SettingStatusMessage(u"information collation");
}

void TZDBLocalSessionManager::DatabaseCatalogsChanged() {
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  // The handle starts at 0 and NextObject moves it on, so each continue below simply goes to the
  // next manager.
  while (GetDatabaseManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TZDBLocalDatabaseManagerBase*>(object);
    // Tested before the catalog is asked for, as a closed database has no loaded tables to mark.
    if (!manager->GetOpened()) continue;
    auto* catalog = dynamic_cast<TZDBCatalog*>(&manager->GetCatalog());
    if (catalog == nullptr || catalog->GetInformationSchema() == nullptr) continue;
    TZDBBaseTables& tables = catalog->GetInformationSchema()->GetTables();
    // Only the flag is cleared here; nothing is rebuilt until a table is next used.
    for (int32_t i = 0; i < tables.GetCount(); ++i) static_cast<TZDBBaseTable*>(tables.GetObject(i))->SetTableLoaded(false);
  }
}

void TZDBLocalSessionManager::SettingStatusMessage(StringView Word) {
  // With the word "information collation" the text reads "The information collation setting was
  // set successfully". The final false marks it as a non-user status.
  StatusMessage(SubstituteArgs(u"The %s %s was %s successfully", {Word, u"setting", u"set"}), false);
}

}  // namespace zdb
