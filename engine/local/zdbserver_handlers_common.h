#pragma once
// What the server's request handlers share: checked reads of a request body, handle look-ups that
// answer 1103, the cursor state and row blocks, and the session handlers a request installs.

#include <cstdint>
#include <functional>

#include "engine/client/zdbmanager_session.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/local/zdbserver_handlers.h"

namespace zdb {

class TZDBCursor;
class TZDBDatabaseManager;
class TZDBLocalCursor;
class TZDBStoreManager;
class TZDBStatementManager;
class TZDBProcedureManager;
class TZDBScriptManager;

namespace server_handlers {

// 1103: a request that names nothing, or whose body does not hold what it says it holds.
[[noreturn]] void InvalidRequest();

// An object the client was given under Handle, or 1103.
TZDBDatabaseManager& FindDatabase(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle);
TZDBStoreManager& FindStore(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle);
TZDBLocalCursor& FindCursor(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle);
TZDBStatementManager& FindStatement(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle);
TZDBProcedureManager& FindProcedure(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle);
TZDBScriptManager& FindScript(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle);

// The three message handlers of one execution, chosen by the client's wishes; when this goes, however
// the execution ends, the handlers are those from before it: none after a request, the outer request's
// after a request the client sent while answering one of its callbacks.
class TMessageHandlers {
 public:
  TMessageHandlers(TZDBServerRequestContext& Context, TZDBSessionManager& Session, bool WantProgress,
                   bool WantStatusMessages, bool WantLogMessages);
  ~TMessageHandlers();
  TMessageHandlers(const TMessageHandlers&) = delete;
  TMessageHandlers& operator=(const TMessageHandlers&) = delete;

 private:
  TZDBSessionManager& FSession;
  TZDBProgressEvent FProgress;
  TZDBStatusMessageEvent FStatusMessage;
  TZDBLogMessageEvent FLogMessage;
};

void InstallMessageHandlers(TZDBServerRequestContext& Context, TZDBSessionManager& Session, bool WantProgress,
                            bool WantStatusMessages, bool WantLogMessages);

// Cursor state: active index, filters in effect, filter time, range in effect, row count, total.
void WriteCursorState(TZDBLocalCursor& Cursor, TZDBMemoryStream& Out);
// The row block of a move (see zdbserver_handlers.h); FirstLocked reads the first row with its lock.
void WriteRows(TZDBServerRequestContext& Context, TZDBLocalCursor& Cursor, TZDBMemoryStream& Out, bool FirstLocked,
               bool Backwards);
void WriteStateAndRows(TZDBServerRequestContext& Context, TZDBLocalCursor& Cursor, TZDBMemoryStream& Out,
                       bool FirstLocked = false, bool Backwards = false);
// The definition of a cursor a statement, procedure or script produced (int32 0 for none); its
// synchronize row is made first.
void WriteCursorDescription(TZDBServerRequestContext& Context, TZDBCursor* Cursor, TZDBMemoryStream& Out);

// The handlers of each family; false when Code is not theirs.
bool HandleCursorRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                         TZDBServerRequestReader& In, TZDBMemoryStream& Out);
bool HandleStatementRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                            TZDBServerRequestReader& In, TZDBMemoryStream& Out);

}  // namespace server_handlers
}  // namespace zdb
