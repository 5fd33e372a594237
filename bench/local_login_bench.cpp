// Logins and logouts of local sessions on one configuration folder, as the server's clients and the
// job sessions make them: each pair reads the configuration's header under its read lock, compares
// the password, takes and gives back the user's shared lock in the lock file and writes two records
// into the event log (under the log's transaction lock). Measured with 1 and 8 threads of one process,
// and with 4 processes at once (lock-file contention; the figure is one process's rate).
// The peer: SQLite doing the same bookkeeping in one database file: the password looked up, then a log
// row inserted for the login and one for the logout, each in autocommit (journal WAL, synchronous
// FULL: every event of our log is flushed to the disk before the call returns, so every log row of the
// peer is too).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_session.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/local_login_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

TZDBEngineManager& Engine() {
  static TZDBEngineManager* engine = [] {
    auto* made = new TZDBEngineManager();
    made->GetSettings().SetConfigPath(FromUtf8(Folder()));
    // A large ring, so that the log does not wrap during a run.
    made->GetSettings().SetMaximumLogFileSize(64 * 1024 * 1024);
    return made;
  }();
  return *engine;
}

void LoginLogout(TZDBLocalSessionManager& Session) {
  Session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  Session.Logout();
}

void BM_LoginLogout(benchmark::State& state) {
  TZDBLocalSessionManager session(Engine(), false, false);
  session.Open(u"Bench", u"T" + IntToText(state.thread_index()), u"");
  for (auto _ : state) LoginLogout(session);
  session.Close();
  state.SetItemsProcessed(state.iterations());
}

// Three more processes log in and out on the same configuration while this one is measured.
void BM_LoginLogoutFourProcesses(benchmark::State& state) {
  { TZDBLocalSessionManager(Engine(), false, false).Open(u"Bench", u"Creator", u""); }
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      TZDBEngineManager engine;
      engine.GetSettings().SetConfigPath(FromUtf8(Folder()));
      engine.GetSettings().SetMaximumLogFileSize(64 * 1024 * 1024);
      TZDBLocalSessionManager session(engine, false, false);
      session.Open(u"Child", u"C" + IntToText(c), u"");
      for (;;) LoginLogout(session);
    }
    children.push_back(pid);
  }
  TZDBLocalSessionManager session(Engine(), false, false);
  session.Open(u"Bench", u"Parent", u"");
  for (auto _ : state) LoginLogout(session);
  session.Close();
  for (pid_t pid : children) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

#ifdef ZDB_HAVE_SQLITE
sqlite3* PeerDatabase() {
  sqlite3* db = nullptr;
  sqlite3_open((Folder() + "/peer.db").c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, password TEXT);"
               "INSERT OR IGNORE INTO users VALUES ('Administrator', 'QLMTrellis');"
               "CREATE TABLE IF NOT EXISTS log (code INTEGER, user TEXT, process TEXT, at INTEGER);",
               nullptr, nullptr, nullptr);
  return db;
}

void BM_PeerSqliteLoginLogout(benchmark::State& state) {
  sqlite3* db = PeerDatabase();
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* log = nullptr;
  sqlite3_prepare_v2(db, "SELECT password FROM users WHERE name = 'Administrator'", -1, &find, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO log VALUES (?, 'Administrator', 'Bench', ?)", -1, &log, nullptr);
  int64_t at = 0;
  for (auto _ : state) {
    sqlite3_step(find);
    benchmark::DoNotOptimize(sqlite3_column_text(find, 0));
    sqlite3_reset(find);
    for (int code : {3, 4}) {
      sqlite3_bind_int(log, 1, code);
      sqlite3_bind_int64(log, 2, ++at);
      sqlite3_step(log);
      sqlite3_reset(log);
    }
  }
  sqlite3_finalize(find);
  sqlite3_finalize(log);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
#endif

}  // namespace

BENCHMARK(BM_LoginLogout)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_LoginLogoutFourProcesses)->UseRealTime();
#ifdef ZDB_HAVE_SQLITE
BENCHMARK(BM_PeerSqliteLoginLogout)->UseRealTime()->Threads(1)->Threads(8);
#endif

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"Login and logout, 1 thread", "BM_LoginLogout/real_time/threads:1",
        "BM_PeerSqliteLoginLogout/real_time/threads:1"},
       {"Login and logout, 8 threads", "BM_LoginLogout/real_time/threads:8",
        "BM_PeerSqliteLoginLogout/real_time/threads:8"}});
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
