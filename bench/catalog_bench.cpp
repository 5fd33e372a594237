// Catalog containers: finding an object by name among 4096, loading a container of 4096 objects that
// already holds them (matching by ID), and ordering 1000 objects by their dependencies.
// Peers doing the same work with a textbook structure: a hash map of upper-cased names, a parse of the
// same bytes into plain records matched through a hash map of IDs, and Kahn's topological sort over
// the same graph. The containers scan linearly by design (they are small and keep their order).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbconfig_objects.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"

namespace {

using namespace zdb;

class TBenchItem : public TZDBConfigObject {
 public:
  explicit TBenchItem(TZDBConfig* Config) : TZDBConfigObject(Config), References(Config) { References.SetParent(this); }
  String GetTypeName() const override { return u"item"; }
  void BuildDependencies() override {
    if (GetParent() != nullptr) GetParent()->CheckReference(this);
  }
  void CheckReference(TZDBConfigObject* Referenced) override { References.CheckReference(Referenced); }
  TZDBSelectedConfigObjects References;
};

class TBenchItems : public TZDBConfigObjects {
 public:
  explicit TBenchItems(TZDBConfig* Config) : TZDBConfigObjects(Config) {}
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TBenchItem>(FConfig); }
};

struct Setup {
  TZDBConfig Config;
  TBenchItems Items{&Config};
  std::vector<String> Names;
  explicit Setup(int32_t Count) {
    StartupFoundation();
    Items.SetParent(&Config);
    for (int32_t i = 0; i < Count; ++i) {
      auto item = std::make_unique<TBenchItem>(&Config);
      Names.push_back(u"Object" + IntToText(i));
      item->SetName(Names.back());
      Items.AddOwned(std::move(item));
    }
  }
};

void BM_CatalogFindByName(benchmark::State& state) {
  Setup setup(4096);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.Items.FindByName(setup.Names[i], false));
    i = (i + 977) % setup.Names.size();
  }
}

void BM_PeerFindByNameHash(benchmark::State& state) {
  Setup setup(4096);
  std::unordered_map<String, int32_t> index;
  for (size_t n = 0; n < setup.Names.size(); ++n) index.emplace(UpperTextLatin1(setup.Names[n]), static_cast<int32_t>(n));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.find(UpperTextLatin1(setup.Names[i])));
    i = (i + 977) % setup.Names.size();
  }
}

void BM_CatalogLoadMatching(benchmark::State& state) {
  Setup setup(4096);
  TZDBMemoryStream stream(csUnicode);
  setup.Items.Save(stream, false);
  for (auto _ : state) {
    stream.SetPosition(0);
    setup.Items.Load(stream);
  }
}

struct PeerRecord {
  int32_t ID;
  String Name, Description;
  bool Hidden, ReadOnly;
};

void BM_PeerLoadMatching(benchmark::State& state) {
  Setup setup(4096);
  TZDBMemoryStream stream(csUnicode);
  setup.Items.Save(stream, false);
  std::vector<PeerRecord> records(4096);
  std::unordered_map<int32_t, size_t> byID;
  for (size_t n = 0; n < records.size(); ++n) {
    records[n].ID = setup.Items.GetObject(static_cast<int32_t>(n))->GetID();
    byID[records[n].ID] = n;
  }
  for (auto _ : state) {
    stream.SetPosition(0);
    const int32_t count = stream.ReadInteger();
    if (count < 0 || count * 6 > stream.GetAvailable()) state.SkipWithError("bad count");
    for (int32_t j = 0; j < count; ++j) {
      const int32_t id = stream.ReadInteger();
      PeerRecord& record = records[byID.at(id)];
      stream.ReadString(record.Name);
      stream.ReadString(record.Description);
      record.Hidden = stream.ReadBoolean();
      record.ReadOnly = stream.ReadBoolean();
    }
    benchmark::DoNotOptimize(records.data());
  }
}

// 1000 objects; object i refers to objects i-1 and i/2 (a view over a table and a join partner), with
// IDs given in reverse so that the order has to be worked out.
void BuildGraph(Setup& setup) {
  const int32_t count = setup.Items.GetCount();
  for (int32_t i = 0; i < count; ++i) setup.Items.GetObject(i)->SetID(count - i);
  for (int32_t i = 1; i < count; ++i) {
    auto* item = static_cast<TBenchItem*>(setup.Items.GetObject(i));
    item->References.Add(setup.Items.GetObject(i - 1));
    if (i / 2 != i - 1) item->References.Add(setup.Items.GetObject(i / 2));
  }
}

void BM_CatalogDependencyOrder(benchmark::State& state) {
  Setup setup(1000);
  BuildGraph(setup);
  TZDBSelectedConfigObjects selection(&setup.Config);
  for (auto _ : state) {
    selection.Clear();
    for (TZDBConfigObject* item : setup.Items.GetObjects()) {
      item->SetDependencyOrder(0);
      item->ClearDependencies();
      selection.Add(item);
    }
    selection.SortByID();
    selection.SetDependencyOrder();
    selection.SortByDependencyOrder();
    benchmark::DoNotOptimize(selection.GetObject(0));
  }
}

void BM_PeerTopologicalSort(benchmark::State& state) {
  Setup setup(1000);
  BuildGraph(setup);
  const int32_t count = setup.Items.GetCount();
  for (auto _ : state) {
    // The same work: find who depends on whom from the reference lists, then order.
    std::unordered_map<const TZDBConfigObject*, int32_t> index;
    for (int32_t i = 0; i < count; ++i) index[setup.Items.GetObject(i)] = i;
    std::vector<std::vector<int32_t>> dependents(static_cast<size_t>(count));
    std::vector<int32_t> pending(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
      auto* item = static_cast<TBenchItem*>(setup.Items.GetObject(i));
      for (TZDBConfigObject* referenced : item->References.GetObjects()) {
        dependents[static_cast<size_t>(index[referenced])].push_back(i);
        ++pending[static_cast<size_t>(i)];
      }
    }
    std::priority_queue<std::pair<int32_t, int32_t>, std::vector<std::pair<int32_t, int32_t>>, std::greater<>> ready;
    for (int32_t i = 0; i < count; ++i)
      if (pending[static_cast<size_t>(i)] == 0) ready.emplace(setup.Items.GetObject(i)->GetID(), i);
    std::vector<int32_t> order;
    while (!ready.empty()) {
      const int32_t i = ready.top().second;
      ready.pop();
      order.push_back(i);
      for (int32_t d : dependents[static_cast<size_t>(i)])
        if (--pending[static_cast<size_t>(d)] == 0) ready.emplace(setup.Items.GetObject(d)->GetID(), d);
    }
    benchmark::DoNotOptimize(order.data());
  }
}

BENCHMARK(BM_CatalogFindByName);
BENCHMARK(BM_PeerFindByNameHash);
BENCHMARK(BM_CatalogLoadMatching);
BENCHMARK(BM_PeerLoadMatching);
BENCHMARK(BM_CatalogDependencyOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerTopologicalSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"FindByName among 4096 vs hash map", "BM_CatalogFindByName", "BM_PeerFindByNameHash"},
       {"Load 4096 matching IDs vs plain parse", "BM_CatalogLoadMatching", "BM_PeerLoadMatching"},
       {"Dependency order 1000 vs Kahn", "BM_CatalogDependencyOrder", "BM_PeerTopologicalSort"}});
}
