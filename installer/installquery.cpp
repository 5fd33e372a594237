#include "installer/installquery.h"

#include <memory>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/client/zdbcursor.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_session.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/components/zdbcomponent_errors.h"

namespace installer {

void TInstallQuery::SetSQL(std::vector<std::u16string> Lines) {
  Close();
  FSQL = std::move(Lines);
}

void TInstallQuery::SetSQLLine(size_t Index, std::u16string Line) {
  Close();
  if (FSQL.size() <= Index) FSQL.resize(Index + 1);
  FSQL[Index] = std::move(Line);
}

std::u16string TInstallQuery::GetText() const {
  std::u16string text;
  for (size_t i = 0; i < FSQL.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += FSQL[i];
  }
  return text;
}

void TInstallQuery::Close() {
  FActive = false;
  FFirstField.reset();
}

namespace {

// What one run holds, freed in the order the engine wants: cursor, statement, database.
struct TRun {
  explicit TRun(zdb::TZDBSessionManager& Manager) : Session(Manager) {}
  zdb::TZDBSessionManager& Session;
  zdb::TZDBDatabaseManager* Database = nullptr;
  std::unique_ptr<zdb::TZDBStatementManager> Statement;
  std::unique_ptr<zdb::TZDBCursor> Cursor;
  ~TRun() {
    try {
      Cursor.reset();
      Statement.reset();
      if (Database != nullptr) Session.CloseDatabase(Database);
    } catch (...) {
      // The run's own failure is the one the caller hears of.
    }
  }
};

}  // namespace

void TInstallQuery::Open() {
  if (FActive) return;
  FSession.Open();
  TRun run(FSession.GetHandle());
  std::optional<std::u16string> first;
  try {
    run.Database = run.Session.OpenDatabase(DatabaseName, zdb::ltShared);
    run.Statement.reset(run.Database->PrepareStatement(GetText()));
    // A copy of the result holds just the selected columns (a live one shows the whole table row).
    run.Statement->WantLiveResult = false;
    run.Cursor.reset(run.Statement->Execute());
    if (run.Cursor) {
      zdb::TZDBCursor& cursor = *run.Cursor;
      std::unique_ptr<zdb::TZDBCursorRow> row = cursor.CreateRow(false);
      cursor.First();
      if (!cursor.GetEoF()) {
        cursor.GetCurrentRow(*row, false);
        // Result rows carry the hidden row identifier before the selected columns.
        zdb::TZDBColumns& columns = cursor.GetColumns();
        int32_t index = 0;
        while (index < columns.GetCount() && columns.GetColumn(index)->GetName() == u"__RowID") ++index;
        if (index < columns.GetCount()) {
          const zdb::TZDBValue& value = *row->GetValues().GetItem(index);
          first = value.GetNull() ? std::u16string() : std::u16string(value.GetAsString());
        } else {
          first = std::u16string();
        }
      }
    }
  } catch (...) {
    zdb::RaiseComponentError();
  }
  FFirstField = std::move(first);
  FActive = true;
}

std::u16string TInstallQuery::FirstFieldAsText() const { return FFirstField.value_or(std::u16string()); }

}  // namespace installer
