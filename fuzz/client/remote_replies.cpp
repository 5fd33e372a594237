// Drives a remote session against the scripted server of the client tests, whose every answer comes
// from the input: the connect reply (its version decides which fields the later replies carry), a
// prepare, a statement execute, an old or new server's open table, and a cursor's Refresh and Locate.
// Before any reply the server may send callbacks (login, progress, status, log, debug notification
// and completion) or frames to skip, and a reply may be an error with its own code. An engine error is
// a clean refusal; a crash, a hang or any other exception is a finding.
//
// Input: frames, each a little-endian uint32 code, a uint16 length and that many body bytes. A
// request's handler takes frames until one is neither a callback nor a skip: that one is the reply
// (code 0 a success, any other an error). The handler of the connect and reconnect requests takes
// frames the same way. When the input ends the server drops the connection; the session then fails
// its requests with a lost connection, and each later request first reconnects, which reads the
// next frames as the reconnect's reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/client/zdbrequest.h"
#include "engine/client/zdbsocket.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_list.h"
#include "tests/engine/client/remote_test_peer.h"

namespace {

using namespace zdb;

// The input, read by the server's connection threads (one at a time: the client waits for each reply).
class Script {
 public:
  Script(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  // The next frame; false when the input holds no whole frame header any more.
  bool Next(int32_t& Code, std::vector<uint8_t>& Body) {
    std::lock_guard<std::mutex> guard(FMutex);
    if (FSize - FPosition < 6) return false;
    uint32_t code = 0;
    uint16_t length = 0;
    std::memcpy(&code, FData + FPosition, 4);
    std::memcpy(&length, FData + FPosition + 4, 2);
    FPosition += 6;
    const size_t n = std::min<size_t>(length, FSize - FPosition);
    Body.assign(FData + FPosition, FData + FPosition + n);
    FPosition += n;
    Code = static_cast<int32_t>(code);
    return true;
  }

 private:
  std::mutex FMutex;
  const uint8_t* FData;
  size_t FSize;
  size_t FPosition = 0;
};

void Answer(Script& Input, zdbtest::PeerConnection& Connection) {
  int32_t code = 0;
  std::vector<uint8_t> body;
  auto Write = [&](TZDBMemoryStream& Out) {
    if (!body.empty()) Out.Write(body.data(), static_cast<int32_t>(body.size()));
  };
  for (;;) {
    if (!Input.Next(code, body)) {
      Connection.DropConnection = true;
      return;
    }
    if (code >= ZDB_CALLBACK_LOGIN && code <= ZDB_CALLBACK_DEBUG_COMPLETION) {
      // The client answers a callback, or drops the connection when it cannot read it.
      Connection.SendFrame(code, Write);
      int32_t answerCode = 0;
      std::vector<uint8_t> answer;
      if (!Connection.ReceiveFrame(answerCode, answer, 1)) {
        Connection.DropConnection = true;
        return;
      }
      continue;
    }
    if (code == ZDB_REPLY_SKIP) {
      Connection.SendFrame(code, Write);
      continue;
    }
    Connection.ReplyCode = code;
    Write(*Connection.Out);
    return;
  }
}

// Every request the session below sends.
constexpr int32_t kRequests[] = {
    ZDB_REQUEST_CONNECT_SESSION,  ZDB_REQUEST_RECONNECT_SESSION,  ZDB_REQUEST_PREPARE_STATEMENT,
    ZDB_REQUEST_EXECUTE_STATEMENT, ZDB_REQUEST_OPEN_TABLE,         ZDB_REQUEST_REFRESH_CURSOR,
    ZDB_REQUEST_LOCATE_ROW,        ZDB_REQUEST_FREE_CURSOR,        ZDB_REQUEST_FREE_STATEMENT,
};

// Runs one request; an engine error is the session refusing what it read.
template <class F>
void Try(F&& Body) {
  try {
    Body();
  } catch (const EZDBException&) {
  } catch (const EZDBAbortException&) {
  } catch (const EZDBRuntimeError&) {
  } catch (const EZDBSocketException&) {
  }
}

void Exercise(TZDBRemoteDatabaseManager& Database) {
  TZDBStatementManager* statement = nullptr;
  Try([&] { statement = Database.PrepareStatement(u"SELECT * FROM T"); });
  std::vector<TZDBCursor*> cursors;
  if (statement != nullptr) {
    statement->WantProgress = true;
    Try([&] { cursors.push_back(statement->Execute()); });
  }
  Try([&] { cursors.push_back(Database.OpenTable(u"", u"T", false, false)); });
  for (TZDBCursor* cursor : cursors) {
    if (cursor == nullptr) continue;
    Try([&] { cursor->Refresh(); });
    TZDBMappedCursorColumns columns(cursor);
    TZDBValues values(TZDBMemoryStream::CharacterSetUnicode);
    Try([&] { cursor->Locate(columns, values, 0, false); });
  }
  // The statement and the cursors belong to the database, which frees them.
}

TZDBEngineManager* gEngine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  gEngine = new TZDBEngineManager();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Script input(data, size);
  zdbtest::ScriptedPeer peer;
  for (int32_t code : kRequests) peer.On(code, [&input](zdbtest::PeerConnection& c) { Answer(input, c); });

  auto* session = new TZDBRemoteSessionManager(*gEngine, false);
  session->Port = peer.Port;
  session->ConnectionTimeout = 1;
  session->SetTimeout(1);
  session->SetPing(false);
  session->OnLogin = [](bool& Handled, String& User, String& Password, bool& Continue) {
    Handled = true;
    User = u"Guest";
    Password = u"guest";
    Continue = true;
  };
  bool connected = false;
  Try([&] {
    session->Open(u"fuzz", u"replies", u"");
    connected = true;
  });
  if (connected) {
    TZDBRemoteDatabaseManager database(*session, 1);
    Exercise(database);
  }
  delete session;
  peer.Stop();
  return 0;
}
