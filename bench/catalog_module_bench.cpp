// External routine calls: one call of the test module's AddOne routine (three Integer parameters)
// through the module object (parameters written to the stream, the call, the output fetched with the
// buffer protocol and read back into the parameter list), beside the same two entry points called
// directly with ready bytes (a lower bound: no parameter is written or read).
//
// The module is the external-routines library of the catalog tests, built beside the benchmarks with
// their flags; ZDB_BENCH_ROUTINE_MODULE names another.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench/bench_report.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbtypes.h"
#include "platform/dynlib.h"
#include "platform/utf16.h"

namespace {

using namespace zdb;
namespace fs = std::filesystem;

std::string ModulePath() {
  if (const char* named = std::getenv("ZDB_BENCH_ROUTINE_MODULE")) return named;
  return ZDB_BENCH_ROUTINE_MODULE_FILE;
}

struct Setup {
  TZDBConfig Config;
  TZDBModule* Module = nullptr;
  int32_t Handle = 0;
  TZDBParamValues Params{csUnicode};
  bool Ready = false;

  Setup() {
    const std::string path = ModulePath();
    if (path.empty()) return;
    const fs::path file(path);
    Config.SetPath(platform::FromUtf8(file.parent_path().string()));
    auto module = std::make_unique<TZDBModule>(&Config);
    module->SetName(u"Ext");
    module->SetPath(platform::FromUtf8(file.filename().string()));
    Module = Config.GetModules().AddOwned(std::move(module));
    Module->LoadModule(ModuleTypeRoutines);
    Handle = Module->OpenModule();
    for (auto [name, mode] : {std::pair{u"A", ParamTypeInput}, std::pair{u"B", ParamTypeOutput},
                              std::pair{u"C", ParamTypeInputOutput}}) {
      TZDBParamValue& p = Params.CreateNew();
      p.SetName(name);
      p.SetParamType(mode);
      p.SetDataType(DataTypeInteger);
      p.SetAsInteger(1);
    }
    Ready = true;
  }
  ~Setup() {
    if (Module == nullptr) return;
    Module->CloseModule(Handle);
    Module->UnloadModule();
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_ModuleRoutineCall(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.Ready) {
    state.SkipWithError("test module not found");
    return;
  }
  int32_t value = 0;
  for (auto _ : state) {
    s.Params.GetParam(0)->SetAsInteger(++value);
    s.Params.GetParam(2)->SetAsInteger(value);
    s.Module->CallRoutine(s.Handle, u"AddOne", s.Params);
    benchmark::DoNotOptimize(s.Params.GetParam(1)->GetAsInteger());
  }
  state.SetItemsProcessed(state.iterations());
}

using TCall = uint8_t (*)(int32_t, const char16_t*, const void*, int32_t);
using TOutput = uint8_t (*)(int32_t, void*, int32_t*);

void BM_PeerDirectEntryCalls(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.Ready) {
    state.SkipWithError("test module not found");
    return;
  }
  platform::LibraryHandle library = platform::LoadLibrary(ModulePath());
  auto open = reinterpret_cast<uint8_t (*)(int32_t*)>(platform::FindSymbol(library, "OpenZDBModule"));
  auto call = reinterpret_cast<TCall>(platform::FindSymbol(library, "CallZDBRoutine"));
  auto output = reinterpret_cast<TOutput>(platform::FindSymbol(library, "GetZDBOutputParams"));
  int32_t handle = 0;
  open(&handle);
  TZDBMemoryStream input(csUnicode);
  s.Params.Save(input);
  const std::u16string name = u"AddOne";
  uint8_t out[64];
  for (auto _ : state) {
    call(handle, name.c_str(), input.GetMemory(), static_cast<int32_t>(input.GetSize()));
    int32_t size = 0;
    output(handle, nullptr, &size);
    output(handle, out, &size);
    benchmark::DoNotOptimize(out[1]);
  }
  state.SetItemsProcessed(state.iterations());
  platform::FreeLibrary(library);
}

BENCHMARK(BM_ModuleRoutineCall);
BENCHMARK(BM_PeerDirectEntryCalls);

}  // namespace

int main(int argc, char** argv) {
  StartupFoundation();
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"External routine call vs direct entry calls", "BM_ModuleRoutineCall",
                                   "BM_PeerDirectEntryCalls", true}});
}
