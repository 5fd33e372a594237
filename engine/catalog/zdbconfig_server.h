#pragma once
// The server's own information tables in the "Configuration" database (event log, backup and update
// files of a store, server sessions, their locks and buffer statistics) and the event log's lockable
// object. The table classes hold no elements: they only name and lay out their tables; the rows come
// from the session and server layer.

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_objects.h"

namespace zdb {

// The server's event log in the configuration lock file: read and write locks from 8194 (4096 bytes),
// the transaction lock at 8193 (1 byte).
class TZDBLog : public TZDBLockableConfigObject {
 public:
  using TZDBLockableConfigObject::TZDBLockableConfigObject;
  int32_t GetLockOffset(int32_t LockType) const override { return LockOffsetOf(TZDBLockKind::Log, LockType, 1); }
  int32_t GetLockRange(int32_t LockType) const override { return LockRangeOf(TZDBLockKind::Log, LockType); }
};

#define ZDB_SERVER_TABLE(ClassName, TableName)                                 \
  class ClassName : public TZDBConfigObjects {                                 \
   public:                                                                     \
    using TZDBConfigObjects::TZDBConfigObjects;                                \
    static String GetTableName() { return TableName; }                         \
    static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);     \
  };

ZDB_SERVER_TABLE(TZDBLogEvents, u"LogEvents")
ZDB_SERVER_TABLE(TZDBBackups, u"Backups")
ZDB_SERVER_TABLE(TZDBUpdates, u"Updates")
ZDB_SERVER_TABLE(TZDBServerSessions, u"ServerSessions")
ZDB_SERVER_TABLE(TZDBServerSessionLocks, u"ServerSessionLocks")
ZDB_SERVER_TABLE(TZDBServerStatistics, u"ServerSessionStatistics")

#undef ZDB_SERVER_TABLE

}  // namespace zdb
