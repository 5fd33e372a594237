#pragma once
// The request codes of the engine's client/server protocol and their display names.
//
// A code is a signed 32-bit integer in every frame header: a request code in what a client sends, 0 or
// an engine error code in a reply, a callback or callback-response code in the exchanges a server
// starts during a request. The same codes name what a server session is doing in log events and in
// communication traces. Codes are grouped by hundreds and tens by subject; values between them name
// nothing.
//
// The values are FIXED: they travel on the wire between this engine and every peer, and are stored in
// log files. Never renumber, reuse or remove one.

#include <cstdint>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// ---- Session
inline constexpr int32_t ZDB_REQUEST_NONE = 0;
inline constexpr int32_t ZDB_REQUEST_OPEN_SESSION = 1;
inline constexpr int32_t ZDB_REQUEST_CONNECT_SESSION = 2;
inline constexpr int32_t ZDB_REQUEST_LOGIN = 3;
inline constexpr int32_t ZDB_REQUEST_LOGOUT = 4;
inline constexpr int32_t ZDB_REQUEST_RECONNECT_SESSION = 5;
inline constexpr int32_t ZDB_REQUEST_DISCONNECT_SESSION = 6;
inline constexpr int32_t ZDB_REQUEST_CLOSE_SESSION = 7;
// ---- Information
inline constexpr int32_t ZDB_REQUEST_SET_INFORMATION_COLLATE = 10;
// ---- Modules
inline constexpr int32_t ZDB_REQUEST_CREATE_MODULE = 20;
inline constexpr int32_t ZDB_REQUEST_ALTER_MODULE = 21;
inline constexpr int32_t ZDB_REQUEST_DROP_MODULE = 22;
inline constexpr int32_t ZDB_REQUEST_RENAME_MODULE = 23;
// ---- Databases, stores, transactions, backups and updates
inline constexpr int32_t ZDB_REQUEST_CREATE_DATABASE = 30;
inline constexpr int32_t ZDB_REQUEST_ALTER_DATABASE = 31;
inline constexpr int32_t ZDB_REQUEST_DROP_DATABASE = 32;
inline constexpr int32_t ZDB_REQUEST_OPEN_DATABASE = 33;
inline constexpr int32_t ZDB_REQUEST_CLOSE_DATABASE = 34;
inline constexpr int32_t ZDB_REQUEST_RENAME_DATABASE = 35;
inline constexpr int32_t ZDB_REQUEST_OPEN_STORE = 38;
inline constexpr int32_t ZDB_REQUEST_CLOSE_STORE = 39;
inline constexpr int32_t ZDB_REQUEST_START_TRANSACTION = 40;
inline constexpr int32_t ZDB_REQUEST_COMMIT_TRANSACTION = 41;
inline constexpr int32_t ZDB_REQUEST_ROLLBACK_TRANSACTION = 42;
inline constexpr int32_t ZDB_REQUEST_SET_MIGRATOR = 50;
inline constexpr int32_t ZDB_REQUEST_BACKUP_DATABASE = 51;
inline constexpr int32_t ZDB_REQUEST_SET_BACKUPS_STORE = 52;
inline constexpr int32_t ZDB_REQUEST_RESTORE_DATABASE = 53;
inline constexpr int32_t ZDB_REQUEST_MIGRATE_DATABASE = 54;
inline constexpr int32_t ZDB_REQUEST_PUBLISH_DATABASE = 55;
inline constexpr int32_t ZDB_REQUEST_UNPUBLISH_DATABASE = 56;
inline constexpr int32_t ZDB_REQUEST_SAVE_DATABASE_UPDATES = 57;
inline constexpr int32_t ZDB_REQUEST_SET_UPDATES_STORE = 58;
inline constexpr int32_t ZDB_REQUEST_LOAD_DATABASE_UPDATES = 59;
// ---- Users, roles and privileges
inline constexpr int32_t ZDB_REQUEST_CREATE_USER = 60;
inline constexpr int32_t ZDB_REQUEST_ALTER_USER = 61;
inline constexpr int32_t ZDB_REQUEST_DROP_USER = 62;
inline constexpr int32_t ZDB_REQUEST_RENAME_USER = 63;
inline constexpr int32_t ZDB_REQUEST_CREATE_ROLE = 70;
inline constexpr int32_t ZDB_REQUEST_ALTER_ROLE = 71;
inline constexpr int32_t ZDB_REQUEST_DROP_ROLE = 72;
inline constexpr int32_t ZDB_REQUEST_RENAME_ROLE = 73;
inline constexpr int32_t ZDB_REQUEST_GRANT_PRIVILEGES = 80;
inline constexpr int32_t ZDB_REQUEST_REVOKE_PRIVILEGES = 81;
inline constexpr int32_t ZDB_REQUEST_GRANT_ROLES = 82;
inline constexpr int32_t ZDB_REQUEST_REVOKE_ROLES = 83;
// ---- Jobs
inline constexpr int32_t ZDB_REQUEST_CREATE_JOB = 90;
inline constexpr int32_t ZDB_REQUEST_ALTER_JOB = 91;
inline constexpr int32_t ZDB_REQUEST_DROP_JOB = 92;
inline constexpr int32_t ZDB_REQUEST_PREPARE_JOB = 93;
inline constexpr int32_t ZDB_REQUEST_EXECUTE_JOB = 94;
inline constexpr int32_t ZDB_REQUEST_RENAME_JOB = 95;
inline constexpr int32_t ZDB_REQUEST_ENABLE_JOB = 96;
inline constexpr int32_t ZDB_REQUEST_DISABLE_JOB = 97;
inline constexpr int32_t ZDB_REQUEST_RESET_JOB = 98;
// ---- Text filters, word generators and migrators
inline constexpr int32_t ZDB_REQUEST_CREATE_TEXT_FILTER = 100;
inline constexpr int32_t ZDB_REQUEST_ALTER_TEXT_FILTER = 101;
inline constexpr int32_t ZDB_REQUEST_DROP_TEXT_FILTER = 102;
inline constexpr int32_t ZDB_REQUEST_RENAME_TEXT_FILTER = 103;
inline constexpr int32_t ZDB_REQUEST_CREATE_WORD_GENERATOR = 110;
inline constexpr int32_t ZDB_REQUEST_ALTER_WORD_GENERATOR = 111;
inline constexpr int32_t ZDB_REQUEST_DROP_WORD_GENERATOR = 112;
inline constexpr int32_t ZDB_REQUEST_RENAME_WORD_GENERATOR = 113;
inline constexpr int32_t ZDB_REQUEST_CREATE_MIGRATOR = 114;
inline constexpr int32_t ZDB_REQUEST_ALTER_MIGRATOR = 115;
inline constexpr int32_t ZDB_REQUEST_DROP_MIGRATOR = 116;
inline constexpr int32_t ZDB_REQUEST_RENAME_MIGRATOR = 117;
// ---- Tables, views, indexes, triggers, functions and procedures
inline constexpr int32_t ZDB_REQUEST_VERIFY_TABLE = 119;
inline constexpr int32_t ZDB_REQUEST_CREATE_TABLE = 120;
inline constexpr int32_t ZDB_REQUEST_ALTER_TABLE = 121;
inline constexpr int32_t ZDB_REQUEST_DROP_TABLE = 122;
inline constexpr int32_t ZDB_REQUEST_OPEN_TABLE = 123;
inline constexpr int32_t ZDB_REQUEST_REPAIR_TABLE = 124;
inline constexpr int32_t ZDB_REQUEST_OPTIMIZE_TABLE = 125;
inline constexpr int32_t ZDB_REQUEST_IMPORT_TABLE = 126;
inline constexpr int32_t ZDB_REQUEST_EXPORT_TABLE = 127;
inline constexpr int32_t ZDB_REQUEST_RENAME_TABLE = 128;
inline constexpr int32_t ZDB_REQUEST_CREATE_VIEW = 130;
inline constexpr int32_t ZDB_REQUEST_ALTER_VIEW = 131;
inline constexpr int32_t ZDB_REQUEST_DROP_VIEW = 132;
inline constexpr int32_t ZDB_REQUEST_OPEN_VIEW = 133;
inline constexpr int32_t ZDB_REQUEST_RENAME_VIEW = 134;
inline constexpr int32_t ZDB_REQUEST_CREATE_INDEX = 140;
inline constexpr int32_t ZDB_REQUEST_ALTER_INDEX = 141;
inline constexpr int32_t ZDB_REQUEST_DROP_INDEX = 142;
inline constexpr int32_t ZDB_REQUEST_RENAME_INDEX = 143;
inline constexpr int32_t ZDB_REQUEST_CREATE_TRIGGER = 150;
inline constexpr int32_t ZDB_REQUEST_ALTER_TRIGGER = 151;
inline constexpr int32_t ZDB_REQUEST_DROP_TRIGGER = 152;
inline constexpr int32_t ZDB_REQUEST_EXECUTE_TRIGGER = 153;
inline constexpr int32_t ZDB_REQUEST_RENAME_TRIGGER = 154;
inline constexpr int32_t ZDB_REQUEST_ENABLE_TRIGGER = 155;
inline constexpr int32_t ZDB_REQUEST_DISABLE_TRIGGER = 156;
inline constexpr int32_t ZDB_REQUEST_CREATE_FUNCTION = 160;
inline constexpr int32_t ZDB_REQUEST_ALTER_FUNCTION = 161;
inline constexpr int32_t ZDB_REQUEST_DROP_FUNCTION = 162;
inline constexpr int32_t ZDB_REQUEST_RENAME_FUNCTION = 163;
inline constexpr int32_t ZDB_REQUEST_CREATE_PROCEDURE = 170;
inline constexpr int32_t ZDB_REQUEST_ALTER_PROCEDURE = 171;
inline constexpr int32_t ZDB_REQUEST_DROP_PROCEDURE = 172;
inline constexpr int32_t ZDB_REQUEST_RENAME_PROCEDURE = 173;
// ---- Cursors
inline constexpr int32_t ZDB_REQUEST_REFRESH_CURSOR = 180;
inline constexpr int32_t ZDB_REQUEST_FLUSH_CURSOR = 181;
inline constexpr int32_t ZDB_REQUEST_COPY_CURSOR = 182;
inline constexpr int32_t ZDB_REQUEST_EMPTY_CURSOR = 183;
inline constexpr int32_t ZDB_REQUEST_FREE_CURSOR = 184;
inline constexpr int32_t ZDB_REQUEST_READ_BLOB = 190;
inline constexpr int32_t ZDB_REQUEST_WRITE_BLOB = 191;
inline constexpr int32_t ZDB_REQUEST_SET_ACTIVE_INDEX = 200;
inline constexpr int32_t ZDB_REQUEST_FIRST_ROW = 210;
inline constexpr int32_t ZDB_REQUEST_LAST_ROW = 211;
inline constexpr int32_t ZDB_REQUEST_NEXT_ROW = 212;
inline constexpr int32_t ZDB_REQUEST_PRIOR_ROW = 213;
inline constexpr int32_t ZDB_REQUEST_SET_TO_SEQUENCE = 214;
inline constexpr int32_t ZDB_REQUEST_SET_TO_ROW = 215;
inline constexpr int32_t ZDB_REQUEST_SET_TO_ROW_VALUES = 216;
inline constexpr int32_t ZDB_REQUEST_SET_TO_ROW_BOOKMARK = 217;
inline constexpr int32_t ZDB_REQUEST_LOCATE_ROW = 218;
inline constexpr int32_t ZDB_REQUEST_FIND_ROW_BY_KEY = 219;
inline constexpr int32_t ZDB_REQUEST_SET_RANGE = 220;
inline constexpr int32_t ZDB_REQUEST_CANCEL_RANGE = 221;
inline constexpr int32_t ZDB_REQUEST_CREATE_FILTER = 222;
inline constexpr int32_t ZDB_REQUEST_DROP_FILTER = 223;
inline constexpr int32_t ZDB_REQUEST_ACTIVATE_FILTER = 224;
inline constexpr int32_t ZDB_REQUEST_DEACTIVATE_FILTER = 225;
inline constexpr int32_t ZDB_REQUEST_SET_SEQUENCE_RANGE = 226;
inline constexpr int32_t ZDB_REQUEST_CANCEL_SEQUENCE_RANGE = 227;
inline constexpr int32_t ZDB_REQUEST_LOCK_ROW = 230;
inline constexpr int32_t ZDB_REQUEST_UNLOCK_ROW = 231;
inline constexpr int32_t ZDB_REQUEST_UNLOCK_ALL_ROWS = 232;
inline constexpr int32_t ZDB_REQUEST_INITIALIZE_ROW = 233;
inline constexpr int32_t ZDB_REQUEST_GET_CURRENT_ROW = 234;
inline constexpr int32_t ZDB_REQUEST_INSERT_ROW = 235;
inline constexpr int32_t ZDB_REQUEST_UPDATE_ROW = 236;
inline constexpr int32_t ZDB_REQUEST_DELETE_ROW = 237;
inline constexpr int32_t ZDB_REQUEST_CANCEL_ROW = 238;
inline constexpr int32_t ZDB_REQUEST_LOAD_FROM_STREAM = 240;
inline constexpr int32_t ZDB_REQUEST_SAVE_TO_STREAM = 241;
inline constexpr int32_t ZDB_REQUEST_START_CACHED_UPDATES = 242;
inline constexpr int32_t ZDB_REQUEST_APPLY_CACHED_UPDATES = 243;
inline constexpr int32_t ZDB_REQUEST_CANCEL_CACHED_UPDATES = 244;
// ---- Statements and procedures
inline constexpr int32_t ZDB_REQUEST_PREPARE_STATEMENT = 250;
inline constexpr int32_t ZDB_REQUEST_EXECUTE_STATEMENT = 251;
inline constexpr int32_t ZDB_REQUEST_FREE_STATEMENT = 252;
inline constexpr int32_t ZDB_REQUEST_PREPARE_PROCEDURE = 260;
inline constexpr int32_t ZDB_REQUEST_EXECUTE_PROCEDURE = 261;
inline constexpr int32_t ZDB_REQUEST_FREE_PROCEDURE = 262;
// ---- Server
inline constexpr int32_t ZDB_REQUEST_GET_SERVER_NAME = 300;
inline constexpr int32_t ZDB_REQUEST_GET_SERVER_DESCRIPTION = 301;
inline constexpr int32_t ZDB_REQUEST_GET_SERVER_DATE_TIME = 303;
inline constexpr int32_t ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME = 304;
inline constexpr int32_t ZDB_REQUEST_START_SERVER = 305;
inline constexpr int32_t ZDB_REQUEST_STOP_SERVER = 306;
inline constexpr int32_t ZDB_REQUEST_CHECK_DEAD_SESSIONS = 307;
// ---- Scripts and the script debugger
inline constexpr int32_t ZDB_REQUEST_PREPARE_SCRIPT = 360;
inline constexpr int32_t ZDB_REQUEST_EXECUTE_SCRIPT = 361;
inline constexpr int32_t ZDB_REQUEST_FREE_SCRIPT = 362;
inline constexpr int32_t ZDB_REQUEST_DEBUG_SCRIPT = 363;
inline constexpr int32_t ZDB_REQUEST_GET_SCRIPT_CURSOR = 364;
inline constexpr int32_t ZDB_REQUEST_SET_SCRIPT_BREAKPOINT = 365;
inline constexpr int32_t ZDB_REQUEST_SCRIPT_BREAKPOINT = 366;
inline constexpr int32_t ZDB_REQUEST_REMOVE_SCRIPT_BREAKPOINT = 367;
inline constexpr int32_t ZDB_REQUEST_PAUSE_SCRIPT = 368;
inline constexpr int32_t ZDB_REQUEST_STEP_OVER_SCRIPT = 369;
inline constexpr int32_t ZDB_REQUEST_STEP_INTO_SCRIPT = 370;
inline constexpr int32_t ZDB_REQUEST_RESUME_SCRIPT = 371;
inline constexpr int32_t ZDB_REQUEST_STOP_SCRIPT = 372;
inline constexpr int32_t ZDB_REQUEST_GET_SCRIPT_VARIABLE_NAMES = 373;
inline constexpr int32_t ZDB_REQUEST_GET_SCRIPT_VARIABLE_DATA = 374;
// ---- Stores and store files
inline constexpr int32_t ZDB_REQUEST_SET_FILES_STORE = 400;
inline constexpr int32_t ZDB_REQUEST_LIST_STORE_FILES = 401;
inline constexpr int32_t ZDB_REQUEST_BEGIN_READ_FILE = 402;
inline constexpr int32_t ZDB_REQUEST_READ_FILE = 403;
inline constexpr int32_t ZDB_REQUEST_CANCEL_READ_FILE = 404;
inline constexpr int32_t ZDB_REQUEST_END_READ_FILE = 405;
inline constexpr int32_t ZDB_REQUEST_BEGIN_WRITE_FILE = 406;
inline constexpr int32_t ZDB_REQUEST_WRITE_FILE = 407;
inline constexpr int32_t ZDB_REQUEST_CANCEL_WRITE_FILE = 408;
inline constexpr int32_t ZDB_REQUEST_END_WRITE_FILE = 409;
inline constexpr int32_t ZDB_REQUEST_COPY_FILE = 410;
inline constexpr int32_t ZDB_REQUEST_RENAME_FILE = 411;
inline constexpr int32_t ZDB_REQUEST_DELETE_FILE = 412;
inline constexpr int32_t ZDB_REQUEST_SAVE_FILE_TO_STREAM = 413;
inline constexpr int32_t ZDB_REQUEST_SAVE_STREAM_TO_FILE = 414;
inline constexpr int32_t ZDB_REQUEST_CREATE_STORE = 420;
inline constexpr int32_t ZDB_REQUEST_ALTER_STORE = 421;
inline constexpr int32_t ZDB_REQUEST_DROP_STORE = 422;
inline constexpr int32_t ZDB_REQUEST_RENAME_STORE = 423;
// ---- Ping
inline constexpr int32_t ZDB_REQUEST_PING = 800;
// ---- Server-to-client callbacks and the skipped frame (no display name: "None")
inline constexpr int32_t ZDB_CALLBACK_LOGIN = 9000;
inline constexpr int32_t ZDB_CALLBACK_PROGRESS = 9001;
inline constexpr int32_t ZDB_CALLBACK_STATUS_MESSAGE = 9002;
inline constexpr int32_t ZDB_CALLBACK_LOG_MESSAGE = 9003;
inline constexpr int32_t ZDB_CALLBACK_DEBUG_NOTIFICATION = 9004;
inline constexpr int32_t ZDB_CALLBACK_DEBUG_COMPLETION = 9005;
inline constexpr int32_t ZDB_REPLY_SKIP = 9500;  // the client skips the frame while waiting for a reply
// ---- Callback responses
inline constexpr int32_t ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE = 9998;
inline constexpr int32_t ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE = 9999;
// ---- User-defined request
inline constexpr int32_t ZDB_REQUEST_USER_DEFINED = 10000;

// The number of codes that have a display name of their own.
inline constexpr int32_t ZDB_REQUEST_NAMED_CODES = 192;

// The display name of a code; "None" for every code without a name of its own (9000 to 9005 and 9500
// among them). Communication traces and log events show their function code through this.
String FunctionCodeName(int32_t Code);

// The Index-th named code, in ascending code order
// (0 <= Index < ZDB_REQUEST_NAMED_CODES).
int32_t NamedRequestCode(int32_t Index);

// True for the codes a client sends as frames: its requests and the two callback responses. The other
// named codes name operations the engine performs for SQL statements (log events and traces only).
bool IsClientRequestCode(int32_t Code);
// False for the client frames the server never answers: logout, ping and the callback responses.
bool RequestExpectsReply(int32_t Code);

}  // namespace zdb
