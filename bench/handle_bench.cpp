// Handle tables: add and remove (the lowest free handle is searched from the start of the bitmap,
// so the cost grows with how full the table is), find by handle, and filling a table.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/zdbcommon_handle.h"

namespace {

using zdb::TZDBHandleObject;
using zdb::TZDBHandleObjects;

// A table of Maximum entries with its first Filled handles taken by objects that the caller owns.
struct FilledTable {
  TZDBHandleObjects table;
  std::vector<std::unique_ptr<TZDBHandleObject>> objects;

  FilledTable(int32_t maximum, int32_t filled, bool lockable) : table(maximum, lockable) {
    for (int32_t i = 0; i < filled; ++i) {
      objects.push_back(std::make_unique<TZDBHandleObject>());
      table.AddObject(objects.back().get(), false);
    }
  }
  ~FilledTable() {
    for (auto& object : objects) table.RemoveObject(object.get(), false);
  }
};

// Args: maximum size, handles already taken.
void BM_HandleAddRemove(benchmark::State& state) {
  FilledTable filled(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), false);
  TZDBHandleObject object;
  for (auto _ : state) {
    filled.table.AddObject(&object, false);
    filled.table.RemoveObject(&object, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleAddRemove)->Args({256, 0})->Args({256, 200})->Args({16384, 0})->Args({16384, 8000})->Args({16384, 16000});

void BM_HandleAddRemoveLocked(benchmark::State& state) {
  FilledTable filled(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), true);
  TZDBHandleObject object;
  for (auto _ : state) {
    filled.table.AddObject(&object, true);
    filled.table.RemoveObject(&object, true);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleAddRemoveLocked)->Args({4098, 0})->Args({4098, 2000});

void BM_HandleFind(benchmark::State& state) {
  const auto filled = static_cast<int32_t>(state.range(0));
  FilledTable table(16384, filled, false);
  std::mt19937 random(1);
  std::vector<int32_t> handles(4096);
  for (auto& h : handles) h = static_cast<int32_t>(random() % static_cast<uint32_t>(filled)) + 1;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.table.FindObject(handles[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleFind)->Arg(100)->Arg(16000);

void BM_HandleLockUnlock(benchmark::State& state) {
  FilledTable table(4098, 1000, true);
  TZDBHandleObject* object = table.objects[500].get();
  for (auto _ : state) {
    table.table.LockObject(object, 1, 0);
    table.table.UnlockObject(object);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleLockUnlock);

// Fills an empty table of Maximum entries (the arrays grow in steps of Maximum / 16), then empties it.
void BM_HandleFillAndEmpty(benchmark::State& state) {
  const auto maximum = static_cast<int32_t>(state.range(0));
  std::vector<std::unique_ptr<TZDBHandleObject>> objects;
  for (int32_t i = 0; i < maximum; ++i) objects.push_back(std::make_unique<TZDBHandleObject>());
  for (auto _ : state) {
    TZDBHandleObjects table(maximum, true);
    for (auto& object : objects) table.AddObject(object.get(), true);
    for (auto& object : objects) table.RemoveObject(object.get(), true);
  }
  state.SetItemsProcessed(state.iterations() * maximum);
}
BENCHMARK(BM_HandleFillAndEmpty)->Arg(256)->Arg(4098);

}  // namespace

BENCHMARK_MAIN();
