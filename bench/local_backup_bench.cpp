// BACKUP and RESTORE DATABASE through a real local session: a database of one table filled to
// ZDB_BACKUP_BENCH_MB megabytes of table files (8 by default; 100 for the full measure), with words
// drawn at random so that compression has real work, backed up into a local store and restored from it
// at compression 0 and 6. Beside them, the same folder through `tar` (no compression) and `tar` piped
// to `gzip -6`, and unpacked again with `tar -x` (and `gunzip`). Everything is measured in real time,
// since the peers run as child processes; the ratios are printed at the end (tar's time over ours).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/bench_report.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"

namespace {

using namespace zdb;

// One shared bench object holds an engine, a logged-in session, a local backup store and a filled
// database, built on first use and kept for all four benchmarks. Backup and restore go through
// that session, while the tar peers read the same database folder directly through shell commands.
// All four report throughput against the table files' size taken once after filling, so their
// figures are comparable. The unpacking peer reads archives left by the packing peer, so their
// order matters. The entry point destroys the bench before deleting its folder.
int32_t Megabytes() {
  static const int32_t mb = [] {
    const char* text = getenv("ZDB_BACKUP_BENCH_MB");
    // atoi gives 0 for text without a leading number, so an unset variable, "abc", "0" and
    // negative values all end up as 8, while "100" gives 100.
    const int32_t n = text != nullptr ? atoi(text) : 0;
    return n > 0 ? n : 8;
  }();
  return mb;
}

// Sets the iteration count of each benchmark and also appears in the names the ratios are looked
// up by, so both must use this constant.
constexpr int32_t Runs = 3;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/backup_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// Counts only regular files directly in the folder, not those in subfolders. The iterator throws
// if the path does not exist, so the database must have been created first.
int64_t FolderSize(const std::string& Path) {
  int64_t size = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Path)) {
    if (entry.is_regular_file()) size += static_cast<int64_t>(entry.file_size());
  }
  return size;
}

