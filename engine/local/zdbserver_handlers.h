#pragma once
// The handlers of a connected client's data requests: databases and stores, transactions, tables and
// cursors with their row blocks, statements, procedures, scripts and the script debugger, store files,
// server information and the application's own requests.
//
// A server connection dispatches every request but the session messages (connect, reconnect, login,
// logout, ping) to HandleServerRequest with the request's session, already looked up and locked, the
// request body and the reply body. Each handler reads the request's fields in the order the engine's
// remote client writes them, calls one operation of the session's managers and writes the reply in
// the order that client reads it (engine/client/zdbremote_*.cpp are the other half of every layout).
//
// Failures are raised, never written: the connection turns an exception into the error reply,
// replacing whatever the handler had written. An object handle that names nothing of its kind raises
// 1103 "An invalid or unknown request was sent to the server" before anything is touched. Byte counts a
// client sends (file chunks, cursor streams, cached updates) must lie within the bytes the request
// holds, or 1103 is raised; a read asks the store for no more than ZDB_SERVER_MAX_READ bytes.
//
// Row blocks (the reply of every cursor move): Boolean BOF, Boolean EOF (as the move left them), int32
// Size, Size bytes of entries (int32 row number, the row in its plain form: RowsetRowSize + 4 bytes
// each), int32 trailer: the offset of the entry of the row the move reached, that is 0 for a forward
// block and Size - (RowsetRowSize + 4) for a backward one (Last, Prior), whose rows end with that row.
// Worked example: RowsetRowSize 21, a Last with 10 rows wanted on a cursor of 3 rows: BOF false, EOF
// false, Size 75, the entries of rows 1, 2 and 3, trailer 50.
//
// Threads: handlers run on the connection's thread under the session's lock. The script debugger's
// thread calls the session's debug handlers while a steering request waits for the debug event;
// everything else of a context is used by the connection's thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbchecked_reader.h"
#include "engine/foundation/zdbcommon_event.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class EZDBException;
class TZDBHandleObject;
class TZDBParamValues;
class TZDBSessionManager;

// The most bytes one Read File from Store request asks its store for; a client asking more gets a
// short count, as at the end of a file.
inline constexpr int32_t ZDB_SERVER_MAX_READ = 16 * 1024 * 1024;

// Checked reads of a request body: a field the bytes left cannot hold is an invalid request (1103),
// never a zero or a short text. Counts read from the client are checked against the bytes present
// before anything is allocated.
class TZDBServerRequestReader final : public TZDBCheckedReader {
 public:
  explicit TZDBServerRequestReader(TZDBMemoryStream& Stream) : TZDBCheckedReader(Stream) {}

  // Raises 1103.
  [[noreturn]] static void Invalid();
  // Loads an object's stream form; a form the object cannot make sense of is an invalid request
  // (engine errors of the object pass on as they are).
  void Load(const std::function<void(TZDBMemoryStream&)>& Loader);

 private:
  [[noreturn]] void Fail() const override { Invalid(); }
};

// The objects a session's client was given handles to. The session's handle tables also hold objects
// the engine made for itself (the cursors of a running query, a script's statements); a client may
// name only what it was given, so that a stray or hostile handle can never free or move those.
// Kept with the server session, so that it outlives a connection that a reconnect replaces.
class TZDBServerClientHandles {
 public:
  enum TKind : int32_t { hkDatabase, hkStore, hkCursor, hkStatement, hkProcedure, hkScript, hkCount };

  void Add(TKind Kind, const TZDBHandleObject& Object);
  // True when Handle was given out for Object (and not removed since).
  bool Contains(TKind Kind, int32_t Handle, const TZDBHandleObject& Object) const;
  void Remove(TKind Kind, int32_t Handle);
  void Clear();
  int32_t GetCount(TKind Kind) const { return static_cast<int32_t>(FHandles[Kind].size()); }
  // The handles of a kind given out, in ascending order.
  std::vector<int32_t> GetHandles(TKind Kind) const;

 private:
  std::map<int32_t, const TZDBHandleObject*> FHandles[hkCount];
};

