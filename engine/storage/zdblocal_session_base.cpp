/*
 * Implements the part of a local session that needs only its abstract operations: it creates the
 * session's settings and answers the user checks. Each check fetches the current user afresh, so a
 * user pushed or popped in between counts at once.
 */
#include "engine/storage/zdblocal_session_base.h"

#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"

namespace zdb {

TZDBLocalSessionManagerBase::TZDBLocalSessionManagerBase(TZDBEngineManager& EngineManagerToUse, bool AcquireLock)
    : TZDBEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TZDBLocalSessionEngineManagerSettings>(&EngineManagerToUse, *this)) {
  // Until this copy the object holds only the defaults its own constructor gave it.
  FSettings->Assign(&EngineManagerToUse.GetSettings());
}

TZDBLocalSessionManagerBase::~TZDBLocalSessionManagerBase() = default;

void TZDBLocalSessionManagerBase::CheckObjectPrivilege(TZDBPrivilegedConfigObject& Object, int32_t Privilege,
                                                       StringView Operation) {
  // Nobody logged in holds no privilege.
  TZDBUser* user = GetCurrentUser();
  if (user == nullptr || !Object.CheckPrivilege(user, Privilege)) PrivilegeError(Operation);
}

bool TZDBLocalSessionManagerBase::IsSystemUser(const TZDBUser* User) const {
  // With nobody logged in and null passed, the answer is false, even if the configuration returned
  // a null System user.
  const TZDBUser* user = User != nullptr ? User : GetCurrentUser();
  return user != nullptr && user == GetConfig().GetSystemUser();
}

void TZDBLocalSessionManagerBase::CheckAdministrator(StringView Operation) {
  TZDBUser* user = GetCurrentUser();
  if (user == nullptr || !GetConfig().IsAdministrator(user)) AdministratorError(Operation);
}

}  // namespace zdb
