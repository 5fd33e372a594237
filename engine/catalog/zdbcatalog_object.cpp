/*
 * Ties catalog objects and containers to the modified flag, version and ID counter of the
 * TZDBCatalog they point to. Four classes repeat one pattern on four different bases: a change has
 * to pass ReportsChange before it reaches the catalog's flag, and reading the flag asks the
 * catalog. Without a catalog, changes are dropped, GetModified is false and AssignID draws
 * nothing, while TZDBCatalogObjects falls back on the version and character set stored in it.
 */
#include "engine/catalog/zdbcatalog_object.h"

#include "engine/catalog/zdbcatalog_root.h"

namespace zdb {

namespace {

// Only objects that reach the catalog file report a change: system, temporary and session objects
// and detached objects never make the catalog dirty.
bool ReportsChange(const TZDBConfigObject& Object) {
  // The test looks at the object as it is at the moment of the change. An object that is named and
  // filled before it is added has no parent yet, so that work reports nothing.
  return Object.GetParent() != nullptr && !Object.GetSystemObject() && !Object.GetTemporary() &&
         !Object.GetTemporaryForSession();
}

}  // namespace

// ---- TZDBCatalogObject ----------------------------------------------------------------------------

TZDBCatalogObject::TZDBCatalogObject(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

Currency TZDBCatalogObject::GetConfigVersion() const { return FCatalog != nullptr ? FCatalog->GetVersion() : Currency{}; }

bool TZDBCatalogObject::GetModified() const { return FCatalog != nullptr && FCatalog->GetModified(); }

void TZDBCatalogObject::SetModified(bool Value) {
  // The value is passed on as it is: false from a single object clears the flag of the whole
  // catalog.
  if (FCatalog != nullptr && ReportsChange(*this)) FCatalog->SetModified(Value);
}

void TZDBCatalogObject::AssignID() {
  // ID 0 means "none yet". An ID that was set or loaded earlier stays, so calling this again draws
  // no second number.
  if (FCatalog != nullptr && FID == 0) SetID(FCatalog->GetNextID());
}

// ---- TZDBCatalogObjects ---------------------------------------------------------------------------

TZDBCatalogObjects::TZDBCatalogObjects(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog, bool OwnsObjects)
    : TZDBConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

Currency TZDBCatalogObjects::GetCatalogVersion() const {
  // The catalog wins over the stored value, so SetCatalogVersion has an effect only on a container
  // without a catalog.
  return FCatalog != nullptr ? FCatalog->GetVersion() : FCatalogVersion;
}

int32_t TZDBCatalogObjects::GetCatalogCharacterSet() const {
  return FCatalog != nullptr ? FCatalog->GetConfigCharacterSet() : FCatalogCharacterSet;
}

bool TZDBCatalogObjects::GetModified() const { return FCatalog != nullptr && FCatalog->GetModified(); }

void TZDBCatalogObjects::SetModified(bool Value) {
  if (FCatalog != nullptr && ReportsChange(*this)) FCatalog->SetModified(Value);
}

Currency ContainerCatalogVersion(const TZDBConfigObject& Element) {
  // The parent decides, since a container without a catalog can carry a sender's version that its
  // elements know nothing of. An element with no parent, or with one of another class, answers for
  // itself.
  if (const auto* container = dynamic_cast<const TZDBCatalogObjects*>(Element.GetParent()))
    return container->GetCatalogVersion();
  return Element.GetConfigVersion();
}

// ---- TZDBPrivilegedCatalogObject ------------------------------------------------------------------

TZDBPrivilegedCatalogObject::TZDBPrivilegedCatalogObject(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser,
                                                         TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedConfigObject(OwnerConfig, OwnerUser), FCatalog(OwnerCatalog) {}

TZDBPrivilegedCatalogObject::TZDBPrivilegedCatalogObject(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog)
    : TZDBPrivilegedConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

Currency TZDBPrivilegedCatalogObject::GetConfigVersion() const {
  return FCatalog != nullptr ? FCatalog->GetConfigVersion() : Currency{};
}

bool TZDBPrivilegedCatalogObject::GetModified() const { return FCatalog != nullptr && FCatalog->GetModified(); }

void TZDBPrivilegedCatalogObject::SetModified(bool Value) {
  if (FCatalog != nullptr && ReportsChange(*this)) FCatalog->SetModified(Value);
}

void TZDBPrivilegedCatalogObject::AssignID() {
  if (FCatalog != nullptr && FID == 0) SetID(FCatalog->GetNextID());
}

// ---- TZDBPrivilegedCatalogObjects -----------------------------------------------------------------

TZDBPrivilegedCatalogObjects::TZDBPrivilegedCatalogObjects(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog,
                                                           bool OwnsObjects)
    : TZDBPrivilegedConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

bool TZDBPrivilegedCatalogObjects::GetModified() const { return FCatalog != nullptr && FCatalog->GetModified(); }

void TZDBPrivilegedCatalogObjects::SetModified(bool Value) {
  if (FCatalog != nullptr && ReportsChange(*this)) FCatalog->SetModified(Value);
}

}  // namespace zdb
