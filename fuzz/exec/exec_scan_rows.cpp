// Runs queries whose conditions no index answers over a rows file with outside bytes in it. A table
// Scan (ID, Name, City, no index) of a few hundred rows is made once, in a folder of its own; each
// input patches its rows file while no manager holds it, then three queries scan it: an Integer
// column against a literal (decided on the stored bytes), an expression over text columns (rows
// decoded for the evaluator) and COUNT(*) under a condition. The scans read runs of the file past the
// table's cache, so the patched bytes reach them both through the cache and past it. Input: two bytes
// of little-endian offset (past the file header unless bit 0 of the third byte is set), then the
// bytes written there. The file is put back after each input.
// Beyond not crashing: each query ends normally or with an engine error; afterwards every open of the
// database has been given back and no temporary result table is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/exec/zdbquery_manager.h"
#include "engine/foundation/zdberror.h"
// The query tests' world, compiled into this target.
#include "tests/engine/exec/query_world.h"
#include "fuzz/exec/exec_fuzz_world.h"

using namespace zdb;
using namespace zdb::querytest;
using namespace zdb::execfuzz;

namespace {

constexpr int32_t kRows = 700;
// Bytes of the rows file before the first row; patches land past them unless asked otherwise.
constexpr size_t kHeaderGuess = 512;

std::string gRowsPath;
std::vector<char> gPristine;

std::vector<char> ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& Path, const std::vector<char>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Check(out.good());
}

// The one file of the Scan table that holds its rows: the largest file named after it.
std::string FindRowsFile(const std::string& Dir) {
  std::string best;
  uintmax_t size = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir)) {
    if (!entry.is_regular_file() || entry.path().stem() != "Scan") continue;
    if (entry.file_size() > size) {
      size = entry.file_size();
      best = entry.path().string();
    }
  }
  Check(!best.empty());
  return best;
}

void CloseUnusedManagers(TQueryWorld& W) { W.Db().GetTableManagers()->RemoveAllUnused(); }

void RunQuery(TQueryWorld& W, const char* Sql) {
  TZDBExprToken& tokens = W.Compile(Sql);
  TZDBEvaluatorContextScope scope(W.Evaluator(), W.Context());
  try {
    TZDBQueryManager query(W.Evaluator(), tokens);
    query.InitializeStatement();
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    query.Execute(true, u"Result", false, true, cursor, changes, true);
    if (cursor != nullptr) TQueryWorld::Rows(*cursor);
  } catch (const EZDBException&) {
  } catch (const EZDBRuntimeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TQueryWorld& w = MakeWorld("/tmp/fuzz_exec_scan_rows.XXXXXX");
  TZDBBaseTable& scan = w.AddTable(u"Scan", 3,
                                   {{u"ID", TQueryWorld::KindInteger},
                                    {u"Name", TQueryWorld::KindText},
                                    {u"City", TQueryWorld::KindText}});
  TQueryWorld::CreateTableFiles(scan);
  std::vector<std::vector<std::string>> rows;
  for (int32_t id = 1; id <= kRows; ++id)
    rows.push_back({std::to_string(id), "N" + std::to_string(id * 7 % 1000),
                    id % 5 == 0 ? "NULL" : (id % 2 == 0 ? "Oslo" : "Bergen")});
  w.InsertMany(u"Scan", rows);
  w.Delete(u"Scan", 10);
  w.Compile("SELECT ID FROM Customers");
  CloseUnusedManagers(w);
  gRowsPath = FindRowsFile(gWorld->Dir);
  gPristine = ReadAll(gRowsPath);
  Check(gPristine.size() > kHeaderGuess);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  if (gWorld == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  TQueryWorld& w = *gWorld->World;
  const size_t base = (data[2] & 1) != 0 ? 0 : kHeaderGuess;
  const size_t offset = base + (data[0] | (size_t{data[1]} << 8)) % (gPristine.size() - base);
  std::vector<char> patched = gPristine;
  for (size_t i = 3; i < size && offset + i - 3 < patched.size(); ++i) patched[offset + i - 3] = static_cast<char>(data[i]);
  WriteAll(gRowsPath, patched);

  BoundRun(w);
  RunQuery(w, "SELECT ID, City FROM Scan WHERE ID > 350");
  RunQuery(w, "SELECT ID, Name FROM Scan WHERE UPPER(Name) LIKE 'N1%' OR City = 'Oslo'");
  RunQuery(w, "SELECT COUNT(*) FROM Scan WHERE ID * 2 > 10");
  w.Session().OnProgress = nullptr;
  // The tree goes with its table references, which give their opens back.
  w.Compile("SELECT ID FROM Customers");
  Check(w.Evaluator().GetContext() == nullptr);
  Check(w.Db().UseCount == 0);
  Check(w.Db().TemporaryTablesInUse() == 0);

  CloseUnusedManagers(w);
  WriteAll(gRowsPath, gPristine);
  return 0;
}
