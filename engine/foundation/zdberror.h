#pragma once
// The engine's one error type, its catalogue of codes and message templates, the rules by which an
// error keeps its code and message when it is relayed, and the two run-time errors of internal misuse
// and caller aborts.
//
// Every raise site formats its own message from one of the templates below with SubstituteArgs and
// raises a new EZDBException with the matching code; there is deliberately no table from codes to
// texts. Subjects are an object's type name and name ("user", "Bob"); a template with an
// "in the %s %s" part names the parent the same way and has a twin without it for objects that have no
// parent. A final "(%s)" carries a detail, often the message of an exception caught further down.
// The texts are what applications see and test: keep them exactly as they are.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// ---- Codes --------------------------------------------------------------------------------------
// Engine codes run from 1 to 9999 and are grouped by hundreds. The values travel through the remote
// protocol and are tested by applications: they are fixed.

// Metadata and updates of persistent objects
inline constexpr int32_t ZDB_ERROR_METADATA = 100;            // invalid or newer definition, incomplete write
inline constexpr int32_t ZDB_ERROR_UPDATE = 101;              // a persistent object or the log cannot be updated
// System objects and references
inline constexpr int32_t ZDB_ERROR_SYSTEM_OBJECT = 200;       // an operation on a system object
inline constexpr int32_t ZDB_ERROR_REFERENCED = 201;          // drop, alter or rename of a referenced object
inline constexpr int32_t ZDB_ERROR_MODULE = 202;              // an external module fails (load, validation, call)
// Object locks
inline constexpr int32_t ZDB_ERROR_LOCK = 300;                // an object lock cannot be obtained
inline constexpr int32_t ZDB_ERROR_UNLOCK = 301;              // an object lock cannot be released
// Existence and state
inline constexpr int32_t ZDB_ERROR_ALREADY_EXISTS = 400;      // a container already holds an object of that name
inline constexpr int32_t ZDB_ERROR_DOES_NOT_EXIST = 401;      // a named object, identifier or path does not exist
inline constexpr int32_t ZDB_ERROR_NOT_OPEN = 402;            // the database, store or table must be open
inline constexpr int32_t ZDB_ERROR_READ_ONLY = 403;           // a write on a read-only object
inline constexpr int32_t ZDB_ERROR_TRANSACTION = 404;         // start, commit or rollback fails
inline constexpr int32_t ZDB_ERROR_MAXIMUM_REACHED = 405;     // a container holds its maximum number of objects
inline constexpr int32_t ZDB_ERROR_INVALID_IDENTIFIER = 406;  // an identifier is not valid
inline constexpr int32_t ZDB_ERROR_FULL = 407;                // a table file has reached its size limit
inline constexpr int32_t ZDB_ERROR_ENGINE_OPEN = 408;         // engine settings changed while it is open
inline constexpr int32_t ZDB_ERROR_ENGINE_CONFIGURATION = 409;  // invalid engine configuration (detail alone)
// Login, privileges and sessions
inline constexpr int32_t ZDB_ERROR_LOGIN_REQUIRED = 500;      // an operation needs a logged-in user
inline constexpr int32_t ZDB_ERROR_LOGIN_FAILED = 501;        // a login is refused
inline constexpr int32_t ZDB_ERROR_ADMINISTRATOR_REQUIRED = 502;  // administrator privileges needed
inline constexpr int32_t ZDB_ERROR_PRIVILEGE = 503;           // the current user lacks a privilege
inline constexpr int32_t ZDB_ERROR_MAXIMUM_SESSIONS = 504;    // no free session slot in the lock file
inline constexpr int32_t ZDB_ERROR_SERVER_START_STOP = 505;   // the database server cannot start or stop
inline constexpr int32_t ZDB_ERROR_SESSION_LOCK = 506;        // a session manager cannot be locked for a request
// Files
inline constexpr int32_t ZDB_ERROR_FILE_MANAGER = 600;        // a file operation fails
inline constexpr int32_t ZDB_ERROR_CORRUPT = 601;             // a table file is damaged
// Compiler and debugger
inline constexpr int32_t ZDB_ERROR_COMPILE = 700;             // SQL text fails to compile (with line and column)
inline constexpr int32_t ZDB_ERROR_DEBUGGER = 701;            // the script debugger fails
// Statements, routines, views, import and export
inline constexpr int32_t ZDB_ERROR_STATEMENT = 900;           // a statement fails while executing
inline constexpr int32_t ZDB_ERROR_ROUTINE = 901;             // a routine fails while executing
inline constexpr int32_t ZDB_ERROR_VIEW = 902;                // a view cannot be used or indexed
inline constexpr int32_t ZDB_ERROR_IMPORT = 904;              // importing a file into a table fails
inline constexpr int32_t ZDB_ERROR_EXPORT = 905;              // exporting a table to a file fails
// Cursors, rows, constraints and values
inline constexpr int32_t ZDB_ERROR_CURSOR = 1000;             // a cursor is misused
inline constexpr int32_t ZDB_ERROR_FILTER = 1001;             // a filter fails
inline constexpr int32_t ZDB_ERROR_LOCATE = 1002;             // a locate fails
inline constexpr int32_t ZDB_ERROR_CURSOR_STREAM = 1003;      // a cursor stream is invalid
inline constexpr int32_t ZDB_ERROR_CONSTRAINT = 1004;         // a check or NOT NULL rule is violated
inline constexpr int32_t ZDB_ERROR_KEY_VIOLATION = 1005;      // a primary or unique key; a row cannot be locked
inline constexpr int32_t ZDB_ERROR_KEY_UNLOCK = 1006;         // a key or a row cannot be unlocked
inline constexpr int32_t ZDB_ERROR_ROW_DELETED = 1007;        // a cached row was deleted by another session
inline constexpr int32_t ZDB_ERROR_ROW_MODIFIED = 1008;       // a cached row was changed by another session
inline constexpr int32_t ZDB_ERROR_CURSOR_CONDITION = 1009;   // a row leaves a constrained cursor's condition
inline constexpr int32_t ZDB_ERROR_ROW_NOT_VISIBLE = 1010;    // a row is no longer visible
inline constexpr int32_t ZDB_ERROR_VALUE = 1011;              // a value cannot be stored, converted or referenced
// Remote connections
inline constexpr int32_t ZDB_ERROR_CONNECT = 1100;            // a connection to a server cannot be made
inline constexpr int32_t ZDB_ERROR_CONNECTION_LOST = 1101;    // the client's connection breaks
inline constexpr int32_t ZDB_ERROR_CLIENT_CONNECTION_LOST = 1102;  // the server loses a client's connection
inline constexpr int32_t ZDB_ERROR_INVALID_REQUEST = 1103;    // a request the server does not recognise
inline constexpr int32_t ZDB_ERROR_ADDRESS_BLOCKED = 1104;    // the server refuses a client's address
inline constexpr int32_t ZDB_ERROR_ENCRYPTION_REQUIRED = 1105;  // the server takes only encrypted connections
inline constexpr int32_t ZDB_ERROR_SESSION_NOT_PRESENT = 1107;  // the named server session no longer exists
inline constexpr int32_t ZDB_ERROR_CURRENT_SESSION = 1108;    // a session disconnecting or removing itself
// Compression
inline constexpr int32_t ZDB_ERROR_COMPRESS = 1200;           // compressing data fails
inline constexpr int32_t ZDB_ERROR_UNCOMPRESS = 1201;         // uncompressing data fails
// Backup, restore, publishing, updates and stores
inline constexpr int32_t ZDB_ERROR_BACKUP = 1300;
inline constexpr int32_t ZDB_ERROR_RESTORE = 1301;
inline constexpr int32_t ZDB_ERROR_PUBLISH = 1302;
inline constexpr int32_t ZDB_ERROR_UNPUBLISH = 1303;
inline constexpr int32_t ZDB_ERROR_SAVE_UPDATES = 1304;
inline constexpr int32_t ZDB_ERROR_LOAD_UPDATES = 1305;
inline constexpr int32_t ZDB_ERROR_STORE = 1306;
inline constexpr int32_t ZDB_ERROR_CACHE_UPDATES = 1307;
// Format strings
inline constexpr int32_t ZDB_ERROR_FORMAT_STRING = 1400;      // a date, time or number format string is invalid
// Any exception that is not an engine exception, passed on with its own message.
inline constexpr int32_t ZDB_ERROR_NON_ENGINE = 9999;

