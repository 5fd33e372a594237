// CREATE, ALTER, DROP and RENAME of modules, text filters, word generators and migrators through the
// session's configuration protocol. Only modules are lockable; the system-object check of DROP and
// RENAME holds for every user of these kinds, the System user included.

#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

// ---- modules ----------------------------------------------------------------------------------------

TZDBModule* TZDBLocalSessionManager::BeginCreateModule(const String& NewModuleName) {
  // BeginCreateEntry gets the statement text, the name and a factory for the new object. The cast
  // down is valid because the factory takes the object from the modules list. The caller finishes
  // with EndCreateModule or gives up with CancelCreateModule.
  return static_cast<TZDBModule*>(BeginCreateEntry(u"CREATE MODULE %s", NewModuleName, [this] {
    std::unique_ptr<TZDBConfigObject> module = FConfig->GetModules().GetNewObject();
    // A module is lockable, so it gets a lock slot of its own before anyone else sees it. The
    // factories of the other three kinds in these sections return their object as it comes from
    // the list.
    static_cast<TZDBModule&>(*module).SetLockSlot(FConfig->GetNewModuleLockSlot());
    return module;
  }));
}

namespace {

// A library is loaded only from inside the configuration's modules folders (the configuration's own
// folder when none is set): the path is refused here already, not first when something loads it.
void CheckModulePath(const TZDBModule& Module) {
  // CheckModuleFolder answers with the reason for a refusal; an empty text means that the path is
  // accepted.
  const String refusal = Module.CheckModuleFolder();
  if (!refusal.empty())
    Module.ModuleError(SubstituteArgs(u"The module %s cannot be used (%s)", {Module.GetPath(), refusal}));
}

}  // namespace

void TZDBLocalSessionManager::EndCreateModule(TZDBModule* NewModule) {
  // BeginCreateModule sets no path, so the finished value can be checked only now. The check has
  // to stay ahead of EndCreateEntry, or a module with a refused path would be handed on to the
  // configuration.
  CheckModulePath(*NewModule);
  EndCreateEntry(FConfig->GetModules(), NewModule);
}

// Takes the object that BeginCreateModule returned. The path is not checked here, so a module with
// a refused path can still be cancelled.
void TZDBLocalSessionManager::CancelCreateModule(TZDBModule* NewModule) { CancelCreateEntry(NewModule); }

TZDBModule* TZDBLocalSessionManager::BeginAlterModule(const String& ExistingModuleName) {
  // The last flag is true here and false for text filters, word generators and migrators, the same
  // split as with the lock slot. Keep the two in step when a kind becomes lockable.
  return static_cast<TZDBModule*>(
      BeginAlterEntry(FConfig->GetModules(), u"ALTER MODULE %s", ExistingModuleName, false, false, true));
}

void TZDBLocalSessionManager::EndAlterModule(TZDBModule* ExistingModule) {
  // The path may have changed since BeginAlterModule, so it passes the same check as for a new
  // module before the change is completed.
  CheckModulePath(*ExistingModule);
  EndAlterEntry(ExistingModule);
}

// Like CancelCreateModule, this leaves the path unchecked: the edited values are being given up.
void TZDBLocalSessionManager::CancelAlterModule(TZDBModule* ExistingModule) { CancelAlterEntry(ExistingModule); }

void TZDBLocalSessionManager::DropModule(const String& ModuleName) {
  // The lock comes before the dependency check: a module in use elsewhere fails with 300 first.
  DropEntry(FConfig->GetModules(), u"DROP MODULE %s", ModuleName,
            {.Check = [](TZDBConfigObject& Module) { Module.CheckSystemObject(); },
             .Lock = true,
             .Work =
                 [](TZDBConfigObject& Module) {
                   // Detaching comes first, so that the check after it sees just the dependencies
                   // that detaching did not remove. In the other order, a dependency that the drop
                   // itself can undo would already count against it.
                   Module.DropDependencies();
                   Module.CheckDependencies(u"dropped");
                 }});
}

void TZDBLocalSessionManager::RenameModule(const String& ExistingModuleName, const String& NewModuleName) {
  // Work tells the dependents the new name through AlterDependencies. It captures NewModuleName by
  // reference, so RenameEntry has to run it before returning and must not keep it.
  RenameEntry(FConfig->GetModules(), u"RENAME MODULE %s TO %s", ExistingModuleName, NewModuleName,
              {.Check = [](TZDBConfigObject& Module) { Module.CheckSystemObject(); },
               .Lock = true,
               .Work = [&](TZDBConfigObject& Module) { Module.AlterDependencies(NewModuleName); }});
}

