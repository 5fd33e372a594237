// Stored tables: the structure checksum of a 200-column table with an index over every tenth column,
// and setting up the tables related to a key that 100 foreign keys of 100 tables reference.
// Peers: the CRC-32 of the same bytes (bound: the checksum must first write its structure form, which
// the peer is handed ready); a std::unordered_map from table ID to table built from the same back
// references and then sorted by lock slot (bound: no caches to clear, no lookups by ID through the
// schema).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbcommon_crc32.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"

namespace {

using namespace zdb;

constexpr int32_t kColumns = 200;
constexpr int32_t kForeignKeys = 100;

// A configuration with one database whose catalog holds the benchmark's tables.
struct TCatalogWorld {
  TZDBConfig Config;
  TZDBCatalog* Catalog = nullptr;
  TCatalogWorld() {
    auto database = std::make_unique<TZDBDatabaseContainer>(&Config);
    database->SetName(u"Bench");
    TZDBDatabaseContainer* added = Config.GetDatabases().AddOwned(std::move(database));
    auto catalog = std::make_unique<TZDBCatalog>(&Config);
    catalog->SetParent(added);
    Catalog = catalog.get();
    added->SetCatalog(std::move(catalog));
  }
  TZDBBaseTable* AddTable(StringView Name, int32_t Columns) {
    TZDBBaseTables& tables = Catalog->GetDefaultSchema()->GetTables();
    std::unique_ptr<TZDBBaseTable> table(
        static_cast<TZDBBaseTable*>(tables.GetNewObject(Config.GetSystemUser()).release()));
    table->SetName(Name);
    for (int32_t i = 0; i < Columns; ++i)
      table->GetColumns().AddColumn(u"C" + IntToText(i), i % 3 == 0 ? DataTypeInteger : DataTypeCharacter,
                                    i % 3 == 0 ? 0 : SubTypeVarying, i % 3 == 0 ? 0 : 10 + i % 50);
    return tables.AddOwned(std::move(table));
  }
};

struct TWideTable : TCatalogWorld {
  TZDBBaseTable* Table;
  TWideTable() {
    Table = AddTable(u"Wide", kColumns);
    for (int32_t i = 0; i < kColumns; i += 10) {
      auto index = std::make_unique<TZDBIndex>(&Config, Catalog);
      index->SetName(u"I" + IntToText(i));
      Table->GetIndexes().AddOwned(std::move(index))->AddColumn(Table->GetColumns().GetColumn(i + 1));
    }
  }
};

void BM_SetCheckSum(benchmark::State& state) {
  TWideTable wide;
  for (auto _ : state) {
    wide.Table->SetCheckSum();
    benchmark::DoNotOptimize(wide.Table->GetCheckSum());
  }
}

void BM_PeerCRC32OfTheSameBytes(benchmark::State& state) {
  TWideTable wide;
  TZDBMemoryStream stream(csUnicode);
  wide.Table->SaveCheckSumForm(stream);
  const std::vector<uint8_t> bytes(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
  for (auto _ : state) benchmark::DoNotOptimize(CRC32(bytes.data(), bytes.size()));
}

// One key of Parent referenced by a foreign key in each of 100 tables, lock slots in reverse order.
struct TReferencedKey : TCatalogWorld {
  TZDBBaseTable* Parent;
  TReferencedKey() {
    Parent = AddTable(u"Parent", 2);
    auto key = std::make_unique<TZDBConstraint>(&Config, Catalog);
    key->SetName(u"PK");
    key->SetConstraintType(ctPrimaryKey);
    key->GetConstraintColumns()->AddColumn(Parent->GetColumns().GetColumn(1));
    TZDBConstraint* parentKey = Parent->GetConstraints().AddOwned(std::move(key));
    Parent->SetLockSlot(kForeignKeys + 1);
    for (int32_t i = 0; i < kForeignKeys; ++i) {
      TZDBBaseTable* child = AddTable(u"Child" + IntToText(i), 2);
      child->SetLockSlot(kForeignKeys - i);
      auto foreign = std::make_unique<TZDBConstraint>(&Config, Catalog);
      foreign->SetName(u"FK");
      foreign->SetConstraintType(ctForeignKey);
      foreign->GetConstraintColumns()->AddColumn(child->GetColumns().GetColumn(2));
      foreign->SetTargetTable(Parent);
      foreign->GetTargetTableColumns()->AddColumn(Parent->GetColumns().GetColumn(1));
      foreign->SetTargetTableConstraint(parentKey);
      TZDBConstraint* added = child->GetConstraints().AddOwned(std::move(foreign));
      parentKey->AddSourceConstraint(child, added);
    }
  }
};

void BM_SetupConstraintTables(benchmark::State& state) {
  TReferencedKey world;
  for (auto _ : state) {
    world.Parent->SetupConstraintTables();
    benchmark::DoNotOptimize(world.Parent->GetConstraintTables().GetCount());
  }
  if (world.Parent->GetConstraintTables().GetCount() != kForeignKeys) state.SkipWithError("wrong table count");
  state.SetItemsProcessed(state.iterations() * kForeignKeys);
}

void BM_PeerUnorderedMapOfTables(benchmark::State& state) {
  TReferencedKey world;
  const TZDBSourceConstraints& sources = *world.Parent->GetConstraints().GetConstraint(0)->GetSourceConstraints();
  std::vector<std::pair<int32_t, int32_t>> references;  // source table ID, lock slot
  for (int32_t i = 0; i < sources.GetCount(); ++i) {
    TZDBBaseTable* table = sources.GetSourceConstraint(i)->GetSourceTable();
    references.emplace_back(table->GetID(), table->GetLockSlot());
  }
  std::unordered_map<int32_t, int32_t> tables;
  std::vector<std::pair<int32_t, int32_t>> ordered;
  for (auto _ : state) {
    tables.clear();
    for (const auto& reference : references) tables.emplace(reference.first, reference.second);
    ordered.assign(tables.begin(), tables.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    benchmark::DoNotOptimize(ordered.data());
  }
  state.SetItemsProcessed(state.iterations() * kForeignKeys);
}

BENCHMARK(BM_SetCheckSum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCRC32OfTheSameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetupConstraintTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerUnorderedMapOfTables)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  StartupFoundation();
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"Checksum of a 200-column table vs CRC-32 of its bytes", "BM_SetCheckSum", "BM_PeerCRC32OfTheSameBytes",
        true},
       {"Constraint tables of 100 foreign keys vs hash map", "BM_SetupConstraintTables",
        "BM_PeerUnorderedMapOfTables", true}});
}
