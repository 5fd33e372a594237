#include "engine/foundation/zdberror.h"

#include <utility>

namespace zdb {

namespace {

String BuildMessage(int32_t code, const String& msg) {
  if (code < 1 || code > 9999) return msg;
  String out = u"ZenvolyDB Error #";
  for (char c : std::to_string(code)) out.push_back(static_cast<Char>(c));
  out.push_back(u' ');
  out += msg;
  return out;
}

}  // namespace

EZDBException::EZDBException(int32_t errorCode, String errorMsg)
    : EZDBException(errorCode, std::move(errorMsg), 0, 0) {}

EZDBException::EZDBException(int32_t errorCode, String errorMsg, int32_t errorLine, int32_t errorColumn)
    : FErrorCode(errorCode),
      FErrorMsg(std::move(errorMsg)),
      FErrorLine(errorLine),
      FErrorColumn(errorColumn),
      FMessage(BuildMessage(FErrorCode, FErrorMsg)),
      FMessageUtf8(ToUtf8(FMessage)) {}

EZDBRuntimeError::EZDBRuntimeError(const String& message)
    : std::runtime_error(ToUtf8(message)), FMessage(message) {}

EZDBAbortException::EZDBAbortException(const String& message)
    : std::runtime_error(ToUtf8(message)), FMessage(message) {}

}  // namespace zdb