// Construction order matters: the folders and engine settings come before the session, the login
// before the store and database, and filling comes last.
struct TBench {
  TBench() {
    std::filesystem::create_directories(Folder() + "/tmp");
    // The peers' archives go beside the Sales folder, not inside it, so tar never packs its own
    // output.
    std::filesystem::create_directories(Folder() + "/Peer");
    engine = std::make_unique<TZDBEngineManager>();
    engine->GetSettings().SetConfigPath(FromUtf8(Folder()));
    engine->GetSettings().SetTempTablesPath(FromUtf8(Folder() + "/tmp"));
    session = std::make_unique<TZDBLocalSessionManager>(*engine, false, false);
    session->Open(u"P", u"Bench", u"Backup benchmark");
    session->Login(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
    TZDBStore* store = session->BeginCreateStore(u"Backups");
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(FromUtf8(Folder() + "/Backups"));
    session->EndCreateStore(store);
    TZDBDatabaseContainer* database = session->BeginCreateDatabase(u"Sales");
    database->SetPath(u"Sales");
    session->EndCreateDatabase(database);
    Fill();
  }
  ~TBench() {
    // The session was built on a reference to the engine, so it must go first.
    session.reset();
    engine.reset();
  }
  void Fill() {
    auto* db = static_cast<TZDBLocalDatabaseManager*>(session->OpenDatabase(u"Sales", ltShared));
    {
      std::unique_ptr<TZDBStatementManager> create(
          db->PrepareStatement(u"CREATE TABLE Notes (ID INTEGER PRIMARY KEY, Body VARCHAR(400))"));
      std::unique_ptr<TZDBCursor> none(create->Execute());
    }
    // The modulus 14 used to pick a word must match the length of this list.
    static const char* const words[] = {"order", "customer", "shipped", "invoice", "pending", "north", "south",
                                        "widget", "gadget", "paid", "overdue", "returned", "priority", "bulk"};
    // A fixed seed makes the text the same on every run, so compression results can be compared
    // between runs.
    std::mt19937 random(7);
    // Widening before multiplying avoids 32-bit overflow, which would begin at 2048 MB. The
    // default of 8 gives 8388608 bytes.
    const int64_t target = int64_t{Megabytes()} * 1024 * 1024;
    const std::string path = Folder() + "/Sales";
    {
      std::unique_ptr<TZDBCursor> cursor(db->OpenTable(u"", u"Notes", false, false));
      std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
      int32_t id = 0;
      // The size is checked once per 5000 rows, since it lists the folder each time. The table can
      // therefore pass the target by part of a batch.
      while (FolderSize(path) < target) {
        for (int32_t i = 0; i < 5000; ++i, ++id) {
          // Text grows until it has at least 300 characters. The longest piece is an 8-letter
          // word, a space, three digits and a space, so a body ends at 299 + 13 = 312 at most,
          // within VARCHAR(400).
          std::string body;
          while (body.size() < 300) body += std::string(words[random() % 14]) + " " + std::to_string(random() % 1000) + " ";
          // One row object serves all inserts, so it is reset before each. Items count from 1, and
          // id runs on across batches to keep the primary key unique.
          cursor->InitializeRow(*row);
          row->GetValues().GetItem(1)->SetAsInteger(id);
          row->GetValues().GetItem(2)->SetAsString(FromUtf8(body));
          cursor->Insert(*row);
        }
      }
    }
    TZDBDatabaseManager* manager = db;
    session->CloseDatabase(manager);
    // Measured after closing the database, so the figure describes the files as the benchmarks
    // find them.
    databaseBytes = FolderSize(path);
  }
  std::unique_ptr<TZDBEngineManager> engine;
  std::unique_ptr<TZDBLocalSessionManager> session;
  int64_t databaseBytes = 0;
};

// Kept apart from Bench() so that main can destroy the object without creating one when no
// benchmark needed it.
std::unique_ptr<TBench>& BenchHolder() {
  static std::unique_ptr<TBench> bench;
  return bench;
}

// Benchmarks call this before their timed loop, so the first one to run builds and fills the
// database outside the measurement.
TBench& Bench() {
  if (!BenchHolder()) BenchHolder() = std::make_unique<TBench>();
  return *BenchHolder();
}

// Level 6 becomes "Level6", so each compression level has its own backup in the store.
String BackupName(int64_t Level) { return FromUtf8("Level" + std::to_string(Level)); }

void BM_Backup(benchmark::State& state) {
  TBench& bench = Bench();
  for (auto _ : state) {
    if (!bench.session->BackupDatabase(u"Sales", BackupName(state.range(0)), u"Backups", {}, u"",
                                       static_cast<int32_t>(state.range(0)), false, false, true)) {
      state.SkipWithError("backup did not complete");
    }
  }
  state.SetBytesProcessed(state.iterations() * bench.databaseBytes);
}

void BM_Restore(benchmark::State& state) {
  TBench& bench = Bench();
  const String name = BackupName(state.range(0));
  // Makes the backup to restore from outside the timed loop, so this case also works when a filter
  // leaves BM_Backup out.
  bench.session->BackupDatabase(u"Sales", name, u"Backups", {}, u"", static_cast<int32_t>(state.range(0)), false,
                                false, true);
  for (auto _ : state) {
    if (!bench.session->RestoreDatabase(u"Sales", name, u"Backups", {}, false, false, false)) {
      state.SkipWithError("restore did not complete");
    }
  }
  state.SetBytesProcessed(state.iterations() * bench.databaseBytes);
}

void Shell(benchmark::State& state, const std::string& Command) {
  // std::system waits for the command to finish, so its whole run falls inside the timed
  // iteration. A non-zero status marks the benchmark as failed.
  if (std::system(Command.c_str()) != 0) state.SkipWithError(("failed: " + Command).c_str());
}

// Level 0: tar alone; otherwise tar piped to gzip at that level.
void BM_PeerTar(benchmark::State& state) {
  TBench& bench = Bench();
  const std::string out = Folder() + "/Peer/sales" + std::to_string(state.range(0));
  for (auto _ : state) {
    // With -C the archive holds paths relative to the temporary folder, starting at Sales, so it
    // can be unpacked under another directory.
    Shell(state, state.range(0) == 0 ? "tar -cf " + out + ".tar -C " + Folder() + " Sales"
                                     : "tar -cf - -C " + Folder() + " Sales | gzip -" +
                                           std::to_string(state.range(0)) + " > " + out + ".tar.gz");
  }
  state.SetBytesProcessed(state.iterations() * bench.databaseBytes);
}

void BM_PeerUntar(benchmark::State& state) {
  TBench& bench = Bench();
  // Must build the same name as BM_PeerTar: level 6 reads sales6.tar.gz, which exists only once
  // that benchmark has run at the same level.
  const std::string out = Folder() + "/Peer/sales" + std::to_string(state.range(0));
  const std::string target = Folder() + "/Peer/unpacked";
  std::filesystem::create_directories(target);
  for (auto _ : state) {
    Shell(state, state.range(0) == 0 ? "tar -xf " + out + ".tar -C " + target
                                     : "gunzip -c " + out + ".tar.gz | tar -xf - -C " + target);
  }
  state.SetBytesProcessed(state.iterations() * bench.databaseBytes);
}

BENCHMARK(BM_Backup)->Arg(0)->Arg(6)->Iterations(Runs)->UseRealTime()->Unit(benchmark::kMillisecond);
// Registered before BM_PeerUntar because benchmarks run in registration order and unpacking needs
// these archives.
BENCHMARK(BM_PeerTar)->Arg(0)->Arg(6)->Iterations(Runs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Arg(0)->Arg(6)->Iterations(Runs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerUntar)->Arg(0)->Arg(6)->Iterations(Runs)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  // The library appends these parts to a benchmark's name, so level 0 is reported as
  // BM_Backup/0/iterations:3/real_time. The ratio names must match that in full.
  const std::string runs = "/iterations:" + std::to_string(Runs) + "/real_time";
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"backup, compression 0 (peer: tar)", "BM_Backup/0" + runs, "BM_PeerTar/0" + runs},
       {"backup, compression 6 (peer: tar | gzip -6)", "BM_Backup/6" + runs, "BM_PeerTar/6" + runs},
       {"restore, compression 0 (peer: tar -x)", "BM_Restore/0" + runs, "BM_PeerUntar/0" + runs},
       {"restore, compression 6 (peer: gunzip | tar -x)", "BM_Restore/6" + runs, "BM_PeerUntar/6" + runs}});
  // Ends the session and engine while their files still exist; left to static destruction, they
  // would close after the folder had been removed.
  BenchHolder().reset();
  std::filesystem::remove_all(Folder());
  return result;
}
