#pragma once
// What a table file needs of the table that owns it. The table manager of the local engine (a higher
// part of the storage layer) implements this for its four files; the tests implement it over a plain
// table description. A table file reaches its table, session, database and engine settings only
// through these operations.
//
// Not thread-safe: the owner drives its files from one thread at a time.

#include <cstdint>

#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

// The four kinds of table file. Their stored sizes are FIXED: the reserved header region decides where
// buffer 1 lies in every existing file.
enum class TZDBTableFileKind : uint8_t { tfRows, tfIndex, tfBlob, tfPublish };

// The reserved region before buffer 1.
constexpr int32_t TableFileReservedSize(TZDBTableFileKind Kind, bool SystemObject) {
  if (SystemObject) return 1024;
  switch (Kind) {
    case TZDBTableFileKind::tfRows: return 16384;
    case TZDBTableFileKind::tfIndex: return 8192;
    case TZDBTableFileKind::tfBlob: return 4096;
    case TZDBTableFileKind::tfPublish: return 16384;
  }
  return 16384;
}

// The fewest buffers a kind's cache holds, whatever the table's limit.
constexpr int32_t TableFileCacheMinimum(TZDBTableFileKind Kind) {
  switch (Kind) {
    case TZDBTableFileKind::tfRows: return 64;
    case TZDBTableFileKind::tfIndex: return 8;
    case TZDBTableFileKind::tfBlob: return 32;
    case TZDBTableFileKind::tfPublish: return 128;
  }
  return 64;
}

// Where the table's session and database put their files (see TZDBTableFileManager::GetPath).
struct TZDBTableFilePlace {
  // A table of the database's information schema.
  bool InformationSchema = false;
  String ProcessName;
  int32_t SessionHandle = 0;
  String SessionName;
  String DatabaseName;
  // The database's folder, relative paths already placed under the configuration folder.
  String DatabasePath;
  // The database keeps memory tables apart per session.
  bool SessionIsolation = false;
};

class TZDBTableFileOwner {
 public:
  virtual ~TZDBTableFileOwner() = default;

  // ---- the table definition ----
  virtual String GetTableName() const = 0;
  // The base name of the table's files (the table's name unless the owner keeps another).
  virtual String GetTableFileName() const { return GetTableName(); }
  // "table" for tables; information and system tables name themselves.
  virtual String GetTableTypeName() const = 0;
  virtual uint32_t GetTableCheckSum() const = 0;
  virtual bool GetTableEncrypted() const = 0;
  virtual bool GetSystemObject() const = 0;
  virtual bool GetTemporary() const = 0;
  // Temporary for its session: the owner has already applied its maintenance state.
  virtual bool GetTemporaryForSession() const = 0;
  virtual bool GetReadOnly() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  virtual bool GetSuppressCreateWarning() const = 0;
  // The table is being repaired (an interrupted write may be opened).
  virtual bool GetInRepair() const = 0;
  // The table's checksum is being changed (the header's may differ).
  virtual bool GetUpdatingCheckSum() const = 0;
  // The byte limits of each kind's cache.
  virtual int32_t GetMaxBufferSize(TZDBTableFileKind Kind) const = 0;

  // ---- locks held by the table ----
  virtual bool GetExclusiveLocked() const = 0;
  virtual bool GetTransactionLocked() const = 0;

  // ---- places and services ----
  virtual TZDBFileManager& GetFileManager() const = 0;
  virtual TZDBTableFilePlace GetPlace() const = 0;
  // The place's InformationSchema alone, without making the rest of it.
  virtual bool GetInInformationSchema() const { return GetPlace().InformationSchema; }
  // The session's copy of the engine settings.
  virtual const TZDBEngineManagerSettings& GetSettings() const = 0;
  virtual TZDBCompressionManager& GetCompressionManager() const = 0;
  // Looks at every file of the table for another process's changes; true when one had changed (its
  // cache is then empty).
  virtual bool CheckForChanges() = 0;
  // The session's event log (category bits 1 information, 2 warning, 4 error).
  virtual void LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) = 0;
  // The session's log-message notification to its client.
  virtual void LogMessage(StringView Msg) = 0;
  // Backup and restore progress in percent; false when the user cancelled.
  virtual bool CheckProgress(int32_t Percent) = 0;

  // ---- the table's errors ----
  // 100 "There is an error in the metadata for the <type> <name> (<Msg>)".
  [[noreturn]] virtual void MetadataError(StringView Msg) const;
  // 100 with "A write operation did not complete and a repair is required".
  [[noreturn]] virtual void RepairRequiredError() const;
  // 1300 "Error backing up the <type> <name> (<Msg>)".
  [[noreturn]] virtual void BackupError(StringView Msg) const;
  // 1301 "Error restoring the <type> <name> (<Msg>)".
  [[noreturn]] virtual void RestoreError(StringView Msg) const;
  // "Fixed" or "Not Fixed".
  virtual String FixedStateText(bool Repaired) const { return Repaired ? u"Fixed" : u"Not Fixed"; }
  // 1007 "The row has been deleted since last cached for the <type> <name>".
  [[noreturn]] virtual void RowDeletedError() const;

  // ---- verification of a file's buffers and time stamps ----
  // The session's status message "Verifying the <type> <name> - <Detail>...".
  virtual void VerifyStatusMessage(StringView /*Detail*/) {}
  // Verification progress in percent (the session passes it on at its own interval); false when the
  // user cancelled.
  virtual bool CheckProgressInterval(int32_t Percent) { return CheckProgress(Percent); }
  // Raises the engine's time-stamp generator to at least Value.
  virtual void SetTimeStamp(int64_t /*Value*/) {}
};

}  // namespace zdb
