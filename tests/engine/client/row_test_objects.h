#pragma once
// Shared pieces of the row value and cursor row tests: a column list as a cursor keeps it (no
// catalog), row values bound to a buffer of their own with a BLOB store in memory, and a compute hook.

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbrowvalues.h"
#include "engine/foundation/zdberror.h"
#include "platform/utf16.h"

namespace zdb::rowtest {

// A catalog-less column list; every column gets an identifier (catalogued content can be reloaded).
struct TColumnList {
  TZDBConfig Config;
  TZDBColumns Columns{&Config, nullptr};
  int32_t NextID = 1;

  explicit TColumnList(int32_t CharacterSet = CharacterSetUnicode) { Columns.SetCatalogCharacterSet(CharacterSet); }
  TZDBColumn* Add(StringView Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0, int32_t Scale = 0) {
    TZDBColumn* column = Columns.AddColumn(Name, DataType, SubType, Length, Scale);
    column->SetID(NextID++);
    Columns.UpdateColumnSelections();
    return column;
  }
  // A computed column whose value is made from the given columns.
  TZDBColumn* AddComputed(StringView Name, int32_t DataType, std::initializer_list<TZDBColumn*> From,
                          int32_t SubType = 0, int32_t Length = 0) {
    TZDBColumn* column = Add(Name, DataType, SubType, Length);
    column->SetComputed(true);
    for (TZDBColumn* source : From) source->GetReferencingColumns().Add(column);
    Columns.UpdateColumnSelections();
    return column;
  }
};

// Row values over a buffer of their own; BLOB content lives in a map of blocks.
class TTestRowValues : public TZDBRowValues {
 public:
  TTestRowValues(TZDBColumns& Columns, bool CreateComputed = true)
      : TZDBRowValues(Columns.GetCatalogCharacterSet(), &Columns, CreateComputed),
        Buffer(Columns.GetCatalogCharacterSet()) {
    Buffer.SetSize(Columns.GetRowsetRowSize());
    SetBufferStream(&Buffer);
    Clear();
  }

  void ReadBlobStream(int32_t BlockNumber, TZDBMemoryStream& Stream, bool) override {
    ++Reads;
    const TZDBBytes& content = Blocks[BlockNumber];
    if (!content.empty()) Stream.Write(content.data(), static_cast<int32_t>(content.size()));
  }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, int32_t& Size, int32_t, TZDBMemoryStream& Stream) override {
    BlockNumber = NextBlock++;
    Blocks[BlockNumber].assign(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
    Size = static_cast<int32_t>(Stream.GetSize());
  }
  void ComputeColumn(TZDBExprToken*, TZDBValue& ResultValue) override {
    ++Computes;
    if (Compute) {
      Compute(*this, ResultValue);
    } else {
      ResultValue.SetNull(true);
    }
  }

  // The buffer's bytes from Offset (Count bytes).
  std::vector<uint8_t> Bytes(int32_t Offset, int32_t Count) const {
    return std::vector<uint8_t>(Buffer.GetMemory() + Offset, Buffer.GetMemory() + Offset + Count);
  }

  TZDBMemoryStream Buffer;
  std::map<int32_t, TZDBBytes> Blocks;
  int32_t NextBlock = 1;
  int32_t Reads = 0;
  int32_t Computes = 0;
  std::function<void(TZDBRowValues&, TZDBValue&)> Compute;
};

// The error code and message of a call, {0, ""} when it raises nothing.
inline std::pair<int32_t, std::string> Raised(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZDBException& e) {
    return {e.GetErrorCode(), platform::ToUtf8(e.GetErrorMsg())};
  }
  return {0, std::string()};
}

inline std::vector<uint8_t> StreamBytes(const TZDBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

}  // namespace zdb::rowtest
