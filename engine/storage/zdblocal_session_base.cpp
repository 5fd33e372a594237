#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

TZDBLocalSessionManagerBase::TZDBLocalSessionManagerBase(TZDBEngineManager& EngineManagerToUse, bool AcquireLock)
    : TZDBEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TZDBLocalSessionEngineManagerSettings>(&EngineManagerToUse, *this)) {
  FSettings->Assign(&EngineManagerToUse.GetSettings());
}

TZDBLocalSessionManagerBase::~TZDBLocalSessionManagerBase() = default;

}  // namespace zdb
