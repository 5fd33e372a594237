// The query component over a local and a remote session: SQL changes, preparing, opening and ExecSQL,
// parameters both ways, statement results and the errors of each step.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_query.h"

namespace zdb::componenttest {
namespace {

// Runs a query component against a small table, once through a local and once through a remote
// session, and checks what an application sees after each call. A test takes its session from
// ShopSession, which builds the database, and hands it to NewQuery, which ties a fresh query to
// both by name. From there it sets the SQL text, gives the parameters values, opens or executes,
// and reads the rows back through Column. Text, parameters and the prepared and open states depend
// on one another, so the order of calls inside a test is part of what it checks.
class QueryComponent : public SessionKindTest {
 protected:
  // A session with a database Shop holding Items (ID, Name, Price) with three rows.
  TZDBSession& ShopSession() {
    // The expected rows and counts below are worked out from these IDs and prices, so a changed
    // price or a fourth row alters several tests at once.
    return SessionWithDatabase(u"Shop", {u"CREATE TABLE Items (ID INTEGER NOT NULL, Name VARCHAR(40), Price INTEGER, "
                                         u"CONSTRAINT Key PRIMARY KEY (ID))",
                                         u"INSERT INTO Items VALUES (1, 'Apple', 5)",
                                         u"INSERT INTO Items VALUES (2, 'Pear', 7)",
                                         u"INSERT INTO Items VALUES (3, 'Plum', 9)"});
  }
  std::unique_ptr<TZDBQuery> NewQuery(TZDBSession& Session) {
    // No owner component is passed, so the returned pointer alone frees the query.
    auto query = std::make_unique<TZDBQuery>(nullptr);
    query->SetSessionName(Session.GetSessionName());
    query->SetDatabaseName(u"Shop");
    return query;
  }
  // Rewinds first, so the query must be open, and a second call gives the whole column again; the
  // cursor is left at the end. Values come in cursor order, so comparing several of them depends
  // on the order the statement yields.
  static std::vector<std::string> Column(TZDBQuery& Query, StringView Field) {
    std::vector<std::string> values;
    Query.First();
    while (!Query.GetEof()) {
      values.push_back(Utf8(Query.FieldByName(Field).GetAsString()));
      Query.Next();
    }
    return values;
  }
};

TEST_P(QueryComponent, NamedParametersReachTheEngineAsMarkers) {
  TZDBSession& session = ShopSession();
  auto query = NewQuery(session);
  query->GetSQL().SetText(u"SELECT Name FROM Items WHERE Price > :low AND Price < :high AND Name <> ':low'");
  // The text is held as lines, so it reads back with a closing line break that SetText was not
  // given. The ':low' inside the literal stays as it is and yields no third parameter.
  EXPECT_EQ(Utf8(query->GetText()), "SELECT Name FROM Items WHERE Price > ? AND Price < ? AND Name <> ':low'\r\n");
  ASSERT_EQ(query->GetParamCount(), 2);
  EXPECT_EQ(Utf8(query->GetParams()[0].GetName()), "low");
  EXPECT_EQ(Utf8(query->GetParams()[1].GetName()), "high");
  // Both comparisons are strict: 5 and 9 themselves drop out and only Pear at 7 is left.
  query->ParamByName(u"low").SetValue(TZDBVariant::FromInteger(5));
  query->ParamByName(u"high").SetValue(TZDBVariant::FromInteger(9));
  query->Open();
  EXPECT_EQ(Column(*query, u"Name"), std::vector<std::string>{"Pear"});
  EXPECT_EQ(query->GetStatementType(), TZDBSQLStatementType::stSelect);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { query->ParamByName(u"nothing"); }), "Parameter 'nothing' not found");
}

