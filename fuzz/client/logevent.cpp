// Reads an event-log record from arbitrary bytes, as a log file shared with other processes holds it.
// The first byte picks the configuration's character set (even: Unicode records of 1024 bytes, odd: ANSI
// records of 512), the rest is the file's content from the record on. A refusal is the damaged-record
// error 601 and nothing else; a record that reads leaves the position one record further, and what it
// read saves to a record that reads back to the same event, field for field, and saves to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/client/zdblockfile.h"
#include "engine/client/zdblogfile.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"

namespace {

using namespace zdb;

class TFuzzLog : public TZDBLockableConfigObject {
 public:
  explicit TFuzzLog(int32_t CharacterSet) : TZDBLockableConfigObject(nullptr), FCharacterSet(CharacterSet) {
    SetName(u"Events");
  }
  String GetTypeName() const override { return u"log"; }
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }

 private:
  int32_t FCharacterSet;
};

class TFuzzLockManager : public TZDBLockManager {
 public:
  TFuzzLockManager(TZDBLockableConfigObject* Object, TZDBFileManager& Files) : TZDBLockManager(Object, Files) {}
  int32_t GetSessionLockSlot() const override { return 0; }
  void SetSessionLockSlot(int32_t) override {}
};

// The log manager of one character set; nothing here opens a file.
struct TSetup {
  explicit TSetup(int32_t CharacterSet)
      : Log(CharacterSet), Files(nullptr), Locks(&Log, Files), Manager(Log, Files, Locks) {}
  TFuzzLog Log;
  TZDBOSFileManager Files;
  TFuzzLockManager Locks;
  TZDBLogManager Manager;
};

TSetup* Setups[2];

bool SameFields(const TZDBLogEvent& a, const TZDBLogEvent& b) {
  return a.Category == b.Category && a.FunctionCode == b.FunctionCode && a.ErrorCode == b.ErrorCode &&
         a.Description == b.Description && a.DateTime == b.DateTime && a.Version == b.Version &&
         a.Build == b.Build && a.ProductType == b.ProductType && a.UserName == b.UserName &&
         a.ProcessName == b.ProcessName && a.ThreadID == b.ThreadID && a.SessionID == b.SessionID &&
         a.SessionName == b.SessionName && a.SessionDescription == b.SessionDescription &&
         a.Address == b.Address && a.Encrypted == b.Encrypted;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  Setups[0] = new TSetup(TZDBMemoryStream::CharacterSetUnicode);
  Setups[1] = new TSetup(TZDBMemoryStream::CharacterSetAnsi);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (Setups[0] == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  TZDBLogManager& manager = Setups[data[0] & 1]->Manager;
  const int32_t characterSet = manager.GetCharacterSet();
  const int32_t recordSize = manager.GetRecordSize();

  TZDBMemoryStream in(characterSet);
  if (size > 1) in.Write(data + 1, static_cast<int32_t>(size - 1));
  in.SetPosition(0);
  TZDBLogEvent event(manager);
  try {
    event.Load(in);
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_CORRUPT) std::abort();
    return 0;
  }
  if (in.GetPosition() != recordSize) std::abort();

  TZDBMemoryStream saved(characterSet);
  event.Save(saved);
  if (saved.GetSize() != recordSize || saved.GetPosition() != recordSize) std::abort();
  saved.SetPosition(0);
  TZDBLogEvent again(manager);
  again.Load(saved);
  if (!SameFields(event, again) || !event.Compare(again)) std::abort();
  TZDBMemoryStream savedAgain(characterSet);
  again.Save(savedAgain);
  if (std::memcmp(saved.GetMemory(), savedAgain.GetMemory(), static_cast<size_t>(recordSize)) != 0) std::abort();
  return 0;
}
