// GRANT and REVOKE of privileges on the tables, views, procedures and functions of a database: a
// catalog update made by an administrator, written to the catalog file when it ends. Statements call
// these once per privilege and grantee; privileges on databases and stores are the configuration's and
// go to the session.
//
// Both run: checks (open 402, administrator 502, writable 403, each naming the statement), then a read
// of the configuration (the grantee is one of its users or roles) around a catalog update (which
// holds the catalog's transaction lock). A missing grantee or object cancels the update before any
// status message; a failure after the "Granting ..." message sends "did not complete" first. Either
// way the catalog stays as it was.

#include "engine/local/zdblocal_privileges.h"

#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_schema_common.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdbconfig_managers.h"

namespace zdb {

namespace {

constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusDone = 2;

// The object of the Default schema that a privilege statement names.
TZDBPrivilegedConfigObject& FindPrivilegedObject(TZDBSchema& Schema, const String& ObjectName, int32_t ObjectType) {
  TZDBConfigObjects* container = nullptr;
  switch (ObjectType) {
    case otTable: container = &Schema.GetTables(); break;
    case otView: container = &Schema.GetViews(); break;
    case otProcedure: container = &Schema.GetProcedures(); break;
    case otFunction: container = &Schema.GetFunctions(); break;
    default: throw EZDBRuntimeError(SubstituteArgs(u"Invalid privileged object type %s", {IntToText(ObjectType)}));
  }
  auto* object = dynamic_cast<TZDBPrivilegedConfigObject*>(container->FindByName(ObjectName, true));
  if (object == nullptr) throw EZDBRuntimeError(u"The privileged object " + ObjectName + u" has no privileges");
  return *object;
}

void CheckPrivilegeNumber(int32_t Privilege) {
  // A number outside the list would be stored in the catalog as a privilege nobody can name.
  if (Privilege < PrivilegeSelect || Privilege > PrivilegeAll)
    throw EZDBRuntimeError(SubstituteArgs(u"Invalid privilege number %s", {IntToText(Privilege)}));
}

// Function codes of the event log.
constexpr int32_t GrantPrivilegeFunction = 80;
constexpr int32_t RevokePrivilegeFunction = 81;

// Statement tokens: argument 0 the privileges (names; "ALL" for all), 1 the object (its token type
// tells the kind), 2 the grantees.
TZDBExprToken* GrantOrRevoke(TZDBLocalExprEvaluator& Evaluator, TZDBExprToken& Token) {
  const bool grant = Token.TokenOperator == toGRANTPRIVILEGES;
  try {
    TZDBExprToken* privileges = Token.GetNumArguments() > 0 ? Token.GetArgument(0) : nullptr;
    TZDBExprToken* object = Token.GetNumArguments() > 1 ? Token.GetArgument(1) : nullptr;
    TZDBExprToken* grantees = Token.GetNumArguments() > 2 ? Token.GetArgument(2) : nullptr;
    if (privileges == nullptr || object == nullptr || grantees == nullptr)
      throw EZDBRuntimeError(u"A privilege statement lacks its privileges, object or grantees");
    int32_t type = -1;
    bool configured = false;  // a database or store: an object of the configuration
    switch (object->TokenType) {
      case ttTABLE: type = otTable; break;
      case ttVIEW: type = otView; break;
      case ttPROCEDURE: type = otProcedure; break;
      case ttFUNCTION: type = otFunction; break;
      case ttDATABASE: type = TZDBPrivilegedConfigObjectType::otDatabase; configured = true; break;
      case ttSTORE: type = TZDBPrivilegedConfigObjectType::otStore; configured = true; break;
      default: throw EZDBRuntimeError(u"A privilege statement names an object that has no privileges");
    }
    TZDBLocalSessionManager* session = nullptr;
    TZDBLocalDatabaseManager* database = nullptr;
    if (configured) {
      session = &schemastmt::CurrentSession(Evaluator, Token);
    } else {
      database = &schemastmt::CurrentDatabase(Evaluator, Token);
    }
    for (int32_t p = 0; p < privileges->GetNumArguments(); ++p) {
      const String& name = privileges->GetArgument(p)->Name;
      const int32_t number = PrivilegeNumber(name);
      if (number < 0) throw EZDBRuntimeError(u"Unknown privilege " + name);
      for (int32_t g = 0; g < grantees->GetNumArguments(); ++g) {
        const String& grantee = grantees->GetArgument(g)->Name;
        if (configured) {
          const auto kind = static_cast<TZDBPrivilegedConfigObjectType>(type);
          if (grant) {
            session->GrantPrivilege(grantee, object->Name, kind, number);
          } else {
            session->RevokePrivilege(grantee, object->Name, kind, number);
          }
        } else if (grant) {
          database->GrantPrivilege(grantee, object->Name, number, type);
        } else {
          database->RevokePrivilege(grantee, object->Name, number, type);
        }
      }
    }
  } catch (const std::exception& e) {
    Evaluator.GetSessionManager().LogException(e, grant ? GrantPrivilegeFunction : RevokePrivilegeFunction);
    throw;
  }
  return nullptr;
}

}  // namespace

void InstallPrivilegeStatements(TZDBLocalExprEvaluator& Evaluator) {
  Evaluator.SetStatementEntry(toGRANTPRIVILEGES, GrantOrRevoke);
  Evaluator.SetStatementEntry(toREVOKEPRIVILEGES, GrantOrRevoke);
}

void TZDBLocalDatabaseManager::GrantPrivilege(const String& AuthorizationName, const String& ObjectName,
                                              int32_t PrivilegeToGrant, int32_t ObjectType) {
  CheckPrivilegeNumber(PrivilegeToGrant);
  const String privilege = PrivilegeName(PrivilegeToGrant);
  const String text = SubstituteArgs(u"GRANT %s ON %s TO %s", {privilege, ObjectName, AuthorizationName});
  ChangePrivileges(text, AuthorizationName, ObjectName, ObjectType,
                   [&](TZDBPrivilegedConfigObject& Object, TZDBAuthorization& Grantee) {
                     TZDBUser* grantor = GetSessionManager().GetCurrentUser();
                     if (PrivilegeToGrant == PrivilegeAll) {
                       Object.GrantAllPrivileges(grantor, &Grantee);
                     } else {
                       Object.GrantPrivilege(grantor, &Grantee, PrivilegeToGrant);
                     }
                   },
                   [&](int32_t State, const TZDBConfigObject& Object) {
                     GetLocalSession().GrantPrivilegeStatusMessage(State, Object, privilege);
                   });
}

void TZDBLocalDatabaseManager::RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                                               int32_t PrivilegeToRevoke, int32_t ObjectType) {
  CheckPrivilegeNumber(PrivilegeToRevoke);
  const String privilege = PrivilegeName(PrivilegeToRevoke);
  const String text = SubstituteArgs(u"REVOKE %s ON %s FROM %s", {privilege, ObjectName, AuthorizationName});
  ChangePrivileges(text, AuthorizationName, ObjectName, ObjectType,
                   [&](TZDBPrivilegedConfigObject& Object, TZDBAuthorization& Grantee) {
                     if (PrivilegeToRevoke == PrivilegeAll) {
                       Object.RevokeAllPrivileges(&Grantee);
                     } else {
                       Object.RevokePrivilege(&Grantee, PrivilegeToRevoke);
                     }
                   },
                   [&](int32_t State, const TZDBConfigObject& Object) {
                     GetLocalSession().RevokePrivilegeStatusMessage(State, Object, privilege);
                   });
}

