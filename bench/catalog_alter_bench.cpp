// Table alteration scripts: the script that turns one 500-column table definition (with 25 indexes
// and 10 unique keys) into another where every fifth column is retyped, 50 columns are dropped, 50 are
// added and a third of the indexes change. No other engine builds such scripts in this run, so the
// reference is the time of writing the two CREATE TABLE texts of the same definitions: a lower bound
// (the script must at least look at every part of both definitions, which the CREATE texts also do).

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_tablesql.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"

namespace {

using namespace zdb;

constexpr int32_t kColumns = 500;

struct TAlterWorld {
  TZDBConfig Config;
  TZDBCatalog* Catalog = nullptr;
  TZDBBaseTable* Old = nullptr;
  std::unique_ptr<TZDBBaseTable> New;

  TAlterWorld() {
    Config.OnGetInformationCollationName = [](int32_t) { return String(u"UNI"); };
    auto database = std::make_unique<TZDBDatabaseContainer>(&Config);
    database->SetName(u"Bench");
    TZDBDatabaseContainer* added = Config.GetDatabases().AddOwned(std::move(database));
    auto catalog = std::make_unique<TZDBCatalog>(&Config);
    catalog->SetParent(added);
    Catalog = catalog.get();
    added->SetCatalog(std::move(catalog));

    TZDBBaseTables& tables = Catalog->GetDefaultSchema()->GetTables();
    std::unique_ptr<TZDBBaseTable> table(
        static_cast<TZDBBaseTable*>(tables.GetNewObject(Config.GetSystemUser()).release()));
    table->SetName(u"Wide");
    for (int32_t i = 0; i < kColumns; ++i)
      table->GetColumns().AddColumn(u"C" + IntToText(i), i % 2 == 0 ? DataTypeInteger : DataTypeCharacter,
                                    i % 2 == 0 ? 0 : SubTypeVarying, i % 2 == 0 ? 0 : 20);
    Old = tables.AddOwned(std::move(table));
    for (int32_t i = 0; i < 25; ++i) AddIndex(*Old, u"I" + IntToText(i), 1 + i * 17);
    for (int32_t i = 0; i < 10; ++i) {
      auto key = std::make_unique<TZDBConstraint>(&Config, Catalog);
      key->SetName(u"U" + IntToText(i));
      key->SetConstraintType(ctUnique);
      key->GetConstraintColumns()->AddColumn(Old->GetColumns().GetColumn(3 + i * 40));
      Old->GetConstraints().AddOwned(std::move(key));
    }

    New = std::make_unique<TZDBBaseTable>(&Config, Catalog);
    New->SetParent(&tables);
    New->Assign(*Old, true);
    TZDBColumns& columns = New->GetColumns();
    for (int32_t i = 1; i < columns.GetCount(); i += 5) columns.GetColumn(i)->SetType(DataTypeBigInt);
    for (int32_t i = 0; i < 50; ++i) {
      // Drop columns no index or key uses: the odd ones from 401 (indexes stand on multiples of 17 up
      // to 408, keys on even columns).
      TZDBColumn* column = columns.FindColumn(u"C" + IntToText(401 + i * 2), false);
      if (column != nullptr) columns.DeleteAndFree(column);
    }
    for (int32_t i = 0; i < 50; ++i) columns.AddColumn(u"N" + IntToText(i), DataTypeInteger);
    TZDBIndexes& indexes = New->GetIndexes();
    for (int32_t i = 0; i < indexes.GetCount(); i += 3) indexes.GetIndex(i)->AddColumn(columns.GetColumn(2));
    New->SetIndexPageSize(16384);
  }

  void AddIndex(TZDBBaseTable& Table, StringView Name, int32_t Column) {
    auto index = std::make_unique<TZDBIndex>(&Config, Catalog);
    index->SetName(Name);
    Table.GetIndexes().AddOwned(std::move(index))->AddColumn(Table.GetColumns().GetColumn(Column));
  }
};

void BM_AlterScriptOf500Columns(benchmark::State& state) {
  TAlterWorld world;
  size_t length = 0;
  for (auto _ : state) {
    world.Old->BuildAlterSQL(TZDBConfigObject::AlterAlter, world.New.get(), u';');
    length = world.Old->GetAlterSQL().size();
    benchmark::DoNotOptimize(length);
  }
  if (length == 0) state.SkipWithError("empty script");
  state.counters["script_chars"] = static_cast<double>(length);
}

void BM_CreateTextsOfBothDefinitions(benchmark::State& state) {
  TAlterWorld world;
  for (auto _ : state) {
    String old = world.Old->GetCreateSQL(true, false, false);
    String created = world.New->GetCreateSQL(true, false, false);
    benchmark::DoNotOptimize(old.data());
    benchmark::DoNotOptimize(created.data());
  }
}

BENCHMARK(BM_AlterScriptOf500Columns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTextsOfBothDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  StartupFoundation();
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Alter script of 500 columns vs the two CREATE texts", "BM_AlterScriptOf500Columns",
                                   "BM_CreateTextsOfBothDefinitions", true}});
}
