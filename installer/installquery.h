#pragma once
// TInstallQuery: the read-only query the installer's main window holds twice (qry and qryPrograms):
// a database name, a session, SQL text as lines, Open, the first field of the current row as text,
// Close. Changing the SQL closes it, so that the next Open runs the new text. It reads through the
// session's engine connection, as the data-set query component will once it exists; engine
// failures arrive as EZDBError with the engine's code.
//
// States: closed (no result) and open (the first row's first field read, or none when the result
// has no row); Open moves from closed to open, Close and any SQL change back.

#include <optional>
#include <string>
#include <vector>

#include "engine/components/zdbcomponent_session.h"

namespace installer {

class TInstallQuery {
 public:
  explicit TInstallQuery(zdb::TZDBSession& Session) : FSession(Session) {}

  bool ReadOnly = true;
  std::u16string DatabaseName;
  std::u16string SessionName;

  const std::vector<std::u16string>& GetSQL() const { return FSQL; }
  void SetSQL(std::vector<std::u16string> Lines);
  // Replaces line Index (from 0), adding empty lines up to it when there are fewer.
  void SetSQLLine(size_t Index, std::u16string Line);
  // The lines joined by CR LF, without a line break after the last one.
  std::u16string GetText() const;

  // Opens the session when needed and runs the SELECT; positions on its first row.
  void Open();
  void Close();
  bool GetActive() const { return FActive; }
  // The first field of the current row as text: empty for NULL and when there is no row.
  std::u16string FirstFieldAsText() const;
  bool GetEoF() const { return !FFirstField.has_value(); }

 private:
  zdb::TZDBSession& FSession;
  std::vector<std::u16string> FSQL;
  bool FActive = false;
  std::optional<std::u16string> FFirstField;  // nullopt: no row
};

}  // namespace installer
