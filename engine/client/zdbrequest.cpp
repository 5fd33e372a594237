/*
 * Answers two separate questions about a protocol code: what to call it, and how a client's frame
 * with that code behaves. Names come from a table ordered by code, which is searched by value for
 * FunctionCodeName and read by position for NamedRequestCode. Frame behaviour comes from a second,
 * independent list of code ranges that IsClientRequestCode scans, and RequestExpectsReply takes
 * its one-way exceptions away from that answer. Having a name therefore says nothing about being
 * sent as a frame, and a new code may need an entry in both places. The data is constant and there
 * is no other state, so the functions can be called in any order.
 */
#include "engine/client/zdbrequest.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace zdb {

namespace {

// One row of the name table. It stays a plain aggregate so that the whole table can be built from
// braces and checked at compile time.
struct TRequestName {
  // The search key, unique in the table. Rows are found by this value, not by their position: code
  // 10 sits at index 8, because 8 and 9 name nothing.
  int32_t Code;
  // Points to a string literal, which lives as long as the program, so a row owns nothing. It
  // would be null only in a row that the table's initializer left out, and the check below the
  // table stops such a build.
  const char16_t* Name;
};

// Sorted by code: FunctionCodeName searches it by halves.
constexpr std::array<TRequestName, ZDB_REQUEST_NAMED_CODES> RequestNames{{
    {ZDB_REQUEST_NONE, u"None"},
    {ZDB_REQUEST_OPEN_SESSION, u"Open Session"},
    {ZDB_REQUEST_CONNECT_SESSION, u"Connect Session"},
    {ZDB_REQUEST_LOGIN, u"Login to Session"},
    {ZDB_REQUEST_LOGOUT, u"Logout from Session"},
    {ZDB_REQUEST_RECONNECT_SESSION, u"Reconnect Session"},
    {ZDB_REQUEST_DISCONNECT_SESSION, u"Disconnect Session"},
    {ZDB_REQUEST_CLOSE_SESSION, u"Close Session"},
    {ZDB_REQUEST_SET_INFORMATION_COLLATE, u"Set Information Collate"},
    {ZDB_REQUEST_CREATE_MODULE, u"Create Module"},
    {ZDB_REQUEST_ALTER_MODULE, u"Alter Module"},
    {ZDB_REQUEST_DROP_MODULE, u"Drop Module"},
    {ZDB_REQUEST_RENAME_MODULE, u"Rename Module"},
    {ZDB_REQUEST_CREATE_DATABASE, u"Create Database"},
    {ZDB_REQUEST_ALTER_DATABASE, u"Alter Database"},
    {ZDB_REQUEST_DROP_DATABASE, u"Drop Database"},
    {ZDB_REQUEST_OPEN_DATABASE, u"Open Database"},
    {ZDB_REQUEST_CLOSE_DATABASE, u"Close Database"},
    {ZDB_REQUEST_RENAME_DATABASE, u"Rename Database"},
    {ZDB_REQUEST_OPEN_STORE, u"Open Store"},
    {ZDB_REQUEST_CLOSE_STORE, u"Close Store"},
    {ZDB_REQUEST_START_TRANSACTION, u"Start Transaction"},
    {ZDB_REQUEST_COMMIT_TRANSACTION, u"Commit Transaction"},
    {ZDB_REQUEST_ROLLBACK_TRANSACTION, u"Rollback Transaction"},
    {ZDB_REQUEST_SET_MIGRATOR, u"Set Migrator"},
    {ZDB_REQUEST_BACKUP_DATABASE, u"Backup Database"},
    {ZDB_REQUEST_SET_BACKUPS_STORE, u"Set Backups Store"},
    {ZDB_REQUEST_RESTORE_DATABASE, u"Restore Database"},
    {ZDB_REQUEST_MIGRATE_DATABASE, u"Migrate Database"},
    {ZDB_REQUEST_PUBLISH_DATABASE, u"Publish Database"},
    {ZDB_REQUEST_UNPUBLISH_DATABASE, u"Unpublish Database"},
    {ZDB_REQUEST_SAVE_DATABASE_UPDATES, u"Save Database Updates"},
    {ZDB_REQUEST_SET_UPDATES_STORE, u"Set Updates Store"},
    {ZDB_REQUEST_LOAD_DATABASE_UPDATES, u"Load Database Updates"},
    {ZDB_REQUEST_CREATE_USER, u"Create User"},
    {ZDB_REQUEST_ALTER_USER, u"Alter User"},
    {ZDB_REQUEST_DROP_USER, u"Drop User"},
    {ZDB_REQUEST_RENAME_USER, u"Rename User"},
    {ZDB_REQUEST_CREATE_ROLE, u"Create Role"},
    {ZDB_REQUEST_ALTER_ROLE, u"Alter Role"},
    {ZDB_REQUEST_DROP_ROLE, u"Drop Role"},
    {ZDB_REQUEST_RENAME_ROLE, u"Rename Role"},
    {ZDB_REQUEST_GRANT_PRIVILEGES, u"Grant Privilege(s)"},
    {ZDB_REQUEST_REVOKE_PRIVILEGES, u"Revoke Privilege(s)"},
    {ZDB_REQUEST_GRANT_ROLES, u"Grant Role(s)"},
    {ZDB_REQUEST_REVOKE_ROLES, u"Revoke Role(s)"},
    {ZDB_REQUEST_CREATE_JOB, u"Create Job"},
    {ZDB_REQUEST_ALTER_JOB, u"Alter Job"},
    {ZDB_REQUEST_DROP_JOB, u"Drop Job"},
    {ZDB_REQUEST_PREPARE_JOB, u"Prepare Job"},
    {ZDB_REQUEST_EXECUTE_JOB, u"Execute Job"},
    {ZDB_REQUEST_RENAME_JOB, u"Rename Job"},
    {ZDB_REQUEST_ENABLE_JOB, u"Enable Job"},
    {ZDB_REQUEST_DISABLE_JOB, u"Disable Job"},
    {ZDB_REQUEST_RESET_JOB, u"Reset Job"},
    {ZDB_REQUEST_CREATE_TEXT_FILTER, u"Create Text Filter"},
    {ZDB_REQUEST_ALTER_TEXT_FILTER, u"Alter Text Filter"},
    {ZDB_REQUEST_DROP_TEXT_FILTER, u"Drop Text Filter"},
    {ZDB_REQUEST_RENAME_TEXT_FILTER, u"Rename Text Filter"},
    {ZDB_REQUEST_CREATE_WORD_GENERATOR, u"Create Word Generator"},
    {ZDB_REQUEST_ALTER_WORD_GENERATOR, u"Alter Word Generator"},
    {ZDB_REQUEST_DROP_WORD_GENERATOR, u"Drop Word Generator"},
    {ZDB_REQUEST_RENAME_WORD_GENERATOR, u"Rename Word Generator"},
    {ZDB_REQUEST_CREATE_MIGRATOR, u"Create Migrator"},
    {ZDB_REQUEST_ALTER_MIGRATOR, u"Alter Migrator"},
    {ZDB_REQUEST_DROP_MIGRATOR, u"Drop Migrator"},
    {ZDB_REQUEST_RENAME_MIGRATOR, u"Rename Migrator"},
    {ZDB_REQUEST_VERIFY_TABLE, u"Verify Table"},
    {ZDB_REQUEST_CREATE_TABLE, u"Create Table"},
    {ZDB_REQUEST_ALTER_TABLE, u"Alter Table"},
    {ZDB_REQUEST_DROP_TABLE, u"Drop Table"},
    {ZDB_REQUEST_OPEN_TABLE, u"Open Table"},
    {ZDB_REQUEST_REPAIR_TABLE, u"Repair Table"},
    {ZDB_REQUEST_OPTIMIZE_TABLE, u"Optimize Table"},
    {ZDB_REQUEST_IMPORT_TABLE, u"Import Table from File"},
    {ZDB_REQUEST_EXPORT_TABLE, u"Export Table to File"},
    {ZDB_REQUEST_RENAME_TABLE, u"Rename Table"},
    {ZDB_REQUEST_CREATE_VIEW, u"Create View"},
    {ZDB_REQUEST_ALTER_VIEW, u"Alter View"},
    {ZDB_REQUEST_DROP_VIEW, u"Drop View"},
    {ZDB_REQUEST_OPEN_VIEW, u"Open View"},
    {ZDB_REQUEST_RENAME_VIEW, u"Rename View"},
    {ZDB_REQUEST_CREATE_INDEX, u"Create Index"},
    {ZDB_REQUEST_ALTER_INDEX, u"Alter Index"},
    {ZDB_REQUEST_DROP_INDEX, u"Drop Index"},
    {ZDB_REQUEST_RENAME_INDEX, u"Rename Index"},
    {ZDB_REQUEST_CREATE_TRIGGER, u"Create Trigger"},
    {ZDB_REQUEST_ALTER_TRIGGER, u"Alter Trigger"},
    {ZDB_REQUEST_DROP_TRIGGER, u"Drop Trigger"},
    {ZDB_REQUEST_EXECUTE_TRIGGER, u"Execute Trigger"},
    {ZDB_REQUEST_RENAME_TRIGGER, u"Rename Trigger"},
    {ZDB_REQUEST_ENABLE_TRIGGER, u"Enable Trigger"},
    {ZDB_REQUEST_DISABLE_TRIGGER, u"Disable Trigger"},
    {ZDB_REQUEST_CREATE_FUNCTION, u"Create Function"},
    {ZDB_REQUEST_ALTER_FUNCTION, u"Alter Function"},
    {ZDB_REQUEST_DROP_FUNCTION, u"Drop Function"},
    {ZDB_REQUEST_RENAME_FUNCTION, u"Rename Function"},
    {ZDB_REQUEST_CREATE_PROCEDURE, u"Create Procedure"},
    {ZDB_REQUEST_ALTER_PROCEDURE, u"Alter Procedure"},
    {ZDB_REQUEST_DROP_PROCEDURE, u"Drop Procedure"},
    {ZDB_REQUEST_RENAME_PROCEDURE, u"Rename Procedure"},
    {ZDB_REQUEST_REFRESH_CURSOR, u"Refresh Cursor"},
    {ZDB_REQUEST_FLUSH_CURSOR, u"Flush Cursor"},
    {ZDB_REQUEST_COPY_CURSOR, u"Copy Cursor"},
    {ZDB_REQUEST_EMPTY_CURSOR, u"Empty Cursor"},
    {ZDB_REQUEST_FREE_CURSOR, u"Free Cursor"},
    {ZDB_REQUEST_READ_BLOB, u"Read BLOB"},
    {ZDB_REQUEST_WRITE_BLOB, u"Write BLOB"},
    {ZDB_REQUEST_SET_ACTIVE_INDEX, u"Set Active Index"},
    {ZDB_REQUEST_FIRST_ROW, u"First Row"},
    {ZDB_REQUEST_LAST_ROW, u"Last Row"},
    {ZDB_REQUEST_NEXT_ROW, u"Next Row"},
    {ZDB_REQUEST_PRIOR_ROW, u"Prior Row"},
    {ZDB_REQUEST_SET_TO_SEQUENCE, u"Set to Sequence #"},
    {ZDB_REQUEST_SET_TO_ROW, u"Set to Row #"},
    {ZDB_REQUEST_SET_TO_ROW_VALUES, u"Set to Row Values"},
    {ZDB_REQUEST_SET_TO_ROW_BOOKMARK, u"Set to Row Bookmark"},
    {ZDB_REQUEST_LOCATE_ROW, u"Locate Row"},
    {ZDB_REQUEST_FIND_ROW_BY_KEY, u"Find Row by Key"},
    {ZDB_REQUEST_SET_RANGE, u"Set Range"},
    {ZDB_REQUEST_CANCEL_RANGE, u"Cancel Range"},
    {ZDB_REQUEST_CREATE_FILTER, u"Create Filter"},
    {ZDB_REQUEST_DROP_FILTER, u"Drop Filter"},
    {ZDB_REQUEST_ACTIVATE_FILTER, u"Activate Filter"},
    {ZDB_REQUEST_DEACTIVATE_FILTER, u"Deactivate Filter"},
    {ZDB_REQUEST_SET_SEQUENCE_RANGE, u"Set Sequence Range"},
    {ZDB_REQUEST_CANCEL_SEQUENCE_RANGE, u"Cancel Sequence Range"},
    {ZDB_REQUEST_LOCK_ROW, u"Lock Row"},
    {ZDB_REQUEST_UNLOCK_ROW, u"Unlock Row"},
    {ZDB_REQUEST_UNLOCK_ALL_ROWS, u"Unlock All Rows"},
    {ZDB_REQUEST_INITIALIZE_ROW, u"Initialize Row"},
    {ZDB_REQUEST_GET_CURRENT_ROW, u"Get Current Row"},
    {ZDB_REQUEST_INSERT_ROW, u"Insert Row"},
    {ZDB_REQUEST_UPDATE_ROW, u"Update Row"},
    {ZDB_REQUEST_DELETE_ROW, u"Delete Row"},
    {ZDB_REQUEST_CANCEL_ROW, u"Cancel Row"},
    {ZDB_REQUEST_LOAD_FROM_STREAM, u"Load From Stream"},
    {ZDB_REQUEST_SAVE_TO_STREAM, u"Save To Stream"},
    {ZDB_REQUEST_START_CACHED_UPDATES, u"Start Cached Updates"},
    {ZDB_REQUEST_APPLY_CACHED_UPDATES, u"Apply Cached Updates"},
    {ZDB_REQUEST_CANCEL_CACHED_UPDATES, u"Cancel Cached Updates"},
    {ZDB_REQUEST_PREPARE_STATEMENT, u"Prepare Statement"},
    {ZDB_REQUEST_EXECUTE_STATEMENT, u"Execute Statement"},
    {ZDB_REQUEST_FREE_STATEMENT, u"Free Statement"},
    {ZDB_REQUEST_PREPARE_PROCEDURE, u"Prepare Procedure"},
    {ZDB_REQUEST_EXECUTE_PROCEDURE, u"Execute Procedure"},
    {ZDB_REQUEST_FREE_PROCEDURE, u"Free Procedure"},
    {ZDB_REQUEST_GET_SERVER_NAME, u"Get Server Name"},
    {ZDB_REQUEST_GET_SERVER_DESCRIPTION, u"Get Server Description"},
    {ZDB_REQUEST_GET_SERVER_DATE_TIME, u"Get Server Date/Time"},
    {ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME, u"Get Server UTC Date/Time"},
    {ZDB_REQUEST_START_SERVER, u"Start Server"},
    {ZDB_REQUEST_STOP_SERVER, u"Stop Server"},
    {ZDB_REQUEST_CHECK_DEAD_SESSIONS, u"Check for Dead Server Sessions"},
    {ZDB_REQUEST_PREPARE_SCRIPT, u"Prepare Script"},
    {ZDB_REQUEST_EXECUTE_SCRIPT, u"Execute Script"},
    {ZDB_REQUEST_FREE_SCRIPT, u"Free Script"},
    {ZDB_REQUEST_DEBUG_SCRIPT, u"Debug Script"},
    {ZDB_REQUEST_GET_SCRIPT_CURSOR, u"Get Script Cursor"},
    {ZDB_REQUEST_SET_SCRIPT_BREAKPOINT, u"Set Script Breakpoint"},
    {ZDB_REQUEST_SCRIPT_BREAKPOINT, u"Script Breakpoint"},
    {ZDB_REQUEST_REMOVE_SCRIPT_BREAKPOINT, u"Remove Script Breakpoint"},
    {ZDB_REQUEST_PAUSE_SCRIPT, u"Pause Script"},
    {ZDB_REQUEST_STEP_OVER_SCRIPT, u"Step Over Script"},
    {ZDB_REQUEST_STEP_INTO_SCRIPT, u"Step Into Script"},
    {ZDB_REQUEST_RESUME_SCRIPT, u"Resume Script"},
    {ZDB_REQUEST_STOP_SCRIPT, u"Stop Script"},
    {ZDB_REQUEST_GET_SCRIPT_VARIABLE_NAMES, u"Get Script Variable Names"},
    {ZDB_REQUEST_GET_SCRIPT_VARIABLE_DATA, u"Get Script Variable Data"},
    {ZDB_REQUEST_SET_FILES_STORE, u"Set Files Store"},
    {ZDB_REQUEST_LIST_STORE_FILES, u"List Store Files"},
    {ZDB_REQUEST_BEGIN_READ_FILE, u"Begin Reading File from Store"},
    {ZDB_REQUEST_READ_FILE, u"Read File from Store"},
    {ZDB_REQUEST_CANCEL_READ_FILE, u"Cancel Reading File from Store"},
    {ZDB_REQUEST_END_READ_FILE, u"End Reading File from Store"},
    {ZDB_REQUEST_BEGIN_WRITE_FILE, u"Begin Writing File to Store"},
    {ZDB_REQUEST_WRITE_FILE, u"Write File to Store"},
    {ZDB_REQUEST_CANCEL_WRITE_FILE, u"Cancel Writing File to Store"},
    {ZDB_REQUEST_END_WRITE_FILE, u"End Writing File to Store"},
    {ZDB_REQUEST_COPY_FILE, u"Copy File in Store"},
    {ZDB_REQUEST_RENAME_FILE, u"Rename File in Store"},
    {ZDB_REQUEST_DELETE_FILE, u"Delete File in Store"},
    {ZDB_REQUEST_SAVE_FILE_TO_STREAM, u"Save File in Store to Stream"},
    {ZDB_REQUEST_SAVE_STREAM_TO_FILE, u"Save Stream to File in Store"},
    {ZDB_REQUEST_CREATE_STORE, u"Create Store"},
    {ZDB_REQUEST_ALTER_STORE, u"Alter Store"},
    {ZDB_REQUEST_DROP_STORE, u"Drop Store"},
    {ZDB_REQUEST_RENAME_STORE, u"Rename Store"},
    {ZDB_REQUEST_PING, u"Ping Server"},
    {ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE, u"Login Callback Response"},
    {ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE, u"General Callback Response"},
    {ZDB_REQUEST_USER_DEFINED, u"User-Defined Request"},
}};

// The comparison is "<=" rather than "<" because is_sorted passes the later row first and fails
// when the answer is true. Two rows with code 5 give 5 <= 5 and stop the build, where "<" would
// let them through. The check also catches a row count below ZDB_REQUEST_NAMED_CODES: the missing
// rows at the end are zero-filled, and a code 0 after 10000 breaks the order. Too many rows do not
// compile in the first place.
static_assert(std::is_sorted(RequestNames.begin(), RequestNames.end(),
                             [](const TRequestName& a, const TRequestName& b) { return a.Code <= b.Code; }),
              "request names must be sorted by code without duplicates");

// Returns the row of exactly this code, or nullptr when the code has no name of its own. The
// pointer leads into the constant table, so it stays valid and must not be freed. With 192 rows
// the search takes about eight comparisons, and it depends on the strict order asserted above.
const TRequestName* FindRequest(int32_t Code) {
  // lower_bound gives the first row whose code is not below the one asked for, which need not be a
  // match: 8 lands on the row for 10. The comparison takes a row and a bare code, in that order,
  // so no dummy row has to be built for the search.
  const auto found = std::lower_bound(RequestNames.begin(), RequestNames.end(), Code,
                                      [](const TRequestName& row, int32_t code) { return row.Code < code; });
  // The end test has to come first, because a code above 10000 leaves no row to look at. The
  // equality test then turns a near hit, such as 10 for 8, into nullptr. "&*" makes a plain
  // pointer from the iterator, which need not be one itself.
  return found != RequestNames.end() && found->Code == Code ? &*found : nullptr;
}

// What a client sends as a frame, as ranges of codes.
constexpr std::pair<int32_t, int32_t> ClientRequestRanges[] = {
    {2, 5},     {33, 34},   {38, 42},   {123, 123}, {180, 181}, {183, 184},   {190, 190},
    {200, 200}, {210, 227}, {230, 238}, {240, 241}, {243, 243}, {250, 252},   {260, 262},
    {300, 301}, {303, 304}, {360, 374}, {401, 412}, {800, 800}, {9998, 9999}, {10000, 10000},
};

}  // namespace

