#pragma once
// The bridges between the component library and the engine that every data-access component uses:
// the component error EZDBError that carries the engine's error code to the application, the field
// type and parameter kind mappings, the conversions between a TParams collection and the engine's
// parameter values, the wrapper an application receives for a server procedure call, and the
// abstract update object of the datasets.
//
// Character-set tables: an engine value's field type depends on the character set of the value
// (csAnsi gives the one-byte text types, csUnicode the wide ones).

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/components/zdbcomponent_types.h"
#include "engine/components/zdbdata_classes.h"
#include "engine/components/zdbdata_params.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"

namespace zdb {

// The component-level error that applications see. Built from an engine exception it carries that
// exception's code, message (without prefix), line and column, and its message is the engine's whole
// message; built from anything else its code is 9999 and ErrorMsg is that failure's message.
class EZDBError : public EDatabaseError {
 public:
  explicit EZDBError(const std::exception& E);

  int32_t GetErrorCode() const { return FErrorCode; }
  const String& GetErrorMsg() const { return FErrorMsg; }
  int32_t GetErrorLine() const { return FErrorLine; }
  int32_t GetErrorColumn() const { return FErrorColumn; }

 private:
  int32_t FErrorCode;
  String FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
};

// Rethrows the exception in flight as the components report it: a user abort (EZDBAbortException)
// becomes the silent EAbort, the library's own errors pass unchanged, anything else becomes
// EZDBError. Call only inside a catch block.
[[noreturn]] void RaiseComponentError();

// Runs an engine call under the error rule of calls that may simply be given up: a user abort is
// swallowed (the operation just returns), anything else is raised as the components report it.
template <class F>
void AbortSwallowed(F&& Call) {
  try {
    Call();
  } catch (const EZDBAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

// ---- Type mappings ------------------------------------------------------------------------------

// Engine data type and sub-type of a field type; 0 and 0 for the field types the engine has no type for.
void FieldTypeToEngineType(TFieldType FieldType, int32_t& DataType, int32_t& SubType);
// The field type of an engine data type in a character set, before sub-types refine it.
TFieldType EngineTypeToFieldType(int32_t DataType, int32_t CharacterSet);
int32_t ParamTypeToEngineParamType(TParamType Value);
TParamType EngineParamTypeToParamType(int32_t Value);

// ---- Parameter conversions (by position: item i goes with value i) -------------------------------

// Values are replaced by one new value per parameter, typed from the parameter's field type.
void ParamsToEngineValues(const TParams& Params, TZDBParamValues& Values);
// Output, input/output and result items take value i.
void OutputParamsFromEngine(TParams& Params, const TZDBParamValues& Values);
// Every value is made NULL; then names, types of untyped values and input values are taken over.
void InputParamsToEngine(const TParams& Params, TZDBParamValues& Values);
// The values of Params for a prepared statement's parameter list: a list the local engine prepared
// holds one parameter per "?" that only takes values; any other list is made anew.
void ParamsToStatement(const TParams& Params, TZDBParamValues& Values);
// Item types follow the values; items are added for surplus values; names are not compared.
void SyncParamsFromEngine(TParams& Params, const TZDBParamValues& Values);
// Params are replaced by one item per value, values included.
void ParamsFromEngineValues(TParams& Params, const TZDBParamValues& Values);
// Value i takes the output, input/output and result item i.
void OutputParamsToEngine(const TParams& Params, TZDBParamValues& Values);
// Items of kind ptUnknown become ptInput.
void DefaultParamTypes(TParams& Params);

// The field type and size of a parameter as an engine value gives them (Size is first set to 0; the
// type is written only when it differs).
void UpdateParamDataType(TParam& Param, const TZDBValue& Value);

// ---- Server procedures --------------------------------------------------------------------------

// What the server gives for a running server procedure: its name, its parameter values, and the
// callbacks that reach the calling client (progress 9001, status 9002, log 9003).
class TZDBRunningServerProcedure {
 public:
  virtual ~TZDBRunningServerProcedure() = default;
  virtual String GetProcedureName() const = 0;
  virtual TZDBParamValues& GetProcedureParams() = 0;
  virtual void SendProgress(int32_t PercentDone, bool& Continue) = 0;
  virtual void SendStatusMessage(StringView StatusMsg) = 0;
  virtual void SendLogMessage(StringView LogMsg) = 0;
};

// The object an application's server-procedure handler receives: the name and a TParams copy of the
// parameters; CopyOutputParams puts the output items back into the running procedure.
class TZDBServerProcedure {
 public:
  explicit TZDBServerProcedure(TZDBRunningServerProcedure& ServerProcedure);

  const String& GetName() const { return FName; }
  TParams& GetParams() { return *FParams; }

  void SendProgress(int32_t PercentDone, bool& Continue) { FServerProcedure.SendProgress(PercentDone, Continue); }
  void SendStatusMessage(StringView StatusMsg) { FServerProcedure.SendStatusMessage(StatusMsg); }
  void SendLogMessage(StringView LogMsg) { FServerProcedure.SendLogMessage(LogMsg); }

  // After the handler: output, input/output and result items back into the engine values.
  void CopyOutputParams();

 private:
  TZDBRunningServerProcedure& FServerProcedure;
  String FName;
  std::unique_ptr<TParams> FParams;
};

// ---- Update objects -----------------------------------------------------------------------------

class TZDBDataSet;

enum TUpdateKind { ukModify, ukInsert, ukDelete };

// The abstract update object of the datasets: no concrete one exists, the base raises EAbstractError.
class TZDBDataSetUpdateObject : public TComponent {
 public:
  using TComponent::TComponent;

  virtual TZDBDataSet* GetDataSet();
  virtual void SetDataSet(TZDBDataSet* DataSet);
  virtual void Apply(TUpdateKind UpdateKind);
};

}  // namespace zdb
