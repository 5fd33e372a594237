/*
 * Keeps log events as fixed-size records in a ring file whose header holds the number of the next
 * record to write. LogEvent takes the transaction lock, rereads the header so that it continues
 * from what other processes wrote, writes one record under the write lock and saves the header
 * last. Readers go through BeginRead, First, Next and EndRead, and get the events from the oldest
 * to the newest. The locks come from the lock manager handed in, which must be open for them to be
 * taken. Record size and text encoding follow one character set fixed at construction, and saving
 * and loading an event both depend on it.
 */
#include "engine/client/zdblogfile.h"

#include <algorithm>
#include <cerrno>

#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {


// Shared by the checks in ReadLimited and Load; the error names the log, not the record.
[[noreturn]] void RaiseDamaged(const TZDBLogManager& Manager) {
  const TZDBLockableConfigObject& log = Manager.GetLog();
  throw EZDBException(ZDB_ERROR_CORRUPT,
                      SubstituteArgs(ZDB_MSG_CORRUPT, {log.GetTypeName(), log.GetName(), ZDB_DETAIL_LOG_RECORD_DAMAGED}));
}

// Writes at most Limit units of Value: UTF-16 units in a Unicode stream, code-page bytes in an ANSI one.
void WriteLimited(TZDBMemoryStream& Stream, StringView Value, int32_t Limit) {
  // The text is converted before it is cut because the limit counts bytes here, and one character
  // can become more than one code-page byte.
  if (Stream.GetCharacterSet() == TZDBMemoryStream::CharacterSetAnsi) {
    AnsiString bytes = UnicodeToAnsi(Value, 0);
    if (bytes.size() > static_cast<size_t>(Limit)) bytes.resize(static_cast<size_t>(Limit));
    Stream.WriteAnsiString(bytes);
  } else {
    Stream.WriteString(Value.substr(0, std::min(Value.size(), static_cast<size_t>(Limit))));
  }
}

// Looks at the length prefix before ReadString acts on it, so a damaged count cannot ask for more
// than the limit or than the stream holds. A count of 10 needs 10 bytes in an ANSI stream and 20
// in a Unicode one.
String ReadLimited(TZDBMemoryStream& Stream, int32_t Limit, const TZDBLogManager& Manager) {
  const int64_t start = Stream.GetPosition();
  const int32_t count = Stream.ReadInteger();
  const int32_t unitSize = Stream.GetCharacterSet() == TZDBMemoryStream::CharacterSetAnsi ? 1 : 2;
  // The position test catches a prefix cut short by the end of the stream. The product is computed
  // in 64 bits so that a large count cannot overflow.
  if (Stream.GetPosition() != start + 4 || count < 0 || count > Limit || int64_t{count} * unitSize > Stream.GetAvailable())
    RaiseDamaged(Manager);
  // Goes back to the prefix, since ReadString reads the count itself.
  Stream.SetPosition(start);
  String value;
  Stream.ReadString(value);
  return value;
}

}  // namespace

// ---- TZDBLogEvent -------------------------------------------------------------------------------

String TZDBLogEvent::GetCategoryName() const {
  // A value that matches none of the three categories gives an empty text, not an error.
  switch (Category) {
    case lcInformation:
      return u"Information";
    case lcWarning:
      return u"Warning";
    case lcError:
      return u"Error";
    default:
      return String();
  }
}

String TZDBLogEvent::GetFunctionName() const { return FunctionCodeName(FunctionCode); }

void TZDBLogEvent::Assign(const TZDBLogEvent& FromEvent) {
  // The copy would also take over the other event's manager. This event keeps its own, because
  // Save and Load take the record size from it.
  TZDBLogManager* manager = FLogManager;
  *this = FromEvent;
  FLogManager = manager;
}

