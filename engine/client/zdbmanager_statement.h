#pragma once
// The abstract managers of prepared items: statements, procedures and scripts (with the script
// debugger). A database manager prepares them and keeps them in its handle tables; the local engine and
// the remote client implement them.
//
// Each holds its parameters (ParamValues, made by CreateParamValues on first use and owned) and the
// caller's wishes for the next execution. Execute gives a cursor or none (nullptr); a cursor it gives
// is registered in, and owned by, a handle table of the database manager.

#include <cstdint>
#include <memory>

#include "engine/client/zdbclient_forward.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

// What the script debugger reports about one variable. VariableType: -1 none, 0 simple variable,
// 1 array, 2 row, 3 cursor, 4 statement.
struct TZDBVariableData {
  String Name;
  int32_t VariableType = -1;
  int32_t Line = 0;
  int32_t Column = 0;
  String DataType;
  int32_t Count = 0;
  String Value;
};

class TZDBStatementManager : public TZDBHandleObject {
 public:
  TZDBParamValues& GetParamValues();

  bool WantLiveResult = true;
  bool WantConstrained = false;
  bool WantExecutionPlan = false;
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;

  virtual std::unique_ptr<TZDBParamValues> CreateParamValues() = 0;
  virtual bool GetLiveResult() const = 0;
  virtual String GetExecutionPlan() const = 0;
  virtual int32_t GetAffectedRowCount() const = 0;
  // Milliseconds.
  virtual uint32_t GetElapsedTime() const = 0;
  virtual bool GetStmtResult() const = 0;
  virtual TZDBCursor* Execute() = 0;

 private:
  std::unique_ptr<TZDBParamValues> FParamValues;
};

class TZDBProcedureManager : public TZDBHandleObject {
 public:
  TZDBParamValues& GetParamValues();

  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;

  virtual std::unique_ptr<TZDBParamValues> CreateParamValues() = 0;
  virtual uint32_t GetElapsedTime() const = 0;
  virtual TZDBCursor* Execute() = 0;

 private:
  std::unique_ptr<TZDBParamValues> FParamValues;
};

class TZDBScriptManager : public TZDBHandleObject {
 public:
  TZDBParamValues& GetParamValues();

  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;
  bool WantDebug = false;
  bool WantDebugExceptions = false;

  virtual std::unique_ptr<TZDBParamValues> CreateParamValues() = 0;
  virtual uint32_t GetElapsedTime() const = 0;
  virtual TZDBCursor* Execute() = 0;
  virtual bool SetBreakpoint(int32_t LineNumber) = 0;
  virtual bool BreakpointSet(int32_t LineNumber) = 0;
  virtual bool RemoveBreakpoint(int32_t LineNumber) = 0;
  virtual void Debug() = 0;
  virtual TZDBCursor* GetDebugCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void GetVariableNames(TZDBStringsList& VariableNames) = 0;
  virtual TZDBVariableData GetVariableData(const String& VariableName) = 0;

 private:
  std::unique_ptr<TZDBParamValues> FParamValues;
};

}  // namespace zdb