TEST_P(QueryComponent, ChangingTheTextClosesButTheSameTextDoesNot) {
  TZDBSession& session = ShopSession();
  auto query = NewQuery(session);
  query->GetSQL().Add(u"SELECT Name");
  query->GetSQL().Add(u"FROM Items");
  query->GetSQL().Add(u"WHERE ID = :id");
  // The parameter can be found before any Prepare, as the list follows from the text alone.
  query->ParamByName(u"id").SetValue(TZDBVariant::FromInteger(1));
  query->Open();
  EXPECT_EQ(Utf8(query->GetField(0).GetAsString()), "Apple");

  // The same text, or one with other blanks and line breaks at its ends, leaves it open.
  TStrings same;
  same.SetText(u"\r\n  SELECT Name\r\nFROM Items\r\nWHERE ID = :id  \r\n\r\n");
  query->SetSQL(same);
  EXPECT_TRUE(query->GetActive());

  // Replacing the third line (as the installer does) closes it; values of kept names survive.
  query->GetSQL().Put(2, u"WHERE ID = :id OR ID = :other");
  EXPECT_FALSE(query->GetActive());
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(query->ParamByName(u"id").GetValue().GetWhole(), 1);
  query->ParamByName(u"other").SetValue(TZDBVariant::FromInteger(3));
  query->Open();
  // The id of 1 was not set again after the text changed; had it been lost, Apple would be missing
  // here.
  EXPECT_EQ(Column(*query, u"Name"), (std::vector<std::string>{"Apple", "Plum"}));
}

TEST_P(QueryComponent, PreparedOnlyByOpeningIsUnpreparedOnClose) {
  TZDBSession& session = ShopSession();
  auto query = NewQuery(session);
  int prepares = 0, unprepares = 0;
  query->AfterPrepare = [&](TComponent* Sender) {
    EXPECT_EQ(Sender, query.get());
    ++prepares;
  };
  query->AfterUnPrepare = [&](TComponent*) { ++unprepares; };
  query->GetSQL().SetText(u"SELECT * FROM Items");
  query->Open();
  EXPECT_TRUE(query->GetPrepared());
  query->Close();
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(query->GetStatementHandle(), nullptr);
  // The session keeps its temporary database connected, but nothing uses it any more.
  auto uses = [&] {
    // Looked up anew at each call, so a database the session no longer has counts as 0 uses and no
    // stale pointer is kept.
    TZDBDatabase* shop = session.FindDatabase(u"Shop");
    return shop != nullptr ? shop->GetRefCount() : 0;
  };
  EXPECT_EQ(uses(), 0);

  // From here the application itself has prepared the query, so Close ends only the rows; the
  // preparation and the hold on the database last until UnPrepare.
  query->Prepare();
  EXPECT_EQ(uses(), 1) << "a prepared query holds its database";
  query->Open();
  query->Close();
  EXPECT_TRUE(query->GetPrepared());
  EXPECT_EQ(uses(), 1);
  query->Open();
  EXPECT_NE(query->GetStatementHandle(), nullptr);
  query->Close();
  query->UnPrepare();
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(uses(), 0);
  // One for the first Open and one for the explicit Prepare; the two opens of the prepared query
  // add none.
  EXPECT_EQ(prepares, 2);
  EXPECT_EQ(unprepares, 2);
}

TEST_P(QueryComponent, ExecSQLReportsRowsAndTimeAndOpensOnRows) {
  TZDBSession& session = ShopSession();
  auto query = NewQuery(session);
  query->GetSQL().SetText(u"UPDATE Items SET Price = Price + 1 WHERE Price > :p");
  // Prices 7 and 9 are above 6, so two rows change, to 8 and 10, while Apple keeps 5. The SELECT
  // further down relies on these new prices.
  query->ParamByName(u"p").SetValue(TZDBVariant::FromInteger(6));
  EXPECT_EQ(query->GetStatementType(), TZDBSQLStatementType::stUpdate);
  query->ExecSQL();
  EXPECT_EQ(query->GetRowsAffected(), 2);
  EXPECT_GE(query->GetExecutionTime(), 0.0);
  // An UPDATE gives no rows to open, and the preparation made just for this run is undone after
  // it.
  EXPECT_FALSE(query->GetActive());
  EXPECT_FALSE(query->GetPrepared());

  // A SELECT run by ExecSQL opens the query on its rows.
  query->GetSQL().SetText(u"SELECT Price FROM Items ORDER BY ID");
  query->ExecSQL();
  EXPECT_TRUE(query->GetActive());
  EXPECT_EQ(Column(*query, u"Price"), (std::vector<std::string>{"5", "8", "10"}));
  EXPECT_THROW(query->ExecSQL(), EDatabaseError) << "the dataset must be closed";
  query->Close();
}

