// Opens outside bytes as a table file. The first input byte chooses the table: bit 0 enciphered,
// bit 1 being repaired, bit 2 held exclusively; the rest is the file. A refused file must raise an
// engine error and stay closed. An accepted one is read row by row, verified with repair, given one
// more row and flushed; a second manager must then open it (not in repair) and read the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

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

constexpr int32_t kRowSize = 40;
// Rows looked at per input, so that a header claiming millions of rows stays quick.
constexpr int32_t kMaxRows = 64;

// A system table "Fuzz" of the database "Sales" in memory.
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

class TFuzzRows : public TZDBTableFileManager {
 public:
  explicit TFuzzRows(TZDBTableFileOwner& Owner) : TZDBTableFileManager(Owner, TZDBTableFileKind::tfRows) {}
  ~TFuzzRows() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int32_t ActualHeaderSize() const override { return 88; }
  String BufferName() const override { return u"row"; }
  int32_t BufferSize() const override { return kRowSize; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override { return std::make_unique<TZDBTableFileBuffer>(*this); }

  // The chain links of rows 1 .. min(LastNumber, kMaxRows).
  std::vector<int32_t> Links() {
    std::vector<int32_t> links;
    bool changes = false;
    const int32_t last = std::min(GetLastNumber(), kMaxRows);
    for (int32_t n = 1; n <= last; ++n) {
      TZDBTableFileBuffer* row = RetrieveBuffer(n, true, changes, 8, 1);
      links.push_back(row->GetNextNumber());
      ReleaseBuffer(row);
    }
    return links;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 16) return 0;
  TZDBMemoryFileManager files(nullptr);
  {
    std::unique_ptr<TZDBFileStream> stream = files.CreateFile(u"Sales/Fuzz.ZDBTbl", false, false, false);
    if (Size > 1) stream->Write(Data + 1, static_cast<int32_t>(Size - 1));
  }
  TFuzzOwner owner(files);
  owner.Encrypted = (Data[0] & 1) != 0;
  owner.InRepair = (Data[0] & 2) != 0;
  owner.ExclusiveLocked = (Data[0] & 4) != 0;
  std::vector<int32_t> links;
  {
    TFuzzRows file(owner);
    try {
      file.Open();
    } catch (const EZDBException&) {
      if (file.GetOpened()) abort();
      return 0;
    }
    try {
      bool found = false;
      file.Verify(found, true);
      links = file.Links();
      bool changes = false;
      TZDBTableFileBuffer* row = file.RetrieveBuffer(file.GetNextNumber(), false, changes, 0, 0);
      row->SetNextNumber(4242);
      file.ReleaseBuffer(row);
      file.FlushTableFile(false);
      if (static_cast<int32_t>(links.size()) < kMaxRows) links.push_back(4242);
      file.Close();
    } catch (const EZDBException&) {
      // Rows that the header promises but the file lacks are refused while reading.
      return 0;
    }
  }
  owner.InRepair = false;
  TFuzzRows again(owner);
  again.Open();  // a repaired and flushed file must open
  if (again.Links() != links) abort();
  return 0;
}
