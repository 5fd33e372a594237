/*
 * Frees the managers registered with a session, passes its events to the handlers that are set,
 * and copies files between a store and a stream. Progress, status and log calls go to a progress
 * object owned by the session, whose Do methods call back into the session, where a handler is
 * called if one is set. A copy opens its store, moves the file block by block while
 * CheckProgressInterval returns true, undoes a transfer that did not complete, and closes the
 * store either way.
 */
#include "engine/client/zdbmanager_session.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr char16_t MsgCopying[] = u"%s the file %s in the %s %s...";
constexpr char16_t MsgCopied[] = u"The file %s in the %s %s was %s successfully";
constexpr char16_t MsgNotComplete[] = u"The %s of the file %s in the %s %s did not complete";
constexpr char16_t DetailStoreRead[] = u"Error reading from the file %s";
constexpr char16_t DetailStoreWrite[] = u"Error writing to the file %s";
constexpr char16_t DetailStreamRead[] = u"Error reading the file %s from the input stream";
constexpr char16_t DetailStreamWrite[] = u"Error writing the file %s to the output stream";

[[noreturn]] void ThrowStoreError(const String& StoreName, const String& Detail) {
  throw EZDBException(ZDB_ERROR_STORE, SubstituteArgs(ZDB_MSG_STORE, {ZDB_SUBJECT_STORE, StoreName, Detail}));
}

// Size must not be zero; the copy loop is not entered for an empty file, so none gets here. In the
// default rounding mode a half goes to the even number: 2 of 3 gives 67, 1 of 8 is 12.5 and gives
// 12.
int32_t PercentOf(int64_t Done, int64_t Size) {
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(Done) / static_cast<double>(Size) * 100.0));
}

}  // namespace

// ---- TZDBSessionProgress ------------------------------------------------------------------------

uint32_t TZDBSessionProgress::GetTickCount() { return FSessionManager.GetTickCount(); }

uint32_t TZDBSessionProgress::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return FSessionManager.CalcElapsedTime(BeginTicks, EndTicks);
}

bool TZDBSessionProgress::DoProgress() { return FSessionManager.DoProgress(GetProgressInfo().PercentDone); }

void TZDBSessionProgress::DoStatus(const String& Msg) { FSessionManager.DoStatusMessage(Msg); }

void TZDBSessionProgress::DoLog(const String& Msg) { FSessionManager.DoLogMessage(Msg); }

// ---- TZDBSessionManager -------------------------------------------------------------------------

TZDBSessionManager::TZDBSessionManager()
    : FUniqueID(NewGuidText()),
      FDatabaseManagers(MaxDatabaseManagers, false),
      FStoreManagers(MaxStoreManagers, false),
      FCursors(MaxCursors, false),
      FStatementManagers(MaxStatementManagers, false),
      FProcedureManagers(MaxProcedureManagers, false),
      FScriptManagers(MaxScriptManagers, false),
      FProgress(std::make_unique<TZDBSessionProgress>(*this)) {}

TZDBSessionManager::~TZDBSessionManager() { FreeManagers(); }

// Objects that may use others go first: scripts, procedures and statements before the cursors, and
// all of these before the databases and stores.
void TZDBSessionManager::FreeManagers() {
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
  FDatabaseManagers.FreeObjects();
  FStoreManagers.FreeObjects();
}

bool TZDBSessionManager::DoLogin(String& UserName, String& Password, bool& Continue) {
  bool handled = false;
  if (OnLogin) OnLogin(handled, UserName, Password, Continue);
  return handled;
}

// The handler finds proceed already true and has to clear it to stop the operation; with no
// handler nothing is stopped.
bool TZDBSessionManager::DoProgress(int32_t PercentDone) {
  bool proceed = true;
  if (OnProgress) OnProgress(PercentDone, proceed);
  return proceed;
}

void TZDBSessionManager::DoStatusMessage(const String& Msg) {
  if (OnStatusMessage) OnStatusMessage(Msg);
}

void TZDBSessionManager::DoLogMessage(const String& Msg) {
  if (OnLogMessage) OnLogMessage(Msg);
}

void TZDBSessionManager::RaiseStoreError(const String& StoreName, const String& Msg) { ThrowStoreError(StoreName, Msg); }

void TZDBSessionManager::RaiseStoreReadError(const String& StoreName, const String& FileName) {
  ThrowStoreError(StoreName, SubstituteArgs(DetailStoreRead, {FileName}));
}

void TZDBSessionManager::RaiseStoreWriteError(const String& StoreName, const String& FileName) {
  ThrowStoreError(StoreName, SubstituteArgs(DetailStoreWrite, {FileName}));
}