// Texts are compared ignoring case, and the manager is left out, so equal events of two different
// logs compare as equal.
bool TZDBLogEvent::Compare(const TZDBLogEvent& Other) const {
  return Category == Other.Category && FunctionCode == Other.FunctionCode && ErrorCode == Other.ErrorCode &&
         TextEqualsIgnoreCase(Description, Other.Description) && DateTime == Other.DateTime &&
         Version == Other.Version && Build == Other.Build && TextEqualsIgnoreCase(ProductType, Other.ProductType) &&
         TextEqualsIgnoreCase(UserName, Other.UserName) && TextEqualsIgnoreCase(ProcessName, Other.ProcessName) &&
         ThreadID == Other.ThreadID && SessionID == Other.SessionID &&
         TextEqualsIgnoreCase(SessionName, Other.SessionName) &&
         TextEqualsIgnoreCase(SessionDescription, Other.SessionDescription) &&
         TextEqualsIgnoreCase(Address, Other.Address) && Encrypted == Other.Encrypted;
}

// The order and the widths must match Load field by field, as nothing in a record marks where a
// field begins. The description limit is a parameter so that Save can write the fields again with
// a shorter one.
void TZDBLogEvent::WriteFields(TZDBMemoryStream& Stream, int32_t DescriptionLimit) const {
  Stream.WriteInteger(Category);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ErrorCode);
  WriteLimited(Stream, Description, DescriptionLimit);
  Stream.WriteLargeInt(DateTime);
  Stream.WriteLargeInt(Version.Raw);
  Stream.WriteInteger(Build);
  WriteLimited(Stream, ProductType, MaxProductType);
  WriteLimited(Stream, UserName, MaxUserName);
  WriteLimited(Stream, ProcessName, MaxProcessName);
  Stream.WriteInteger(ThreadID);
  Stream.WriteInteger(SessionID);
  WriteLimited(Stream, SessionName, MaxSessionName);
  WriteLimited(Stream, SessionDescription, MaxSessionDescription);
  WriteLimited(Stream, Address, MaxAddress);
  Stream.WriteBoolean(Encrypted);
}

void TZDBLogEvent::Save(TZDBMemoryStream& Stream) const {
  const int32_t recordSize = FLogManager->GetRecordSize();
  // The fields go into a scratch stream first, so that their total size is known before anything
  // reaches the target.
  TZDBMemoryStream record(Stream.GetCharacterSet());
  WriteFields(record, MaxDescription);
  const int64_t excess = record.GetSize() - recordSize;
  if (excess > 0) {
    // Only an ANSI record can pass its size, and only by less than the description's share: every
    // unit cut from the description is one byte less.
    record.SetSize(0);
    // If the first try was 40 bytes too long, the description limit is lowered by 40; the floor of
    // 0 keeps it from going negative.
    WriteFields(record, static_cast<int32_t>(std::max<int64_t>(MaxDescription - excess, 0)));
  }
  // The padding up to R is zeros, so a record never shows what an earlier one left there.
  record.SetSize(recordSize);
  // Every event takes exactly one record size, which lets EndUpdate and ReadBlock compute a
  // record's offset from its number.
  Stream.Write(record.GetMemory(), recordSize);
}

void TZDBLogEvent::Load(TZDBMemoryStream& Stream) {
  const TZDBLogManager& manager = *FLogManager;
  const int64_t start = Stream.GetPosition();
  // A full record must remain from here on, so the plain integer reads below cannot run off the
  // end of the stream.
  if (Stream.GetSize() - start < manager.GetRecordSize()) RaiseDamaged(manager);
  Category = Stream.ReadInteger();
  FunctionCode = Stream.ReadInteger();
  ErrorCode = Stream.ReadInteger();
  Description = ReadLimited(Stream, MaxDescription, manager);
  DateTime = Stream.ReadLargeInt();
  Version = Currency::FromRaw(Stream.ReadLargeInt());
  Build = Stream.ReadInteger();
  ProductType = ReadLimited(Stream, MaxProductType, manager);
  UserName = ReadLimited(Stream, MaxUserName, manager);
  ProcessName = ReadLimited(Stream, MaxProcessName, manager);
  ThreadID = Stream.ReadInteger();
  SessionID = Stream.ReadInteger();
  SessionName = ReadLimited(Stream, MaxSessionName, manager);
  SessionDescription = ReadLimited(Stream, MaxSessionDescription, manager);
  Address = ReadLimited(Stream, MaxAddress, manager);
  Encrypted = Stream.ReadBoolean();
  // Each text may be within its own limit while together they run past the record, into the next
  // one; that counts as damage too.
  if (Stream.GetPosition() > start + manager.GetRecordSize()) RaiseDamaged(manager);
  // Skips the zero padding, so the next Load starts at a record boundary.
  Stream.SetPosition(start + manager.GetRecordSize());
}

