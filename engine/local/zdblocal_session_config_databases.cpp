// CREATE, ALTER, DROP and RENAME DATABASE through the session's configuration protocol. Creating an
// entry makes no file (the database manager makes them at the first open); dropping one deletes the
// database's own files first; renaming one moves nothing.

#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/storage/zdbcatalog_managers.h"

namespace zdb {

using localsteps::TAllSteps;

namespace {

// Frees the caller's copy of an altered entry and clears its pointer.
void FreeCopy(TZDBDatabaseContainer*& Copy) {
  delete Copy;
  Copy = nullptr;
}

}  // namespace

TZDBDatabaseContainer* TZDBLocalSessionManager::BeginCreateDatabase(const String& NewDatabaseName) {
  return static_cast<TZDBDatabaseContainer*>(BeginCreateEntry(u"CREATE DATABASE %s", NewDatabaseName, [this] {
    std::unique_ptr<TZDBPrivilegedConfigObject> database = FConfig->GetDatabases().GetNewObject(FCurrentUser);
    database->GrantDefaultPrivileges();
    return std::unique_ptr<TZDBConfigObject>(database.release());
  }));
}

void TZDBLocalSessionManager::EndCreateDatabase(TZDBDatabaseContainer* NewDatabase) {
  EndCreateEntry(FConfig->GetDatabases(), NewDatabase);
}

void TZDBLocalSessionManager::CancelCreateDatabase(TZDBDatabaseContainer* NewDatabase) {
  CancelCreateEntry(NewDatabase);
}

TZDBDatabaseContainer* TZDBLocalSessionManager::BeginAlterDatabase(const String& ExistingDatabaseName) {
  // System databases refuse every alteration, also the System user's.
  return static_cast<TZDBDatabaseContainer*>(
      BeginAlterEntry(FConfig->GetDatabases(), u"ALTER DATABASE %s", ExistingDatabaseName, false, true, false));
}

void TZDBLocalSessionManager::EndAlterDatabase(TZDBDatabaseContainer* ExistingDatabase,
                                               TZDBDatabaseContainer*& NewDatabase) {
  TZDBLocalDatabaseManagerBase* existing = GetDatabaseManager(*ExistingDatabase);
  const bool hadFiles = existing->GetFileManager().PathExists(existing->GetDatabasePath());
  if (!hadFiles) {
    // Never opened: only the entry changes.
    ExistingDatabase->Assign(*NewDatabase, true);
    FreeCopy(NewDatabase);
  } else {
    TZDBLocalDatabaseManagerBase* moved = nullptr;
    bool existingOpened = false;
    // Gives back what this step opened; the managers go only when nothing else of the session holds them.
    auto finish = [&](bool Failed) {
      TAllSteps steps;
      if (moved != nullptr) {
        steps.Run([&] {
          if (moved->GetOpened()) moved->Close(false);
        });
        steps.Run([&] { ReleaseDatabaseManager(*NewDatabase); });
        moved = nullptr;
      }
      if (existingOpened) {
        existingOpened = false;
        steps.Run([&] { existing->Close(false); });
        steps.Run([&] {
          if (!existing->GetOpened()) ReleaseDatabaseManager(*ExistingDatabase);
        });
      }
      if (!Failed) steps.RaiseFirst();
    };
    // Rewrites a manager's catalog file (in the entry's new settings) under its catalog update.
    auto rewriteCatalog = [&](TZDBLocalDatabaseManagerBase& Manager) {
      TZDBCatalogManager& catalog = Manager.GetCatalogManager();
      catalog.BeginUpdate();
      try {
        ExistingDatabase->Assign(*NewDatabase, true);
        Manager.GetCatalog().SetModified(true);
        catalog.Initialize();
        catalog.EndUpdate();
      } catch (...) {
        try {
          catalog.CancelUpdate();
        } catch (...) {
        }
        throw;
      }
    };
    try {
      // Exclusive: fails while another session has the database open.
      existing->Open(ltExclusive);
      existingOpened = true;
      const bool samePlace = NewDatabase->GetInMemory() == ExistingDatabase->GetInMemory() &&
                             TextEqualsIgnoreCase(NewDatabase->GetPath(), ExistingDatabase->GetPath());
      if (samePlace) {
        if (NewDatabase->GetEncryptedCatalog() == ExistingDatabase->GetEncryptedCatalog()) {
          ExistingDatabase->Assign(*NewDatabase, true);
        } else {
          rewriteCatalog(*existing);
        }
      } else {
        // Only the catalog is written at the new place; the table files stay where they are.
        NewDatabase->SetManagerHandle(0);
        moved = GetDatabaseManager(*NewDatabase);
        moved->Open(ltExclusive);
        rewriteCatalog(*moved);
      }
    } catch (...) {
      finish(true);
      throw;
    }
    finish(false);
    FreeCopy(NewDatabase);
  }
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  AlterStatusMessage(2, *ExistingDatabase);
}

void TZDBLocalSessionManager::CancelAlterDatabase(TZDBDatabaseContainer* ExistingDatabase,
                                                  TZDBDatabaseContainer*& NewDatabase) {
  FreeCopy(NewDatabase);
  CancelAlterEntry(ExistingDatabase);
}

void TZDBLocalSessionManager::DropDatabase(const String& DatabaseName, bool KeepContents) {
  DropEntry(FConfig->GetDatabases(), u"DROP DATABASE %s", DatabaseName,
            {.Check = [this](TZDBConfigObject& Database) { CheckSystemEntry(Database); },
             .Work =
                 [this, KeepContents](TZDBConfigObject& Entry) {
                   auto& database = static_cast<TZDBDatabaseContainer&>(Entry);
                   if (auto* manager = dynamic_cast<TZDBLocalDatabaseManager*>(GetDatabaseManager(database))) {
                     manager->Drop(KeepContents);
                   }
                   ReleaseDatabaseManager(database);
                 }});
}

void TZDBLocalSessionManager::RenameDatabase(const String& ExistingDatabaseName, const String& NewDatabaseName) {
  RenameEntry(FConfig->GetDatabases(), u"RENAME DATABASE %s TO %s", ExistingDatabaseName, NewDatabaseName,
              {.Check = [this](TZDBConfigObject& Database) { CheckSystemEntry(Database); },
               .Work = [&](TZDBConfigObject& Database) { Database.SetInternalName(NewDatabaseName); }});
}

}  // namespace zdb
