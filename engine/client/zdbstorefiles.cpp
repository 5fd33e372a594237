/*
 * Turns a store's file list into its stream form and back. The list writes its count and lets each
 * entry write itself, and loading reads the same fields in the same order, so a change to one side
 * needs the same change in the other. Loads read through a checking reader that compares the bytes
 * left with the bytes needed before it takes a field. A list loads into a temporary that is
 * swapped in at the end, while a single entry loads in place and can be left partly filled by an
 * error.
 */
#include "engine/client/zdbstorefiles.h"

#include <algorithm>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

constexpr char16_t StoreFileListName[] = u"file list";
constexpr char16_t DetailListDamaged[] = u"The list is incomplete or damaged";

[[noreturn]] void RaiseListDamaged() {
  throw EZDBException(ZDB_ERROR_STORE, SubstituteArgs(ZDB_MSG_STORE, {ZDB_SUBJECT_STORE, StoreFileListName,
                                                                      DetailListDamaged}));
}

// Reads of the list's fields that refuse, instead of taking zeros, when the stream ends early: a list
// from a server must be whole before anything of it is believed.
class TCheckedReader {
 public:
  explicit TCheckedReader(TZDBMemoryStream& Stream)
      : FStream(Stream),
        FUnitSize(Stream.GetCharacterSet() == TZDBMemoryStream::CharacterSetAnsi ? 1 : 2) {}

  void Need(int64_t Bytes) const {
    // Counts come straight from the stream, so a negative one reaches this test as a negative
    // product and is refused like a short stream.
    if (Bytes < 0 || FStream.GetAvailable() < Bytes) RaiseListDamaged();
  }
  int32_t Integer() {
    Need(4);
    return FStream.ReadInteger();
  }
  int64_t LargeInt() {
    Need(8);
    return FStream.ReadLargeInt();
  }
  bool Boolean() {
    Need(1);
    return FStream.ReadBoolean();
  }
  Currency Curr() {
    Need(8);
    return FStream.ReadCurrency();
  }
  // Reads the unit count ahead to check the text behind it, then goes back so that ReadString can
  // read the count itself. In a Unicode stream a count of 3 needs 6 more bytes.
  String Text() {
    Need(4);
    const int64_t start = FStream.GetPosition();
    const int32_t count = FStream.ReadInteger();
    Need(int64_t{count} * FUnitSize);
    FStream.SetPosition(start);
    String value;
    FStream.ReadString(value);
    return value;
  }
  // A count of items that each take at least MinBytes.
  int32_t Count(int32_t MinBytes) {
    const int32_t count = Integer();
    // Multiplied in 64 bits: a count of 1073741824 with 8 bytes each is 8589934592, which would
    // wrap to 0 in 32 bits and pass.
    Need(int64_t{count} * MinBytes);
    return count;
  }

 private:
  TZDBMemoryStream& FStream;
  int32_t FUnitSize;
};

}  // namespace

void TZDBStoreFile::SetNumTables(int32_t Value) { Tables.resize(static_cast<size_t>(std::max(Value, 0))); }

void TZDBStoreFile::Assign(const TZDBStoreFile& FromFile) {
  if (this != &FromFile) *this = FromFile;
}

void TZDBStoreFile::Save(TZDBMemoryStream& Stream) const {
  Stream.WriteInteger(FileType);
  Stream.WriteString(Name);
  if (FileType == ZDB_STORE_FILE_PLAIN) {
    Stream.WriteLargeInt(CreatedOn);
    Stream.WriteLargeInt(Size);
    Stream.WriteLargeInt(ModifiedOn);
    return;
  }
  // An unknown type ends after its name. Load stops at the same point, which keeps the next entry
  // aligned.
  if (FileType != ZDB_STORE_FILE_BACKUP && FileType != ZDB_STORE_FILE_UPDATE) return;
  Stream.WriteString(DatabaseName);
  Stream.WriteString(DatabasePath);
  Stream.WriteLargeInt(CreatedOn);
  Stream.WriteString(CreatedBy);
  Stream.WriteInteger(CompressionLevel);
  Stream.WriteLargeInt(Size);
  Stream.WriteLargeInt(ModifiedOn);
  if (FileType == ZDB_STORE_FILE_BACKUP) {
    Stream.WriteBoolean(IncludesCatalog);
    Stream.WriteCurrency(CatalogVersion);
  }
  Stream.WriteInteger(GetNumTables());
  for (const String& table : Tables) Stream.WriteString(table);
}

void TZDBStoreFile::Load(TZDBMemoryStream& Stream) {
  TCheckedReader read(Stream);
  FileType = read.Integer();
  Name = read.Text();
  if (FileType == ZDB_STORE_FILE_PLAIN) {
    CreatedOn = read.LargeInt();
    Size = read.LargeInt();
    ModifiedOn = read.LargeInt();
    return;
  }
  if (FileType != ZDB_STORE_FILE_BACKUP && FileType != ZDB_STORE_FILE_UPDATE) return;
  DatabaseName = read.Text();
  DatabasePath = read.Text();
  CreatedOn = read.LargeInt();
  CreatedBy = read.Text();
  CompressionLevel = read.Integer();
  Size = read.LargeInt();
  ModifiedOn = read.LargeInt();
  if (FileType == ZDB_STORE_FILE_BACKUP) {
    IncludesCatalog = read.Boolean();
    CatalogVersion = read.Curr();
  }
  // Each name takes at least its 4-byte count, so an impossible number of tables is refused before
  // Tables is resized for it.
  SetNumTables(read.Count(4));
  for (String& table : Tables) table = read.Text();
}

void TZDBStoreFilesList::AddStoreFile(std::unique_ptr<TZDBStoreFile> Value) {
  // A full vector grows by one step rather than by the library's own factor: 0 entries reserve 64,
  // and 64 reserve 128.
  if (FStoreFiles.size() == FStoreFiles.capacity())
    FStoreFiles.reserve((FStoreFiles.size() / CapacityStep + 1) * CapacityStep);
  FStoreFiles.push_back(std::move(Value));
}

void TZDBStoreFilesList::Assign(const TZDBStoreFilesList& FromFilesList) {
  if (this == &FromFilesList) return;
  // The copies are built aside, so an allocation that fails halfway leaves this list as it was.
  TZDBStoreFilesList copy;
  for (const auto& file : FromFilesList.FStoreFiles) copy.AddStoreFile(std::make_unique<TZDBStoreFile>(*file));
  FStoreFiles.swap(copy.FStoreFiles);
}

void TZDBStoreFilesList::Save(TZDBMemoryStream& Stream) const {
  Stream.WriteInteger(GetNumStoreFiles());
  for (const auto& file : FStoreFiles) file->Save(Stream);
}

void TZDBStoreFilesList::Load(TZDBMemoryStream& Stream) {
  TCheckedReader read(Stream);
  // An entry is at least its type and the count of its name.
  const int32_t count = read.Count(8);
  TZDBStoreFilesList loaded;
  for (int32_t i = 0; i < count; ++i) {
    auto file = std::make_unique<TZDBStoreFile>();
    file->Load(Stream);
    loaded.AddStoreFile(std::move(file));
  }
  FStoreFiles.swap(loaded.FStoreFiles);
}

}  // namespace zdb