void TZDBSessionManager::RaiseStreamReadError(const String& StoreName, const String& FileName) {
  ThrowStoreError(StoreName, SubstituteArgs(DetailStreamRead, {FileName}));
}

void TZDBSessionManager::RaiseStreamWriteError(const String& StoreName, const String& FileName) {
  ThrowStoreError(StoreName, SubstituteArgs(DetailStreamWrite, {FileName}));
}

void TZDBSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                              const String& SessionDescription) {
  FProcessName = SessionProcessName;
  FName = SessionName;
  FDescription = SessionDescription;
  FOpened = true;
}

void TZDBSessionManager::Close() { FOpened = false; }

void TZDBSessionManager::CloseDatabase(TZDBDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose != nullptr) DatabaseManagerToClose->Close(false);
}

void TZDBSessionManager::CloseStore(TZDBStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose != nullptr) StoreManagerToClose->Close(false);
}

void TZDBSessionManager::StartProgress() { FProgress->Start(); }

// The percentage is stored before the check because TZDBSessionProgress::DoProgress takes it from
// the progress information when it calls the handler.
bool TZDBSessionManager::CheckProgressInterval(int32_t PercentDone) {
  FProgress->GetProgressInfo().PercentDone = PercentDone;
  return FProgress->CheckInterval();
}

bool TZDBSessionManager::CheckProgressInterval() { return FProgress->CheckInterval(); }

bool TZDBSessionManager::SetProgress(int32_t PercentDone) {
  FProgress->GetProgressInfo().PercentDone = PercentDone;
  return FProgress->UpdateProgress();
}

void TZDBSessionManager::CancelProgress() {}

void TZDBSessionManager::EndProgress() { FProgress->Finish(); }

void TZDBSessionManager::StatusMessage(const String& Msg, bool UserStatus) { FProgress->Status(Msg, UserStatus); }

void TZDBSessionManager::LogMessage(const String& Msg) { FProgress->Log(Msg); }

void TZDBSessionManager::DebugNotification(int32_t LineNumber, const EZDBException* Exception,
                                           bool& PauseOnException) {
  // Set the handlers aside for the call and put them back however it ends.
  struct TSavedEvents {
    // Must stay the first member: members are initialised in the order declared, and each exchange
    // below reads its handler through Owner.
    TZDBSessionManager& Owner;
    TZDBHandledLoginEvent Login = std::exchange(Owner.OnLogin, nullptr);
    TZDBProgressEvent Progress = std::exchange(Owner.OnProgress, nullptr);
    TZDBStatusMessageEvent Status = std::exchange(Owner.OnStatusMessage, nullptr);
    TZDBLogMessageEvent Log = std::exchange(Owner.OnLogMessage, nullptr);
    TZDBDebugNotificationEvent Notification = std::exchange(Owner.OnDebugNotification, nullptr);
    TZDBDebugCompletionEvent Completion = std::exchange(Owner.OnDebugCompletion, nullptr);
    ~TSavedEvents() {
      Owner.OnLogin = std::move(Login);
      Owner.OnProgress = std::move(Progress);
      Owner.OnStatusMessage = std::move(Status);
      Owner.OnLogMessage = std::move(Log);
      Owner.OnDebugNotification = std::move(Notification);
      Owner.OnDebugCompletion = std::move(Completion);
    }
  } saved{*this};
  // Called through the saved copy, since OnDebugNotification is empty by now, which also keeps a
  // notification from nesting. A handler assigned to one of these events during the call is lost
  // when the saved ones return.
  if (saved.Notification) saved.Notification(LineNumber, Exception, PauseOnException);
}

void TZDBSessionManager::DebugCompletion(bool Stopped) {
  if (OnDebugCompletion) OnDebugCompletion(Stopped);
}

void TZDBSessionManager::SaveStoreFileToStream(const String& StoreName, const String& FileName,
                                               TZDBStream& DestStream) {
  CopyStoreFile(TCopyDirection::ToStream, StoreName, FileName, DestStream);
}

void TZDBSessionManager::SaveStreamToStoreFile(const String& StoreName, const String& FileName,
                                               TZDBStream& SourceStream) {
  CopyStoreFile(TCopyDirection::ToStore, StoreName, FileName, SourceStream);
}

