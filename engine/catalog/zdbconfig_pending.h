#pragma once
// Containers of the configuration whose object kinds (migrators, jobs) it does not keep yet. Until then a
// container of such a kind holds only the system objects the configuration makes itself, saves as an
// empty list, and refuses a stream that lists objects of its kind with error 100 instead of misreading
// what follows.

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_objects.h"

namespace zdb {

inline constexpr char16_t ZDB_DETAIL_KIND_NOT_READABLE[] = u"Objects of this kind cannot be read by this engine";

class TZDBPendingObjects : public TZDBConfigObjects {
 public:
  TZDBPendingObjects(TZDBConfig* OwnerConfig, const char16_t* TypeName)
      : TZDBConfigObjects(OwnerConfig), FTypeName(TypeName) {}
  String GetTypeName() const override { return FTypeName; }
  void Load(TZDBMemoryStream& Stream) override;

 private:
  const char16_t* FTypeName;
};

}  // namespace zdb