// ---- text filters -----------------------------------------------------------------------------------

TZDBTextFilter* TZDBLocalSessionManager::BeginCreateTextFilter(const String& NewTextFilterName) {
  // The factory only fetches a new object from the text filters list; there is no lock slot to
  // assign, since text filters are not lockable.
  return static_cast<TZDBTextFilter*>(BeginCreateEntry(u"CREATE TEXT FILTER %s", NewTextFilterName,
                                                       [this] { return FConfig->GetTextFilters().GetNewObject(); }));
}

void TZDBLocalSessionManager::EndCreateTextFilter(TZDBTextFilter* NewTextFilter) {
  // The list is passed along because the new filter has to be entered somewhere;
  // EndAlterTextFilter passes none, as its entry was found in that list.
  EndCreateEntry(FConfig->GetTextFilters(), NewTextFilter);
}

void TZDBLocalSessionManager::CancelCreateTextFilter(TZDBTextFilter* NewTextFilter) {
  CancelCreateEntry(NewTextFilter);
}

TZDBTextFilter* TZDBLocalSessionManager::BeginAlterTextFilter(const String& ExistingTextFilterName) {
  // All three flags are false: an altered text filter differs from an altered module in the last
  // one, because it takes no part in object locking.
  return static_cast<TZDBTextFilter*>(
      BeginAlterEntry(FConfig->GetTextFilters(), u"ALTER TEXT FILTER %s", ExistingTextFilterName, false, false, false));
}

void TZDBLocalSessionManager::EndAlterTextFilter(TZDBTextFilter* ExistingTextFilter) {
  EndAlterEntry(ExistingTextFilter);
}

void TZDBLocalSessionManager::CancelAlterTextFilter(TZDBTextFilter* ExistingTextFilter) {
  CancelAlterEntry(ExistingTextFilter);
}

void TZDBLocalSessionManager::DropTextFilter(const String& TextFilterName) {
  // Both checks sit in Check, and Work stays null, because a text filter has no dependencies that
  // the drop would detach first. Lock is left out and keeps its default, unlike in DropModule.
  DropEntry(FConfig->GetTextFilters(), u"DROP TEXT FILTER %s", TextFilterName,
            {.Check =
                 [](TZDBConfigObject& Filter) {
                   // The system-object check goes first, so a system filter that is also in use is
                   // refused for being a system object and not for its dependents.
                   Filter.CheckSystemObject();
                   Filter.CheckDependencies(u"dropped");
                 },
             .Work = nullptr});
}

void TZDBLocalSessionManager::RenameTextFilter(const String& ExistingTextFilterName, const String& NewTextFilterName) {
  RenameEntry(FConfig->GetTextFilters(), u"RENAME TEXT FILTER %s TO %s", ExistingTextFilterName, NewTextFilterName,
              {.Check = [](TZDBConfigObject& Filter) { Filter.CheckSystemObject(); }, .Work = nullptr});
}

// ---- word generators --------------------------------------------------------------------------------

TZDBWordGenerator* TZDBLocalSessionManager::BeginCreateWordGenerator(const String& NewWordGeneratorName) {
  // Same pattern as for text filters: a plain object from the list, with no lock slot. The cast
  // relies on the factory using the word generators list and no other.
  return static_cast<TZDBWordGenerator*>(BeginCreateEntry(u"CREATE WORD GENERATOR %s", NewWordGeneratorName, [this] {
    return FConfig->GetWordGenerators().GetNewObject();
  }));
}

void TZDBLocalSessionManager::EndCreateWordGenerator(TZDBWordGenerator* NewWordGenerator) {
  // The list must be the one the factory in BeginCreateWordGenerator took the object from.
  EndCreateEntry(FConfig->GetWordGenerators(), NewWordGenerator);
}

void TZDBLocalSessionManager::CancelCreateWordGenerator(TZDBWordGenerator* NewWordGenerator) {
  CancelCreateEntry(NewWordGenerator);
}

TZDBWordGenerator* TZDBLocalSessionManager::BeginAlterWordGenerator(const String& ExistingWordGeneratorName) {
  // The name is looked up in the word generators list, which is what makes the cast of the
  // returned entry valid.
  return static_cast<TZDBWordGenerator*>(BeginAlterEntry(FConfig->GetWordGenerators(), u"ALTER WORD GENERATOR %s",
                                                         ExistingWordGeneratorName, false, false, false));
}

