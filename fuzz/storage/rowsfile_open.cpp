// Opens outside bytes as the rows, BLOB or published-updates file of a system table. The first input
// byte chooses: bits 0-1 the kind (0 rows, 1 BLOB, 2 published updates, 3 rows again), bit 2
// enciphered; the rest is the file. A refused file raises an engine error and stays closed. An
// accepted one is verified with repair, after which a second verification must find nothing; its
// contents are read (errors allowed, crashes and hangs not), one more row, value or record is written,
// and what was written reads back the same, also after the file is flushed and opened again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/files/zdbfile_memory.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbpublish_file.h"
#include "engine/storage/zdbrows_file.h"
#include "tests/engine/storage/table_file_owner.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

constexpr int32_t kBlockSize = 64;
// Rows, blocks or records looked at per input.
constexpr int32_t kMaxItems = 64;

class TFuzzOwner : public tablefiletest::TTestOwner {
 public:
  explicit TFuzzOwner(TZDBFileManager& Files) : TTestOwner(Files, std::string()) {
    Name = u"Fuzz";
    CheckSum = 0x01020304;
    SystemObject = true;
    SuppressCreateWarning = true;
    WriteLocked = true;
    Place = TZDBTableFilePlace();
    Place.DatabaseName = u"Sales";
  }
};

// RowID, Name VARCHAR(8), Code INTEGER identity: 48-byte rows, an 88-byte header.
class TFuzzTable : public TZDBRowsetOwner {
 public:
  TFuzzTable() {
    Columns.SetCatalogCharacterSet(CharacterSetUnicode);
    Columns.AddColumn(u"__RowID", DataTypeInteger, 0, 0, 0)->SetID(1);
    Columns.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 8, 0)->SetID(2);
    TZDBColumn* code = Columns.AddColumn(u"Code", DataTypeInteger, 0, 0, 0);
    code->SetID(3);
    code->SetIdentity(true);
    Columns.UpdateColumnSelections();
  }
  TZDBColumns& GetColumns() const override { return Columns; }
  int32_t GetRowsetRowSize() const override { return (Columns.GetRowsetRowSize() + 7) / 8 * 8; }
  void ReadBlobStream(int32_t, int32_t, TZDBMemoryStream& BlobStream, bool) override { BlobStream.SetSize(0); }
  void WriteBlobStream(int32_t, int32_t&, TZDBMemoryStream&, int32_t, int32_t&) override {}
  void ComputeColumn(TZDBRowValues&, TZDBExprToken*, TZDBValue& ResultValue) override { ResultValue.SetNull(true); }
  bool RowIDInUse(int32_t) override { return false; }

  TZDBConfig Config;
  mutable TZDBColumns Columns{&Config, nullptr};
};

bool VerifiesClean(TZDBTableFileManager& File, TFuzzOwner& Owner) {
  bool found = false;
  File.Verify(found, true);
  found = false;
  Owner.Messages.clear();
  File.Verify(found, false);
  return !found;
}

void Fail() { abort(); }

// ---- rows ----

void FuzzRows(TFuzzOwner& Owner, TFuzzTable& Table) {
  int32_t number = 0;
  {
    TZDBRowsetManager rows(Owner, Table);
    try {
      rows.Open();
    } catch (const EZDBException&) {
      if (rows.GetOpened()) Fail();
      return;
    }
    try {
      if (!VerifiesClean(rows, Owner)) Fail();
      TZDBRowsetNavigator nav(rows);
      bool changes = false;
      int32_t seen = 0;
      for (bool more = nav.First(changes); more && seen < kMaxItems; more = nav.Next(changes), ++seen) {
        nav.GetRowValues().GetRowValue(1)->GetAsString();
        nav.GetRowValues().GetRowValue(2)->GetAsInteger();
      }
      nav.Last(changes);
      while (nav.Prior(changes) && ++seen < 2 * kMaxItems) {
      }
      auto row = rows.CreateNewRow();
      TZDBRowsetRowValues values(rows, CharacterSetUnicode);
      values.SetRow(row.get());
      values.Clear();
      values.GetRowValue(0)->SetAsInteger(rows.GetLastRowID());
      values.GetRowValue(1)->SetAsString(u"written");
      values.GetRowValue(2)->SetAsInteger(rows.GetLastValue(2));
      int32_t counter = 0;
      const int32_t rowCount = rows.GetRowCount();
      nav.Insert(rows.GetLastVersion(), values, number, counter);
      if (rows.GetRowCount() != rowCount + 1) Fail();
      if (!nav.GotoNumber(number, 0, changes) || nav.GetRowValues().GetRowValue(1)->GetAsString() != u"written") Fail();
      rows.FlushTableFile(false);
    } catch (const EZDBException&) {
      // A file full of rows, or rows the header promises but the file lacks.
      return;
    }
  }
  TZDBRowsetManager again(Owner, Table);
  again.Open();
  TZDBRowsetNavigator nav(again);
  bool changes = false;
  if (!nav.GotoNumber(number, 0, changes) || nav.GetRowValues().GetRowValue(1)->GetAsString() != u"written") Fail();
  if (!VerifiesClean(again, Owner)) Fail();
}

