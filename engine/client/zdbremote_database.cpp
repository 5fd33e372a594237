/*
 * Turns transaction control and the handling of a store's files into requests on a remote session.
 * Both managers keep a reference to the session manager, which must outlive them, and a server
 * handle that opens every request body, so the server knows which of its objects is meant. File
 * contents travel in pieces: a begin request names the file, read or write requests move the
 * bytes, and an end or cancel request finishes. The requests in between carry neither name nor
 * offset, so they depend on the begin request that came before them.
 */
#include "engine/client/zdbremote_database.h"

#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"

namespace zdb {

// ---- database manager ------------------------------------------------------------------------------

TZDBRemoteDatabaseManager::TZDBRemoteDatabaseManager(TZDBRemoteSessionManager& SessionManagerToUse,
                                                     int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

TZDBRemoteDatabaseManager::~TZDBRemoteDatabaseManager() {
  try {
    Close(true);
  } catch (...) {
    // The items freed here tell the server without raising; nothing else can fail.
  }
}

void TZDBRemoteDatabaseManager::StartTransaction(const TZDBStringsList& TableNames, int32_t LockTimeout) {
  FSessionManager.Execute(
      ZDB_REQUEST_START_TRANSACTION,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        // The count goes ahead of the names so that the reader knows where the list stops: two
        // tables give the handle, 2, then two strings, and an empty list gives just the handle and
        // 0.
        out.WriteInteger(TableNames.GetCount());
        for (int32_t i = 0; i < TableNames.GetCount(); ++i) out.WriteString(TableNames.GetStrings(i));
        // This field comes last and is sent only to servers that know it. For an older server the
        // body ends after the names, and LockTimeout is not passed on.
        if (FSessionManager.ServerAtLeast(remote_version::CursorColumns)) out.WriteInteger(LockTimeout);
      },
      IntToText(FServerHandle), nullptr);
}

void TZDBRemoteDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  FSessionManager.Execute(
      ZDB_REQUEST_COMMIT_TRANSACTION,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        // The two flags look alike on the wire, so swapping these writes would still give a
        // well-formed request, but with the meanings exchanged.
        out.WriteBoolean(Flush);
        out.WriteBoolean(KeepLocks);
      },
      IntToText(FServerHandle), nullptr);
}

void TZDBRemoteDatabaseManager::Rollback() {
  FSessionManager.Execute(
      ZDB_REQUEST_ROLLBACK_TRANSACTION, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(FServerHandle); },
      IntToText(FServerHandle), nullptr);
}

// ---- store manager ---------------------------------------------------------------------------------

TZDBRemoteStoreManager::TZDBRemoteStoreManager(TZDBRemoteSessionManager& SessionManagerToUse,
                                               int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

TZDBRemoteStoreManager::~TZDBRemoteStoreManager() {
  try {
    // An exception leaving a destructor would normally end the program, so a failure while closing
    // is dropped here.
    Close(true);
  } catch (...) {
  }
}

// WriteBody may be null, in which case the handle is the whole body. Callers' lambdas capture
// their locals by reference, so both callbacks must have run by the time Execute returns.
void TZDBRemoteStoreManager::Request(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& WriteBody,
                                     const std::function<void(TZDBRemoteReader&)>& ReadReply, bool Idempotent) {
  FSessionManager.Execute(
      Code,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(FServerHandle);
        if (WriteBody) WriteBody(out);
      },
      IntToText(FServerHandle), ReadReply, Idempotent);
}

void TZDBRemoteStoreManager::RefreshFiles(const String& FilesToList) {
  // Cleared before the request, so a failed listing leaves an empty list instead of the previous
  // names.
  GetFilesList().Clear();
  Request(
      ZDB_REQUEST_LIST_STORE_FILES, [&](TZDBCommsMemoryStream& out) { out.WriteString(FilesToList); },
      // The list refuses a damaged stream itself (1306) and keeps nothing of it.
      [&](TZDBRemoteReader& in) { GetFilesList().Load(in.GetStream()); }, true);
}

