// The Configuration database's system tables: the session's configuration as read-only tables of its
// private Configuration database, filled on demand for the reading user (the machinery is in
// zdblocal_system_tables.h). Each loader writes its rows column by column in the order of the list
// class's BuildTable (column 1 is the first after __RowID); a column it passes over stays NULL.
//
// Visibility: an administrator (the System user or a holder of the Administrators role) sees every
// entry; anyone else the databases and stores on which they hold Select, themselves among the users and
// the roles granted to them. Privilege rows of a non-administrator are only those granted to the user
// or to a role the user holds.
//
// Secrets: no table shows a stored password. The Users table leaves Password NULL; the Stores table
// shows a mask in place of a remote store's password and encryption password, also inside its CREATE
// STORE text, and a non-administrator gets the restricted texts.

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbcatalog_moduletext.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_datatype.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_server.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdblogfile.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store.h"
#include "engine/local/zdblocal_session_locks.h"
#include "engine/local/zdblocal_system_tables.h"
#include "engine/local/zdbserver_engine.h"
#include "engine/local/zdbserver_session.h"

namespace zdb {

namespace {

// What the Stores table shows in place of a stored secret.
constexpr StringView SecretMask = u"********";

// Hands each loader the configuration of the session that is reading, by reference, so the lists
// are walked in place and not from a copy.
TZDBConfig& Config(TZDBSystemTableLoad& Load) { return Load.GetSession().GetConfig(); }

// The databases a user may be shown: never the session's own Configuration database or the cursor cache.
template <class TVisit>
void ForEachVisibleDatabase(TZDBSystemTableLoad& Load, TVisit&& Visit) {
  // The two internal databases are passed over by name, ignoring case, before the visibility test
  // is asked, so an administrator does not see them either. Both the Databases and the
  // DatabasePrivileges table go through here and therefore list the same databases.
  TZDBDatabaseContainers& databases = Config(Load).GetDatabases();
  for (int32_t i = 0; i < databases.GetCount(); ++i) {
    auto& database = static_cast<TZDBDatabaseContainer&>(*databases.GetObject(i));
    if (TextEqualsIgnoreCase(database.GetName(), u"Configuration") ||
        TextEqualsIgnoreCase(database.GetName(), u"__Cursor__Cache"))
      continue;
    if (Load.Visible(database)) Visit(database);
  }
}

// The counterpart for stores. No store is left out by name here: what a reader gets depends on
// Visible alone, and LoadStores withholds single columns of system stores itself.
template <class TVisit>
void ForEachVisibleStore(TZDBSystemTableLoad& Load, TVisit&& Visit) {
  TZDBStores& stores = Config(Load).GetStores();
  for (int32_t i = 0; i < stores.GetCount(); ++i) {
    TZDBStore& store = *stores.GetStore(i);
    if (Load.Visible(store)) Visit(store);
  }
}

// ---- loaders ------------------------------------------------------------------------------------------

void LoadDataTypes(TZDBBaseTable&, void* Context) {
  // The load state arrives through the untyped Context, and rows go out through that state, which
  // is why the table parameter has no name. The other loaders in this file start the same way.
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBDataTypes& types = Config(load).GetDataTypes();
  for (int32_t i = 0; i < types.GetCount(); ++i) {
    TZDBDataType& type = *types.GetDataType(i);
    // One chain is one row: each call fills the next column, and Post ends the row. The order of
    // the calls is therefore the column order and has to follow BuildTable; a call added or
    // dropped in the middle shifts the columns after it.
    TZDBSystemTableRow(load)
        .Text(type.GetName())
        .Text(type.GetDescription(), true)
        .Integer(type.GetBinarySize())
        .Post();
  }
}

void LoadCollations(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBCollations& collations = Config(load).GetCollations();
  for (int32_t i = 0; i < collations.GetCount(); ++i) {
    TZDBConfigObject& collation = *collations.GetObject(i);
    TZDBSystemTableRow(load).Text(collation.GetName()).Text(collation.GetDescription(), true).Post();
  }
}

void LoadUsers(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBUsers& users = Config(load).GetUsers();
  for (int32_t i = 0; i < users.GetCount(); ++i) {
    // The list hands out its general element type; the cast relies on this list holding nothing
    // but users.
    auto& user = static_cast<TZDBUser&>(*users.GetObject(i));
    // Users are compared by address, not by name. Without an effective user the pointer is null
    // and equals no entry, so a non-administrator then gets an empty table.
    if (!load.GetAdministrator() && &user != load.GetEffectiveUser()) continue;
    TZDBSystemTableRow row(load);
    row.Text(user.GetName());
    // Never the stored password, whatever the settings say.
    row.Skip();
    // A stored time of 0 stands for no recorded password change and is shown as NULL rather than
    // as a date.
    if (user.GetPasswordChanged() != 0) {
      row.TimeStamp(user.GetPasswordChanged());
    } else {
      row.Skip();
    }
    // The Skip between the description and the CREATE text passes over one column, which stays
    // NULL. Removing it would put the CREATE text into that column and the DROP text into the
    // next.
    row.Text(user.GetDescription(), true).Skip().Text(user.GetCreateSQL(false, false, false))
        .Text(user.GetDropSQL(false, false))
        .Post();
  }
}

void LoadRoles(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBUser* user = load.GetEffectiveUser();
  TZDBRoles& roles = Config(load).GetRoles();
  for (int32_t i = 0; i < roles.GetCount(); ++i) {
    auto& role = static_cast<TZDBRole&>(*roles.GetObject(i));
    // The null test has to come first: a non-administrator without an effective user sees no
    // roles, and HasBeenGrantedRole is not called through a null pointer.
    if (!load.GetAdministrator() && (user == nullptr || !user->HasBeenGrantedRole(&role))) continue;
    TZDBSystemTableRow(load)
        .Text(role.GetName())
        .Text(role.GetDescription(), true)
        .Skip()
        .Text(role.GetCreateSQL(false, false, false))
        .Text(role.GetDropSQL(false, false))
        .Post();
  }
}

void LoadUserRoles(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBUsers& users = Config(load).GetUsers();
  for (int32_t i = 0; i < users.GetCount(); ++i) {
    auto& user = static_cast<TZDBUser&>(*users.GetObject(i));
    // The filter works on the user, not on the grant: a non-administrator sees the grants of the
    // own account only, and an administrator those of every account.
    if (!load.GetAdministrator() && &user != load.GetEffectiveUser()) continue;
    TZDBUserRoles& granted = user.GetUserRoles();
    // One row for each pair of user and role. A user with three roles gives three rows, and a user
    // without any gives none.
    for (int32_t j = 0; j < granted.GetCount(); ++j) {
      TZDBConfigObject& grant = *granted.GetObject(j);
      // The grant's own name is the role and goes into the first column; the user's name comes
      // from the outer loop.
      TZDBSystemTableRow(load)
          .Text(grant.GetName())
          .Text(user.GetName())
          .Text(static_cast<TZDBUserRole&>(grant).GetGrantedByName())
          .Text(grant.GetCreateSQL(false, false, false))
          .Text(grant.GetDropSQL(false, false))
          .Post();
    }
  }
}

void LoadDatabases(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBLocalSessionManager& session = load.GetSession();
  ForEachVisibleDatabase(load, [&](TZDBDatabaseContainer& database) {
    TZDBSystemTableRow row(load);
    row.Text(database.GetName()).Text(database.GetDescription(), true).Skip();
    // The path is told to administrators only, and for system databases not even to them. The else
    // branch has to skip exactly one column to keep the rest in place.
    if (load.GetAdministrator() && !database.GetSystemObject()) {
      row.Text(database.GetPath());
    } else {
      row.Skip();
    }
    row.Boolean(database.GetInMemory())
        .Boolean(database.GetEncryptedCatalog())
        .Text(session.GetCollationName(database.GetDefaultCollation()));
    // Reading the character set and version of a catalog needs the database's manager, so these
    // two columns are filled only when the session's settings ask for them. Otherwise Skip(2)
    // passes over both.
    if (session.GetSettings().GetShowCatalogInfo()) {
      // Has to be read before GetDatabaseManager is called, since that call may give the database
      // a manager. It records whether a manager was there before this row, and so whether this row
      // may release it.
      const bool hadManager = database.GetManagerHandle() != 0;
      auto* manager = dynamic_cast<TZDBLocalDatabaseManager*>(session.GetDatabaseManager(database));
      localsteps::Guarded(
          [&] {
            // A manager that is not a local one leaves the cast null. The set is then -1, which
            // matches neither constant and gives Unknown, and the version becomes a zero Currency.
            const int32_t set = manager != nullptr ? manager->GetCatalogCharacterSet() : -1;
            row.Text(set == TZDBMemoryStream::CharacterSetAnsi      ? u"ANSI"
                     : set == TZDBMemoryStream::CharacterSetUnicode ? u"Unicode"
                                                                    : u"Unknown");
            row.Money(manager != nullptr ? manager->GetCatalogVersion() : Currency());
          },
          [&] {
            // The same condition as on the normal path below, so that a failed read does not leave
            // behind a manager that was fetched for this row alone.
            if (!hadManager && (manager == nullptr || !manager->GetOpened())) session.ReleaseDatabaseManager(database);
          });
      // Releases only what this row brought in. With a manager already there, hadManager is true
      // and nothing happens; with a new one that is not open, it is released; with a new one that
      // is open, it stays.
      if (!hadManager && (manager == nullptr || !manager->GetOpened())) session.ReleaseDatabaseManager(database);
    } else {
      row.Skip(2);
    }
    // Only the CREATE text has a restricted form for non-administrators; the DROP text is the same
    // for every reader.
    const bool restricted = !load.GetAdministrator();
    row.Text(database.GetCreateSQL(false, false, restricted)).Text(database.GetDropSQL(false, false)).Post();
  });
}

void LoadDatabasePrivileges(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  // The visitor only picks the databases; PrivilegeRows writes the rows for each one, and a
  // database without matching privileges may add none.
  ForEachVisibleDatabase(load, [&](TZDBDatabaseContainer& database) { PrivilegeRows(load, database); });
}

// The CREATE STORE text with the secrets masked.
String MaskedStoreSQL(TZDBStore& Store, bool Restricted) {
  // Masks by searching the finished text instead of building it anew. The text is a copy, so the
  // store itself keeps its secrets unchanged.
  String sql = Store.GetCreateSQL(false, false, Restricted);
  // The restricted text goes back as it is; the replacing below is done on the full text an
  // administrator gets.
  if (Restricted) return sql;
  const String mask = QuoteWithChar(SecretMask, u'\'');
  // Each secret is looked for behind both keywords, four combinations at most. An empty secret is
  // passed over, so a clause with an empty value stays as written and gets no mask that would
  // suggest a stored one.
  for (const String* secret : {&Store.GetPassword(), &Store.GetEncryptionPassword()}) {
    if (secret->empty()) continue;
    // The line break belongs to the keyword on purpose: without it the shorter keyword would also
    // be found inside the ENCRYPTION PASSWORD clause. With it, a match can start only at the head
    // of a clause's line.
    for (StringView keyword : {StringView(u"\r\nPASSWORD "), StringView(u"\r\nENCRYPTION PASSWORD ")}) {
      // Has to be spelled exactly as GetCreateSQL writes the clause, with the same line break,
      // keyword, blank and quoting. With a password of abc, the searched text is the line break
      // followed by PASSWORD 'abc'. A change of that layout has to be made here too.
      const String clear = String(keyword) + QuoteWithChar(*secret, u'\'');
      for (size_t at = sql.find(clear); at != String::npos; at = sql.find(clear, at)) {
        sql.replace(at, clear.size(), String(keyword) + mask);
        // Continues behind the inserted mask. This matters when the secret is itself eight
        // asterisks: the replaced text then equals the searched one, and a search from the same
        // place would find it again without end.
        at += keyword.size() + mask.size();
      }
    }
  }
  return sql;
}

void LoadStores(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  const bool administrator = load.GetAdministrator();
  ForEachVisibleStore(load, [&](TZDBStore& store) {
    TZDBSystemTableRow row(load);
    row.Text(store.GetName()).Text(store.GetDescription(), true).Skip();
    // An empty secret stays empty instead of becoming a mask, so an administrator can still tell
    // whether one is set.
    auto masked = [](const String& Secret) { return Secret.empty() ? String() : String(SecretMask); };
    // The connection columns belong to remote stores and the path to local ones. Both branches
    // have to pass over the same number of columns, type and path plus fourteen more, or the texts
    // at the end would land in the wrong place.
    if (store.GetStoreType() == StoreTypeRemote) {
      row.Text(u"Remote").Skip();
      // A non-administrator learns that the store is remote, but neither its address nor any other
      // connection setting.
      if (administrator) {
        row.Text(store.GetAddress())
            .Text(store.GetHostName())
            .Integer(store.GetPort())
            .Text(store.GetService())
            .Text(store.GetUserName())
            .Text(masked(store.GetPassword()), true)
            .Text(store.GetRemoteStore())
            .Text(masked(store.GetSignature()), true)
            .Boolean(store.GetEncrypted())
            .Text(masked(store.GetEncryptionPassword()), true)
            .Integer(store.GetCompression())
            .Integer(store.GetTimeout())
            .Boolean(store.GetPing())
            .Integer(store.GetPingInterval());
      } else {
        // Fourteen is the number of calls in the branch above, from the address to the ping
        // interval. A column added there has to be counted here and in the Skip(14) for local
        // stores as well.
        row.Skip(14);
      }
    } else {
      row.Text(u"Local");
      // As with databases, the path of a system store is left NULL even for an administrator.
      if (administrator && !store.GetSystemObject()) {
        row.Text(store.GetPath());
      } else {
        row.Skip();
      }
      row.Skip(14);
    }
    row.Text(MaskedStoreSQL(store, !administrator)).Text(store.GetDropSQL(false, false)).Post();
  });
}

void LoadStorePrivileges(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  // Uses the same visibility walk as LoadStores, so privileges are listed only for stores that the
  // reader also finds in the Stores table.
  ForEachVisibleStore(load, [&](TZDBStore& store) { PrivilegeRows(load, store); });
}

// Lists the chosen store's files for the mask; nothing when no store is chosen.
template <class TVisit>
void ForEachStoreFile(TZDBSystemTableLoad& Load, const String& StoreName, const String& Mask, TVisit&& Visit) {
  // An empty name means the session has not chosen a store. The table is then empty rather than an
  // error, and no store is opened.
  if (StoreName.empty()) return;
  TZDBLocalSessionManager& session = Load.GetSession();
  // Opened shared, for the time of the listing only. Each way out from here on has to go through
  // CloseStore.
  TZDBStoreManager* store = session.OpenStore(StoreName, ltShared, false);
  localsteps::Guarded(
      [&] {
        // The list has to be refreshed before it is read, because the mask takes effect here:
        // GetFilesList is then read for the files of this mask and not of an earlier request.
        store->RefreshFiles(Mask);
        const TZDBStoreFilesList& files = store->GetFilesList();
        // Visit runs while the store is still open, so an error raised while a row is written also
        // passes through the cleanup below.
        for (int32_t i = 0; i < files.GetNumStoreFiles(); ++i) Visit(files.GetStoreFile(i));
      },
      [&] { session.CloseStore(store); });
  // The normal path closes the store here; the handler given to Guarded closes it when listing or
  // writing a row fails.
  session.CloseStore(store);
}

String JoinedTables(const TZDBStoreFile& File) {
  String text;
  // Puts the line break before each name but the first, so there is none at the end: tables A and
  // B give A, a line break and B, and a file without tables gives an empty text.
  for (size_t i = 0; i < File.Tables.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += File.Tables[i];
  }
  return text;
}

// Backups and updates share one loader because their rows differ in two columns only. The flag
// picks the extension, the file type and the store together, so these three always belong to the
// same kind.
void LoadBackupsOrUpdates(TZDBSystemTableLoad& Load, bool Backups) {
  TZDBLocalSessionManager& session = Load.GetSession();
  const auto& settings = session.GetSettings();
  const String extension = Backups ? settings.GetBackupExtension() : settings.GetUpdateExtension();
  const int32_t type = Backups ? ZDB_STORE_FILE_BACKUP : ZDB_STORE_FILE_UPDATE;
  // The mask is an asterisk followed by the configured extension, so it narrows the listing by
  // name only; the type test inside decides what really becomes a row.
  ForEachStoreFile(Load, Backups ? session.GetBackupsStore() : session.GetUpdatesStore(), u"*" + extension,
                   [&](const TZDBStoreFile& File) {
                     // A file of that extension that is not one of ours is no backup or update.
                     if (File.FileType != type) return;
                     TZDBSystemTableRow row(Load);
                     // Shows the name without the extension that the mask matched.
                     row.Text(RemoveFileExtension(File.Name, extension))
                         .Text(File.Description, true)
                         .Text(File.DatabaseName)
                         .Text(File.DatabasePath, true)
                         .TimeStamp(File.CreatedOn)
                         .Text(File.CreatedBy)
                         .Integer(File.CompressionLevel)
                         .BigInt(File.Size);
                     // The two extra columns exist for backups only and stand between the size and
                     // the number of tables. For updates nothing is skipped, since the Updates
                     // table is built by a different list class.
                     if (Backups) row.Boolean(File.IncludesCatalog).Money(File.CatalogVersion);
                     row.Integer(File.GetNumTables()).Text(JoinedTables(File)).Post();
                   });
}

void LoadBackups(TZDBBaseTable&, void* Context) { LoadBackupsOrUpdates(SystemTableLoad(Context), true); }

void LoadUpdates(TZDBBaseTable&, void* Context) { LoadBackupsOrUpdates(SystemTableLoad(Context), false); }

void LoadFiles(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  // Takes the files as they come, without a test of their type, so backups and updates kept in the
  // chosen store are listed here too.
  ForEachStoreFile(load, load.GetSession().GetFilesStore(), u"*.*", [&](const TZDBStoreFile& File) {
    TZDBSystemTableRow(load)
        .Text(File.Name)
        .TimeStamp(File.CreatedOn)
        .TimeStamp(File.ModifiedOn)
        .BigInt(File.Size)
        .Post();
  });
}

// Every module; its library is loaded for its row when it can be, and whatever cannot be read of it
// stays NULL: a module whose library is missing is still listed.
void LoadModules(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBModules& modules = Config(load).GetModules();
  for (int32_t i = 0; i < modules.GetCount(); ++i) {
    auto& module = static_cast<TZDBModule&>(*modules.GetObject(i));
    // Remembers whether the load succeeded. It decides both whether the library may be asked for
    // its details and whether there is something to unload.
    bool loaded = false;
    try {
      module.LoadModule(0);
      loaded = true;
    } catch (const std::exception&) {
      // Listed without what only the library could say.
    }
    TZDBSystemTableRow row(load);
    row.Text(module.GetName()).Text(module.GetDescription(), true);
    if (load.GetAdministrator()) {
      row.Text(module.GetPath());
    } else {
      row.Skip();
    }
    // A second guard, because a loaded library can still fail when it is asked. If the description
    // cannot be read, the version already written stays, and the columns after it, the creation
    // texts included, remain NULL.
    try {
      if (loaded) {
        row.Text(module.GetModuleVersion(), true)
            .Text(module.GetModuleDescription(), true)
            .Text(module.GetModuleTypeName())
            .Text(module.GetModuleCharSetName());
      } else {
        // Four columns, matching the four questions put to a loaded library, so the creation texts
        // keep their place.
        row.Skip(4);
      }
      row.Text(module.GetCreateSQL(false, false, !load.GetAdministrator())).Text(module.GetDropSQL(false, false));
    } catch (const std::exception&) {
      // The row goes in with what was set.
    }
    // Gives back the load made for this row. It stands after the try block so that it also runs
    // when reading the details failed, and a module that could not be loaded is not unloaded.
    if (loaded) module.UnloadModule();
    // Outside both try blocks on purpose: a library's failure is tolerated, but a failure to store
    // the row itself reaches the caller.
    row.Post();
  }
}

// Text filters, word generators and migrators: a name, a description, the module (not for the
// system's own entries) and the creation texts; FilterType adds the text filter's type.
template <class TList>
void LoadModuleUsers(TZDBSystemTableLoad& Load, TList& List, bool FilterType) {
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    auto& entry = static_cast<TZDBModuleUser&>(*List.GetObject(i));
    TZDBSystemTableRow row(Load);
    row.Text(entry.GetName()).Text(entry.GetDescription(), true);
    // The cast holds only for the list of text filters, so the flag may be true for that list
    // alone. The other two tables have no such column, and therefore nothing is skipped when it is
    // false.
    if (FilterType) row.Text(static_cast<TZDBTextFilter&>(entry).GetFilterType());
    // The module column is present for every entry; for the system's own it is skipped so that it
    // stays NULL.
    if (entry.GetSystemObject()) {
      row.Skip();
    } else {
      row.Text(entry.GetModuleName(), true);
    }
    row.Text(entry.GetCreateSQL(false, false, false)).Text(entry.GetDropSQL(false, false)).Post();
  }
}

void LoadTextFilters(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  LoadModuleUsers(load, Config(load).GetTextFilters(), true);
}

void LoadWordGenerators(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  LoadModuleUsers(load, Config(load).GetWordGenerators(), false);
}

void LoadMigrators(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  LoadModuleUsers(load, Config(load).GetMigrators(), false);
}

// The names the chosen migrator's module offers, one row each; nothing while no migrator is chosen. The
// module is open only for the read.
void LoadMigratorNames(TZDBSystemTableLoad& Load, void (TZDBMigrator::*GetNames)(TZDBStringsList&)) {
  // The four tables of tables, views, functions and procedures share this body; the member pointer
  // says which list the migrator is asked for.
  const String& chosen = Load.GetSession().GetMigrator();
  if (chosen.empty()) return;
  auto& migrator = static_cast<TZDBMigrator&>(*Config(Load).GetMigrators().FindByName(chosen, true));
  migrator.OpenModule();
  // The names are gathered first and written after the module is closed, so the module is not kept
  // open while rows are stored.
  TZDBStringsList names;
  // OpenModule stands before the guard, so the cleanup runs only for a module that was really
  // opened. The normal path closes it on the next line.
  localsteps::Guarded([&] { (migrator.*GetNames)(names); }, [&] { migrator.CloseModule(); });
  migrator.CloseModule();
  for (int32_t i = 0; i < names.GetCount(); ++i) TZDBSystemTableRow(Load).Text(names.GetStrings(i)).Post();
}

// The parameters of the chosen migrator as its module gives them, one row each with the value the
// module starts from; nothing while no migrator is chosen. OrdinalPos stays NULL.
void LoadMigratorParams(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  const String& chosen = load.GetSession().GetMigrator();
  if (chosen.empty()) return;
  auto& migrator = static_cast<TZDBMigrator&>(*Config(load).GetMigrators().FindByName(chosen, true));
  migrator.OpenModule();
  // GetParams makes the migrator take the parameters from its module; the result is kept in the
  // migrator's own list, which is read below after the module is closed.
  localsteps::Guarded([&] { migrator.GetParams(); }, [&] { migrator.CloseModule(); });
  migrator.CloseModule();
  TZDBParamValues& params = migrator.GetParamValues();
  for (int32_t i = 0; i < params.GetCount(); ++i) {
    TZDBParamValue& param = *params.GetParam(i);
    TZDBSystemTableRow row(load);
    row.Text(param.GetName()).Text(ModeName(param.GetParamType()));
    // A character or byte value's length is that of its content; the parameter's is the declared one.
    TypeColumns(load, row, param.GetDataType(), param.GetSubType(), param.GetDeclaredLength(), param.GetScale(),
                param.GetCollation(), true);
    // A parameter without a starting value shows NULL, which keeps it apart from one that starts
    // with an empty text.
    if (param.GetNull()) {
      row.Skip();
    } else {
      row.Text(param.GetAsString());
    }
    row.Post();
  }
}

void LoadMigratorTables(TZDBBaseTable&, void* Context) {
  LoadMigratorNames(SystemTableLoad(Context), &TZDBMigrator::GetTableNames);
}

void LoadMigratorViews(TZDBBaseTable&, void* Context) {
  LoadMigratorNames(SystemTableLoad(Context), &TZDBMigrator::GetViewNames);
}

void LoadMigratorFunctions(TZDBBaseTable&, void* Context) {
  LoadMigratorNames(SystemTableLoad(Context), &TZDBMigrator::GetFunctionNames);
}

void LoadMigratorProcedures(TZDBBaseTable&, void* Context) {
  LoadMigratorNames(SystemTableLoad(Context), &TZDBMigrator::GetProcedureNames);
}

// The event log, oldest first, for administrators only.
void LoadLogEvents(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  // Returns before the log is touched: for anyone else the table is empty, not an error.
  if (!load.GetAdministrator()) return;
  TZDBLogManager& log = load.GetSession().GetLogManager();
  TZDBLogEvent event(log);
  // The read has to be closed again by EndRead, on the normal path as on a failed one. The rows
  // are written while it is open, one event at a time, so a long log is not gathered in memory
  // first.
  log.BeginRead();
  localsteps::Guarded(
      [&] {
        // First and Next refill the same event object, so its values have to be written to the row
        // before the next step.
        for (bool more = log.First(event); more; more = log.Next(event)) {
          TZDBSystemTableRow row(load);
          row.Text(event.GetCategoryName()).Text(event.GetFunctionName());
          // Only events of the error category carry a meaningful code here; the others show NULL
          // instead of a number.
          if (event.Category == lcError) {
            row.Integer(event.ErrorCode);
          } else {
            row.Skip();
          }
          row.Text(event.Description, true)
              .TimeStamp(event.DateTime)
              .Money(event.Version)
              .Integer(event.Build)
              .Text(event.ProductType)
              .Text(event.UserName, true)
              .Text(event.ProcessName)
              .Integer(event.ThreadID)
              .Integer(event.SessionID)
              .Text(event.SessionName, true)
              .Text(event.SessionDescription, true)
              .Text(event.Address, true)
              .Boolean(event.Encrypted)
              .Post();
        }
      },
      [&] { log.EndRead(); });
  log.EndRead();
}

// Every job, for administrators only, with the columns of its run type.
void LoadJobs(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  if (!load.GetAdministrator()) return;
  TZDBLocalSessionManager& session = load.GetSession();
  TZDBJobs& jobs = Config(load).GetJobs();
  // Indexed by the run type, starting at 0, so the order of the names is fixed by those values.
  // The plain numbers in the tests below refer to the same positions: 3 is Monthly and 8 is Every
  // X Minutes.
  static constexpr const char16_t* TypeNames[] = {u"Once",          u"Daily",          u"Weekly",
                                                  u"Monthly",       u"Every X Days",   u"Every X Weeks",
                                                  u"Hourly",        u"Every X Hours",  u"Every X Minutes",
                                                  u"At Server Start"};
  for (int32_t i = 0; i < jobs.GetCount(); ++i) {
    TZDBJob& job = *jobs.GetJob(i);
    TZDBSystemTableRow row(load);
    row.Text(job.GetName()).Text(job.GetDescription(), true).Skip().Money(job.GetUserVersion());
    row.Text(job.GetRunCategory()).Text(job.GetRunUserName());
    // The two dates are written by column number, which does not move the row's own position. Six
    // columns are done by then, so the dates are 7 and 8, and the Skip(2) after them carries the
    // position on to the run type in column 9.
    load.Column(7).SetAsDate(job.GetStartDate());
    load.Column(8).SetAsDate(job.GetEndDate());
    row.Skip(2);
    const int32_t type = job.GetRunType();
    // A run type outside the list gives an empty text instead of reading past the end of the
    // array.
    row.Text(type >= 0 && type < static_cast<int32_t>(std::size(TypeNames)) ? TypeNames[type] : u"");
    // Interval, Days, DayNumber, DayOfMonth, Months.
    const bool interval = type == 4 || type == 5 || type == 7 || type == 8;
    // The two flags overlap. Every X Minutes, type 8, shows both an interval and its days; Daily,
    // type 1, shows days only; Every X Days, type 4, shows an interval only; Once and At Server
    // Start, types 0 and 9, show neither.
    const bool days = type == 1 || type == 2 || type == 5 || type == 6 || type == 7 || type == 8;
    if (interval) {
      row.Integer(job.GetInterval());
    } else {
      row.Skip();
    }
    if (days) {
      row.Text(job.GetDayNames());
    } else {
      row.Skip();
    }
    // A monthly job names its day in one of two ways, and only the one in use is shown. With a day
    // of month other than 0 the day number is NULL and the name is filled; with 0 it is the other
    // way round. Each branch passes exactly two columns.
    if (type == 3 && job.GetDayOfMonth() != 0) {
      row.Skip().Text(job.GetDayOfMonthName());
    } else if (type == 3) {
      row.Integer(job.GetDayNumber()).Skip();
    } else {
      row.Skip(2);
    }
    if (type == 3) {
      row.Text(job.GetMonthNames());
    } else {
      row.Skip();
    }
    // Written by number like the dates above: the months were column 14, so the times are 15 and
    // 16, and the Skip(2) moves the position past them to the definition.
    load.Column(15).SetAsTime(job.GetStartTime());
    load.Column(16).SetAsTime(job.GetEndTime());
    row.Skip(2).Text(job.GetDefinitionText(), true);
    if (job.GetLastRun() != 0) {
      row.TimeStamp(job.GetLastRun());
    } else {
      row.Skip();
    }
    const bool enabled = session.GetEngineManager().JobEnabled(job.GetName());
    // The next run is worked out only for a job the engine has enabled. A disabled job gets 0,
    // which is shown as NULL like a job that has no further run.
    const int64_t next = enabled ? job.NextRun() : 0;
    if (next != 0) {
      row.TimeStamp(next);
    } else {
      row.Skip();
    }
    row.Boolean(enabled).Text(job.GetCreateSQL(false, false, false)).Text(job.GetDropSQL(false, false)).Post();
  }
}

// The server's sessions, their locks and buffer statistics: rows only for administrators and only in an
// engine that serves clients.
TZDBServerEngineManager* ServerEngine(TZDBSystemTableLoad& Load) {
  // Null stands for both reasons to show nothing, a reader who is no administrator and an engine
  // that serves no clients. The callers treat them alike and leave their table empty.
  if (!Load.GetAdministrator()) return nullptr;
  return dynamic_cast<TZDBServerEngineManager*>(&Load.GetSession().GetEngineManager());
}

// A client chooses its own session and process names: a longer one than the column holds is cut to
// fit, so that one client cannot make every administrator's listing fail.
String Fit(StringView Text, size_t Length) { return String(Text.substr(0, std::min(Text.size(), Length))); }

// Sessions are read from their summaries without their locks, so that a session busy with a long
// request is still listed; the session table is held for reading meanwhile, so none is freed under us.
void LoadServerSessions(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBServerEngineManager* engine = ServerEngine(load);
  if (engine == nullptr) return;
  // The summaries are collected as copies and the rows written after the loop has ended, so the
  // session table is held only as long as the collecting takes.
  std::vector<TZDBServerSessionSummary> sessions;
  engine->BeginSessionManagerLoop();
  localsteps::Guarded(
      [&] {
        // Carries the position from call to call: NextSessionManager gets it by reference and
        // finds the following session from it, so it must not be changed in the loop.
        int32_t handle = 0;
        TZDBEngineSessionManager* session = nullptr;
        while (engine->NextSessionManager(handle, session, load.GetSession().GetHandle(), false, 1, 0)) {
          // The engine's table can hold sessions of other kinds; those fail the cast and are not
          // listed.
          if (auto* user = dynamic_cast<TZDBServerUserSessionManager*>(session))
            sessions.push_back(user->GetSummary());
        }
      },
      [&] { engine->EndSessionManagerLoop(); });
  engine->EndSessionManagerLoop();
  for (const TZDBServerSessionSummary& session : sessions) {
    TZDBSystemTableRow(load)
        .Integer(session.ID)
        .Text(Fit(session.Name, 40))
        .Text(session.Description, true)
        .TimeStamp(session.Created)
        .TimeStamp(session.LastConnected)
        .Boolean(session.Connected)
        .Boolean(session.Encrypted)
        .Text(Fit(session.Address, 16))
        .Text(Fit(session.User, 40), true)
        .Text(Fit(session.Process, 40))
        .Post();
  }
}

// Calls Visit with every server user session, each locked (waits of 10 ms, at most 3,000 tries, then
// 506) so that it does not change its lists while they are read. The caller's own session is held by
// its request already and is neither locked nor released here.
template <class TVisit>
void ForEachLockedServerSession(TZDBSystemTableLoad& Load, TZDBServerEngineManager& Engine, TVisit&& Visit) {
  // Passed to the engine so that it knows the caller's session, and compared below to decide who
  // has to unlock.
  const int32_t own = Load.GetSession().GetHandle();
  int32_t handle = 0;
  TZDBEngineSessionManager* session = nullptr;
  while (Engine.NextSessionManager(handle, session, own, true, 3000, 10)) {
    // Null for the caller's own session, which marks it as not locked by this loop. Unlocking it
    // here would release the hold of the request that is still running.
    TZDBEngineSessionManager* locked = handle == own ? nullptr : session;
    auto* user = dynamic_cast<TZDBServerUserSessionManager*>(session);
    if (user != nullptr) {
      // If Visit fails, the handler releases the session before the error moves on; otherwise it
      // would stay locked after the listing has ended.
      localsteps::Guarded([&] { Visit(*user); }, [&] {
        if (locked != nullptr) locked->Unlock();
      });
    }
    // Stands outside the test for user sessions, because NextSessionManager has locked the
    // sessions of other kinds as well and they have to be released too.
    if (locked != nullptr) locked->Unlock();
  }
}

void LoadServerSessionLocks(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBServerEngineManager* engine = ServerEngine(load);
  if (engine == nullptr) return;
  ForEachLockedServerSession(load, *engine, [&](TZDBServerUserSessionManager& Session) {
    // Builds the session's list of locks for this reading; FreeLocks drops it again, after the
    // rows or when writing one fails. It relies on the session being locked by
    // ForEachLockedServerSession.
    Session.GetLocks();
    localsteps::Guarded(
        [&] {
          for (const std::unique_ptr<TZDBLock>& lock : Session.Locks()) {
            static constexpr const char16_t* LockTypeNames[] = {u"Shared", u"Exclusive",   u"Read",
                                                                u"Write",  u"Transaction", u"Row"};
            TZDBSystemTableRow row(load);
            row.Integer(Session.GetHandle())
                .Text(Fit(Session.GetName(), 40))
                .Text(Fit(lock->DatabaseName, 40))
                .Text(Fit(lock->ObjectName, 40))
                .Text(Fit(lock->ObjectType, 15));
            // Lock types count from 1 and the array from 0, hence the subtraction: type 1 gives
            // Shared and type 2 Exclusive. A value outside the range shows NULL. The upper bound
            // is the row lock's type, so the names have to reach as far as that constant.
            if (lock->LockType >= 1 && lock->LockType <= ZDB_ROW_LOCK_TYPE) {
              row.Text(LockTypeNames[lock->LockType - 1]);
            } else {
              row.Skip();
            }
            // The number is shown for row locks only; for locks on whole objects the column stays
            // NULL.
            if (lock->LockType == ZDB_ROW_LOCK_TYPE) {
              row.Integer(lock->Number);
            } else {
              row.Skip();
            }
            row.Post();
          }
        },
        [&] { Session.FreeLocks(); });
    Session.FreeLocks();
  });
}

void LoadServerStatistics(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBServerEngineManager* engine = ServerEngine(load);
  if (engine == nullptr) return;
  ForEachLockedServerSession(load, *engine, [&](TZDBServerUserSessionManager& Session) {
    // Works like the lock listing: the statistics are gathered into the session, read through the
    // pointers it owns, and freed on both ways out, so the loop must not keep any of them.
    Session.GetStatistics();
    localsteps::Guarded(
        [&] {
          for (const std::unique_ptr<TZDBStatistics>& statistics : Session.Statistics()) {
            TZDBSystemTableRow(load)
                .Integer(Session.GetHandle())
                .Text(Fit(Session.GetName(), 40))
                .Text(Fit(statistics->DatabaseName, 40))
                .Text(Fit(statistics->TableName, 40))
                .Text(Fit(statistics->BufferManagerName, 40))
                .Integer(statistics->MaxBufferSize)
                .Integer(statistics->CurrentBufferSize)
                .BigInt(statistics->Hits)
                .BigInt(statistics->Misses)
                .Money(statistics->HitRatio)
                .BigInt(statistics->Reads)
                .BigInt(statistics->BytesRead)
                .BigInt(statistics->Writes)
                .BigInt(statistics->BytesWritten)
                .Post();
          }
        },
        [&] { Session.FreeStatistics(); });
    Session.FreeStatistics();
  });
}

// One entry describes one system table: its name, the function that builds its columns and the
// loader that fills them. BuildTable and Load belong together, since the loader writes by position
// into the columns the other defines. The two flags are handed on unchanged to CreateSystemTable.
struct TConfigurationTable {
  String Name;
  TZDBBuildTableFunction BuildTable;
  TZDBLoadTableMethod Load;
  bool AlwaysLoadTable;
  bool NonCatalogTableLoad;
};

// In the order of creation.
const TConfigurationTable* ConfigurationTables(size_t& Count) {
  // Built once, on the first call, and kept until the program ends, so the returned pointer stays
  // valid. A new table needs an entry here to be registered; the count follows from the array by
  // itself.
  static const TConfigurationTable tables[] = {
      {TZDBDataTypes::GetTableName(), &TZDBDataTypes::BuildTable, &LoadDataTypes, false, false},
      {TZDBCollations::GetTableName(), &TZDBCollations::BuildTable, &LoadCollations, false, false},
      {TZDBModules::GetTableName(), &TZDBModules::BuildTable, &LoadModules, false, false},
      {TZDBTextFilters::GetTableName(), &TZDBTextFilters::BuildTable, &LoadTextFilters, false, false},
      {TZDBWordGenerators::GetTableName(), &TZDBWordGenerators::BuildTable, &LoadWordGenerators, false, false},
      {TZDBMigrators::GetTableName(), &TZDBMigrators::BuildTable, &LoadMigrators, false, false},
      {TZDBMigratorParams::GetTableName(), &TZDBMigratorParams::BuildTable, &LoadMigratorParams, false, false},
      {TZDBMigratorTables::GetTableName(), &TZDBMigratorTables::BuildTable, &LoadMigratorTables, false, false},
      {TZDBMigratorViews::GetTableName(), &TZDBMigratorViews::BuildTable, &LoadMigratorViews, false, false},
      {TZDBMigratorFunctions::GetTableName(), &TZDBMigratorFunctions::BuildTable, &LoadMigratorFunctions, false,
       false},
      {TZDBMigratorProcedures::GetTableName(), &TZDBMigratorProcedures::BuildTable, &LoadMigratorProcedures, false,
       false},
      {TZDBLogEvents::GetTableName(), &TZDBLogEvents::BuildTable, &LoadLogEvents, false, false},
      {TZDBBackups::GetTableName(), &TZDBBackups::BuildTable, &LoadBackups, true, true},
      {TZDBServerSessions::GetTableName(), &TZDBServerSessions::BuildTable, &LoadServerSessions, true, true},
      {TZDBServerSessionLocks::GetTableName(), &TZDBServerSessionLocks::BuildTable, &LoadServerSessionLocks, true, true},
      {TZDBServerStatistics::GetTableName(), &TZDBServerStatistics::BuildTable, &LoadServerStatistics, true, true},
      {TZDBUpdates::GetTableName(), &TZDBUpdates::BuildTable, &LoadUpdates, true, true},
      {TZDBUsers::GetTableName(), &TZDBUsers::BuildTable, &LoadUsers, false, false},
      {TZDBRoles::GetTableName(), &TZDBRoles::BuildTable, &LoadRoles, false, false},
      {TZDBUserRoles::GetTableName(), &TZDBUserRoles::BuildTable, &LoadUserRoles, false, false},
      {TZDBDatabaseContainers::GetTableName(), &TZDBDatabaseContainers::BuildTable, &LoadDatabases, false, false},
      {TZDBDatabasePrivileges::GetTableName(), &TZDBDatabasePrivileges::BuildTable, &LoadDatabasePrivileges, false,
       false},
      {TZDBJobs::GetTableName(), &TZDBJobs::BuildTable, &LoadJobs, true, false},
      {TZDBStores::GetTableName(), &TZDBStores::BuildTable, &LoadStores, false, false},
      {TZDBStoreFiles::GetTableName(), &TZDBStoreFiles::BuildTable, &LoadFiles, true, true},
      {TZDBStorePrivileges::GetTableName(), &TZDBStorePrivileges::BuildTable, &LoadStorePrivileges, false, false},
  };
  Count = std::size(tables);
  return tables;
}

}  // namespace

