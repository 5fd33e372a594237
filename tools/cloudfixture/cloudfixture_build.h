#pragma once
// The configuration of the installer's cloud, made through a local session of the engine so that it
// is exactly what a server on the same folder then reads. Root holds: config/ (the configuration),
// data/DB9999/, data/DBKIWI/ (the demo database, dropped once backed up), stores/Programs/,
// stores/Install/ and temp/.
//
// It has the user TVNAdmin (an administrator), the database DB9999 with table Tenants and the KIWI
// row, the stores STORE-Cloud-Programs and STORE-Install, and in STORE-Install the backup "DBKIWI" of
// a database with table Config (filled by the caller's statements). The files of the stores are the
// caller's.

#include <filesystem>
#include <initializer_list>
#include <string>

#include "engine/client/zdbengine_settings.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbcomponent_session.h"

namespace cloudfixture {

inline void RunIn(zdb::TZDBSession& Session, const char16_t* Database,
                  std::initializer_list<zdb::String> Statements) {
  zdb::TZDBDatabase db(&Session);
  db.SetDatabaseName(Database);
  db.SetDatabase(Database);
  for (const zdb::String& statement : Statements) db.Execute(statement);
  db.Close();
}

// Builds the configuration under Root with the global engine; TVNAdmin gets Password, the KIWI row
// TenantComment, and the demo database DemoStatements after its Config table is made.
inline void BuildCloudConfiguration(const std::filesystem::path& Root, const std::string& Password,
                                    const std::string& TenantComment,
                                    std::initializer_list<zdb::String> DemoStatements) {
  namespace fs = std::filesystem;
  for (const char* sub : {"config", "data/DB9999", "data/DBKIWI", "stores/Programs", "stores/Install", "temp"})
    fs::create_directories(Root / sub);
  auto path = [&](const char* Sub) { return zdb::QuotedSQLStr(zdb::FromUtf8((Root / Sub).string())); };

  zdb::TZDBEngineInstance& instance = zdb::GetGlobalEngine()->GetInstance();
  instance.SetConfigPath(zdb::FromUtf8((Root / "config").string()));
  instance.SetTempTablesPath(zdb::FromUtf8((Root / "temp").string()));

  zdb::TZDBSession session(nullptr);
  session.SetSessionName(u"CloudFixture");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(zdb::ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  session.Open();
  session.Execute(u"CREATE USER \"TVNAdmin\" PASSWORD " + zdb::QuotedSQLStr(zdb::FromUtf8(Password)));
  // The product maker's administrator account: the installer lists and reads files of the stores,
  // reads DB9999 and restores from the stores through it.
  session.Execute(u"GRANT \"Administrators\" TO \"TVNAdmin\"");
  session.Execute(u"CREATE DATABASE \"DB9999\"\r\nPATH " + path("data/DB9999"));
  session.Execute(u"CREATE STORE \"STORE-Cloud-Programs\" AS LOCAL PATH " + path("stores/Programs"));
  session.Execute(u"CREATE STORE \"STORE-Install\" AS LOCAL PATH " + path("stores/Install"));
  RunIn(session, u"DB9999",
        {u"CREATE TABLE \"Tenants\" (\r\n\"TenantCode\" VARCHAR(10) NOT NULL,\r\n\"TenantName\" VARCHAR(60),\r\n"
         u"\"InternalComment\" CLOB,\r\nCONSTRAINT \"TenantCode\" PRIMARY KEY (\"TenantCode\"))",
         u"INSERT INTO \"Tenants\" VALUES ('KIWI', 'Kiwi Property Management', " +
             zdb::QuotedSQLStr(zdb::FromUtf8(TenantComment)) + u")"});

  session.Execute(u"CREATE DATABASE \"DBKIWI\"\r\nPATH " + path("data/DBKIWI"));
  RunIn(session, u"DBKIWI",
        {u"CREATE TABLE \"Config\" (\r\n\"ConfigKey\" VARCHAR(60) NOT NULL,\r\n\"ComputerName\" VARCHAR(60),\r\n"
         u"\"UserName\" VARCHAR(60),\r\n\"ConfigValue\" BLOB)"});
  RunIn(session, u"DBKIWI", DemoStatements);
  session.Execute(u"BACKUP DATABASE \"DBKIWI\" AS \"DBKIWI\" TO STORE \"STORE-Install\" INCLUDE CATALOG");
  session.Execute(u"DROP DATABASE \"DBKIWI\"");
  session.Close();
}

}  // namespace cloudfixture