// What a server connection gives its handlers: the client's version, the row-block state it keeps
// between requests, and the callbacks to the client. The connection thread derives from it.
class TZDBServerRequestContext {
 public:
  // The rows stream grows in blocks of this many bytes.
  static constexpr int32_t RowsStreamBlockSize = 65536;
  // How long a steering request of the script debugger waits for the debugger by default (ms).
  static constexpr uint32_t DefaultDebugWaitTimeout = 180000;

  TZDBServerRequestContext();
  virtual ~TZDBServerRequestContext() = default;
  TZDBServerRequestContext(const TZDBServerRequestContext&) = delete;
  TZDBServerRequestContext& operator=(const TZDBServerRequestContext&) = delete;

  // The engine version the client announced (Connect or Reconnect); replies follow its layouts.
  Currency ClientVersion = Currency::FromRaw(0);
  // Rows the client wants in a cursor reply; kept between requests (Set to Row Values sends none).
  int32_t RowsToRead = 0;
  // Scratch of the row blocks and of the cursor lists of a description, written from its start by each
  // reply; its first block of memory is kept between requests.
  TZDBMemoryStream RowsStream;
  // The longest wait of a debugger steering request for the debugger's next stop or end (ms); a wait
  // that passes it raises 701 "Debugger error (...)". It also ends when the connection goes.
  uint32_t DebugWaitTimeout = DefaultDebugWaitTimeout;
  // The script whose debug run installed the session's handlers (0 for none): only its Get Script
  // Cursor or Free Script takes them away, so that freeing another script, for instance while answering
  // a callback of a running request, leaves that request's handlers alone.
  int32_t DebuggedScript = 0;

  bool ClientAtLeast(int64_t Version) const { return ClientVersion.Raw >= Version; }

  // ---- what the connection provides ----
  // The handles the bound session's client was given (see TZDBServerClientHandles).
  virtual TZDBServerClientHandles& GetClientHandles() = 0;
  // False once the client's socket is gone.
  virtual bool GetConnected() const = 0;
  virtual bool GetTracing() const { return false; }
  virtual void TraceRequest(const String& /*TraceInfo*/) {}
  virtual String GetServerName() const = 0;
  virtual String GetServerDescription() const = 0;
  // The callbacks 9001 to 9005: each sends its frame and waits for the client's answer, serving the
  // client's nested requests meanwhile. A missing answer leaves Continue false.
  virtual void DoProgressCallback(int32_t PercentDone, bool& Continue) = 0;
  virtual void DoStatusMessageCallback(const String& StatusMessage) = 0;
  virtual void DoLogMessageCallback(const String& LogMessage) = 0;
  virtual void DoDebugNotificationCallback(int32_t SourceLine, const EZDBException* Exception,
                                           bool& PauseOnException) = 0;
  virtual void DoDebugCompletionCallback(bool Stopped) = 0;
  // Runs the application's procedure Name (the server's procedure object, initialized with the name)
  // with Params as its parameters, which it leaves holding the output values.
  virtual void CallServerProcedure(const String& ProcedureName, TZDBParamValues& Params) = 0;

  // ---- provided here ----
  // The progress of a request that wants no reports: go on exactly while the client is there.
  void DoSilentProgress(int32_t PercentDone, bool& Continue);
  // Wakes a steering request that waits for the debugger (the connection's Terminate calls it too).
  void SignalDebugEvent();
  void ResetDebugEvent();
  // Waits for the debugger's next stop or end: true when it came; false when the connection went or
  // DebugWaitTimeout passed.
  bool WaitForDebugEvent();

 private:
  TZDBEvent FDebugEvent;
};

// Handles one data request. In is the request body at its start, Out the reply body (the reply code
// is 0 unless an exception leaves). False when Code is not a data request: nothing was read or
// written, and the connection answers 1103.
bool HandleServerRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                         TZDBMemoryStream& In, TZDBMemoryStream& Out);

// Clears the five session handlers that requests install (progress, status, log, debug notification
// and completion); a connection that ends while a script is being debugged calls it before the session
// outlives it.
void ClearServerSessionHandlers(TZDBSessionManager& Session);

}  // namespace zdb
