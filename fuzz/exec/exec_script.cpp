// Runs arbitrary text as a script: parsed and validated against the SQL tests' catalog, then run by the
// local evaluator of a test session. First byte: bit 0 standard NULL behaviour, bit 1 the text is a
// whole script (else it becomes the body of SCRIPT (INOUT r VARCHAR(200), IN a INTEGER) BEGIN ... END).
// Runs are bounded: the debugger's notification stops a script after 20,000 statements, and a watchdog
// thread asks for a stop after 200 ms (an empty LOOP notifies nothing).
// Beyond not crashing: a compile failure is error 700; a run ends normally or with an engine error (or
// the host's floating-point error); afterwards no context is installed, the value stack is empty and
// the script's own database is current again (a database opened by USE has been closed).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
// The catalog and the session fixture of the tests, compiled into this target.
#include "tests/engine/exec/exec_fixture.h"
#include "tests/engine/sql/testcatalog.h"

namespace {

using namespace zdb;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// Sets esStop on the context of a run that lasts too long.
class TWatchdog {
 public:
  TWatchdog() : FThread([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  void Begin(TZDBEvaluatorContext* Context) {
    std::lock_guard<std::mutex> lock(FMutex);
    FContext = Context;
    FStarted = std::chrono::steady_clock::now();
  }
  void End() {
    std::lock_guard<std::mutex> lock(FMutex);
    FContext = nullptr;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FQuit) {
      FWake.wait_for(lock, std::chrono::milliseconds(5));
      if (FContext != nullptr && std::chrono::steady_clock::now() - FStarted > std::chrono::milliseconds(200))
        FContext->SetEvaluationState(esStop);
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  bool FQuit = false;
  TZDBEvaluatorContext* FContext = nullptr;
  std::chrono::steady_clock::time_point FStarted;
  std::thread FThread;
};

TWatchdog* gWatchdog = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  gWatchdog = new TWatchdog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (gWatchdog == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  const bool standardNull = (data[0] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 2) == 0) text = "SCRIPT (INOUT r VARCHAR(200), IN a INTEGER) BEGIN " + text + " END";

  zdbtest::TExecFixture f(standardNull);
  f.Evaluator.Sources.Clock = [](bool) { return int64_t{736000} * 86400000 + 3600000; };
  f.Evaluator.Sources.Guid = [] { return String(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"); };
  f.Evaluator.Sources.Random = [] { return uint64_t{0x9E3779B97F4A7C15}; };
  int statements = 0;
  f.Context.OnNotification = [&](TZDBExprToken&, const std::exception*) {
    TZDBEvaluatorContext* context = f.Evaluator.GetContext();
    if (statements == 0) gWatchdog->Begin(context);
    if (++statements > 20000) context->SetEvaluationState(esStop);
  };
  try {
    f.Compile(text);
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    return 0;
  }
  try {
    f.Run({{"a", "7"}, {"r", "x"}});
  } catch (const EZDBException&) {
  } catch (const EZDBRuntimeError&) {
  }
  gWatchdog->End();
  Check(f.Evaluator.GetContext() == nullptr);
  Check(f.Evaluator.GetValueStackCount() == 0);
  Check(f.Final.CurrentDatabaseManager == &f.Database || f.Final.CurrentDatabaseManager == &f.OtherDatabase);
  return 0;
}