// The range of codes whose message carries the "ZenvolyDB Error #<code> " prefix.
inline constexpr int32_t ZDB_ERROR_FIRST_CODE = 1;
inline constexpr int32_t ZDB_ERROR_LAST_CODE = 9999;

// ---- Message templates --------------------------------------------------------------------------

inline constexpr char16_t ZDB_MSG_ERROR_PREFIX[] = u"ZenvolyDB Error #%s ";

// 100
inline constexpr char16_t ZDB_MSG_METADATA[] = u"There is an error in the metadata for the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_METADATA_IN[] = u"There is an error in the metadata for the %s %s in the %s %s (%s)";
inline constexpr char16_t ZDB_DETAIL_WRITE_INCOMPLETE[] = u"A write operation did not complete and a repair is required";
// 101
inline constexpr char16_t ZDB_MSG_UPDATE[] = u"There was an error updating the %s %s (%s)";
inline constexpr char16_t ZDB_DETAIL_FILE_READ_ONLY[] = u"The file is read-only";
// 200
inline constexpr char16_t ZDB_MSG_SYSTEM_OBJECT[] =
    u"This operation cannot be performed on the system %s %s or any privileges granted to it";
inline constexpr char16_t ZDB_MSG_SYSTEM_OBJECT_IN[] =
    u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it";
