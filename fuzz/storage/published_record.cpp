// Reads outside bytes as published-update records: the first input byte chooses, bit 0, one record
// (the rest of the input) or an update stream (an int32 total, then int32 Size and Size bytes per
// record), and bit 1 an ANSI instead of a Unicode engine. Every record is taken apart against a table
// of seven columns: its publish IDs, operation, time stamp and two column sections, loaded into values
// and listed as text. Refusals are engine errors; crashes, hangs and reads past the input are not.
// A section that was read whole is written again from the loaded values and must read back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/storage/zdbtable_published.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

// Records looked at per input.
constexpr int32_t kMaxRecords = 32;

class TErrors : public TZDBPublishedRecordErrors {
 public:
  [[noreturn]] void RecordReadError() const override { throw EZDBException(ZDB_ERROR_LOAD_UPDATES, u"read"); }
  [[noreturn]] void RecordMetadataError(const TZDBColumn&) const override {
    throw EZDBException(ZDB_ERROR_LOAD_UPDATES, u"metadata");
  }
};

struct TTable {
  explicit TTable(int32_t CharacterSet) : Values(CharacterSet) {
    Columns.SetCatalogCharacterSet(CharacterSet);
    Columns.AddColumn(u"__RowID", DataTypeInteger);
    Columns.AddColumn(u"ID", DataTypeInteger);
    Columns.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 8, 0);
    Columns.AddColumn(u"Code", DataTypeByte, SubTypeFixed, 4, 0);
    Columns.AddColumn(u"Notes", DataTypeLargeObject, SubTypeClob, 0, 0);
    Columns.AddColumn(u"Amount", DataTypeDecimal, 0, 0, 2);
    Columns.AddColumn(u"When", DataTypeTimestamp);
    Columns.AddColumn(u"Flag", DataTypeBoolean);
    for (int32_t n = 0; n < Columns.GetCount(); ++n) {
      TZDBColumn* column = Columns.GetColumn(n);
      column->SetID(n + 1);
      auto value = std::make_unique<TZDBContainedValue>(CharacterSet);
      value->SetDataType(column->GetDataType());
      value->SetSubType(column->GetSubType());
      value->SetLength(column->GetLength());
      value->SetScale(column->GetScale());
      value->SetRaiseTruncationErrors(false);
      Values.Add(value.release());
    }
    Columns.UpdateColumnSelections();
  }
  TZDBConfig Config;
  TZDBColumns Columns{&Config, nullptr};
  TZDBValues Values;
};

// Writes again the entries that the text lists, from the values they were loaded into, and reads
// them back: the same text, and nothing left over. A section naming a column twice is not checked
// (its value holds the last entry only).
void CheckSection(TTable& Table, const String& Text, int32_t CharacterSet) {
  TErrors errors;
  TZDBMemoryStream stream(CharacterSet);
  stream.WriteInteger(0);
  int32_t count = 0;
  std::vector<bool> seen(static_cast<size_t>(Table.Columns.GetCount()));
  size_t at = 0;
  while (at < Text.size()) {
    int32_t found = -1;
    for (int32_t n = 0; n < Table.Columns.GetCount() && found < 0; ++n) {
      const String prefix = Table.Columns.GetColumn(n)->GetName() + u": ";
      if (Text.compare(at, prefix.size(), prefix) == 0) found = n;
    }
    if (found < 0) abort();
    if (seen[static_cast<size_t>(found)]) return;
    seen[static_cast<size_t>(found)] = true;
    TZDBColumn& column = *Table.Columns.GetColumn(found);
    const String line = column.GetName() + u": " + Table.Values.GetItem(found)->GetAsString() + u"\r\n";
    if (Text.compare(at, line.size(), line) != 0) {
      // The value was loaded again by a later entry of the same column.
      if (Text.find(u"\r\n" + column.GetName() + u": ", at) != String::npos) return;
      abort();
    }
    TZDBPublishedRecordWriter::WriteEntry(stream, column, *Table.Values.GetItem(found));
    ++count;
    at += line.size();
  }
  stream.SetPosition(0);
  stream.WriteInteger(count);
  stream.SetPosition(0);
  TZDBPublishedRecordReader reader(stream, Table.Columns, errors);
  String again;
  reader.ReadSection(&Table.Values, &again);
  if (again != Text || stream.GetAvailable() != 0) abort();
}

void ReadRecord(TTable& Table, TZDBMemoryStream& Record, int32_t CharacterSet) {
  TErrors errors;
  TZDBPublishedRecordReader reader(Record, Table.Columns, errors);
  TZDBStringsList ids;
  reader.ReadPublishIDs(ids);
  const int32_t operation = reader.ReadOperation();
  reader.ReadTimeStamp();
  for (int32_t section = 0; section < 2; ++section) {
    if ((section == 0 && operation == ZDB_PUBLISHED_INSERT) || (section == 1 && operation == ZDB_PUBLISHED_DELETE)) {
      continue;
    }
    String text;
    reader.ReadSection(&Table.Values, &text);
    CheckSection(Table, text, CharacterSet);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const bool stream = (data[0] & 1) != 0;
  const int32_t characterSet = (data[0] & 2) != 0 ? CharacterSetAnsi : CharacterSetUnicode;
  TTable table(characterSet);
  TZDBMemoryStream input(characterSet);
  input.Write(data + 1, static_cast<int32_t>(size - 1));
  input.SetPosition(0);
  try {
    if (!stream) {
      ReadRecord(table, input, characterSet);
      return 0;
    }
    const int32_t total = input.ReadInteger();
    TErrors errors;
    TZDBUpdateStreamReader updates(input, total, errors);
    TZDBMemoryStream record(characterSet);
    for (int32_t n = 0; n < kMaxRecords && updates.Next(record); ++n) {
      if (record.GetSize() > input.GetSize()) abort();
      try {
        ReadRecord(table, record, characterSet);
      } catch (const EZDBException&) {
      }
    }
  } catch (const EZDBException&) {
  }
  return 0;
}
