#pragma once
// The bases of everything a database catalog holds. A catalog object takes its ID from the catalog's
// counter (not the configuration's), reports changes to the catalog's modified flag (which decides
// whether the catalog file is written) and reads the catalog's version for its version-gated fields,
// so that one catalog loads, versions and saves apart from the configuration.
//
// A container without a catalog (a table definition read on its own) keeps the version and character
// set it was given, so that its elements can still read version-gated fields and size their text.

#include "engine/catalog/zdbconfig_objects.h"
#include "engine/catalog/zdbconfig_privilege.h"

namespace zdb {

class TZDBCatalog;

class TZDBCatalogObject : public TZDBConfigObject {
 public:
  TZDBCatalogObject(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  TZDBCatalog* GetCatalog() const { return FCatalog; }

  Currency GetConfigVersion() const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;
  void AssignID() override;

 protected:
  TZDBCatalog* FCatalog;
};

class TZDBCatalogObjects : public TZDBConfigObjects {
 public:
  TZDBCatalogObjects(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog, bool OwnsObjects = true);
  TZDBCatalog* GetCatalog() const { return FCatalog; }
  Currency GetCatalogVersion() const;
  void SetCatalogVersion(Currency Value) { FCatalogVersion = Value; }
  int32_t GetCatalogCharacterSet() const;
  void SetCatalogCharacterSet(int32_t Value) { FCatalogCharacterSet = Value; }

  int32_t GetConfigCharacterSet() const override { return GetCatalogCharacterSet(); }
  bool GetModified() const override;
  void SetModified(bool Value) override;

 protected:
  TZDBCatalog* FCatalog;
  // A container without catalog writes the current form unless told otherwise.
  Currency FCatalogVersion = CurrentConfigVersion;
  int32_t FCatalogCharacterSet = 0;
};

// The version an element's version-gated fields are written and read in: the catalog version of its
// container (set to the sender's version for a container without catalog); a detached element uses
// its own catalog's version.
Currency ContainerCatalogVersion(const TZDBConfigObject& Element);

class TZDBPrivilegedCatalogObject : public TZDBPrivilegedConfigObject {
 public:
  TZDBPrivilegedCatalogObject(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser, TZDBCatalog* OwnerCatalog);
  TZDBPrivilegedCatalogObject(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog);
  TZDBCatalog* GetCatalog() const { return FCatalog; }

  Currency GetConfigVersion() const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;
  void AssignID() override;

 protected:
  TZDBCatalog* FCatalog;
};

class TZDBPrivilegedCatalogObjects : public TZDBPrivilegedConfigObjects {
 public:
  TZDBPrivilegedCatalogObjects(TZDBConfig* OwnerConfig, TZDBCatalog* OwnerCatalog, bool OwnsObjects = true);
  TZDBCatalog* GetCatalog() const { return FCatalog; }

  bool GetModified() const override;
  void SetModified(bool Value) override;

 protected:
  TZDBCatalog* FCatalog;
};

}  // namespace zdb
