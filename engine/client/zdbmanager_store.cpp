/*
 * Keeps just the opened flag; the lock type and ForceClose go unused here.
 */
#include "engine/client/zdbmanager_store.h"

namespace zdb {

void TZDBStoreManager::Open(TZDBLockType) { FOpened = true; }

void TZDBStoreManager::Close(bool) { FOpened = false; }

}  // namespace zdb
