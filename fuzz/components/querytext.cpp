// The SQL text an application gives a query or a script: named parameters turned into markers, the
// parameters collected, plain statements turned into a script, and the table and ORDER BY columns a
// provider reads from a SELECT. None of it may fail on any text; collecting parameters never changes
// the text sent, every parameter found left one marker, and every descending column of an order is
// one of its columns.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_script.h"
#include "engine/foundation/zdbstartup.h"
#include "fuzz/platform/fuzz_input.h"

using namespace zdb;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

size_t Markers(const String& Text) {
  size_t count = 0;
  for (Char c : Text) count += c == u'?' ? 1 : 0;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const uint8_t tab = in.Byte();
  const String text = in.RestText();
  TParams params;
  const String sent = ScanQueryText(text, &params);
  Check(sent == ScanQueryText(text, nullptr));
  Check(Markers(sent) >= static_cast<size_t>(params.GetCount()));
  QueryStatementType(text);
  TableNameFromSQL(text);
  if (std::unique_ptr<TIndexDef> order = IndexForOrderBy(text)) {
    Check(!order->Fields.empty());
    const std::vector<String> fields = SplitFieldNames(order->Fields);
    for (const String& desc : SplitFieldNames(order->DescFields))
      Check(std::find(fields.begin(), fields.end(), desc) != fields.end());
  }

  TStrings sql;
  sql.SetText(text);
  ConvertSQLToScript(sql, tab % 9);
  Check(sql.GetCount() >= 3);
  Check(sql[0] == u"SCRIPT ()" && sql[1] == u"BEGIN" && sql[sql.GetCount() - 1] == u"END");
  return 0;
}
