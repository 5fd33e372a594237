#pragma once
// The event log of a configuration: one file of fixed-size records used as a ring, written by every
// process that uses the configuration, and coordinated through the configuration's lock file with the
// log object's transaction, write and read locks.
//
// File layout (little-endian):
//   offset              size  content
//   0                   4     int32 next event number: the record the next event goes to (from 1)
//   4 + (k - 1) * R     R     record k, k = 1, 2, ...; R = 512 (ANSI) or 1024 (Unicode)
//
// Record (fields in order, then padding up to R that is never read). Strings are an int32 count of
// character units, then the units (UTF-16LE in a Unicode configuration, one code-page byte each in an
// ANSI one), cut to the maximum given:
//   int32 Category, int32 FunctionCode, int32 ErrorCode, string Description (300), int64 DateTime,
//   int64 Version (x 10000: 2.24 is 22400), int32 Build, string ProductType (10), string UserName (30),
//   string ProcessName (30), int32 ThreadID, int32 SessionID, string SessionName (30),
//   string SessionDescription (60), string Address (16), byte Encrypted (1 = true).
// With every string at its maximum a Unicode record holds 1021 bytes. An ANSI record could hold 545,
// more than its 512: the Description is cut further so that a record never spills into the next.
//
// The ring: when record n would end past MaximumFileSize, the file is cut after record n - 1 and the
// event goes to record 1. A log that has wrapped is listed from the record the next event goes to (the
// oldest) to the end of the file, then from record 1 to the newest.
//
// States: closed -> Open -> open. LogEvent passes through updating (transaction lock held) and back;
// between writes nothing is held. The next event number lives in the header and is re-read at every
// update and at the first read lock, so several processes keep one ring.
//
// Concurrency: between processes, one writer at a time (transaction lock); the write lock keeps readers
// out while a record and the header are written; readers share the read lock. In a process, the file
// stream's section brackets every seek and transfer. One manager serves one session at a time.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/client/zdblockfile.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBLogManager;

// Categories of events (fixed values).
enum TZDBLogCategory : int32_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

inline constexpr char16_t ZDB_DETAIL_LOG_RECORD_DAMAGED[] = u"The log record is damaged";

// One event in memory and its record form.
class TZDBLogEvent {
 public:
  static constexpr int32_t MaxDescription = 300;
  static constexpr int32_t MaxProductType = 10;
  static constexpr int32_t MaxUserName = 30;
  static constexpr int32_t MaxProcessName = 30;
  static constexpr int32_t MaxSessionName = 30;
  static constexpr int32_t MaxSessionDescription = 60;
  static constexpr int32_t MaxAddress = 16;

  explicit TZDBLogEvent(TZDBLogManager& LogManagerToUse) : FLogManager(&LogManagerToUse) {}

  TZDBLogManager& GetLogManager() const { return *FLogManager; }

  int32_t Category = lcInformation;
  int32_t FunctionCode = 0;
  int32_t ErrorCode = 0;
  String Description;
  int64_t DateTime = 0;
  Currency Version;
  int32_t Build = 0;
  String ProductType;
  String UserName;
  String ProcessName;
  int32_t ThreadID = 0;
  int32_t SessionID = 0;
  String SessionName;
  String SessionDescription;
  String Address;
  bool Encrypted = false;

  // "Information", "Warning", "Error"; empty for any other category.
  String GetCategoryName() const;
  String GetFunctionName() const;

  void Assign(const TZDBLogEvent& FromEvent);
  // Every field equal, strings ignoring case and trailing blanks.
  bool Compare(const TZDBLogEvent& EventToCompare) const;
  // Writes the record at the stream's position; the position moves to the record's start plus R.
  void Save(TZDBMemoryStream& Stream) const;
  // Reads the record at the position, then moves to its start plus R. A string count outside its
  // field's limit is error 601 (the record is damaged).
  void Load(TZDBMemoryStream& Stream);

 private:
  void WriteFields(TZDBMemoryStream& Stream, int32_t DescriptionLimit) const;

  TZDBLogManager* FLogManager;
};

using TZDBLogNotifyEvent = std::function<void(TZDBLockableConfigObject& Log)>;

class TZDBLogManager {
 public:
  static constexpr int32_t BaseRecordSize = 512;
  static constexpr int32_t ReadBufferSize = 32768;
  static constexpr int32_t HeaderSize = 4;

  TZDBLogManager(TZDBLockableConfigObject& LogToManage, TZDBFileManager& FileManagerToUse,
                 TZDBLockManager& LockManagerToUse);
  virtual ~TZDBLogManager();
  TZDBLogManager(const TZDBLogManager&) = delete;
  TZDBLogManager& operator=(const TZDBLogManager&) = delete;

  int32_t GetRecordSize() const { return FRecordSize; }
  int32_t GetCharacterSet() const { return FCharacterSet; }
  TZDBLockableConfigObject& GetLog() const { return FLog; }
  TZDBLockManager& GetLockManager() const { return FLockManager; }
  TZDBFileManager& GetFileManager() const { return FFileManager; }
  const String& GetFileName() const { return FFileName; }
  void SetFileName(StringView Value) { FFileName = String(Value); }
  int32_t GetMaximumFileSize() const { return FMaximumFileSize; }
  void SetMaximumFileSize(int32_t Value) { FMaximumFileSize = Value; }
  int32_t GetNextEventNumber() const { return FNextEventNumber; }
  bool GetOpened() const { return FOpened; }
  bool GetUpdating() const { return FUpdating; }
  TZDBLogNotifyEvent LogEventsChanged;

  virtual String GetFullFileName() const { return FFileName; }

  void Open();
  void Close();
  // Closes and deletes the file; failures are raised.
  void Drop();
  // Appends the event; error 101 for a read-only log.
  void LogEvent(const TZDBLogEvent& Event);
  // Bracket a listing with the log's read lock; nested pairs share one lock.
  void BeginRead();
  void EndRead();
  // The oldest event, then each following one; false at the end.
  bool First(TZDBLogEvent& Event);
  bool Next(TZDBLogEvent& Event);
  // Re-reads the next event number; when it changed, calls LogEventsChanged and answers true.
  bool CheckForChanges();

 protected:
  [[noreturn]] virtual void RaiseReadOnlyError();
  virtual void OpenLogFile();
  virtual void CloseLogFile();

 private:
  void BeginUpdate();
  void EndUpdate();
  void ReadHeader();
  void WriteHeader();
  // Fills the read stream with the next block of whole records; false when none is left.
  bool ReadBlock();
  TZDBFileStream& Stream();

  int32_t FCharacterSet;
  int32_t FRecordSize;
  TZDBLockableConfigObject& FLog;
  TZDBLockManager& FLockManager;
  TZDBFileManager& FFileManager;
  String FFileName;
  std::unique_ptr<TZDBFileStream> FFileStream;
  int32_t FMaximumFileSize = 0;
  int32_t FNextEventNumber = 1;
  int32_t FNextEventReadNumber = 1;
  bool FLoopedOnce = false;
  TZDBMemoryStream FHeaderStream;
  TZDBMemoryStream FReadStream;
  TZDBMemoryStream FWriteStream;
  bool FOpened = false;
  bool FUpdating = false;
  int32_t FReadLockCounter = 0;
};

}  // namespace zdb