// ---- TZDBLocalSessionManager ------------------------------------------------------------------------------

void TZDBLocalSessionManager::CreateConfigurationTables() {
  // Does nothing when the session is not set up to have these tables or its Configuration database
  // is not there yet.
  if (!FCreateConfigInformation || FConfigDatabaseManager == nullptr) return;
  TZDBDatabaseContainer* database = FConfig->GetConfigDatabase();
  if (database == nullptr) return;
  // While this is set, PopulateConfigurationTable returns at once, so no table is filled while the
  // catalog is still being put together.
  FCreatingConfigDatabase = true;
  PushCurrentUser();
  // The tables are created as the System user and with the read-only mark lifted. The reader's own
  // user and the former mark come back at the end, whether the creation succeeds or fails.
  SetCurrentUser(FConfig->GetSystemUser());
  const bool wasReadOnly = database->GetReadOnly();
  database->SetReadOnly(false);
  try {
    // One catalog update for all the tables: the catalog is written once, with every table, instead of
    // once per table; a failure part way cancels the update and leaves the catalog without any of them.
    auto* catalog = dynamic_cast<TZDBCatalog*>(&FConfigDatabaseManager->GetCatalog());
    // With a catalog of another type no table is registered, but the steps that restore the
    // session's state below still run.
    if (catalog != nullptr) {
      TZDBCatalogManager& catalogManager = FConfigDatabaseManager->GetCatalogManager();
      catalogManager.BeginUpdate();
      try {
        size_t count = 0;
        const TConfigurationTable* tables = ConfigurationTables(count);
        for (size_t i = 0; i < count; ++i) {
          const TConfigurationTable& t = tables[i];
          RegisterConfigurationTable(*catalog, t.Name, t.BuildTable, t.Load, t.AlwaysLoadTable,
                                     t.NonCatalogTableLoad);
        }
      } catch (...) {
        catalogManager.CancelUpdate();
        throw;
      }
      catalogManager.EndUpdate();
    }
  } catch (...) {
    // The same three steps as on the normal path: mark, user and flag. A step added to one place
    // has to be added to the other, or a failed creation would leave the session running as the
    // System user.
    database->SetReadOnly(wasReadOnly);
    PopCurrentUser();
    FCreatingConfigDatabase = false;
    throw;
  }
  database->SetReadOnly(wasReadOnly);
  PopCurrentUser();
  FCreatingConfigDatabase = false;
}

