#include "engine/storage/zdblocal_session_base.h"

#include "engine/catalog/zdbconfig_privilege.h"

namespace zdb {

TZDBLocalSessionManagerBase::TZDBLocalSessionManagerBase(TZDBEngineManager& EngineManagerToUse, bool AcquireLock)
    : TZDBEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TZDBLocalSessionEngineManagerSettings>(&EngineManagerToUse, *this)) {
  FSettings->Assign(&EngineManagerToUse.GetSettings());
}

TZDBLocalSessionManagerBase::~TZDBLocalSessionManagerBase() = default;

void TZDBLocalSessionManagerBase::CheckObjectPrivilege(TZDBPrivilegedConfigObject& Object, int32_t Privilege,
                                                       StringView Operation) {
  // Nobody logged in holds no privilege.
  TZDBUser* user = GetCurrentUser();
  if (user == nullptr || !Object.CheckPrivilege(user, Privilege)) PrivilegeError(Operation);
}

}  // namespace zdb