// ---- TZDBLogManager -----------------------------------------------------------------------------

namespace {

// The lock manager's object decides, and the log itself is asked when there is none. Any value
// other than ANSI is treated as Unicode.
int32_t CharacterSetOf(const TZDBLockManager& LockManager, const TZDBLockableConfigObject& Log) {
  const TZDBLockableConfigObject* object = LockManager.GetConfigObject();
  const int32_t characterSet = (object != nullptr ? object : &Log)->GetConfigCharacterSet();
  return characterSet == TZDBMemoryStream::CharacterSetAnsi ? TZDBMemoryStream::CharacterSetAnsi
                                                            : TZDBMemoryStream::CharacterSetUnicode;
}

}  // namespace

// The record size and the three buffers are computed from FCharacterSet. Members are initialised
// in the order of their declaration, so it must stay declared ahead of them.
TZDBLogManager::TZDBLogManager(TZDBLockableConfigObject& LogToManage, TZDBFileManager& FileManagerToUse,
                               TZDBLockManager& LockManagerToUse)
    : FCharacterSet(CharacterSetOf(LockManagerToUse, LogToManage)),
      FRecordSize(BaseRecordSize * CharacterSetCharSize(FCharacterSet)),
      FLog(LogToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse),
      FHeaderStream(FCharacterSet),
      FReadStream(FCharacterSet),
      FWriteStream(FCharacterSet) {
  FHeaderStream.SetCapacity(HeaderSize);
  // The same figure that ReadBlock uses as its largest read; change both together.
  FReadStream.SetCapacity(ReadBufferSize - FRecordSize);
  FWriteStream.SetCapacity(FRecordSize);
}

TZDBLogManager::~TZDBLogManager() {
  try {
    if (FOpened) TZDBLogManager::CloseLogFile();
  } catch (...) {
    // Nobody to report to.
  }
}

// Gives file access a clear "not open" error in place of a null stream.
TZDBFileStream& TZDBLogManager::Stream() {
  if (FFileStream == nullptr) {
    throw EZDBException(ZDB_ERROR_NOT_OPEN,
                        SubstituteArgs(ZDB_MSG_NOT_OPEN, {FLog.GetTypeName(), FLog.GetName(), u"LOG"}));
  }
  return *FFileStream;
}

void TZDBLogManager::OpenLogFile() {
  const String name = GetFullFileName();
  if (FFileManager.FileExists(name, false)) {
    FFileStream = FFileManager.OpenFile(name, false, false, false);
    // From here on BeginUpdate refuses to write to this log. Reading goes on without a read lock,
    // as LockObject takes none for a read-only object.
    if (!FLog.GetReadOnly() && FFileStream->GetMarkedReadOnly()) FLog.SetReadOnly(true);
  } else {
    FFileStream = FFileManager.CreateFile(name, false, false, false, true);
  }
}

void TZDBLogManager::CloseLogFile() { FFileStream.reset(); }

void TZDBLogManager::Open() {
  if (FOpened) return;
  OpenLogFile();
  // Set after the file is open, so a failed open leaves the manager closed and Open can be tried
  // again.
  FOpened = true;
}

void TZDBLogManager::Close() {
  if (!FOpened) return;
  CloseLogFile();
  FOpened = false;
}

void TZDBLogManager::Drop() {
  // Unlike the lock manager's Drop, a failure to close or delete reaches the caller.
  Close();
  FFileManager.DeleteFile(GetFullFileName());
}