// 201: the third subject word of the plain form (fifth with a parent) is the action ("dropped", ...).
inline constexpr char16_t ZDB_MSG_REFERENCED[] =
    u"The %s %s cannot be %s because it is still referenced by the %s %s";
inline constexpr char16_t ZDB_MSG_REFERENCED_IN[] =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s";
inline constexpr char16_t ZDB_MSG_REFERENCED_BY_IN[] =
    u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
inline constexpr char16_t ZDB_MSG_REFERENCED_IN_BY_IN[] =
    u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s %s";
// 202 (and 1011, which shares the text)
inline constexpr char16_t ZDB_MSG_OBJECT_ERROR[] = u"An error occurred with the %s %s (%s)";
inline constexpr const char16_t* ZDB_MSG_MODULE = ZDB_MSG_OBJECT_ERROR;
// 300, 301: the last place-holder is the lock type's name.
inline constexpr char16_t ZDB_MSG_LOCK[] = u"Cannot lock the %s %s for %s access";
inline constexpr char16_t ZDB_MSG_LOCK_IN[] = u"Cannot lock the %s %s in the %s %s for %s access";
inline constexpr char16_t ZDB_MSG_UNLOCK[] = u"Cannot unlock the %s %s for %s access";
inline constexpr char16_t ZDB_MSG_UNLOCK_IN[] = u"Cannot unlock the %s %s in the %s %s for %s access";
// 400
inline constexpr char16_t ZDB_MSG_ALREADY_EXISTS[] = u"The %s %s already exists";
inline constexpr char16_t ZDB_MSG_ALREADY_EXISTS_IN[] = u"The %s %s already exists in the %s %s";
// 401
inline constexpr char16_t ZDB_MSG_DOES_NOT_EXIST[] = u"The %s %s does not exist";
inline constexpr char16_t ZDB_MSG_DOES_NOT_EXIST_IN[] = u"The %s %s does not exist in the %s %s";
inline constexpr char16_t ZDB_MSG_PATH_DOES_NOT_EXIST[] = u"The path specified for the %s %s does not exist (%s)";
// 402
inline constexpr char16_t ZDB_MSG_NOT_OPEN[] = u"The %s %s must be open in order to perform this operation (%s)";
// 403
inline constexpr char16_t ZDB_MSG_READ_ONLY[] = u"The %s %s is read-only and this operation cannot be performed (%s)";
// 404
inline constexpr char16_t ZDB_MSG_TRANSACTION[] = u"Transaction error: %s";
// 405: the type name takes a plural "s".
inline constexpr char16_t ZDB_MSG_MAXIMUM_REACHED[] = u"The maximum number of %ss has been reached (%s)";
inline constexpr char16_t ZDB_MSG_MAXIMUM_REACHED_IN[] = u"The maximum number of %ss in the %s %s has been reached (%s)";
// 406
inline constexpr char16_t ZDB_MSG_INVALID_IDENTIFIER[] = u"Invalid %s identifier '%s'";
inline constexpr char16_t ZDB_MSG_INVALID_IDENTIFIER_IN[] = u"Invalid %s identifier '%s' in the %s %s";
// 407
inline constexpr char16_t ZDB_MSG_FULL[] = u"The %s %s is full (%s)";
// 408, with the subject ZDB_SUBJECT_PRODUCT ZDB_SUBJECT_ENGINE
inline constexpr char16_t ZDB_MSG_ENGINE_OPEN[] = u"The %s %s cannot be open when performing this operation (%s)";
// 409 is raised with its detail alone.
inline constexpr char16_t ZDB_DETAIL_CONFIGURATION_PATH_EMPTY[] = u"The configuration path is empty";
// 500
inline constexpr char16_t ZDB_MSG_LOGIN_REQUIRED[] = u"A user must be logged in in order to perform this operation (%s)";
// 501
inline constexpr char16_t ZDB_MSG_LOGIN_FAILED[] = u"Login failed (%s)";
inline constexpr char16_t ZDB_DETAIL_LOGIN_INCORRECT[] = u"The user name or password is incorrect";
inline constexpr char16_t ZDB_DETAIL_LOGIN_ATTEMPTS[] = u"The maximum number of login attempts has been exceeded";
inline constexpr char16_t ZDB_DETAIL_LOGIN_ABORTED[] = u"Login aborted";
// 502, 503
inline constexpr char16_t ZDB_MSG_ADMINISTRATOR_REQUIRED[] =
    u"Administrator privileges are required to perform this operation (%s)";
