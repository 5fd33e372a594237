// A point read by primary key through the database server on 127.0.0.1, one client: the prepared
// SELECT (execute and first row: two round trips; the cursor's free goes out with the next execute)
// and the same row found through an open table cursor (one round trip), beside the same SELECT
// through a local session, a raw TCP echo round trip, and PostgreSQL's pgbench -S -M prepared when
// scripts/bench-server.sh measured it (its transactions per second in ZDB_BENCH_PG_TPS); and a
// client's connect, login and disconnect.
//
// PostgreSQL holds pgbench's whole table in its shared buffers (128 MB by default); Items gets row and
// index caches of 2 MB, which hold all of it too, so that both sides read from memory.
//
// The client's thread is pinned to the core in ZDB_BENCH_CPU when it is set; the server's threads are
// not, as PostgreSQL's server processes are not when pgbench is pinned.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench_report.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbremote_session.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdbserver_engine.h"

namespace {

using namespace zdb;

constexpr int32_t kRows = 10000;

void PinToBenchCore() {
  const char* cpu = std::getenv("ZDB_BENCH_CPU");
  if (cpu == nullptr || *cpu == '\0') return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(std::atoi(cpu), &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The id of the i-th read: spread over the table.
int32_t KeyOf(int64_t I) { return static_cast<int32_t>((I * 7919) % kRows) + 1; }

// A server on a fresh folder whose database Bench holds Items (ID primary key, Name), kRows rows.
struct ServerWorld {
  ServerWorld() {
    char pattern[] = "/tmp/server_point_select.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Dir = pattern;
    std::filesystem::create_directory(Dir + "/tmp");
    Server = std::make_unique<TZDBServerEngineManager>();
    Server->GetSettings().SetConfigPath(FromUtf8(Dir));
    Server->GetSettings().SetTempTablesPath(FromUtf8(Dir + "/tmp"));
    Server->Address = u"127.0.0.1";
    Server->Port = 0;
    Server->SetAuthorizedAddresses({u"127.0.0.1"});
    Fill();
    Server->Open();
  }
  ~ServerWorld() {
    Server->Close();
    Server.reset();
    std::filesystem::remove_all(Dir);
  }

  void Fill() {
    TZDBLocalSessionManager session(*Server, false, false);
    session.Open(u"bench", u"setup", u"");
    session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBConfig& config = session.GetConfig();
    session.GetConfigManager().BeginUpdate();
    auto entry = std::make_unique<TZDBDatabaseContainer>(&config);
    entry->SetName(u"Bench");
    entry->SetPath(u"Bench");
    entry->GrantDefaultPrivileges();
    config.GetDatabases().AddOwned(std::move(entry));
    config.SetModified(true);
    session.GetConfigManager().EndUpdate();
    TZDBDatabaseManager* db = session.OpenDatabase(u"Bench", ltShared);
    {
      std::unique_ptr<TZDBStatementManager> create(
          db->PrepareStatement(u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20)) "
                              u"MAX ROW BUFFER SIZE 2097152 MAX INDEX BUFFER SIZE 2097152"));
      std::unique_ptr<TZDBCursor> none(create->Execute());
    }
    std::unique_ptr<TZDBCursor> cursor(db->OpenTable(u"", u"Items", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    const int32_t id = cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"ID", true));
    const int32_t name = cursor->GetColumns().IndexOf(cursor->GetColumns().FindColumn(u"Name", true));
    for (int32_t i = 1; i <= kRows; ++i) {
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(id)->SetAsInteger(i);
      row->GetValues().GetItem(name)->SetAsString(u"Item " + IntToText(i));
      cursor->Insert(*row);
    }
    cursor.reset();
    session.CloseDatabase(db);
    session.Close();
  }

  std::string Dir;
  std::unique_ptr<TZDBServerEngineManager> Server;
};

std::unique_ptr<ServerWorld> gWorld;

ServerWorld& World() {
  if (!gWorld) gWorld = std::make_unique<ServerWorld>();
  return *gWorld;
}

struct RemoteClient {
  RemoteClient() {
    Session = std::make_unique<TZDBRemoteSessionManager>(Engine, false);
    Session->Address = u"127.0.0.1";
    Session->Port = World().Server->GetListeningPort();
    Session->SetPing(false);
    Session->Open(u"bench", u"client", u"");
    Session->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    Database = Session->OpenDatabase(u"Bench", ltShared);
  }
  TZDBEngineManager Engine;
  std::unique_ptr<TZDBRemoteSessionManager> Session;
  TZDBDatabaseManager* Database = nullptr;
};

// Executes the prepared SELECT for one key and reads its row.
void SelectOnce(TZDBStatementManager& Statement, TZDBCursorRow*& Row, std::unique_ptr<TZDBCursorRow>& RowOwner,
                int32_t Key) {
  Statement.GetParamValues().GetItem(0)->SetAsInteger(Key);
  std::unique_ptr<TZDBCursor> cursor(Statement.Execute());
  if (!RowOwner) {
    RowOwner = cursor->CreateRow(false);
    Row = RowOwner.get();
  }
  cursor->First();
  if (cursor->GetEoF()) std::abort();
  cursor->GetCurrentRow(*Row, false);
  benchmark::DoNotOptimize(Row->GetValues().GetItem(0)->GetAsInteger());
}

void BM_RemoteSelectStatement(benchmark::State& state) {
  PinToBenchCore();
  RemoteClient client;
  std::unique_ptr<TZDBStatementManager> statement(
      client.Database->PrepareStatement(u"SELECT ID, Name FROM Items WHERE ID = ?"));
  std::unique_ptr<TZDBCursorRow> owner;
  TZDBCursorRow* row = nullptr;
  int64_t i = 0;
  for (auto _ : state) SelectOnce(*statement, row, owner, KeyOf(i++));
  owner.reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteSelectStatement)->UseRealTime()->MinTime(2.0);

void BM_RemoteFindByKey(benchmark::State& state) {
  PinToBenchCore();
  RemoteClient client;
  std::unique_ptr<TZDBCursor> cursor(client.Database->OpenTable(u"", u"Items", true, false));
  cursor->SetActiveIndex(0);
  TZDBContainedCursorKeyValues key(cursor.get());
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  int64_t i = 0;
  for (auto _ : state) {
    key.GetItem(0)->SetAsInteger(KeyOf(i++));
    if (!cursor->Find(key, false, false)) std::abort();
    cursor->GetCurrentRow(*row, false);
    benchmark::DoNotOptimize(row->GetValues().GetItem(1)->GetAsInteger());
  }
  row.reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteFindByKey)->UseRealTime()->MinTime(2.0);

void BM_LocalSelectStatement(benchmark::State& state) {
  PinToBenchCore();
  TZDBLocalSessionManager session(*World().Server, false, false);
  session.Open(u"bench", u"local", u"");
  session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  TZDBDatabaseManager* db = session.OpenDatabase(u"Bench", ltShared);
  {
    std::unique_ptr<TZDBStatementManager> statement(db->PrepareStatement(u"SELECT ID, Name FROM Items WHERE ID = ?"));
    std::unique_ptr<TZDBCursorRow> owner;
    TZDBCursorRow* row = nullptr;
    int64_t i = 0;
    for (auto _ : state) SelectOnce(*statement, row, owner, KeyOf(i++));
  }
  session.CloseDatabase(db);
  session.Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalSelectStatement)->UseRealTime()->MinTime(2.0);

// A client connecting, logging in and disconnecting: the server opens a session (its configuration
// and its own Configuration database) for each connection and closes it after the disconnect.
void BM_RemoteConnect(benchmark::State& state) {
  PinToBenchCore();
  const int32_t port = World().Server->GetListeningPort();
  TZDBEngineManager engine;
  for (auto _ : state) {
    TZDBRemoteSessionManager session(engine, false);
    session.Address = u"127.0.0.1";
    session.Port = port;
    session.SetPing(false);
    session.Open(u"bench", u"connect", u"");
    session.Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    session.Close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteConnect)->UseRealTime()->MinTime(2.0);

// A 64-byte message to a thread that sends it back, over TCP on 127.0.0.1.
void BM_TcpEchoRoundTrip(benchmark::State& state) {
  PinToBenchCore();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread echo([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buffer[64];
    for (;;) {
      ssize_t got = 0;
      while (got < 64) {
        const ssize_t n = ::recv(fd, buffer + got, 64 - static_cast<size_t>(got), 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        got += n;
      }
      if (::send(fd, buffer, 64, MSG_NOSIGNAL) != 64) break;
    }
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char message[64] = {};
  for (auto _ : state) {
    ::send(fd, message, sizeof message, MSG_NOSIGNAL);
    ssize_t got = 0;
    while (got < 64) got += ::recv(fd, message + got, 64 - static_cast<size_t>(got), 0);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  echo.join();
  ::close(listener);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpEchoRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto name = [](const char* Benchmark) { return std::string(Benchmark) + "/min_time:2.000/real_time"; };
  reporter.PrintRatios({
      {"remote SELECT vs local-session SELECT", name("BM_RemoteSelectStatement"), name("BM_LocalSelectStatement")},
      {"remote SELECT vs TCP echo round trip", name("BM_RemoteSelectStatement"), name("BM_TcpEchoRoundTrip"), true},
      {"remote find by key vs TCP echo round trip", name("BM_RemoteFindByKey"), name("BM_TcpEchoRoundTrip"), true},
      {"remote connect vs TCP echo round trip", name("BM_RemoteConnect"), name("BM_TcpEchoRoundTrip"), true},
  });
  if (const char* pg = std::getenv("ZDB_BENCH_PG_TPS"); pg != nullptr && std::atof(pg) > 0) {
    const double pgTps = std::atof(pg);
    for (const char* ours : {"BM_RemoteSelectStatement", "BM_RemoteFindByKey"}) {
      const double tps = reporter.Counter(name(ours), "items_per_second");
      if (tps > 0)
        std::printf("%-50s peer/ours %8.3g        ours %.0f/s   PostgreSQL pgbench -S %.0f/s\n",
                    (std::string(ours + 3) + " vs PostgreSQL").c_str(), tps / pgTps, tps, pgTps);
    }
  }
  gWorld.reset();
  benchmark::Shutdown();
  return 0;
}