// Never fails, whatever the code: one that arrived from a peer or a log can be passed in
// unchecked.
String FunctionCodeName(int32_t Code) {
  const TRequestName* row = FindRequest(Code);
  // Code 0 has its own row that also reads "None", so the text alone does not tell code 0 from an
  // unnamed one. For example, 9001 lands on the row for 9998, does not match and gives "None" too.
  return row == nullptr ? String(u"None") : String(row->Name);
}

// Index is a position in the table, not a code: 0 gives code 0, 8 gives code 10 and 191 gives
// 10000. Counting from 0 to ZDB_REQUEST_NAMED_CODES - 1 visits each named code once. An index
// outside that range makes at() throw std::out_of_range; a negative one does so as well, since the
// cast turns it into a huge unsigned number.
int32_t NamedRequestCode(int32_t Index) { return RequestNames.at(static_cast<size_t>(Index)).Code; }

// Looks only at the ranges, never at the names. Copy Cursor (182) has a name but falls between
// 180-181 and 183-184, so the answer is false. A code added to the header stays false here until a
// range covers it, and RequestExpectsReply then returns false for it too.
bool IsClientRequestCode(int32_t Code) {
  // Both ends of a range belong to it, so a single code is written as a pair of equal numbers,
  // such as 123 to 123. A range must not stretch over an unused code: 300-301 and 303-304 are kept
  // apart so that 302 is refused.
  return std::any_of(std::begin(ClientRequestRanges), std::end(ClientRequestRanges),
                     [Code](const auto& range) { return Code >= range.first && Code <= range.second; });
}

// False has two meanings here: the code is a one-way client frame, or it is not a client frame at
// all, as with 182 or the callback 9001. A caller that needs to tell them apart has to ask
// IsClientRequestCode as well.
bool RequestExpectsReply(int32_t Code) {
  // A code inside the client ranges counts as answered unless it is excluded here, so 10000 gives
  // true while 4, 800, 9998 and 9999 give false. A new one-way request therefore needs its own
  // exclusion in this condition besides its range.
  return IsClientRequestCode(Code) && Code != ZDB_REQUEST_LOGOUT && Code != ZDB_REQUEST_PING &&
         Code != ZDB_REQUEST_LOGIN_CALLBACK_RESPONSE && Code != ZDB_REQUEST_GENERAL_CALLBACK_RESPONSE;
}

}  // namespace zdb
