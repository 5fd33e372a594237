// The installer's whole sequence on loopback: cloud login, folders, the downloads of the server
// program and the product's programs, the server start and the local login (retried until the new
// server answers, no fixed wait), databases, stores, the demo data's copy and restore, dictionary and
// sample files, users, shortcuts, ini files and the configuration rows. The cloud is a server engine
// of this process on 127.0.0.2; the local server is the real server program, started by the sequence
// and stopped after each run. Argument 1: the cloud offers the server program itself (its download
// is part of the figure); 0: a small script that starts it. Goal: under 3 seconds. No peer does this
// work.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/zdbcomponent_engine.h"
#include "engine/foundation/zdbstartup.h"
#include "installer/installmain.h"
#include "platform/forms/headless.h"
#include "tests/installer/cloud_fixture.h"

namespace {

namespace fs = std::filesystem;

void BM_InstallSequence(benchmark::State& state) {
  char pattern[] = "/tmp/installer_bench.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string home = dir + "/home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  installer_test::TCloud cloud(dir + "/cloud", state.range(0) != 0);
  int run = 0;
  for (auto _ : state) {
    const std::string root = home + "/run" + std::to_string(++run);
    fs::create_directories(root);
    auto* backend = new platform::forms::THeadlessBackend;
    platform::forms::TApplication app{std::unique_ptr<platform::forms::TFormsBackend>(backend)};
    installer::TfrmInstallMain form(app, cloud.Settings());
    form.edtFolder.SetText(root);
    backend->AnswerNextModal("btnRunLater");
    form.btnInstall.OnClick();
    const bool done = !form.memLog.GetLines().empty() &&
                      form.memLog.GetLines().back().find("Tidying up Configuration Table") != std::string::npos;
    state.PauseTiming();
    installer_test::StopProcess(form.GetServerProcess());
    if (!done) {
      state.SkipWithError(("the sequence stopped: " + form.memLog.GetLines().back()).c_str());
      state.ResumeTiming();
      break;
    }
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_InstallSequence)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  zdb::StartupComponents();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zdb::ShutdownComponents();
  zdb::ShutdownFoundation();
  return 0;
}
