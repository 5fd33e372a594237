// Whose rights a view's query runs with. The view's query itself runs as the System user, so the
// rights of the user reading or changing rows through a view are checked against the view, and the
// view's owner must in turn hold the rights on what the view's query reads and changes, at each use:
// otherwise a user with the Create privilege on a database could read or change, through a view of
// its own, a table it has no right to. Everything runs as SQL in a real local session.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "tests/engine/local/local_schema_fixture.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb {
namespace {

using localtest::EngineError;
using localtest::Rows;

class ViewRightsTest : public localtest::OpenedSalesTest {
 protected:
  void SetUp() override {
    OpenedSalesTest::SetUp();
    Run("CREATE TABLE Pay (ID INTEGER PRIMARY KEY, Amount INTEGER)");
    Run("INSERT INTO Pay (ID, Amount) VALUES (1, 100), (2, 200)");
    Run("CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    Run("INSERT INTO Items (ID, Name) VALUES (1, 'nut'), (2, 'bolt')");
    Run("CREATE USER Clerk PASSWORD 'pw'");
    Run("GRANT CREATE, ALTER, DROP ON DATABASE Sales TO Clerk");
    // Nobody but the administrators may see Pay; everybody may read Items, nobody else change it.
    Run("REVOKE ALL PRIVILEGES ON TABLE Pay FROM Public");
    Run("REVOKE INSERT, UPDATE, DELETE ON TABLE Items FROM Public");
  }

  int32_t ErrorOf(const std::string& Sql) { return EngineError([&] { Run(Sql); }).GetErrorCode(); }
  int32_t QueryErrorOf(const std::string& Sql) { return EngineError([&] { Query(Sql); }).GetErrorCode(); }
  // A statement that names what the current user may not see fails to compile: "does not exist".
  void ExpectNotFound(const std::string& Sql, bool AsQuery) {
    const EZDBException e = EngineError([&] {
      if (AsQuery) {
        Query(Sql);
      } else {
        Run(Sql);
      }
    });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_COMPILE) << Sql;
    EXPECT_NE(ToUtf8(e.GetErrorMsg()).find("does not exist"), std::string::npos) << ToUtf8(e.GetErrorMsg());
  }

  void As(const String& User, const String& Password) {
    session_->Logout();
    session_->Login(User, Password);
  }
  void AsClerk() { As(u"Clerk", u"pw"); }
  void AsAdministrator() { As(u"Administrator", ZDB_DEFAULT_ADMINISTRATOR_PASSWORD); }
};

TEST_F(ViewRightsTest, AUserCannotMakeAViewOverATableItMayNotSee) {
  AsClerk();
  ExpectNotFound("SELECT ID, Amount FROM Pay", true);
  // Neither directly nor hidden in a sub-query or a view over another view.
  for (const std::string sql : {"CREATE VIEW Peek AS SELECT ID, Amount FROM Pay",
                                "CREATE VIEW Peek AS SELECT ID FROM Items WHERE ID IN (SELECT ID FROM Pay)"}) {
    SCOPED_TRACE(sql);
    ExpectNotFound(sql, false);
    ExpectNotFound("SELECT ID FROM Peek", true);
  }
  // A view the user may make stays usable, and cannot be altered to read what the user may not see.
  Run("CREATE VIEW Mine AS SELECT ID, Name FROM Items");
  EXPECT_EQ(Query("SELECT ID, Name FROM Mine ORDER BY ID"), (Rows{"1|nut", "2|bolt"}));
  ExpectNotFound("ALTER VIEW Mine AS SELECT ID, Amount FROM Pay", false);
  EXPECT_EQ(Query("SELECT ID, Name FROM Mine ORDER BY ID"), (Rows{"1|nut", "2|bolt"}));
}

TEST_F(ViewRightsTest, AViewReadsWithItsOwnersRightsAtEachUse) {
  // An administrator's view over Pay, shared with the clerk: the clerk reads Pay through it only.
  Run("CREATE VIEW PayTotals AS SELECT ID, Amount FROM Pay WHERE Amount > 150");
  Run("GRANT SELECT ON VIEW PayTotals TO Clerk");
  AsClerk();
  EXPECT_EQ(Query("SELECT ID, Amount FROM PayTotals"), (Rows{"2|200"}));
  ExpectNotFound("SELECT ID, Amount FROM Pay", true);

  // The clerk's own view over Items, made while the clerk could read Items.
  Run("CREATE VIEW Mine AS SELECT ID, Name FROM Items");
  EXPECT_EQ(Query("SELECT ID FROM Mine ORDER BY ID"), (Rows{"1", "2"}));
  AsAdministrator();
  Run("REVOKE SELECT ON TABLE Items FROM Public");
  AsClerk();
  // The right taken from the owner is taken from its view too.
  for (const std::string sql : {"SELECT ID FROM Mine", "SELECT d.ID FROM (SELECT ID FROM Mine) d",
                                "SELECT a.ID FROM Mine a INNER JOIN Mine b ON b.ID = a.ID"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(QueryErrorOf(sql), ZDB_ERROR_PRIVILEGE);
  }
  AsAdministrator();
  Run("GRANT SELECT ON TABLE Items TO Clerk");
  AsClerk();
  EXPECT_EQ(Query("SELECT ID FROM Mine ORDER BY ID"), (Rows{"1", "2"})) << "given back, the view reads again";
}

TEST_F(ViewRightsTest, AViewOverAViewNeedsTheRightsOfEachOwner) {
  AsClerk();
  Run("CREATE VIEW Mine AS SELECT ID, Name FROM Items");
  AsAdministrator();
  // The administrator's view over the clerk's view reads while the clerk may read Items...
  Run("CREATE VIEW Outer AS SELECT ID, Name FROM Mine WHERE ID > 1");
  EXPECT_EQ(Query("SELECT ID, Name FROM Outer"), (Rows{"2|bolt"}));
  // ...and no longer once the clerk, the inner view's owner, may not.
  Run("REVOKE SELECT ON TABLE Items FROM Public");
  EXPECT_EQ(QueryErrorOf("SELECT ID, Name FROM Outer"), ZDB_ERROR_PRIVILEGE);
  EXPECT_EQ(Query("SELECT ID, Name FROM Items ORDER BY ID"), (Rows{"1|nut", "2|bolt"}));
}

TEST_F(ViewRightsTest, ChangesThroughAViewNeedTheOwnersRightsOnTheTable) {
  AsClerk();
  // The clerk owns the view and so holds every privilege on it, but may only read Items.
  Run("CREATE VIEW Mine AS SELECT ID, Name FROM Items");
  const struct {
    const char* Sql;
  } changes[] = {
      {"INSERT INTO Mine (ID, Name) VALUES (3, 'gear')"},
      {"UPDATE Mine SET Name = 'cog' WHERE ID = 1"},
      {"DELETE FROM Mine WHERE ID = 2"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(ErrorOf(c.Sql), ZDB_ERROR_PRIVILEGE);
  }
  EXPECT_EQ(Query("SELECT ID, Name FROM Items ORDER BY ID"), (Rows{"1|nut", "2|bolt"})) << "nothing changed";

  // Given the rights on the table, the owner changes it through the view.
  AsAdministrator();
  Run("GRANT INSERT, UPDATE, DELETE ON TABLE Items TO Clerk");
  AsClerk();
  for (const auto& c : changes) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Run(c.Sql), 1);
  }
  EXPECT_EQ(Query("SELECT ID, Name FROM Items ORDER BY ID"), (Rows{"1|cog", "3|gear"}));
}

}  // namespace
}  // namespace zdb