inline constexpr char16_t ZDB_MSG_PRIVILEGE[] =
    u"The current user does not have the proper privileges to perform this operation (%s)";
// 504: the place-holder is the number of session slots.
inline constexpr char16_t ZDB_MSG_MAXIMUM_SESSIONS[] = u"The maximum number of concurrent sessions (%s) has been reached";
// 505, with the subject ZDB_SUBJECT_PRODUCT ZDB_SUBJECT_SERVER
inline constexpr char16_t ZDB_MSG_CANNOT_START[] = u"The %s %s cannot be started (%s)";
inline constexpr char16_t ZDB_MSG_CANNOT_STOP[] = u"The %s %s cannot be stopped (%s)";
// 506
inline constexpr char16_t ZDB_MSG_SESSION_LOCK[] = u"Cannot lock the session manager (ID: %s)";
// 600, 601
inline constexpr char16_t ZDB_MSG_FILE_MANAGER[] = u"File manager error (%s)";
inline constexpr char16_t ZDB_MSG_CORRUPT[] = u"The %s %s is corrupt (%s)";
// 700: the first place-holder is the type name of the text that failed; raised with line and column.
inline constexpr char16_t ZDB_MSG_COMPILE[] = u"An error was found in the %s at line %s and column %s (%s)";
// 701
inline constexpr char16_t ZDB_MSG_DEBUGGER[] = u"Debugger error (%s)";
// 900, 901
inline constexpr char16_t ZDB_MSG_STATEMENT[] = u"An error occurred with the statement at line %s and column %s (%s)";
inline constexpr char16_t ZDB_MSG_UNPREPARED_STATEMENT[] = u"An attempt was made to execute the unprepared statement %s";
inline constexpr char16_t ZDB_MSG_ROUTINE[] = u"An error occurred with the %s routine at line %s and column %s (%s)";
inline constexpr char16_t ZDB_MSG_UNPREPARED_PROCEDURE[] = u"An attempt was made to execute the unprepared procedure %s";
// 902
inline constexpr char16_t ZDB_MSG_VIEW[] = u"An error occurred with the view %s (%s)";
inline constexpr char16_t ZDB_DETAIL_VIEW_INDEX[] = u"You cannot create an index on an updateable view";
inline constexpr char16_t ZDB_DETAIL_VIEW_NESTING[] = u"Views cannot be nested more than %s levels deep";
// 904, 905
inline constexpr char16_t ZDB_MSG_IMPORT[] = u"Error importing the file %s into the %s %s at line %s and column %s (%s)";
inline constexpr char16_t ZDB_MSG_EXPORT[] = u"Error exporting the %s %s to the file %s (%s)";
// 1000
inline constexpr char16_t ZDB_MSG_CURSOR[] = u"An error occurred with the cursor %s (%s)";
inline constexpr char16_t ZDB_MSG_CURSOR_AT[] = u"An error occurred with the cursor %s at line %s and column %s (%s)";
inline constexpr char16_t ZDB_DETAIL_CURSOR_READ_ONLY[] = u"An attempt was made to update a read-only cursor";
inline constexpr char16_t ZDB_DETAIL_CURSOR_CLOSED[] = u"An attempt was made to access a closed cursor";
inline constexpr char16_t ZDB_DETAIL_CURSOR_NO_ROW[] = u"The cursor has no active row";
inline constexpr char16_t ZDB_DETAIL_CURSOR_COLUMNS[] =
    u"The number of columns in the cursor does not match the source or target values for the %s";