int64_t TZDBRemoteStoreManager::BeginReadFile(const String& FileToRead) {
  int64_t size = 0;
  Request(
      ZDB_REQUEST_BEGIN_READ_FILE, [&](TZDBCommsMemoryStream& out) { out.WriteString(FileToRead); },
      [&](TZDBRemoteReader& in) {
        size = in.ReadLargeInt();
        if (size < 0) in.Damaged();
      });
  return size;
}

int32_t TZDBRemoteStoreManager::ReadFile(TZDBStream& DestStream, int32_t BytesToRead) {
  int32_t count = 0;
  Request(
      ZDB_REQUEST_READ_FILE, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(BytesToRead); },
      [&](TZDBRemoteReader& in) {
        count = in.ReadInteger();
        // Never more than asked for, and never more than the reply holds.
        if (count < 0 || count > BytesToRead) in.Damaged();
        // The count is checked against the reply before GetMemory is used as a raw pointer. With
        // BytesToRead 4096, a count of 1000 passes if 1000 bytes follow, while 5000 or -1 is
        // refused as damaged.
        in.Need(count);
        TZDBMemoryStream& s = in.GetStream();
        if (count > 0) DestStream.Write(s.GetMemory() + s.GetPosition(), count);
        // Writing from the raw pointer does not move the reply stream, so its position is advanced
        // past the bytes by hand.
        s.SetPosition(s.GetPosition() + count);
      });
  return count;
}

void TZDBRemoteStoreManager::CancelReadFile() { Request(ZDB_REQUEST_CANCEL_READ_FILE, nullptr, nullptr); }

void TZDBRemoteStoreManager::EndReadFile() { Request(ZDB_REQUEST_END_READ_FILE, nullptr, nullptr); }

void TZDBRemoteStoreManager::BeginWriteFile(const String& FileToWrite) {
  Request(
      ZDB_REQUEST_BEGIN_WRITE_FILE, [&](TZDBCommsMemoryStream& out) { out.WriteString(FileToWrite); }, nullptr);
}

int32_t TZDBRemoteStoreManager::WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) {
  int32_t written = 0;
  Request(
      ZDB_REQUEST_WRITE_FILE,
      [&](TZDBCommsMemoryStream& out) {
        // Remembers where the length field sits, since the number of bytes the source can supply
        // is known only after copying. Asked for 4096 with 1000 left, the code writes 4096, copies
        // 1000 bytes, returns here to overwrite the field with 1000, then moves back to the end so
        // that later writes do not land on the copied data.
        const int64_t lengthAt = out.GetPosition();
        out.WriteInteger(BytesToWrite);
        const int64_t n = out.CopyFrom(SourceStream, BytesToWrite);
        if (n != BytesToWrite) {
          // The frame says how many bytes follow: the count must be the one that was copied.
          const int64_t end = out.GetPosition();
          out.SetPosition(lengthAt);
          out.WriteInteger(static_cast<int32_t>(n));
          out.SetPosition(end);
        }
      },
      [&](TZDBRemoteReader& in) { written = in.ReadInteger(); });
  // This is the count from the server's reply, not the number of bytes copied into the request.
  return written;
}

void TZDBRemoteStoreManager::CancelWriteFile() { Request(ZDB_REQUEST_CANCEL_WRITE_FILE, nullptr, nullptr); }

void TZDBRemoteStoreManager::EndWriteFile() { Request(ZDB_REQUEST_END_WRITE_FILE, nullptr, nullptr); }

void TZDBRemoteStoreManager::CopyFile(const String& FileToCopy, const String& NewFileName) {
  Request(
      ZDB_REQUEST_COPY_FILE,
      [&](TZDBCommsMemoryStream& out) {
        // The existing file goes first and the new name second; both are plain strings, so only
        // their order tells them apart.
        out.WriteString(FileToCopy);
        out.WriteString(NewFileName);
      },
      nullptr);
}

void TZDBRemoteStoreManager::RenameFile(const String& FileToRename, const String& NewFileName) {
  Request(
      ZDB_REQUEST_RENAME_FILE,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteString(FileToRename);
        out.WriteString(NewFileName);
      },
      nullptr);
}

void TZDBRemoteStoreManager::DeleteFile(const String& FileToDelete) {
  Request(
      ZDB_REQUEST_DELETE_FILE, [&](TZDBCommsMemoryStream& out) { out.WriteString(FileToDelete); }, nullptr);
}

}  // namespace zdb

