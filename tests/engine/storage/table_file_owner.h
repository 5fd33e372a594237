#pragma once
// A table-file owner over a plain description that its user fills in: the table manager's stand-in
// for the table-file tests, the table-file benchmark and the table-file fuzz target.

#include <string>
#include <vector>

#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb::tablefiletest {

class TTestOwner : public TZDBTableFileOwner {
 public:
  TTestOwner(TZDBFileManager& Files, const std::string& Folder) : Settings(nullptr), FFiles(Files) {
    Place.DatabasePath = FromUtf8(Folder);
    Place.DatabaseName = u"Sales";
    Place.ProcessName = u"P";
    Place.SessionName = u"S1";
    Place.SessionHandle = 7;
  }

  String Name = u"Customer";
  uint32_t CheckSum = 0x12345678;
  bool Encrypted = false;
  bool SystemObject = false;
  bool Temporary = false;
  bool TemporaryForSession = false;
  bool ReadOnly = false;
  bool SuppressCreateWarning = false;
  bool InRepair = false;
  bool UpdatingCheckSum = false;
  int32_t MaxBufferSize = 0;
  bool ExclusiveLocked = false;
  bool TransactionLocked = false;
  bool WriteLocked = false;
  bool Cancel = false;
  TZDBTableFilePlace Place;
  TZDBEngineManagerSettings Settings;
  mutable TZDBCompressionManager Compression;
  // The file the owner asks for changes (the table manager asks all of its files).
  TZDBTableFileManager* File = nullptr;
  std::vector<String> Messages;
  std::vector<String> Events;
  std::vector<int32_t> Progress;
  // Verification status details, and the engine's time-stamp generator as SetTimeStamp raised it.
  std::vector<String> Statuses;
  int64_t TimeStamp = 0;

  String GetTableName() const override { return Name; }
  String GetTableTypeName() const override { return u"table"; }
  uint32_t GetTableCheckSum() const override { return CheckSum; }
  bool GetTableEncrypted() const override { return Encrypted; }
  bool GetSystemObject() const override { return SystemObject; }
  bool GetTemporary() const override { return Temporary; }
  bool GetTemporaryForSession() const override { return TemporaryForSession; }
  bool GetReadOnly() const override { return ReadOnly; }
  void SetReadOnly(bool Value) override { ReadOnly = Value; }
  bool GetSuppressCreateWarning() const override { return SuppressCreateWarning; }
  bool GetInRepair() const override { return InRepair; }
  bool GetUpdatingCheckSum() const override { return UpdatingCheckSum; }
  int32_t GetMaxBufferSize(TZDBTableFileKind) const override { return MaxBufferSize; }
  bool GetExclusiveLocked() const override { return ExclusiveLocked; }
  bool GetTransactionLocked() const override { return TransactionLocked; }
  TZDBFileManager& GetFileManager() const override { return FFiles; }
  TZDBTableFilePlace GetPlace() const override { return Place; }
  const TZDBEngineManagerSettings& GetSettings() const override { return Settings; }
  TZDBCompressionManager& GetCompressionManager() const override { return Compression; }
  // As the table manager: a session that holds a write, transaction or exclusive lock on the table
  // knows nobody else changed it.
  bool CheckForChanges() override {
    if (WriteLocked || ExclusiveLocked || TransactionLocked) return false;
    return File != nullptr && File->CheckForChanges();
  }
  void LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) override {
    Events.push_back(FromUtf8(std::to_string(Category) + "/" + std::to_string(FunctionCode) + "/" +
                              std::to_string(ErrorCode) + " ") +
                     String(Description));
  }
  void LogMessage(StringView Msg) override { Messages.emplace_back(Msg); }
  bool CheckProgress(int32_t Percent) override {
    Progress.push_back(Percent);
    return !Cancel;
  }
  void VerifyStatusMessage(StringView Detail) override { Statuses.emplace_back(Detail); }
  void SetTimeStamp(int64_t Value) override {
    if (Value > TimeStamp) TimeStamp = Value;
  }

 private:
  TZDBFileManager& FFiles;
};

}  // namespace zdb::tablefiletest
