// The configuration file's two frequent paths beside SQLite doing the same work on its own file:
//  - a read that finds the file unchanged (read lock, header read and deciphered, counter compared,
//    lock released), beside SQLite's "PRAGMA schema_version" step in autocommit (shared lock, file
//    header read, schema cookie, lock released);
//  - an update of one object (transaction and write locks, backup copy, image and header written,
//    flush), beside an UPDATE of one row in a rollback-journal database with synchronous FULL.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/client/zdblockfile.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbconfig_file.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/storage_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

class TBenchLockManager : public TZDBLockManager {
 public:
  using TZDBLockManager::TZDBLockManager;
  int32_t GetSessionLockSlot() const override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

 private:
  int32_t FSlot = 0;
};

class TBenchConfigManager : public TZDBConfigObjectManager {
 public:
  TBenchConfigManager(TZDBConfig& Config, TZDBLockManager& Locks, TZDBFileManager& Files)
      : TZDBConfigObjectManager(Config, Locks, Files),
        FSignature(EngineDigestOf(u"bench signature", 1)),
        FPassword(EngineDigestOf(u"bench password", 1)) {}

 protected:
  const TZDBDigest& GetSignatureDigest() const override { return FSignature; }
  bool ValidateSignature(const TZDBDigest& Digest) const override { return Digest.Compare(FSignature); }
  bool GetEncrypted() const override { return true; }
  const TZDBDigest& GetEncryptionPasswordDigest() const override { return FPassword; }

 private:
  TZDBDigest FSignature;
  TZDBDigest FPassword;
};

// Removes the configuration files of an earlier benchmark, so that each starts from a new file.
bool RemoveConfigFiles() {
  for (const char* name : {"/ZDBConfig.ZDBLck", "/ZDBConfig.ZDBCfg", "/ZDBConfig.ZDBCfg.Old"})
    std::filesystem::remove(Folder() + name);
  return true;
}

// A configuration of 100 users in a new file.
struct TConfigFile {
  TConfigFile() : Removed(RemoveConfigFiles()), Files(&Environment), Locks(&Config, Files), Manager(Config, Locks, Files) {
    Config.SetName(u"Config");
    Locks.SetFileName(FromUtf8(Folder() + "/ZDBConfig.ZDBLck"));
    Manager.SetFileName(FromUtf8(Folder() + "/ZDBConfig.ZDBCfg"));
    Manager.SetBackupCopyFileName(FromUtf8(Folder() + "/ZDBConfig.ZDBCfg.Old"));
    Locks.Open();
    Manager.Initialize();
    Manager.Open();
    Manager.BeginUpdate();
    for (int i = 0; i < 100; ++i) {
      auto user = std::make_unique<TZDBUser>(&Config);
      user->SetName(FromUtf8("User" + std::to_string(i)));
      user->SetLockSlot(Config.GetNewUserLockSlot());
      Config.GetUsers().AddOwned(std::move(user));
    }
    Config.SetModified(true);
    Manager.EndUpdate();
  }
  bool Removed;
  TZDBEnvironment Environment;
  TZDBOSFileManager Files;
  TZDBConfig Config;
  TBenchLockManager Locks;
  TBenchConfigManager Manager;
};

void BM_ConfigReadUnchanged(benchmark::State& state) {
  TConfigFile file;
  for (auto _ : state) {
    file.Manager.BeginRead();
    file.Manager.EndRead();
  }
}

void BM_ConfigUpdateOneObject(benchmark::State& state) {
  TConfigFile file;
  TZDBConfigObject* user = file.Config.GetUsers().FindByName(u"User7", true);
  int i = 0;
  for (auto _ : state) {
    file.Manager.BeginUpdate();
    user->SetDescription(FromUtf8("Description " + std::to_string(++i)));
    file.Config.SetModified(true);
    file.Manager.EndUpdate();
  }
}

#ifdef ZDB_HAVE_SQLITE
// The same 100 rows in a SQLite file.
sqlite3* PeerDatabase() {
  const std::string path = Folder() + "/peer.db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE users (name TEXT PRIMARY KEY, description TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < 100; ++i) {
    const std::string sql = "INSERT INTO users VALUES ('User" + std::to_string(i) + "', '')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void BM_PeerSqliteSchemaCheck(benchmark::State& state) {
  sqlite3* db = PeerDatabase();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_step(stmt);
    benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_PeerSqliteUpdateOneRow(benchmark::State& state) {
  sqlite3* db = PeerDatabase();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "UPDATE users SET description = ? WHERE name = 'User7'", -1, &stmt, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string text = "Description " + std::to_string(++i);
    sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
#endif

}  // namespace

BENCHMARK(BM_ConfigReadUnchanged);
BENCHMARK(BM_ConfigUpdateOneObject);
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteSchemaCheck);
BENCHMARK(BM_PeerSqliteUpdateOneRow);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"Unchanged read check vs SQLite schema check", "BM_ConfigReadUnchanged", "BM_PeerSqliteSchemaCheck"},
       {"Update of one object vs SQLite one-row update", "BM_ConfigUpdateOneObject", "BM_PeerSqliteUpdateOneRow"}});
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
