/*
 * Raises a table's errors as exceptions, each worded from a shared message text and the type and
 * name that the implementing owner's virtual getters return at that moment.
 */
#include "engine/storage/zdbtable_file_owner.h"

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

// The arguments go in the order the message text expects: type "table", name "Orders" and Msg "x"
// give "for the table Orders (x)".
void TZDBTableFileOwner::MetadataError(StringView Msg) const {
  throw EZDBException(ZDB_ERROR_METADATA, SubstituteArgs(ZDB_MSG_METADATA, {GetTableTypeName(), GetTableName(), Msg}));
}

// Raised through the virtual MetadataError, so callers see the metadata error code, and an owner
// that overrides that method changes this error too.
void TZDBTableFileOwner::RepairRequiredError() const {
  MetadataError(ZDB_DETAIL_REPAIR_REQUIRED);
  throw EZDBRuntimeError(u"An error operation returned");
}

void TZDBTableFileOwner::BackupError(StringView Msg) const {
  throw EZDBException(ZDB_ERROR_BACKUP, SubstituteArgs(ZDB_MSG_BACKUP, {GetTableTypeName(), GetTableName(), Msg}));
}

void TZDBTableFileOwner::RestoreError(StringView Msg) const {
  throw EZDBException(ZDB_ERROR_RESTORE, SubstituteArgs(ZDB_MSG_RESTORE, {GetTableTypeName(), GetTableName(), Msg}));
}

// Takes no detail, as its message has places for the type and name alone.
void TZDBTableFileOwner::RowDeletedError() const {
  throw EZDBException(ZDB_ERROR_ROW_DELETED, SubstituteArgs(ZDB_MSG_ROW_DELETED, {GetTableTypeName(), GetTableName()}));
}

}  // namespace zdb
