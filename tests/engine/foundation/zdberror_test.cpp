/*
 * Checks how engine errors are built, worded and passed from server to client. A raise site fills
 * a message template with SubstituteArgs and throws an EZDBException with a code and perhaps a
 * position. ErrorReplyOf turns an exception into a TZDBErrorReply, and ErrorFromReply turns that
 * back into an exception on the other side. The "ZenvolyDB Error #" prefix belongs to GetMessage
 * alone and is not part of what travels, so the client can add it again without doubling it.
 * EZDBRuntimeError carries text without an engine code.
 */
#include "engine/foundation/zdberror.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/foundation/zdbstring_format.h"

namespace zdb {
namespace {

TEST(EZDBException, PrefixOnlyForEngineCodes) {
  struct Case { int32_t code; const char16_t* message; };
  // The prefix appears for codes 1 to 9999, both ends included. 0, 10000 and negative codes give
  // the bare message, yet GetErrorCode still returns them unchanged.
  const Case cases[] = {
      {400, u"ZenvolyDB Error #400 The user Bob already exists"},
      {1, u"ZenvolyDB Error #1 The user Bob already exists"},
      {9999, u"ZenvolyDB Error #9999 The user Bob already exists"},
      {0, u"The user Bob already exists"},
      {10000, u"The user Bob already exists"},
      {-5, u"The user Bob already exists"},
  };
  for (const auto& c : cases) {
    EZDBException e(c.code, u"The user Bob already exists");
    EXPECT_EQ(e.GetMessage(), c.message) << c.code;
    EXPECT_EQ(e.GetErrorCode(), c.code);
    EXPECT_EQ(e.GetErrorMsg(), u"The user Bob already exists");
    EXPECT_EQ(e.GetErrorLine(), 0);
    EXPECT_EQ(e.GetErrorColumn(), 0);
  }
}

TEST(EZDBException, RelayKeepsMessageAndPosition) {
  EZDBException server(700, u"Expected ( but found x", 3, 14);
  // Built from GetErrorMsg, not GetMessage: the constructor's text gets the prefix when it is
  // read, so passing the full message would show it twice.
  EZDBException client(server.GetErrorCode(), server.GetErrorMsg(), server.GetErrorLine(), server.GetErrorColumn());
  EXPECT_EQ(client.GetMessage(), server.GetMessage());
  EXPECT_EQ(client.GetErrorLine(), 3);
  EXPECT_EQ(client.GetErrorColumn(), 14);
  EXPECT_STREQ(client.what(), "ZenvolyDB Error #700 Expected ( but found x");
}

TEST(EZDBException, TemplatesFilledAtTheRaiseSite) {
  // Arguments fill the template by position, so their order must follow the wording: first the
  // kind of object, then its name.
  EZDBException e(ZDB_ERROR_ALREADY_EXISTS, SubstituteArgs(ZDB_MSG_ALREADY_EXISTS, {u"user", u"Bob"}));
  EXPECT_EQ(e.GetMessage(), u"ZenvolyDB Error #400 The user Bob already exists");
  EXPECT_EQ(SubstituteArgs(ZDB_MSG_ALREADY_EXISTS_IN, {u"table", u"Orders", u"database", u"Shop"}),
            u"The table Orders already exists in the database Shop");
  // The template adds the plural "s" itself, so the caller passes the singular "user".
  EXPECT_EQ(SubstituteArgs(ZDB_MSG_MAXIMUM_REACHED, {u"user", u"64"}),
            u"The maximum number of users has been reached (64)");
  // The fifth argument is the verb, which lets one template serve other refused operations as
  // well.
  EXPECT_EQ(SubstituteArgs(ZDB_MSG_REFERENCED_IN, {u"column", u"Id", u"table", u"Orders", u"dropped", u"index", u"Pk"}),
            u"The column Id in the table Orders cannot be dropped because it is still referenced by the index Pk");
  EXPECT_EQ(SubstituteArgs(ZDB_MSG_ENGINE_OPEN, {ZDB_SUBJECT_PRODUCT, ZDB_SUBJECT_ENGINE, u"x"}),
            u"The ZenvolyDB engine cannot be open when performing this operation (x)");
  // The detail is filled first and then passed as the third argument, ending up in the parentheses
  // of the outer message.
  EXPECT_EQ(SubstituteArgs(ZDB_MSG_VALUE, {ZDB_SUBJECT_PARAMETER, u"Qty",
                                           SubstituteArgs(ZDB_DETAIL_RANGE_OF, {u"99999", u"SmallInt"})}),
            u"An error occurred with the parameter Qty (The value 99999 is out of the range of permissible "
            u"values for the SmallInt type)");
  // 409 carries its detail alone.
  EXPECT_EQ(EZDBException(ZDB_ERROR_ENGINE_CONFIGURATION, ZDB_DETAIL_CONFIGURATION_PATH_EMPTY).GetMessage(),
            u"ZenvolyDB Error #409 The configuration path is empty");
}

TEST(ErrorRelay, ServerReplyAndClientRaiseGiveTheSameMessage) {
  const EZDBException server(ZDB_ERROR_DOES_NOT_EXIST, SubstituteArgs(ZDB_MSG_DOES_NOT_EXIST, {u"table", u"X"}), 2, 5);
  const TZDBErrorReply reply = ErrorReplyOf(server, true);
  EXPECT_EQ(reply.ErrorCode, 401);
  EXPECT_EQ(reply.ErrorMsg, u"The table X does not exist");  // never the prefix
  EXPECT_EQ(reply.ErrorLine, 2);
  EXPECT_EQ(reply.ErrorColumn, 5);
  // The second argument tells whether the server sends positions, the third whether the link is
  // encrypted.
  const EZDBException client = ErrorFromReply(reply, true, false);
  EXPECT_EQ(client.GetMessage(), server.GetMessage());
  EXPECT_EQ(client.GetErrorLine(), 2);
  EXPECT_EQ(client.GetErrorColumn(), 5);
}

TEST(ErrorRelay, OlderPeersHaveNoPosition) {
  const EZDBException server(ZDB_ERROR_COMPILE, u"x", 7, 9);
  // A client that reads no positions is sent none.
  const TZDBErrorReply reply = ErrorReplyOf(server, false);
  EXPECT_EQ(reply.ErrorLine, 0);
  EXPECT_EQ(reply.ErrorColumn, 0);
  // A server that sends none: whatever was read stays unused.
  const TZDBErrorReply withPosition = ErrorReplyOf(server, true);
  const EZDBException client = ErrorFromReply(withPosition, false, false);
  EXPECT_EQ(client.GetErrorLine(), 0);
  EXPECT_EQ(client.GetErrorColumn(), 0);
  EXPECT_EQ(client.GetErrorCode(), ZDB_ERROR_COMPILE);
}

TEST(ErrorRelay, NonEngineExceptionsTravelAs9999) {
  // An exception without an engine code is relayed as 9999. That lies inside the prefixed range,
  // so the client shows it like an engine error, with what() as its text.
  const std::runtime_error foreign("disk on fire");
  const TZDBErrorReply reply = ErrorReplyOf(foreign, true);
  EXPECT_EQ(reply.ErrorCode, 9999);
  EXPECT_EQ(reply.ErrorMsg, u"disk on fire");
  EXPECT_EQ(reply.ErrorLine, 0);
  EXPECT_EQ(ErrorFromReply(reply, true, false).GetMessage(), u"ZenvolyDB Error #9999 disk on fire");
  // The engine's own EZDBRuntimeError has no code either and takes the same path as a foreign
  // exception.
  const EZDBRuntimeError misuse(SubstituteArgs(ZDB_RTL_HANDLE_CAPACITY, {u"1024"}));
  EXPECT_EQ(RelayedErrorCode(misuse), 9999);
  EXPECT_EQ(RelayedErrorMsg(misuse), u"Handle objects container capacity (1024) exceeded");
  // Non-ASCII text of a foreign exception survives the trip.
  EXPECT_EQ(RelayedErrorMsg(std::runtime_error("caf\xC3\xA9")), u"caf\u00e9");
}

TEST(ErrorRelay, RefusedLoginOnEncryptedLinkHasTheFixedText) {
  TZDBErrorReply reply;
  reply.ErrorCode = ZDB_ERROR_LOGIN_FAILED;
  // This text must not reach the user. The fixed login message replaces it only when the code is
  // ZDB_ERROR_LOGIN_FAILED and the link is encrypted; changing either condition below brings the
  // received text back.
  reply.ErrorMsg = u"\x7f\x01garbled";
  EXPECT_EQ(ErrorFromReply(reply, true, true).GetMessage(),
            u"ZenvolyDB Error #501 Login failed (The user name or password is incorrect)");
  EXPECT_EQ(ErrorFromReply(reply, true, false).GetErrorMsg(), reply.ErrorMsg);
  reply.ErrorCode = ZDB_ERROR_PRIVILEGE;
  EXPECT_EQ(ErrorFromReply(reply, true, true).GetErrorMsg(), reply.ErrorMsg);
}

TEST(ErrorRelay, ReraiseWithPosition) {
  const EZDBException inner(ZDB_ERROR_VALUE, u"An error occurred with the value x (y)");
  // The inner message becomes the detail in parentheses and the position passed here becomes the
  // exception's own. The code stays 1011 instead of becoming the statement code.
  const EZDBException stmt = StatementErrorAt(inner, 3, 12);
  EXPECT_EQ(stmt.GetErrorCode(), 1011);  // an engine exception keeps its code
  EXPECT_EQ(stmt.GetErrorMsg(),
            u"An error occurred with the statement at line 3 and column 12 (An error occurred with the value x (y))");
  EXPECT_EQ(stmt.GetErrorLine(), 3);
  EXPECT_EQ(stmt.GetErrorColumn(), 12);

  const std::out_of_range foreign("index 7");
  // Without an engine code to keep, the wrapper supplies one: 900 for a statement, 901 for a
  // routine.
  EXPECT_EQ(StatementErrorAt(foreign, 1, 1).GetErrorCode(), 900);
  const EZDBException routine = RoutineErrorAt(foreign, u"CalcTotals", 4, 2);
  EXPECT_EQ(routine.GetErrorCode(), 901);
  EXPECT_EQ(routine.GetMessage(),
            u"ZenvolyDB Error #901 An error occurred with the CalcTotals routine at line 4 and column 2 (index 7)");
  // The detail is the message without prefix, so nesting does not repeat "ZenvolyDB Error #".
  EXPECT_EQ(RoutineErrorAt(stmt, u"P", 1, 1).GetErrorMsg().find(u"ZenvolyDB"), String::npos);
}

TEST(EZDBRuntimeError, CarriesTheFixedTexts) {
  // Neither a code nor a prefix is added: what() is exactly the filled template.
  const EZDBRuntimeError e(SubstituteArgs(ZDB_RTL_THREAD_ERROR, {u"Resource temporarily unavailable", u"11"}));
  EXPECT_STREQ(e.what(), "Thread error: Resource temporarily unavailable (11)");
  EXPECT_EQ(EZDBRuntimeError(ZDB_RTL_STREAM_NOT_OWNED).GetMessage(),
            u"Cannot reallocate memory stream when stream does not own memory");
  EXPECT_EQ(SubstituteArgs(ZDB_RTL_HANDLE_LOCK, {u"5"}), u"Cannot lock new handle object (5)");
}

}  // namespace
}  // namespace zdb
