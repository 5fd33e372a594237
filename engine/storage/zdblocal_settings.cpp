/*
 * Ties a settings object to one session, whose own open state then answers the base class's check
 * for a closed engine.
 */
#include "engine/storage/zdblocal_settings.h"

#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

// Runs while the session is still under construction, so the reference is only stored here and
// nothing is called on it.
TZDBLocalSessionEngineManagerSettings::TZDBLocalSessionEngineManagerSettings(TZDBEngineManager* EngineManager,
                                                                             TZDBLocalSessionManagerBase& SessionManager)
    : TZDBEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

void TZDBLocalSessionEngineManagerSettings::CheckEngineClosed(StringView Operation) const {
  if (FSessionManager.GetOpened()) RaiseEngineOpenError(Operation);
}

}  // namespace zdb