void TZDBLogManager::RaiseReadOnlyError() {
  throw EZDBException(ZDB_ERROR_UPDATE,
                      SubstituteArgs(ZDB_MSG_UPDATE, {FLog.GetTypeName(), FLog.GetName(), ZDB_DETAIL_FILE_READ_ONLY}));
}

void TZDBLogManager::ReadHeader() {
  TZDBFileStream& stream = Stream();
  TZDBFileStreamLock guard(stream);
  // A file too short to hold a header, such as a newly created one, leaves the number in memory as
  // it is.
  if (stream.GetSize() < HeaderSize) return;
  int32_t value = 0;
  stream.Seek(0, soBeginning);
  if (stream.Read(&value, HeaderSize) != HeaderSize) return;
  // A header that names no record (damaged, or written by something else) starts the ring again.
  FNextEventNumber = value >= 1 ? value : 1;
}

void TZDBLogManager::WriteHeader() {
  TZDBFileStream& stream = Stream();
  TZDBFileStreamLock guard(stream);
  stream.Seek(0, soBeginning);
  const int32_t value = FNextEventNumber;
  if (stream.Write(&value, HeaderSize) != HeaderSize) RaiseOSError(EIO);
  stream.Flush();
}

void TZDBLogManager::BeginUpdate() {
  // Checked before locking because LockObject returns false for a read-only log without raising,
  // and the update would then go on without a lock.
  if (FLog.GetReadOnly()) RaiseReadOnlyError();
  if (FUpdating) return;
  FLockManager.LockObject(FLog, ltTransaction, TZDBLockManager::NoTimeout);
  try {
    // Another process may have added events since the last update. Without this reread, EndUpdate
    // would write over their records. The transaction lock keeps the number valid until the header
    // is saved.
    ReadHeader();
  } catch (...) {
    FLockManager.UnlockObject(FLog, ltTransaction);
    throw;
  }
  FUpdating = true;
}

void TZDBLogManager::EndUpdate() {
  // The write lock is granted while the transaction lock from BeginUpdate has a count of 1, so
  // BeginUpdate must come first.
  FLockManager.LockObject(FLog, ltWrite, TZDBLockManager::NoTimeout);
  try {
    {
      TZDBFileStream& stream = Stream();
      TZDBFileStreamLock guard(stream);
      int32_t n = FNextEventNumber;
      // Record n ends at n * FRecordSize + HeaderSize. If that passes the maximum, the file is cut
      // after record n - 1 and writing starts over at record 1. With room for 10 records, event 11
      // makes n 1, replaces the oldest record and leaves 2 as the next number.
      if (int64_t{FMaximumFileSize} < int64_t{n} * FRecordSize + HeaderSize) {
        stream.SetSize(int64_t{n - 1} * FRecordSize + HeaderSize);
        n = 1;
      }
      stream.Seek(int64_t{n - 1} * FRecordSize + HeaderSize, soBeginning);
      if (stream.Write(FWriteStream.GetMemory(), FRecordSize) != FRecordSize) RaiseOSError(EIO);
      FNextEventNumber = n + 1;
    }
    // The callback runs before the header is saved, so an exception from it leaves the old number
    // in the file, and the next BeginUpdate reads that number back.
    if (LogEventsChanged) LogEventsChanged(FLog);
    WriteHeader();
  } catch (...) {
    FLockManager.UnlockObject(FLog, ltWrite);
    throw;
  }
  FLockManager.UnlockObject(FLog, ltWrite);
  FLockManager.UnlockObject(FLog, ltTransaction);
  FUpdating = false;
}

