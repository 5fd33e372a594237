/*
 * Keeps the record of a table alteration in progress as one small file, and turns it into bytes
 * and back. Write encodes the record first, puts the bytes under a temporary name and then moves
 * them to the final name. Read takes the final name or, failing that, the temporary, and passes
 * the bytes to Decode, which gives nothing unless the size agrees exactly with the stored name
 * length. Callers pass the final name alone, and Exists and Remove cover the temporary as well.
 */
#include "engine/local/zdblocal_alter_journal.h"

#include <cstring>
#include <vector>

#include "engine/files/zdbfile.h"
#include "engine/foundation/zdberror.h"

namespace zdb {

namespace {

constexpr uint8_t Signature[4] = {'Z', 'A', 'L', 'T'};
// The signature, four 4-byte integers and the one-byte file mask: 4 + 16 + 1 = 21.
constexpr int32_t FixedSize = 21;
constexpr int32_t MaxNameLength = 255;

void PutInt(std::vector<uint8_t>& Bytes, uint32_t Value) {
  for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

uint32_t GetInt(const uint8_t* Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}

String TemporaryName(const String& FileName) { return FileName + u".Tmp"; }

void DeleteIfThere(TZDBFileManager& Files, const String& Name) {
  if (Files.FileExists(Name, false)) Files.DeleteFile(Name);
}

}  // namespace

String TZDBAlterJournal::FileName(const String& Folder, const String& TableFileName) {
  return Folder + TableFileName + u".Alter";
}

std::vector<uint8_t> TZDBAlterJournal::Encode() const {
  // The same limit as in Decode: a longer name would give a journal that can be written but not
  // read back.
  if (NewInternalName.size() > static_cast<size_t>(MaxNameLength))
    throw EZDBRuntimeError(u"The internal name of an altered table is too long for its journal");
  std::vector<uint8_t> bytes(Signature, Signature + 4);
  PutInt(bytes, static_cast<uint32_t>(TableID));
  PutInt(bytes, OldCheckSum);
  PutInt(bytes, NewCheckSum);
  bytes.push_back(this->Files);
  PutInt(bytes, static_cast<uint32_t>(NewInternalName.size()));
  for (char16_t unit : NewInternalName) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

std::optional<TZDBAlterJournal> TZDBAlterJournal::Decode(const uint8_t* Bytes, size_t Size) {
  // The size test comes first, so that neither the comparison nor the fixed offsets below read
  // past a short buffer.
  if (Size < static_cast<size_t>(FixedSize) || std::memcmp(Bytes, Signature, 4) != 0) return std::nullopt;
  const uint32_t length = GetInt(Bytes + 17);
  // A negative length arrives as a huge unsigned value and is refused here. A length of 2 needs
  // exactly 21 + 4 = 25 bytes.
  if (length > static_cast<uint32_t>(MaxNameLength) || Size != FixedSize + 2 * static_cast<size_t>(length))
    return std::nullopt;
  TZDBAlterJournal journal;
  journal.TableID = static_cast<int32_t>(GetInt(Bytes + 4));
  journal.OldCheckSum = GetInt(Bytes + 8);
  journal.NewCheckSum = GetInt(Bytes + 12);
  journal.Files = Bytes[16];
  for (uint32_t i = 0; i < length; ++i)
    journal.NewInternalName.push_back(
        static_cast<char16_t>(Bytes[FixedSize + 2 * i] | (static_cast<uint16_t>(Bytes[FixedSize + 2 * i + 1]) << 8)));
  return journal;
}

void TZDBAlterJournal::Write(TZDBFileManager& Files, const String& FileName) const {
  const std::vector<uint8_t> bytes = Encode();
  const String temporary = TemporaryName(FileName);
  {
    std::unique_ptr<TZDBFileStream> stream = Files.CreateFile(temporary, true, false, false);
    const int32_t size = static_cast<int32_t>(bytes.size());
    // A short write raises here, before the delete and the rename, so a journal already under
    // FileName stays as it was.
    if (stream->Write(bytes.data(), size) != size) RaiseOSError(5);
    stream->Flush();
  }
  DeleteIfThere(Files, FileName);
  Files.RenameFile(temporary, FileName);
}

bool TZDBAlterJournal::Exists(TZDBFileManager& Files, const String& FileName) {
  return Files.FileExists(FileName, false) || Files.FileExists(TemporaryName(FileName), false);
}

std::optional<TZDBAlterJournal> TZDBAlterJournal::Read(TZDBFileManager& Files, const String& FileName) {
  // A write replaces the journal by deleting it and renaming the new one into its place: between
  // the two, the whole new journal is the temporary.
  String name = FileName;
  // The temporary is tried only when FileName is missing; a damaged FileName gives none.
  if (!Files.FileExists(name, false)) name = TemporaryName(FileName);
  if (!Files.FileExists(name, false)) return std::nullopt;
  std::vector<uint8_t> bytes;
  {
    std::unique_ptr<TZDBFileStream> stream = Files.OpenFile(name, true, true, false);
    const int64_t size = stream->GetSize();
    if (size < FixedSize || size > FixedSize + 2 * MaxNameLength) return std::nullopt;
    bytes.resize(static_cast<size_t>(size));
    if (stream->Read(bytes.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size)) return std::nullopt;
  }
  return Decode(bytes.data(), bytes.size());
}

void TZDBAlterJournal::Remove(TZDBFileManager& Files, const String& FileName) {
  // The temporary goes first: if only FileName were gone, Read would take a leftover temporary for
  // the journal.
  DeleteIfThere(Files, TemporaryName(FileName));
  DeleteIfThere(Files, FileName);
}

}  // namespace zdb