// 1001 to 1003
inline constexpr char16_t ZDB_MSG_FILTER[] = u"A filter error occurred (%s)";
inline constexpr char16_t ZDB_MSG_LOCATE[] = u"A locate error occurred (%s)";
inline constexpr char16_t ZDB_MSG_CURSOR_STREAM[] = u"An error occurred in the cursor stream (%s)";
// 1004 to 1006: constraint type name, constraint name, table type name, table name, detail.
inline constexpr char16_t ZDB_MSG_CONSTRAINT_VIOLATED[] = u"The %s %s for the %s %s has been violated (%s)";
inline constexpr char16_t ZDB_MSG_NOT_NULL[] = u"The %s %s in the %s %s cannot be NULL";
inline constexpr char16_t ZDB_DETAIL_DUPLICATE_KEY[] = u"Duplicate key %s found";
inline constexpr char16_t ZDB_DETAIL_NULL_IN_PRIMARY_KEY[] = u"NULL values are not allowed in a primary key";
inline constexpr char16_t ZDB_MSG_ROW_LOCK[] = u"Cannot lock the row in the %s %s";
inline constexpr char16_t ZDB_DETAIL_KEY_UNLOCK[] = u"Cannot unlock a primary or unique key %s in the %s %s";
inline constexpr char16_t ZDB_MSG_ROW_UNLOCK[] = u"Cannot unlock the row in the %s %s";
// 1007 to 1010
inline constexpr char16_t ZDB_MSG_ROW_DELETED[] = u"The row has been deleted since last cached for the %s %s";
inline constexpr char16_t ZDB_MSG_ROW_MODIFIED[] = u"The row has been modified since last cached for the %s %s";
inline constexpr char16_t ZDB_MSG_CURSOR_CONDITION[] =
    u"The cursor is constrained and this row violates the current cursor constraint condition(s)";
