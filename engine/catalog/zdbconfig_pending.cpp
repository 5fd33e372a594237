/*
 * Loads an empty list by accepting only a count of zero.
 */
#include "engine/catalog/zdbconfig_pending.h"

namespace zdb {

void TZDBPendingObjects::Load(TZDBMemoryStream& Stream) {
  if (LoadInteger(Stream) != 0) MetadataError(ZDB_DETAIL_KIND_NOT_READABLE);
  ObjectsChanged();
}

}  // namespace zdb