void TZDBLogManager::LogEvent(const TZDBLogEvent& Event) {
  // Stands outside the try because BeginUpdate gives its own lock back when it fails.
  BeginUpdate();
  try {
    FWriteStream.SetSize(0);
    Event.Save(FWriteStream);
    EndUpdate();
  } catch (...) {
    // Without this reset the next BeginUpdate would return early and write with no transaction
    // lock and an old header.
    FUpdating = false;
    try {
      FLockManager.UnlockObject(FLog, ltTransaction);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

bool TZDBLogManager::CheckForChanges() {
  const int32_t before = FNextEventNumber;
  ReadHeader();
  if (FNextEventNumber == before) return false;
  if (LogEventsChanged) LogEventsChanged(FLog);
  return true;
}

void TZDBLogManager::BeginRead() {
  // False means that a lock already held covers the reading, or that the log is read-only. In that
  // case the nesting count goes up and the header is not read again.
  if (!FLockManager.LockObject(FLog, ltRead, TZDBLockManager::NoTimeout)) {
    ++FReadLockCounter;
    return;
  }
  ++FReadLockCounter;
  try {
    CheckForChanges();
  } catch (...) {
    --FReadLockCounter;
    FLockManager.UnlockObject(FLog, ltRead);
    throw;
  }
}

void TZDBLogManager::EndRead() {
  if (FReadLockCounter <= 0) return;
  // Two BeginRead calls need two EndRead calls: the first lowers the count from 2 to 1, the second
  // to 0 and releases. UnlockObject does nothing if no read lock was taken.
  if (--FReadLockCounter == 0) FLockManager.UnlockObject(FLog, ltRead);
}

// Fills the read buffer with the next run of records in event order. It seeks and then reads, so
// the caller must hold the stream guard, as First and Next do.
bool TZDBLogManager::ReadBlock() {
  TZDBFileStream& stream = Stream();
  const int32_t capacity = ReadBufferSize - FRecordSize;
  for (;;) {
    int64_t count = capacity;
    // Before the wrap, records up to the end of the file are wanted. After it, reading must stop
    // ahead of the next number to write: with that at 4 and reading at 1, three records remain,
    // and at 4 the count is 0 and the reading ends.
    if (FLoopedOnce) count = std::min<int64_t>(int64_t{FNextEventNumber - FNextEventReadNumber} * FRecordSize, capacity);
    if (count <= 0) return false;
    FReadStream.SetSize(count);
    stream.Seek(int64_t{FNextEventReadNumber - 1} * FRecordSize + HeaderSize, soBeginning);
    int32_t done = stream.Read(FReadStream.GetMemory(), static_cast<int32_t>(count));
    // Whole records only: a torn tail is not an event.
    done = done > 0 ? done - done % FRecordSize : 0;
    if (done > 0) {
      // A short block (the end of the file before the wrap) is handed out before the reading moves
      // on to record 1, so that no event of it is skipped.
      FReadStream.SetSize(done);
      FReadStream.SetPosition(0);
      FNextEventReadNumber += done / FRecordSize;
      return true;
    }
    FReadStream.SetSize(0);
    if (FLoopedOnce) return false;
    // Nothing is left at the old position, so reading goes on from record 1, once. An empty log,
    // with 1 as its next number, then gets a count of 0 and returns false.
    FNextEventReadNumber = 1;
    FLoopedOnce = true;
  }
}

bool TZDBLogManager::First(TZDBLogEvent& Event) {
  TZDBFileStream& stream = Stream();
  TZDBFileStreamLock guard(stream);
  FLoopedOnce = false;
  // In a ring that has wrapped, the record due to be overwritten next is the oldest. With 10
  // records and next number 4 the order is 4 to 10, then 1 to 3. In a log that has not wrapped,
  // that position lies past the end and ReadBlock moves straight on to record 1.
  FNextEventReadNumber = FNextEventNumber;
  if (!ReadBlock()) return false;
  Event.Load(FReadStream);
  return true;
}

bool TZDBLogManager::Next(TZDBLogEvent& Event) {
  TZDBFileStream& stream = Stream();
  TZDBFileStreamLock guard(stream);
  // Events come from the buffer while a whole record is left in it, and the file is read again
  // after that. First must have run before, since it sets the reading position.
  if (FReadStream.GetAvailable() < FRecordSize && !ReadBlock()) return false;
  Event.Load(FReadStream);
  return true;
}

}  // namespace zdb