inline constexpr char16_t ZDB_MSG_ROW_NOT_VISIBLE[] = u"The row is no longer visible in the %s %s";
// 1011: ZDB_MSG_VALUE with a subject word below, a name and a detail.
inline constexpr const char16_t* ZDB_MSG_VALUE = ZDB_MSG_OBJECT_ERROR;
inline constexpr char16_t ZDB_SUBJECT_VALUE[] = u"value";
inline constexpr char16_t ZDB_SUBJECT_PARAMETER[] = u"parameter";
inline constexpr char16_t ZDB_SUBJECT_COLUMN[] = u"column";
inline constexpr char16_t ZDB_SUBJECT_VARIABLE[] = u"variable";
inline constexpr char16_t ZDB_SUBJECT_ARRAY[] = u"array";
inline constexpr char16_t ZDB_SUBJECT_ROW[] = u"row";
inline constexpr char16_t ZDB_SUBJECT_QUERY[] = u"query";
inline constexpr char16_t ZDB_DETAIL_TRUNCATION_OF[] = u"The value %s would result in truncation";
inline constexpr char16_t ZDB_DETAIL_TRUNCATION[] = u"The value would result in truncation";
inline constexpr char16_t ZDB_DETAIL_RANGE_OF[] = u"The value %s is out of the range of permissible values for the %s type";
inline constexpr char16_t ZDB_DETAIL_RANGE[] = u"The value is out of the range of permissible values for the %s type";
inline constexpr char16_t ZDB_DETAIL_CONVERSION_OF[] = u"A conversion error occurred with the value %s";
inline constexpr char16_t ZDB_DETAIL_CONVERSION[] = u"A conversion error occurred with the value";
inline constexpr char16_t ZDB_DETAIL_TARGET_READ_ONLY[] = u"The assignment target is read-only";
inline constexpr char16_t ZDB_DETAIL_INDEX_RANGE[] = u"The value %s is out of the range of permissible index values";
inline constexpr char16_t ZDB_DETAIL_ROW_REFERENCE[] = u"The row value cannot be referenced in an %s operation";
inline constexpr char16_t ZDB_DETAIL_SCALAR_QUERY[] = u"A scalar query can only return a single value";
// 1100 to 1108
inline constexpr char16_t ZDB_MSG_CONNECT[] = u"A connection to the server at '%s' cannot be established ('%s')";
inline constexpr char16_t ZDB_MSG_CONNECTION_LOST[] = u"The connection to the server at '%s' has been lost ('%s')";
inline constexpr char16_t ZDB_MSG_CLIENT_CONNECTION_LOST[] = u"The client connection has been lost ('%s')";
inline constexpr char16_t ZDB_MSG_INVALID_REQUEST[] = u"An invalid or unknown request was sent to the server";
inline constexpr char16_t ZDB_MSG_ADDRESS_BLOCKED[] = u"The IP address %s is blocked";
inline constexpr char16_t ZDB_MSG_ENCRYPTION_REQUIRED[] = u"An encrypted connection is required";
inline constexpr char16_t ZDB_MSG_SESSION_NOT_PRESENT[] = u"The session ID %s is no longer present on the server";
inline constexpr char16_t ZDB_MSG_CURRENT_SESSION[] = u"The current session ID %s cannot be disconnected or removed";
// 1200, 1201
inline constexpr char16_t ZDB_MSG_COMPRESS[] = u"An error occurred while compressing data (%s)";
inline constexpr char16_t ZDB_MSG_UNCOMPRESS[] = u"An error occurred while uncompressing data (%s)";
// 1300 to 1307
inline constexpr char16_t ZDB_MSG_BACKUP[] = u"Error backing up the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_RESTORE[] = u"Error restoring the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_PUBLISH[] = u"Error publishing the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_UNPUBLISH[] = u"Error unpublishing the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_SAVE_UPDATES[] = u"Error saving updates for the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_LOAD_UPDATES[] = u"Error loading the updates for the %s %s (%s)";
inline constexpr char16_t ZDB_MSG_STORE[] = u"Error with the %s %s (%s)";  // subject type ZDB_SUBJECT_STORE
inline constexpr char16_t ZDB_MSG_CACHE_UPDATES[] = u"Error caching updates for the cursor %s (%s)";
// 1400
inline constexpr char16_t ZDB_MSG_FORMAT_STRING[] = u"Error in the format string %s (%s)";

