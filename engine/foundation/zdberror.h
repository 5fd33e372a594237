#pragma once
// The engine's one error type, and the two run-time errors of internal misuse and caller aborts.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// A failure of the engine: a code (1..9999 for engine codes), the message without prefix,
// and the line and column of the SQL text where it was found (0 when none).
// The user-visible message is built once: "ZenvolyDB Error #<code> " + ErrorMsg for codes 1..9999,
// ErrorMsg alone otherwise.
class EZDBException : public std::exception {
 public:
  EZDBException(int32_t errorCode, String errorMsg);
  EZDBException(int32_t errorCode, String errorMsg, int32_t errorLine, int32_t errorColumn);

  int32_t GetErrorCode() const { return FErrorCode; }
  const String& GetErrorMsg() const { return FErrorMsg; }
  int32_t GetErrorLine() const { return FErrorLine; }
  int32_t GetErrorColumn() const { return FErrorColumn; }
  // The full message, prefix included.
  const String& GetMessage() const { return FMessage; }
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 private:
  int32_t FErrorCode;
  String FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
  String FMessage;
  std::string FMessageUtf8;
};

// The run-time library's general error: raised for internal misuse of the foundation
// ("Thread error: %s (%s)", "Handle objects container capacity (%s) exceeded", ...), never an engine code.
class EZDBRuntimeError : public std::runtime_error {
 public:
  explicit EZDBRuntimeError(const String& message);
  const String& GetMessage() const { return FMessage; }

 private:
  String FMessage;
};

// Aborts an operation at the caller's request; carries only a message.
class EZDBAbortException : public std::runtime_error {
 public:
  explicit EZDBAbortException(const String& message);
  const String& GetMessage() const { return FMessage; }

 private:
  String FMessage;
};

}  // namespace zdb
