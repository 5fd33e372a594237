// Runs arbitrary text as a script of a real local database (Customers: ID, Name; rows 1 Ann, 2 Bob,
// 3 Cid) through PrepareScript and a debug run. First byte: the line of a breakpoint (bits 0-3), bit 4
// the run stops at errors (WantDebugExceptions), bit 5 the text is a whole script (else it becomes the
// body of SCRIPT (INOUT r VARCHAR(200), IN a INTEGER) BEGIN ... END), bit 6 the run starts paused.
// Each stop reads every variable of the display and steps on; a run is bounded: after 2,000 stops the
// handler stops it, and the fuzzer's thread stops it 200 ms after it began (an empty LOOP stops nowhere).
// Beyond not crashing: a compile failure is error 700; the run ends with a completion; afterwards no
// context is installed, the value stack is empty, no statement of the script is left, and every open
// of the database has been given back once the script is freed.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbengine.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdblocal_script_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "fuzz/local/local_fuzz_world.h"

namespace {

using namespace zdb;
using namespace zdb::localfuzz;

int32_t CountObjects(const TZDBHandleObjects& Objects) {
  int32_t count = 0;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (Objects.NextObject(handle, object)) ++count;
  return count;
}

void MakeWorld() {
  TZDBLocalDatabaseManager& db = localfuzz::MakeWorld("/tmp/fuzz_local_script.XXXXXX");
  MakeCustomers(db);
}

// What the debug thread reports, for the fuzzer's thread.
struct TRun {
  std::mutex Lock;
  std::condition_variable Done;
  bool Completed = false;
  int32_t Stops = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (gWorld == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  TZDBLocalSessionManager& session = *gWorld->Session;
  TZDBLocalDatabaseManager& db = *gWorld->Database;
  const int32_t breakpointLine = data[0] & 15;
  const bool stopAtErrors = (data[0] & 16) != 0;
  const bool startPaused = (data[0] & 64) != 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 32) == 0) text = "SCRIPT (INOUT r VARCHAR(200), IN a INTEGER) BEGIN " + text + " END";
  const int32_t uses = db.GetUseCount();

  std::unique_ptr<TZDBLocalScriptManager> script;
  try {
    script.reset(dynamic_cast<TZDBLocalScriptManager*>(db.PrepareScript(FromUtf8(text))));
  } catch (const EZDBException& e) {
    Check(e.GetErrorCode() == ZDB_ERROR_COMPILE);
    Check(CountObjects(session.GetScriptManagers()) == 0);
    return 0;
  }
  Check(script != nullptr);
  TZDBLocalScriptManager& s = *script;
  TZDBParamValues& params = s.GetParamValues();
  for (int32_t i = 0; i < params.GetCount(); ++i) params.GetParam(i)->SetAsString(u"7");
  s.WantDebugExceptions = stopAtErrors;
  if (breakpointLine > 0) s.SetBreakpoint(breakpointLine);

  TRun run;
  session.OnDebugNotification = [&](int32_t, const EZDBException*, bool&) {
    TZDBStringsList names;
    s.GetVariableNames(names);
    for (int32_t i = 0; i < names.GetCount(); ++i) s.GetVariableData(names.GetStrings(i));
    int32_t stops = 0;
    {
      std::lock_guard<std::mutex> guard(run.Lock);
      stops = ++run.Stops;
    }
    if (stops > 2000) {
      s.Stop();
    } else {
      s.StepOver();
    }
  };
  session.OnDebugCompletion = [&](bool) {
    {
      std::lock_guard<std::mutex> guard(run.Lock);
      run.Completed = true;
    }
    run.Done.notify_all();
  };
  s.Debug();
  if (startPaused) {
    try {
      s.Pause();
    } catch (const EZDBException& e) {
      // The run may be over already.
      Check(e.GetErrorCode() == ZDB_ERROR_DEBUGGER);
    }
  }
  bool completed = false;
  {
    std::unique_lock<std::mutex> lock(run.Lock);
    completed = run.Done.wait_for(lock, std::chrono::milliseconds(200), [&] { return run.Completed; });
  }
  if (!completed && s.GetDebugging()) {
    try {
      s.Stop();
    } catch (const EZDBException& e) {
      Check(e.GetErrorCode() == ZDB_ERROR_DEBUGGER);
    }
  }
  {
    std::unique_lock<std::mutex> lock(run.Lock);
    Check(run.Done.wait_for(lock, std::chrono::seconds(60), [&] { return run.Completed; }));
  }
  auto* evaluator = dynamic_cast<TZDBLocalExprEvaluator*>(&session.GetEvaluator());
  script.reset();
  session.OnDebugNotification = nullptr;
  session.OnDebugCompletion = nullptr;
  Check(evaluator != nullptr && evaluator->GetContext() == nullptr);
  Check(evaluator->GetValueStackCount() == 0);
  Check(CountObjects(session.GetStatementManagers()) == 0);
  Check(CountObjects(session.GetScriptManagers()) == 0);
  Check(db.GetUseCount() == uses);
  return 0;
}