void TZDBLocalSessionManager::EndAlterWordGenerator(TZDBWordGenerator* ExistingWordGenerator) {
  EndAlterEntry(ExistingWordGenerator);
}

void TZDBLocalSessionManager::CancelAlterWordGenerator(TZDBWordGenerator* ExistingWordGenerator) {
  CancelAlterEntry(ExistingWordGenerator);
}

void TZDBLocalSessionManager::DropWordGenerator(const String& WordGeneratorName) {
  // Text indexes that use the generator are detached from it; nothing refuses the drop.
  DropEntry(FConfig->GetWordGenerators(), u"DROP WORD GENERATOR %s", WordGeneratorName,
            {.Check = [](TZDBConfigObject& Generator) { Generator.CheckSystemObject(); },
             .Work = [](TZDBConfigObject& Generator) { Generator.DropDependencies(); }});
}

void TZDBLocalSessionManager::RenameWordGenerator(const String& ExistingWordGeneratorName,
                                                  const String& NewWordGeneratorName) {
  // Where the drop detaches the dependents, the rename passes them the new name, so that they go
  // on referring to the same generator. The name is captured by reference and is valid only during
  // this call.
  RenameEntry(FConfig->GetWordGenerators(), u"RENAME WORD GENERATOR %s TO %s", ExistingWordGeneratorName,
              NewWordGeneratorName,
              {.Check = [](TZDBConfigObject& Generator) { Generator.CheckSystemObject(); },
               .Work = [&](TZDBConfigObject& Generator) { Generator.AlterDependencies(NewWordGeneratorName); }});
}

// ---- migrators --------------------------------------------------------------------------------------

TZDBMigrator* TZDBLocalSessionManager::BeginCreateMigrator(const String& NewMigratorName) {
  // The returned migrator is still unfinished: it needs EndCreateMigrator to enter it in the
  // configuration, or CancelCreateMigrator to give it up.
  return static_cast<TZDBMigrator*>(BeginCreateEntry(u"CREATE MIGRATOR %s", NewMigratorName,
                                                     [this] { return FConfig->GetMigrators().GetNewObject(); }));
}

void TZDBLocalSessionManager::EndCreateMigrator(TZDBMigrator* NewMigrator) {
  EndCreateEntry(FConfig->GetMigrators(), NewMigrator);
}

void TZDBLocalSessionManager::CancelCreateMigrator(TZDBMigrator* NewMigrator) { CancelCreateEntry(NewMigrator); }

TZDBMigrator* TZDBLocalSessionManager::BeginAlterMigrator(const String& ExistingMigratorName) {
  // No lock flag is set, as migrators have no lock slot; the edit ends in EndAlterMigrator or
  // CancelAlterMigrator.
  return static_cast<TZDBMigrator*>(
      BeginAlterEntry(FConfig->GetMigrators(), u"ALTER MIGRATOR %s", ExistingMigratorName, false, false, false));
}

void TZDBLocalSessionManager::EndAlterMigrator(TZDBMigrator* ExistingMigrator) { EndAlterEntry(ExistingMigrator); }

void TZDBLocalSessionManager::CancelAlterMigrator(TZDBMigrator* ExistingMigrator) {
  CancelAlterEntry(ExistingMigrator);
}

void TZDBLocalSessionManager::DropMigrator(const String& MigratorName) {
  // A migrator in use is refused, not detached, as with text filters and unlike word generators,
  // so there is no Work step.
  DropEntry(FConfig->GetMigrators(), u"DROP MIGRATOR %s", MigratorName,
            {.Check =
                 [](TZDBConfigObject& Migrator) {
                   // Order matters for the error only: a system migrator is reported as such even
                   // if something depends on it.
                   Migrator.CheckSystemObject();
                   Migrator.CheckDependencies(u"dropped");
                 },
             .Work = nullptr});
}

void TZDBLocalSessionManager::RenameMigrator(const String& ExistingMigratorName, const String& NewMigratorName) {
  RenameEntry(FConfig->GetMigrators(), u"RENAME MIGRATOR %s TO %s", ExistingMigratorName, NewMigratorName,
              {.Check = [](TZDBConfigObject& Migrator) { Migrator.CheckSystemObject(); }, .Work = nullptr});
}

}  // namespace zdb
