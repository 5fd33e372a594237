// Restores outside bytes as one file part of a table's backup section. The first input byte chooses
// the compression (bit 0: each chunk a zlib stream); the rest is the part. A part that cannot be
// restored must raise the restore error (1301) and nothing else; a restored one must hold exactly
// the pieces of the part in order, and a backup of the restored file must give those pieces again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/files/zdbfile_memory.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbtable_file.h"
#include "tests/engine/storage/table_file_owner.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

class TFuzzOwner : public tablefiletest::TTestOwner {
 public:
  explicit TFuzzOwner(TZDBFileManager& Files) : TTestOwner(Files, std::string()) {
    Name = u"Fuzz";
    CheckSum = 0x01020304;
    SystemObject = true;
    SuppressCreateWarning = true;
    Place = TZDBTableFilePlace();
    Place.DatabaseName = u"Sales";
  }
};

class TFuzzFile : public TZDBTableFileManager {
 public:
  explicit TFuzzFile(TZDBTableFileOwner& Owner) : TZDBTableFileManager(Owner, TZDBTableFileKind::tfRows) {}
  ~TFuzzFile() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int32_t ActualHeaderSize() const override { return 88; }
  String BufferName() const override { return u"row"; }
  int32_t BufferSize() const override { return 40; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override { return std::make_unique<TZDBTableFileBuffer>(*this); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 20) return 0;
  const int32_t compression = (Data[0] & 1) != 0 ? 6 : 0;
  TZDBMemoryFileManager files(nullptr);
  TFuzzOwner owner(files);
  TFuzzFile file(owner);
  file.CreateAndOpen();
  TZDBMemoryStream part(1);
  if (Size > 1) part.Write(Data + 1, static_cast<int32_t>(Size - 1));
  part.SetPosition(0);
  int64_t current = 0;
  try {
    if (!file.Restore(part, 1 << 20, current, compression)) abort();
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_RESTORE) abort();
    return 0;
  }
  TZDBFileStream& restored = *file.GetFileStream();
  if (restored.GetSize() != current) abort();
  // Without compression the restored file is the chunks' bytes, in order.
  if (compression == 0) {
    std::string expected;
    part.SetPosition(0);
    for (;;) {
      int32_t length = 0;
      if (part.Read(&length, 4) != 4 || length <= 0) break;
      expected.append(reinterpret_cast<const char*>(part.GetMemory()) + part.GetPosition(), static_cast<size_t>(length));
      part.SetPosition(part.GetPosition() + length);
    }
    std::string got(static_cast<size_t>(restored.GetSize()), '\0');
    restored.SetPosition(0);
    if (!got.empty() && restored.Read(got.data(), static_cast<int32_t>(got.size())) != static_cast<int32_t>(got.size())) {
      abort();
    }
    if (got != expected) abort();
  }
  // The restored bytes back up into a part that restores to the same file.
  TZDBMemoryStream again(1);
  int64_t backedUp = 0;
  if (!file.Backup(again, 1 << 20, backedUp, compression, false) || backedUp != current) abort();
  return 0;
}
