// GRANT and REVOKE in the configuration: a role to a user, and a privilege on a database or a store to
// a user or a role. Each runs like a rename: the three checks with the statement's text (before
// anything is locked or reported), one update bracket, the lookups, the "Granting ..." message, the
// change, and on failure the did-not-complete message (once the entry was found) and a cancelled
// update, which leaves the configuration file as it was.

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

using localsteps::Guarded;

// The failure paths are nested: the inner guard reports state 1 when the change or the save
// throws, and the outer one cancels the update for any failure after BeginUpdate. A failed lookup
// or a refused user reaches only the outer guard, so no status message appears for it.
void TZDBLocalSessionManager::ChangeUserRole(bool Grant, const String& UserName, const String& RoleName) {
  // The role fills the first placeholder in both texts: user ann and role Clerks give "GRANT
  // Clerks TO ann" or "REVOKE Clerks FROM ann".
  CheckConfigCommand(SubstituteArgs(Grant ? u"GRANT %s TO %s" : u"REVOKE %s FROM %s", {RoleName, UserName}), false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        // The result is used without a null test, so the lookup must be the raising kind (true).
        auto* user = static_cast<TZDBUser*>(FConfig->GetUsers().FindByName(UserName, true));
        // Only the user goes through this check; the role below does not.
        CheckSystemEntry(*user);
        auto* role = static_cast<TZDBRole*>(FConfig->GetRoles().FindByName(RoleName, true));
        // State 0 is sent before the change, 1 when it fails and 2 once it is saved.
        const auto status = [&](int32_t State) {
          if (Grant) {
            GrantRoleStatusMessage(State, *user, *role);
          } else {
            RevokeRoleStatusMessage(State, *user, *role);
          }
        };
        status(0);
        Guarded(
            [&] {
              if (Grant) {
                user->GrantRole(FCurrentUser, role);
              } else {
                user->RevokeRole(role);
              }
              FConfig->SetModified(true);
              FConfigManager->EndUpdate();
              // Sent after EndUpdate has returned, so a failed save is never reported as
              // completed.
              status(2);
            },
            [&] { status(1); });
      },
      [&] { FConfigManager->CancelUpdate(); });
}

void TZDBLocalSessionManager::GrantRole(const String& UserName, const String& RoleName) {
  ChangeUserRole(true, UserName, RoleName);
}

void TZDBLocalSessionManager::RevokeRole(const String& UserName, const String& RoleName) {
  ChangeUserRole(false, UserName, RoleName);
}

void TZDBLocalSessionManager::ChangeObjectPrivilege(bool Grant, const String& AuthorizationName,
                                                    const String& ObjectName, TZDBPrivilegedConfigObjectType ObjectType,
                                                    int32_t Privilege) {
  // A number outside the list would be stored as a privilege nobody can name or check.
  if (Privilege < PrivilegeSelect || Privilege > PrivilegeAll)
    throw EZDBRuntimeError(SubstituteArgs(u"Invalid privilege number %s", {IntToText(Privilege)}));
  // The list choice below treats everything but otDatabase as a store, so another type must be
  // stopped here or it would be looked up among the stores.
  if (ObjectType != otDatabase && ObjectType != otStore)
    throw EZDBRuntimeError(SubstituteArgs(u"Invalid privileged object type %s", {IntToText(ObjectType)}));
  // Taken after the range check, and used both in the statement text and in the status messages.
  const String privilegeName = PrivilegeName(Privilege);
  CheckConfigCommand(SubstituteArgs(Grant ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s",
                                    {privilegeName, ObjectName, AuthorizationName}),
                     false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        // Users and roles are both found through the authorizations list, so the grantee's kind
        // needs no branch.
        auto* grantee = static_cast<TZDBAuthorization*>(FConfig->GetAuthorizations().FindByName(AuthorizationName, true));
        TZDBConfigObjects& list = ObjectType == otDatabase ? static_cast<TZDBConfigObjects&>(FConfig->GetDatabases())
                                                           : static_cast<TZDBConfigObjects&>(FConfig->GetStores());
        // The cast to a reference throws when the entry is not a privileged object, and that
        // failure cancels the update like a failed lookup.
        auto& object = dynamic_cast<TZDBPrivilegedConfigObject&>(*list.FindByName(ObjectName, true));
        const auto status = [&](int32_t State) {
          if (Grant) {
            GrantPrivilegeStatusMessage(State, object, privilegeName);
          } else {
            RevokePrivilegeStatusMessage(State, object, privilegeName);
          }
        };
        status(0);
        Guarded(
            [&] {
              // Unlike the check in ChangeUserRole, this one runs after state 0 has been sent, so
              // a refused object reports 0 and then 1.
              CheckSystemEntry(object);
              // PrivilegeAll has calls of its own. Revoking it fails the first two tests and ends
              // in RevokeAllPrivileges. Only the grants pass on the current user.
              if (Grant && Privilege == PrivilegeAll) {
                object.GrantAllPrivileges(FCurrentUser, grantee);
              } else if (Grant) {
                object.GrantPrivilege(FCurrentUser, grantee, Privilege);
              } else if (Privilege == PrivilegeAll) {
                object.RevokeAllPrivileges(grantee);
              } else {
                object.RevokePrivilege(grantee, Privilege);
              }
              FConfig->SetModified(true);
              FConfigManager->EndUpdate();
              status(2);
            },
            [&] { status(1); });
      },
      [&] { FConfigManager->CancelUpdate(); });
}

void TZDBLocalSessionManager::GrantPrivilege(const String& AuthorizationName, const String& ObjectName,
                                             TZDBPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToGrant) {
  ChangeObjectPrivilege(true, AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant);
}

void TZDBLocalSessionManager::RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                                              TZDBPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToRevoke) {
  ChangeObjectPrivilege(false, AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke);
}

}  // namespace zdb