void TZDBLocalDatabaseManager::ChangePrivileges(
    const String& Text, const String& AuthorizationName, const String& ObjectName, int32_t ObjectType,
    const std::function<void(TZDBPrivilegedConfigObject&, TZDBAuthorization&)>& Change,
    const std::function<void(int32_t, const TZDBConfigObject&)>& Status) {
  CheckOpen(Text);
  GetLocalSession().CheckAdministrator(Text);
  CheckWritable(Text);
  TZDBConfigManager& configuration = GetSessionManager().GetConfigManager();
  configuration.BeginRead();
  try {
    FCatalogManager->BeginUpdate();
    TZDBPrivilegedConfigObject* object = nullptr;
    TZDBAuthorization* grantee = nullptr;
    try {
      grantee = static_cast<TZDBAuthorization*>(
          GetDatabase().GetConfig()->GetAuthorizations().FindByName(AuthorizationName, true));
      object = &FindPrivilegedObject(*FCatalog->GetDefaultSchema(), ObjectName, ObjectType);
    } catch (...) {
      FCatalogManager->CancelUpdate();
      throw;
    }
    bool started = false;
    try {
      Status(StatusStarted, *object);
      started = true;
      CheckSystem(*object);
      Change(*object, *grantee);
      FCatalogManager->EndUpdate();
    } catch (...) {
      if (started) {
        try {
          Status(StatusNotCompleted, *object);
        } catch (...) {
        }
      }
      FCatalogManager->CancelUpdate();
      throw;
    }
    Status(StatusDone, *object);
  } catch (...) {
    configuration.EndRead();
    throw;
  }
  configuration.EndRead();
}

}  // namespace zdb