// Fixed subject words of the templates above.
inline constexpr char16_t ZDB_SUBJECT_PRODUCT[] = u"ZenvolyDB";
inline constexpr char16_t ZDB_SUBJECT_ENGINE[] = u"engine";
inline constexpr char16_t ZDB_SUBJECT_SERVER[] = u"server";
inline constexpr char16_t ZDB_SUBJECT_STORE[] = u"store";

// ---- Run-time error texts of internal misuse (EZDBRuntimeError, never an engine code) -----------

inline constexpr char16_t ZDB_RTL_THREAD_ERROR[] = u"Thread error: %s (%s)";
inline constexpr char16_t ZDB_RTL_HANDLE_CAPACITY[] = u"Handle objects container capacity (%s) exceeded";
inline constexpr char16_t ZDB_RTL_HANDLE_LOCK[] = u"Cannot lock new handle object (%s)";
inline constexpr char16_t ZDB_RTL_STREAM_NOT_OWNED[] =
    u"Cannot reallocate memory stream when stream does not own memory";

// ---- Exceptions ---------------------------------------------------------------------------------

// A failure of the engine: a code (1..9999 for engine codes), the message without prefix,
// and the line and column of the SQL text where it was found (0 when none).
// The user-visible message is built once: "ZenvolyDB Error #<code> " + ErrorMsg for codes 1..9999,
// ErrorMsg alone otherwise. ErrorMsg never holds the prefix, so relaying code and ErrorMsg and raising
// again on the other side gives the same message.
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
// (ZDB_RTL_* texts), never an engine code.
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

// ---- Relaying errors ----------------------------------------------------------------------------

// The code under which an exception is passed on: an engine exception's own code, 9999 for any other.
int32_t RelayedErrorCode(const std::exception& Error);
// The message that is passed on: an engine exception's ErrorMsg (without prefix), the message of any
// other exception.
String RelayedErrorMsg(const std::exception& Error);

// What a server answers to a failed request, and what a client makes of it again.
struct TZDBErrorReply {
  int32_t ErrorCode = 0;  // 0: the request succeeded
  String ErrorMsg;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

// The reply for a failed request. A client older than the version that reads positions gets none
// (WithPosition false): line and column stay 0 in the reply.
TZDBErrorReply ErrorReplyOf(const std::exception& Error, bool WithPosition);
// The exception a client raises for a reply with a non-zero code. Line and column are taken only when
// the server sends them (WithPosition). A refused login on an encrypted connection always reads
// "Login failed (The user name or password is incorrect)", whatever the reply says: on such a link the
// reply's text may not be what the server meant to send.
EZDBException ErrorFromReply(const TZDBErrorReply& Reply, bool WithPosition, bool EncryptedConnection);

// A failure inside a statement or a routine run by the evaluator, raised again with the position of
// the failing statement and the first message as the detail. An engine exception keeps its code; any
// other exception takes 900 (statements) or 901 (routines). Aborts are not errors: callers let
// EZDBAbortException pass without coming here.
EZDBException StatementErrorAt(const std::exception& Error, int32_t Line, int32_t Column);
EZDBException RoutineErrorAt(const std::exception& Error, StringView RoutineName, int32_t Line, int32_t Column);

}  // namespace zdb