// ---- BLOB values ----

std::string Value(const TZDBMemoryStream& Stream) {
  return std::string(reinterpret_cast<const char*>(Stream.GetMemory()), static_cast<size_t>(Stream.GetSize()));
}

void FuzzBlobs(TFuzzOwner& Owner) {
  const std::string written(150, 'w');
  int32_t first = 0;
  {
    TZDBBlobManager blobs(Owner, kBlockSize);
    try {
      blobs.Open();
    } catch (const EZDBException&) {
      if (blobs.GetOpened()) Fail();
      return;
    }
    try {
      if (!VerifiesClean(blobs, Owner)) Fail();
      for (int32_t n = 1; n <= std::min(blobs.GetLastNumber(), kMaxItems); ++n) {
        TZDBBlobBlock* block = blobs.GetBlock(n, false, 0);
        const bool start = block->GetBlockType() == TZDBBlobBlock::TypeFirst;
        const int32_t version = block->GetVersion();
        blobs.PutBlock(block);
        if (!start) continue;
        TZDBMemoryStream stream(CharacterSetUnicode);
        try {
          blobs.ReadStream(version, n, stream);
        } catch (const EZDBException&) {
        }
      }
      // The free list of a damaged file may hand out blocks of other chains: only an empty list is
      // used here, as the engine never fills it.
      if (blobs.GetStoredNextFreeNumber() != 0) return;
      TZDBMemoryStream stream(CharacterSetUnicode);
      stream.Write(written.data(), static_cast<int32_t>(written.size()));
      blobs.WriteStream(7, first, stream);
      stream.SetSize(0);
      blobs.ReadStream(7, first, stream);
      if (Value(stream) != written) Fail();
      blobs.FlushTableFile(false);
    } catch (const EZDBException&) {
      return;
    }
  }
  TZDBBlobManager again(Owner, kBlockSize);
  again.Open();
  TZDBMemoryStream stream(CharacterSetUnicode);
  again.ReadStream(7, first, stream);
  if (Value(stream) != written) Fail();
}

// ---- published records ----

void FuzzPublished(TFuzzOwner& Owner) {
  const std::string written(100, 'p');
  int32_t start = 0;
  {
    TZDBPublishedUpdatesManager log(Owner, kBlockSize);
    try {
      log.Open();
    } catch (const EZDBException&) {
      if (log.GetOpened()) Fail();
      return;
    }
    try {
      if (!VerifiesClean(log, Owner)) Fail();
      int32_t block = 1;
      for (int32_t records = 0; block <= log.GetLastNumber() && records < kMaxItems; ++records) {
        const int32_t before = block;
        TZDBMemoryStream stream(CharacterSetUnicode);
        try {
          log.ReadStream(block, stream);
        } catch (const EZDBException&) {
          break;
        }
        if (block <= before) Fail();  // a walk that does not move on would never end
      }
      if (log.GetStoredNextFreeNumber() != 0) return;
      TZDBMemoryStream stream(CharacterSetUnicode);
      stream.Write(written.data(), static_cast<int32_t>(written.size()));
      start = log.GetNextNumber();
      log.WriteStream(stream);
      int32_t at = start;
      stream.SetSize(0);
      log.ReadStream(at, stream);
      if (Value(stream) != written || at != log.GetNextNumber()) Fail();
      log.SetLastTimeStamp(0x123456789AB);
      log.FlushTableFile(false);
    } catch (const EZDBException&) {
      return;
    }
  }
  Owner.TimeStamp = 0;
  TZDBPublishedUpdatesManager again(Owner, kBlockSize);
  again.Open();
  if (again.GetLastTimeStamp() != 0x123456789AB || Owner.TimeStamp != 0x123456789AB) Fail();
  TZDBMemoryStream stream(CharacterSetUnicode);
  again.ReadStream(start, stream);
  if (Value(stream) != written) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 1 << 16) return 0;
  const int32_t kind = Data[0] & 3;
  static const char16_t* const kNames[] = {u"Sales/Fuzz.ZDBTbl", u"Sales/Fuzz.ZDBBlb", u"Sales/Fuzz.ZDBPbl",
                                           u"Sales/Fuzz.ZDBTbl"};
  TZDBMemoryFileManager files(nullptr);
  {
    std::unique_ptr<TZDBFileStream> stream = files.CreateFile(kNames[kind], false, false, false);
    if (Size > 1) stream->Write(Data + 1, static_cast<int32_t>(Size - 1));
  }
  TFuzzOwner owner(files);
  owner.Encrypted = (Data[0] & 4) != 0;
  TFuzzTable table;
  if (kind == 1) {
    FuzzBlobs(owner);
  } else if (kind == 2) {
    FuzzPublished(owner);
  } else {
    FuzzRows(owner, table);
  }
  return 0;
}
