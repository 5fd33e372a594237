#include "engine/components/zdbcomponent_script.h"

#include <optional>
#include <vector>

#include "engine/components/zdbcomponent_literals.h"
#include "engine/foundation/zdbstring_scan.h"

namespace zdb {

namespace {

// Blanks, tabs and line breaks off both ends.
String TrimWhite(StringView Value) {
  size_t first = 0;
  size_t last = Value.size();
  while (first < last && Value[first] <= u' ') ++first;
  while (last > first && Value[last - 1] <= u' ') --last;
  return String(Value.substr(first, last - first));
}

}  // namespace

void ConvertSQLToScript(TStrings& SQL, int32_t TabSize) {
  const String old = SQL.GetText();
  std::vector<String> statements;
  int32_t position = 1;
  for (;;) {
    String statement = NextSQLStatement(old, position, u';');
    if (statement.empty()) break;
    statement = TrimWhite(statement);
    if (!statement.empty()) statements.push_back(std::move(statement));
  }
  const String indent(static_cast<size_t>(TabSize > 0 ? TabSize : 0), u' ');
  SQL.BeginUpdate();
  try {
    SQL.Clear();
    SQL.Add(u"SCRIPT ()");
    SQL.Add(u"BEGIN");
    for (const String& statement : statements) SQL.Add(indent + u"EXECUTE IMMEDIATE " + QuotedSQLStr(statement) + u";");
    SQL.Add(u"END");
  } catch (...) {
    SQL.EndUpdate();
    throw;
  }
  SQL.EndUpdate();
}

void RelayDebugNotification(const TZDBScriptDebugNotificationEvent& Handler, TComponent* Sender, int32_t SourceLine,
                            const std::exception* Exception) {
  if (!Handler) return;
  // The error belongs to this call: the handler sees it for the call's length and nobody has to free it.
  std::optional<EZDBError> error;
  if (Exception != nullptr) error.emplace(*Exception);
  Handler(Sender, SourceLine, error ? &*error : nullptr);
}

}  // namespace zdb
