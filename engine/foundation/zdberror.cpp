/*
 * Builds the text of the engine's exceptions and turns exceptions into replies and back. Code and
 * bare message travel separately: ErrorReplyOf takes them from a caught exception through the two
 * Relayed functions, and ErrorFromReply constructs a new exception from them, which adds the
 * prefix again. StatementErrorAt and RoutineErrorAt use the same bare message as the detail of a
 * wider one, so nested errors show the prefix only once, at the front.
 */
#include "engine/foundation/zdberror.h"

#include <utility>

#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

namespace {

// Code 9999 is inside the range, so a relayed foreign exception gets the prefix too; 0 or 10000
// returns msg unchanged.
String BuildMessage(int32_t code, const String& msg) {
  if (code < ZDB_ERROR_FIRST_CODE || code > ZDB_ERROR_LAST_CODE) return msg;
  return SubstituteArgs(ZDB_MSG_ERROR_PREFIX, {IntToText(code)}) + msg;
}

}  // namespace

EZDBException::EZDBException(int32_t errorCode, String errorMsg)
    : EZDBException(errorCode, std::move(errorMsg), 0, 0) {}

// Members initialise in their declaration order, so FMessage must stay declared after FErrorCode
// and FErrorMsg, and FMessageUtf8 after FMessage. BuildMessage reads the members because errorMsg
// has already been moved from.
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

int32_t RelayedErrorCode(const std::exception& Error) {
  if (const auto* e = dynamic_cast<const EZDBException*>(&Error)) return e->GetErrorCode();
  return ZDB_ERROR_NON_ENGINE;
}

String RelayedErrorMsg(const std::exception& Error) {
  if (const auto* e = dynamic_cast<const EZDBException*>(&Error)) return e->GetErrorMsg();
  // Our own exceptions keep their UTF-16 text; only foreign ones need converting.
  if (const auto* e = dynamic_cast<const EZDBRuntimeError*>(&Error)) return e->GetMessage();
  if (const auto* e = dynamic_cast<const EZDBAbortException*>(&Error)) return e->GetMessage();
  return FromUtf8(Error.what());
}

TZDBErrorReply ErrorReplyOf(const std::exception& Error, bool WithPosition) {
  TZDBErrorReply reply;
  reply.ErrorCode = RelayedErrorCode(Error);
  reply.ErrorMsg = RelayedErrorMsg(Error);
  if (WithPosition) {
    // For other exceptions the cast gives null and the position stays 0.
    if (const auto* e = dynamic_cast<const EZDBException*>(&Error)) {
      reply.ErrorLine = e->GetErrorLine();
      reply.ErrorColumn = e->GetErrorColumn();
    }
  }
  return reply;
}

EZDBException ErrorFromReply(const TZDBErrorReply& Reply, bool WithPosition, bool EncryptedConnection) {
  const int32_t line = WithPosition ? Reply.ErrorLine : 0;
  const int32_t column = WithPosition ? Reply.ErrorColumn : 0;
  if (Reply.ErrorCode == ZDB_ERROR_LOGIN_FAILED && EncryptedConnection) {
    return EZDBException(Reply.ErrorCode, SubstituteArgs(ZDB_MSG_LOGIN_FAILED, {ZDB_DETAIL_LOGIN_INCORRECT}), line,
                         column);
  }
  return EZDBException(Reply.ErrorCode, Reply.ErrorMsg, line, column);
}

EZDBException StatementErrorAt(const std::exception& Error, int32_t Line, int32_t Column) {
  const auto* engine = dynamic_cast<const EZDBException*>(&Error);
  const int32_t code = engine ? engine->GetErrorCode() : ZDB_ERROR_STATEMENT;
  String msg = SubstituteArgs(ZDB_MSG_STATEMENT, {IntToText(Line), IntToText(Column), RelayedErrorMsg(Error)});
  return EZDBException(code, std::move(msg), Line, Column);
}

EZDBException RoutineErrorAt(const std::exception& Error, StringView RoutineName, int32_t Line, int32_t Column) {
  const auto* engine = dynamic_cast<const EZDBException*>(&Error);
  const int32_t code = engine ? engine->GetErrorCode() : ZDB_ERROR_ROUTINE;
  String msg = SubstituteArgs(ZDB_MSG_ROUTINE,
                              {RoutineName, IntToText(Line), IntToText(Column), RelayedErrorMsg(Error)});
  return EZDBException(code, std::move(msg), Line, Column);
}

}  // namespace zdb
