// Reads outside bytes as a cursor stream. Bit 0 of the first input byte puts a valid header chunk
// (this engine's signature) in front of the rest of the input, so that the column and row chunks are
// reached; without it the input is the whole stream. Columns whose name starts with "I" are
// integers, with "B" large objects, the others character values of up to 20 characters (at most 16
// columns). Refusals are engine errors; crashes, hangs and reads past the input are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/client/zdbengine_settings.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/storage/zdbcursor_stream.h"

using namespace zdb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

namespace {

constexpr int32_t kMaxColumns = 16;
constexpr int32_t kMaxRows = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static TZDBEngineManagerSettings settings(nullptr);
  TZDBMemoryStream input(CharacterSetUnicode);
  if ((data[0] & 1) != 0) {
    TZDBCursorStreamWriter writer(input, CharacterSetUnicode, false);
    writer.WriteHeader(settings);
  }
  input.Write(data + 1, static_cast<int32_t>(size - 1));
  const int64_t inputSize = input.GetSize();
  input.SetPosition(0);
  try {
    TZDBCursorStreamReader reader(input, 0, CharacterSetUnicode);
    reader.ReadHeader(settings);
    const std::vector<String> names = reader.ReadColumns();
    if (static_cast<int32_t>(names.size()) > kMaxColumns) return 0;
    std::vector<std::unique_ptr<TZDBContainedValue>> values;
    std::vector<TZDBValue*> targets;
    for (const String& name : names) {
      auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
      const Char first = name.empty() ? u' ' : name.front();
      if (first == u'I') {
        value->SetDataType(DataTypeInteger);
      } else if (first == u'B') {
        value->SetDataType(DataTypeLargeObject);
      } else {
        value->SetDataType(DataTypeCharacter);
        value->SetSubType(SubTypeVarying);
        value->SetLength(20);
      }
      targets.push_back(value.get());
      values.push_back(std::move(value));
    }
    int32_t rows = 0;
    while (rows < kMaxRows && reader.ReadRowChunk()) {
      if (reader.GetBuffer().GetSize() > inputSize) abort();
      while (rows < kMaxRows && reader.MoreRows()) {
        reader.LoadRow(targets);
        ++rows;
      }
    }
  } catch (const EZDBException&) {
  }
  return 0;
}