TEST_P(QueryComponent, ErrorsOfEachStep) {
  TZDBSession& session = ShopSession();
  auto query = NewQuery(session);
  // Opening, preparing and executing all refuse an empty text with the same message, and the
  // refused Prepare must not leave the query marked as prepared.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { query->Open(); }), "No SQL statement specified");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { query->Prepare(); }), "No SQL statement specified");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { query->ExecSQL(); }), "No SQL statement specified");
  EXPECT_FALSE(query->GetPrepared());

  // A DELETE gives no cursor, so Open has nothing to show and fails. No row has ID 99, so the
  // table keeps its rows either way.
  query->GetSQL().SetText(u"DELETE FROM Items WHERE ID = 99");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { query->Open(); }), "Error creating table handle");
  EXPECT_FALSE(query->GetActive());

  query->GetSQL().SetText(u"SELECT Nothing FROM Items");
  // This failure is told by its error code, not by its message. Open had to prepare first, so a
  // failure there must leave the query unprepared as well as closed.
  EXPECT_EQ(ErrorCodeOf([&] { query->Open(); }), 700);
  EXPECT_FALSE(query->GetPrepared());
  query->GetSQL().SetText(u"SELECT * FROM Missing");
  EXPECT_THROW(query->ExecSQL(), EZDBError);

  TDataSource own(nullptr);
  // The source now reads from this very query, so taking it as master would have the query feed
  // its own parameters.
  own.SetDataSet(query.get());
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { query->SetDataSource(&own); }), "Circular datalinks are not allowed");
}

TEST_P(QueryComponent, MasterFieldsFillParametersNotSetExplicitly) {
  TZDBSession& session = ShopSession();
  auto master = NewQuery(session);
  master->GetSQL().SetText(u"SELECT ID FROM Items ORDER BY ID");
  master->Open();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = NewQuery(session);
  // The parameter bears the name of the master's field, which is how the value reaches it: the
  // master stands on ID 1, so the detail shows Apple.
  detail->GetSQL().SetText(u"SELECT Name FROM Items WHERE ID = :ID");
  detail->SetDataSource(&source);
  detail->Open();
  EXPECT_EQ(Column(*detail, u"Name"), std::vector<std::string>{"Apple"});
  // Moving the master is enough: the detail takes up ID 2 with no call to reopen it or to set its
  // parameter.
  master->Next();
  EXPECT_EQ(Column(*detail, u"Name"), std::vector<std::string>{"Pear"});
  detail->Close();
  master->Close();
}

TEST_P(QueryComponent, ProviderOperations) {
  TZDBSession& session = ShopSession();
  auto query = NewQuery(session);
  query->PSSetCommandText(u"SELECT Name FROM Items WHERE Price > :Least ORDER BY Price DESC");
  // An empty command text is ignored; the table name and order read next still come from the
  // statement above.
  query->PSSetCommandText(u"");
  EXPECT_EQ(Utf8(query->PSGetTableNameW()), "Items");
  std::unique_ptr<TIndexDef> order = query->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(Utf8(order->DescFields), "Price");
  // The same object, not a copy, so a value set through one is seen through the other.
  EXPECT_EQ(&query->PSGetParams(), &query->GetParams());

  TParams params;
  // A limit of 6 lets Pear at 7 and Plum at 9 through, and the descending order puts Plum first.
  params.CreateParam(ftInteger, u"Least", ptInput).SetValue(TZDBVariant::FromInteger(6));
  query->PSSetParams(params);
  query->PSExecute();
  ASSERT_TRUE(query->GetActive());
  EXPECT_EQ(Column(*query, u"Name"), (std::vector<std::string>{"Plum", "Pear"}));
  // New parameters close the query; none leave the parameters as they were.
  params[0].SetValue(TZDBVariant::FromInteger(8));
  query->PSSetParams(params);
  EXPECT_FALSE(query->GetActive());
  query->PSSetParams(TParams());
  EXPECT_EQ(query->ParamByName(u"Least").GetValue().GetWhole(), 8);
  // With the limit still at 8, only Plum at 9 is left.
  query->Open();
  EXPECT_EQ(Column(*query, u"Name"), std::vector<std::string>{"Plum"});
  query->Close();
}

// Without this line the parameterized tests above would have no instances, and none of them would
// run.
INSTANTIATE_TEST_SUITE_P(Both, QueryComponent, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