void TZDBSessionManager::CopyStoreFile(TCopyDirection Direction, const String& StoreName, const String& FileName,
                                       TZDBStream& Stream) {
  const bool toStream = Direction == TCopyDirection::ToStream;
  TZDBStoreManager* store = OpenStore(StoreName, ltShared, false);
  // The inner try keeps a failure in a variable so that undoing the transfer, ending the progress
  // and the final status message come before it is thrown again; the outer one is there to close
  // the store.
  try {
    StatusMessage(SubstituteArgs(MsgCopying, {u"Copying", FileName, ZDB_SUBJECT_STORE, StoreName}), false);
    bool proceed = true;
    bool begun = false;
    std::exception_ptr failure;
    // Taken before anything is written, as both the amount to read and the undoing of a copy to
    // the stream depend on these two values.
    const int64_t streamStart = Stream.GetPosition();
    const int64_t streamSize = Stream.GetSize();
    try {
      // Inside the guarded part: a handler that fails at the start still gets its operation ended.
      StartProgress();
      TZDBMemoryStream buffer(TZDBMemoryStream::CharacterSetUnicode);
      buffer.SetSize(StoreCopyBufferSize);
      int64_t size = 0;
      if (toStream) {
        size = store->BeginReadFile(FileName);
      } else {
        // Only the part from the current position on is copied: at position 40 of 100 the size is
        // 60. At or past the end it is 0, and the transfer is begun and ended with no data.
        size = std::max<int64_t>(streamSize - streamStart, 0);
        store->BeginWriteFile(FileName);
      }
      // Set only once the Begin call has returned, so that one that throws is not followed by a
      // Cancel.
      begun = true;
      int64_t done = 0;
      while (proceed && done < size) {
        buffer.SetPosition(0);
        if (toStream) {
          const int32_t n = store->ReadFile(buffer, StoreCopyBufferSize);
          // A store that answers more than was asked for is as broken as one that answers nothing.
          if (n <= 0 || n > StoreCopyBufferSize) RaiseStreamReadError(StoreName, FileName);
          done += n;
          // A refusal does not stop at once: this block is still written, then the loop ends and
          // the copy is undone below.
          proceed = CheckProgressInterval(PercentOf(done, size));
          if (Stream.Write(buffer.GetMemory(), n) != n) RaiseStreamWriteError(StoreName, FileName);
        } else {
          // Never asks for more than the size taken at the start. A short read is fine: with 100
          // bytes to copy and 60 read, the next pass asks for at most 40.
          const auto wanted = static_cast<int32_t>(std::min<int64_t>(StoreCopyBufferSize, size - done));
          const int32_t n = Stream.Read(buffer.GetMemory(), wanted);
          if (n <= 0) RaiseStreamReadError(StoreName, FileName);
          done += n;
          proceed = CheckProgressInterval(PercentOf(done, size));
          buffer.SetPosition(0);
          if (store->WriteFile(buffer, n) != n) RaiseStreamWriteError(StoreName, FileName);
        }
      }
      // A refusal at the last block counts too: even with done equal to size the transfer is
      // cancelled, not ended. If the End call itself throws, begun is still true and the transfer
      // is cancelled below.
      if (proceed) {
        if (toStream)
          store->EndReadFile();
        else
          store->EndWriteFile();
      }
    } catch (...) {
      failure = std::current_exception();
    }

    if (failure || !proceed) {
      // A copy that did not complete leaves nothing behind: the store drops the transfer (a file being
      // written is removed) and the destination stream gets back its old size and position.
      try {
        if (begun) {
          if (toStream)
            store->CancelReadFile();
          else
            store->CancelWriteFile();
        }
        if (toStream) {
          // A stream of 100 bytes that got 50 more from position 100 is cut from 150 back to 100;
          // one that did not grow keeps its size.
          if (Stream.GetSize() > streamSize) Stream.SetSize(streamSize);
          Stream.SetPosition(streamStart);
        }
      } catch (...) {
        // An error while undoing is kept only if the copy had none; after a mere refusal it is
        // then raised in place of the abort.
        if (!failure) failure = std::current_exception();
      }
    }
    EndProgress();
    if (!failure && proceed) {
      StatusMessage(SubstituteArgs(MsgCopied, {FileName, ZDB_SUBJECT_STORE, StoreName, u"copied"}), false);
    } else {
      const String notComplete = SubstituteArgs(MsgNotComplete, {u"copy", FileName, ZDB_SUBJECT_STORE, StoreName});
      StatusMessage(notComplete, false);
      if (failure) std::rethrow_exception(failure);
      throw EZDBAbortException(notComplete);
    }
  } catch (...) {
    try {
      CloseStore(store);
    } catch (...) {
      // The copy's own failure is the one to report.
    }
    // The nested handler has ended, so this throws the copy's exception again and not one raised
    // by CloseStore.
    throw;
  }
  // Outside the try, so an error on closing after a good copy reaches the caller and the store is
  // not closed a second time.
  CloseStore(store);
}

}  // namespace zdb
