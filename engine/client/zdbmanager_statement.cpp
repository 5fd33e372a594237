#include "engine/client/zdbmanager_statement.h"

namespace zdb {

namespace {

// The factory is virtual, so the list is made on first use rather than in the constructor, where the
// implementation's factory could not yet be reached.
template <class TManager>
TZDBParamValues& ParamValuesOf(TManager& Manager, std::unique_ptr<TZDBParamValues>& Slot) {
  if (!Slot) Slot = Manager.CreateParamValues();
  return *Slot;
}

}  // namespace

TZDBParamValues& TZDBStatementManager::GetParamValues() { return ParamValuesOf(*this, FParamValues); }
TZDBParamValues& TZDBProcedureManager::GetParamValues() { return ParamValuesOf(*this, FParamValues); }
TZDBParamValues& TZDBScriptManager::GetParamValues() { return ParamValuesOf(*this, FParamValues); }

}  // namespace zdb
