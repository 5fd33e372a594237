#pragma once
// Types the client's abstract managers name but that other units define: the lock type belongs to the
// catalog's lockable objects and the cursor to the client's cursor unit. Only pointers and references
// to them, and the lock type as a value, are used here, so a declaration is enough.

#include <cstdint>

namespace zdb {

// ltNone 0, ltShared 1, ltExclusive 2, ltRead 3, ltWrite 4, ltTransaction 5; travels on the wire as its
// ordinal in one byte. Declared without its values: the unit that defines it must give it the same
// underlying type.
enum TZDBLockType : int32_t;

// The cursor interface that database, statement, procedure and script managers hand out. Every cursor
// is a TZDBHandleObject, registered in (and owned by) a handle table of its database manager.
class TZDBCursor;

}  // namespace zdb
