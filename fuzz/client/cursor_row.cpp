// Loads outside bytes as a cursor row stream (the form rows travel in between client and server) into
// one of a few tables, with and without modified flags and BLOB section, in both character sets.
// A damaged stream must be refused with the cursor stream error and nothing else. An accepted one
// saves back to the same header and value bytes; what it saves loads again and saves to the same
// bytes once more.
//
// Input: byte 0 selects the form (bit 0 flags, bit 1 BLOB section, bit 2 ANSI, bit 3 the wide table);
// the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "tests/engine/client/cursor_test_objects.h"

namespace {

using zdb::rowtest::TMemoryCursor;

std::unique_ptr<TMemoryCursor> MakeTable(bool Ansi, bool Wide) {
  auto cursor = std::make_unique<TMemoryCursor>(false, Ansi ? zdb::CharacterSetAnsi : zdb::CharacterSetUnicode);
  cursor->AddColumn(u"__RowID", zdb::DataTypeInteger);
  zdb::TZDBColumn* text = cursor->AddColumn(u"T", zdb::DataTypeCharacter, zdb::SubTypeVarying, 4);
  cursor->AddColumn(u"B", zdb::DataTypeLargeObject);
  if (Wide) {
    cursor->AddColumn(u"C", zdb::DataTypeCharacter, zdb::SubTypeFixed, 3);
    cursor->AddColumn(u"VB", zdb::DataTypeByte, zdb::SubTypeVarying, 5);
    cursor->AddColumn(u"F", zdb::DataTypeFloat);
    cursor->AddColumn(u"L", zdb::DataTypeLargeObject, zdb::SubTypeClob);
    zdb::TZDBColumn* computed = cursor->AddColumn(u"D", zdb::DataTypeLargeObject, zdb::SubTypeClob);
    computed->SetComputed(true);
    text->GetReferencingColumns().Add(computed);
    cursor->GetColumns().UpdateColumnSelections();
    cursor->Evaluate = [](zdb::TZDBRowValues& Values, zdb::TZDBValue& Result) {
      const zdb::String t = Values.GetItem(1)->GetAsString();
      Result.SetAsString(t + t);
    };
  }
  return cursor;
}

bool Refused(zdb::TZDBCursorRow& Row, zdb::TZDBMemoryStream& Stream, bool Flags, bool Blobs) {
  try {
    Row.Load(Stream, Flags, Blobs);
  } catch (const zdb::EZDBException& e) {
    if (e.GetErrorCode() != zdb::ZDB_ERROR_CURSOR_STREAM) std::abort();
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdb::StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const bool flags = (data[0] & 1) != 0;
  const bool blobs = (data[0] & 2) != 0;
  const bool ansi = (data[0] & 4) != 0;
  const bool wide = (data[0] & 8) != 0;
  ++data;
  --size;

  std::unique_ptr<TMemoryCursor> cursor = MakeTable(ansi, wide);
  const int32_t characterSet = cursor->GetCharacterSet();
  zdb::TZDBMemoryStream input(characterSet);
  if (size > 0) input.Write(data, static_cast<int32_t>(size));
  input.SetPosition(0);

  auto row = cursor->CreateRow(true);
  if (Refused(*row, input, flags, blobs)) return 0;

  // Header and values come back byte for byte (flags are Booleans and the BLOB section is rebuilt
  // from the modified BLOBs, so those are not compared with the input).
  const int32_t fixed = cursor->GetColumns().GetRowsetRowSize();
  zdb::TZDBMemoryStream saved(characterSet);
  row->Save(saved, flags, blobs);
  if (saved.GetSize() < fixed || static_cast<int64_t>(size) < fixed) std::abort();
  if (std::memcmp(saved.GetMemory(), data, static_cast<size_t>(fixed)) != 0) std::abort();
  if (!flags && !blobs && input.GetPosition() != fixed) std::abort();

  // What the writer wrote, the reader reads, and writes again unchanged.
  auto again = cursor->CreateRow(true);
  saved.SetPosition(0);
  if (Refused(*again, saved, flags, blobs)) std::abort();
  if (saved.GetPosition() != saved.GetSize()) std::abort();
  zdb::TZDBMemoryStream resaved(characterSet);
  again->Save(resaved, flags, blobs);
  if (resaved.GetSize() != saved.GetSize() ||
      std::memcmp(resaved.GetMemory(), saved.GetMemory(), static_cast<size_t>(saved.GetSize())) != 0) {
    std::abort();
  }
  return 0;
}
