// Cached updates of the local cursor. The copy of the rows and its update log belong to the session's
// cached-updates service (TZDBCachedUpdatesService); this cursor keeps the caching cursor and loads
// the records the service hands over into its own table.
//
// States: not caching (no caching cursor) -> caching (StartCachedUpdates made the caching cursor and
// filled it; its log collects every change made through it) -> applied or cancelled (log empty, the
// caching cursor kept; the next StartCachedUpdates refills it and keeps any records still cached) ->
// reset (the caching cursor freed).
//
// An apply is one batch update of this cursor's table: when any record fails (a row another session
// changed the key of, a duplicate key, a missing row without IgnoreMissingUpdates), the batch is
// aborted, so the table keeps none of the records, and the cache keeps all of them.

#include "engine/client/zdbremote_cursor.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

namespace {
// The block size of the stream the cached records travel in.
constexpr int32_t kUpdatesBlockSize = 65536;
constexpr char16_t kNoCaching[] = u"The rows of the cursor do not come from a table that can take cached updates";
}  // namespace

TZDBCursor* TZDBLocalCursor::StartCachedUpdates() {
  return Guarded(ZDB_FUNCTION_CURSOR_START_CACHED, [&] {
    TZDBCachedUpdatesService& service = RequireCachedUpdatesService(*this);
    if (!FCachedUpdatesCursor) {
      // Refused before the service makes a copy that could never be applied.
      CheckCachingPrimaryKey(*this);
      FCachedUpdatesCursor = service.CreateCachingCursor(*this);
      if (!FCachedUpdatesCursor) CachingError(*this, kNoCaching);
    }
    // A restart refills the copy but keeps the changes still cached: a client refreshes its view this
    // way while caching, and its edits must not be lost by it; apply or cancel decides their fate.
    service.LoadRows(*FCachedUpdatesCursor, *this);
    return FCachedUpdatesCursor.get();
  });
}

void TZDBLocalCursor::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  Guarded(ZDB_FUNCTION_CURSOR_APPLY_CACHED, [&] {
    // Nothing was cached, so there is nothing to apply.
    if (!FCachedUpdatesCursor) return;
    TZDBCachedUpdatesService& service = RequireCachedUpdatesService(*this);
    TZDBMemoryStream updates(GetCharacterSet());
    updates.SetBlockSize(kUpdatesBlockSize);
    service.WriteUpdates(*FCachedUpdatesCursor, updates, false);
    updates.SetPosition(0);
    LoadUpdateRecords(updates, updates.GetSize(), IgnoreMissingUpdates);
    // Only an apply that reached the table forgets the records.
    service.DiscardUpdates(*FCachedUpdatesCursor);
  });
  SkipFilteredRows(0);
}

void TZDBLocalCursor::LoadCachedUpdates(TZDBStream& SourceStream, int64_t UpdatesSize, bool IgnoreMissingUpdates) {
  Guarded(ZDB_FUNCTION_CURSOR_APPLY_CACHED,
          [&] { LoadUpdateRecords(SourceStream, UpdatesSize, IgnoreMissingUpdates); });
  SkipFilteredRows(0);
}

void TZDBLocalCursor::CancelCachedUpdates() {
  Guarded(ZDB_FUNCTION_CURSOR_CANCEL_CACHED, [&] {
    if (FCachedUpdatesCursor) RequireCachedUpdatesService(*this).DiscardUpdates(*FCachedUpdatesCursor);
  });
}

void TZDBLocalCursor::LoadUpdateRecords(TZDBStream& SourceStream, int64_t UpdatesSize, bool IgnoreMissingUpdates) {
  auto* table = dynamic_cast<TZDBTableManager*>(&FTableManager);
  if (table == nullptr) CachingError(*this, kNoCaching);
  InBatchUpdate([&] {
    table->BeginLoadUpdates(false);
    try {
      table->LoadUpdatesFromStream(SourceStream, UpdatesSize, IgnoreMissingUpdates);
    } catch (...) {
      try {
        table->EndLoadUpdates(false);
      } catch (...) {
        // The load's own error is the one to report.
      }
      throw;
    }
    table->EndLoadUpdates(false);
    RepositionNavigator();
  });
}

}  // namespace zdb