void TZDBLocalSessionManager::RegisterConfigurationTable(TZDBCatalog& Catalog, StringView Name,
                                                         TZDBBuildTableFunction TableClass,
                                                         TZDBLoadTableMethod LoadMethod, bool AlwaysLoadTable,
                                                         bool NonCatalogTableLoad) {
  // The table is held by the unique pointer until the schema takes it over, so it is freed if one
  // of the steps between fails.
  std::unique_ptr<TZDBBaseTable> table =
      CreateSystemTable(FConfig.get(), &Catalog, Name, TableClass, LoadMethod, AlwaysLoadTable, NonCatalogTableLoad);
  // Each table gets a new lock slot of its own from the catalog. This has to happen before the
  // next line, which moves the table away and leaves the local pointer empty.
  table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
  Catalog.GetDefaultSchema()->GetTables().AddOwned(std::move(table));
}

void TZDBLocalSessionManager::PopulateConfigurationTable(TZDBTableManager& TableManager) {
  // Keeps loads from nesting: a request that comes while the tables are being created, or from
  // inside a load already running, returns without filling anything.
  if (FCreatingConfigDatabase || FPopulatingConfigDatabase) return;
  FPopulatingConfigDatabase = true;
  try {
    PopulateSystemTable(*this, TableManager);
  } catch (...) {
    // The flag has to be cleared on failure too; left set, it would turn every later request of
    // this session into an empty one.
    FPopulatingConfigDatabase = false;
    throw;
  }
  FPopulatingConfigDatabase = false;
}

void TZDBLocalSessionManager::ConfigurationTablesChanged() {
  if (FConfigDatabaseManager == nullptr) return;
  auto* catalog = dynamic_cast<TZDBCatalog*>(&FConfigDatabaseManager->GetCatalog());
  // Can be called at any time: before the Configuration database or its default schema exists
  // there is nothing to mark.
  if (catalog == nullptr || catalog->GetDefaultSchema() == nullptr) return;
  TZDBBaseTables& tables = catalog->GetDefaultSchema()->GetTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    // Marks the tables only and loads nothing here; the rows are fetched again when a table is
    // next asked for. One change to the configuration marks all the tables, whichever of them it
    // concerns.
    if (auto* table = dynamic_cast<TZDBBaseTable*>(tables.GetObject(i))) MarkNotLoaded(*table);
  }
}

}  // namespace zdb
