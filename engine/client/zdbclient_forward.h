#pragma once
// Types the client's abstract managers name but that other units define: the lock type comes from the
// catalog's lockable objects, and the cursor is only declared, since managers hand out pointers to
// cursors that their handle tables own.

#include "engine/catalog/zdbconfig_lockable.h"

namespace zdb {

// The cursor interface that database, statement, procedure and script managers hand out. Every cursor
// is a TZDBHandleObject, registered in (and owned by) a handle table of its database manager.
class TZDBCursor;

}  // namespace zdb
