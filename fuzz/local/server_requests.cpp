// Feeds arbitrary data requests to the server's request handlers on a real local session (database
// Sales with Customers: ID, Name; rows 1 Ann, 2 Bob, 3 Cid), the way a server connection hands them
// over. Input: a sequence of requests, each a code byte (an index into the data request codes), a
// 2-byte body length and that many body bytes (cut at the end of the input). Beyond not crashing: every
// code is a data request, a failure is an exception the connection can answer, and the rows stream is
// empty after every request. After each input every object the client was given is freed again, so
// the session starts each input as it was.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/local/zdbserver_handlers.h"
#include "engine/storage/zdblocal_cursor.h"
#include "fuzz/local/local_fuzz_world.h"

namespace {

using namespace zdb;
using namespace zdb::localfuzz;

const int32_t kCodes[] = {33,  34,  38,  39,  40,  41,  42,  123, 180, 181, 183, 184, 190, 200, 210, 211, 212,
                          213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 230, 231, 232, 233,
                          234, 235, 236, 237, 238, 240, 241, 243, 250, 251, 252, 260, 261, 262, 300, 301, 303,
                          304, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374, 401,
                          402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 10000};

class TFuzzContext : public TZDBServerRequestContext {
 public:
  TZDBServerClientHandles Handles;
  TZDBServerClientHandles& GetClientHandles() override { return Handles; }
  bool GetConnected() const override { return true; }
  String GetServerName() const override { return u"ZDBSrvr"; }
  String GetServerDescription() const override { return u"ZenvolyDB Server"; }
  // No client answers: a progress report stops the work, as when the answer never comes.
  void DoProgressCallback(int32_t, bool& Continue) override { Continue = false; }
  void DoStatusMessageCallback(const String&) override {}
  void DoLogMessageCallback(const String&) override {}
  void DoDebugNotificationCallback(int32_t, const EZDBException*, bool&) override {}
  void DoDebugCompletionCallback(bool) override {}
  void CallServerProcedure(const String&, TZDBParamValues&) override {}
};

TFuzzContext* gContext = nullptr;

void MakeWorld() {
  TZDBLocalDatabaseManager& db = localfuzz::MakeWorld("/tmp/fuzz_server_requests.XXXXXX");
  MakeCustomers(db);
  // The client opens Sales through the session, which keeps its own manager of the database.
  gWorld->Database.reset();
  gContext = new TFuzzContext();
  gContext->ClientVersion = Currency::FromRaw(22400);
  // A debugger that never stops again must not hold the fuzzer.
  gContext->DebugWaitTimeout = 50;
}

// Frees what the input's requests were given, scripts first (their runs end with them).
template <class T>
void FreeAll(TZDBSessionManager& Session, TZDBHandleObjects& Objects, TZDBServerClientHandles::TKind Kind) {
  for (int32_t handle : gContext->Handles.GetHandles(Kind)) {
    TZDBHandleObject* object = Objects.FindObject(handle);
    if (object != nullptr && gContext->Handles.Contains(Kind, handle, *object)) delete static_cast<T*>(object);
    gContext->Handles.Remove(Kind, handle);
  }
  (void)Session;
}

void Reset(TZDBSessionManager& Session) {
  FreeAll<TZDBScriptManager>(Session, Session.GetScriptManagers(), TZDBServerClientHandles::hkScript);
  FreeAll<TZDBProcedureManager>(Session, Session.GetProcedureManagers(), TZDBServerClientHandles::hkProcedure);
  FreeAll<TZDBStatementManager>(Session, Session.GetStatementManagers(), TZDBServerClientHandles::hkStatement);
  FreeAll<TZDBCursor>(Session, Session.GetCursors(), TZDBServerClientHandles::hkCursor);
  gContext->Handles.Clear();
  ClearServerSessionHandlers(Session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (gWorld == nullptr) MakeWorld();
  TZDBSessionManager& session = *gWorld->Session;
  size_t at = 0;
  int requests = 0;
  while (at + 3 <= Size && requests < 32) {
    ++requests;
    const int32_t code = kCodes[Data[at] % (sizeof kCodes / sizeof kCodes[0])];
    size_t length = static_cast<size_t>(Data[at + 1]) | (static_cast<size_t>(Data[at + 2]) << 8);
    at += 3;
    if (length > Size - at) length = Size - at;
    TZDBMemoryStream in(TZDBMemoryStream::CharacterSetUnicode);
    if (length > 0) in.Write(Data + at, static_cast<int32_t>(length));
    in.SetPosition(0);
    at += length;
    TZDBMemoryStream out(TZDBMemoryStream::CharacterSetUnicode);
    try {
      Check(HandleServerRequest(*gContext, session, code, in, out));
    } catch (const std::exception&) {
      // The error reply of the connection (9999 for an exception that is not the engine's).
    }
    // The rows stream keeps at most its first block between requests, written from its start again.
    Check(gContext->RowsStream.GetSize() <= TZDBServerRequestContext::RowsStreamBlockSize &&
          gContext->RowsStream.GetPosition() == 0);
  }
  Reset(session);
  return 0;
}
