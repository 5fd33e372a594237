// Reads outside bytes as a text import file. The first input byte chooses the arguments: bit 0 the
// tagged instead of the delimited form, bits 1-2 the encoding (automatic, ANSI, Unicode), bit 3 a
// header, bit 4 no quote character, bit 5 a tab instead of a comma as delimiter, bit 6 a row limit of
// 3. The rest is the file. Every field goes through the value texts into a row of eight typed values,
// and every value stored is written back as text, which must read back to the same value where the
// text form is exact. Import errors are refusals; crashes, hangs and reads past the input are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/foundation/zdbvalue_list.h"
#include "engine/storage/zdbtext_import.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

struct TColumn {
  const char16_t* Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  int32_t Scale;
};

constexpr TColumn Columns[] = {
    {u"ID", DataTypeInteger, 0, 0, 0},          {u"Flag", DataTypeBoolean, 0, 0, 0},
    {u"Amount", DataTypeFloat, 0, 0, 0},        {u"Price", DataTypeDecimal, 0, 12, 2},
    {u"Day", DataTypeDate, 0, 0, 0},            {u"Clock", DataTypeTime, 0, 0, 0},
    {u"Stamp", DataTypeTimestamp, 0, 0, 0},     {u"Name", DataTypeCharacter, SubTypeVarying, 16, 0},
};
constexpr int32_t ColumnCount = static_cast<int32_t>(sizeof(Columns) / sizeof(Columns[0]));

class TTarget : public TZDBTextImportTarget {
 public:
  explicit TTarget(const TZDBTextFormats& Formats) : FFormats(Formats), FValues(CharacterSetUnicode) {
    for (const TColumn& c : Columns) {
      auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
      value->SetDataType(c.DataType);
      value->SetSubType(c.SubType);
      value->SetLength(c.Length);
      value->SetScale(c.Scale);
      FValues.Add(value.release());
    }
  }
  int32_t FindColumn(StringView Name) override {
    for (int32_t n = 0; n < ColumnCount; ++n) {
      if (Name == Columns[n].Name) return n;
    }
    return -1;
  }
  void InitializeRow() override {
    for (int32_t n = 0; n < ColumnCount; ++n) FValues.GetItem(n)->SetNull(true);
  }
  String StoreValue(int32_t Column, StringView Text) override {
    if (Column < 0 || Column >= ColumnCount) std::abort();
    TZDBValue& value = *FValues.GetItem(Column);
    String message = ParseTextValue(value, Text, FFormats);
    if (!message.empty() || value.GetNull()) return message;
    // The text written for the value reads back to it.
    const String text = FormatTextValue(value, FFormats);
    TZDBContainedValue again(CharacterSetUnicode);
    again.SetDataType(value.GetDataType());
    again.SetSubType(value.GetSubType());
    again.SetLength(value.GetLength());
    again.SetScale(value.GetScale());
    if (!ParseTextValue(again, text, FFormats).empty()) std::abort();
    const int32_t type = value.GetDataType();
    if ((type == DataTypeInteger || type == DataTypeBoolean || type == DataTypeDecimal || type == DataTypeCharacter ||
         type == DataTypeTime) &&
        again.Compare(value) != 0) {
      std::abort();
    }
    return message;
  }
  bool InsertRow() override {
    ++Rows;
    return true;
  }
  void FlushRows() override {}
  int32_t GetBatchSize() override { return 2; }
  bool Continue(int32_t PercentDone) override {
    if (PercentDone < 0 || PercentDone > 100) std::abort();
    return true;
  }
  [[noreturn]] void ImportError(StringView Message, int32_t Column, int32_t Line) override {
    throw EZDBException(ZDB_ERROR_IMPORT, String(Message), Line, Column);
  }

  int32_t Rows = 0;

 private:
  const TZDBTextFormats& FFormats;
  TZDBValues FValues;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t options = data[0];
  const int32_t format = (options & 1) != 0 ? ZDB_TEXT_FORMAT_XML : ZDB_TEXT_FORMAT_DELIMITED;
  const int32_t encoding = static_cast<int32_t>((options >> 1) & 3) % 3 - 1;
  const bool headers = (options & 8) != 0;
  const Char quote = (options & 16) != 0 ? Char(0) : u'"';
  const Char delimiter = (options & 32) != 0 ? u'\t' : u',';
  const int32_t maxRows = (options & 64) != 0 ? 3 : -1;
  const TZDBTextFormats formats(u"yyyy-mm-dd", u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"True", u"False");
  TTarget target(formats);
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  if (size > 1) stream.Write(data + 1, static_cast<int32_t>(size - 1));
  std::vector<int32_t> columns;
  if (!headers) {
    for (int32_t n = 0; n < ColumnCount; ++n) columns.push_back(n);
  }
  try {
    ImportText(stream, format, encoding, delimiter, quote, headers, maxRows, columns, target);
  } catch (const EZDBException& e) {
    if (e.GetErrorCode() != ZDB_ERROR_IMPORT) std::abort();
  }
  if (maxRows >= 0 && target.Rows > maxRows) std::abort();
  for (int32_t column : columns) {
    if (column < -1 || column >= ColumnCount) std::abort();
  }
  return 0;
}
