// The database component over a local and a remote session: belonging to a session, names unique in
// a session, opening and closing, temporary components the session makes, transactions, Execute,
// and the session's lists of names.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_database.h"

namespace zdb::componenttest {
namespace {

// Checks database components against the session that owns or names them, each case running once
// over a local and once over a remote session. Two names stay apart throughout: DatabaseName is
// the component's name within its session, while Database is the engine database it opens. Results
// are read back from the session as well, through GetDatabaseCount and FindDatabase, so a
// component that changed without its session's list following would be noticed. Refusals by the
// component are compared by their exact message, errors of the engine only by their type.
class DatabaseComponent : public SessionKindTest {
 protected:
  // A session with a database Shop holding the tables Items and Orders and a view.
  TZDBSession& ShopSession() { return SessionWithDatabase(u"Shop"); }
};

TEST_P(DatabaseComponent, BelongsToTheDefaultSessionOrToItsOwnerSession) {
  // The owner decides the session at creation: a plain component as owner leads to the default
  // session, a session as owner leads to that session without any SetSessionName.
  TZDBSession& session = NewSession();
  auto form = std::make_unique<TComponent>(nullptr);
  TZDBDatabase& onForm = TComponent::CreateOwned<TZDBDatabase>(*form);
  ASSERT_NE(onForm.GetSession(), nullptr);
  EXPECT_EQ(Utf8(onForm.GetSessionName()), "Default");
  TZDBDatabase& owned = TComponent::CreateOwned<TZDBDatabase>(session);
  EXPECT_EQ(owned.GetSession(), &session);
  EXPECT_EQ(Utf8(owned.GetSessionName()), "Work");
  // Only owned is counted, because onForm sits in the default session.
  EXPECT_EQ(session.GetDatabaseCount(), 1);
  // Moving to another session: the lists follow.
  TZDBSession& other = NewSession(u"Other");
  // The owner is still the first session here. Only the name changes, so the move shows that
  // SessionName outranks the owner.
  owned.SetSessionName(u"Other");
  EXPECT_EQ(owned.GetSession(), &other);
  EXPECT_EQ(session.GetDatabaseCount(), 0);
  EXPECT_EQ(other.GetDatabaseCount(), 1);
}

TEST_P(DatabaseComponent, NamesAreUniqueInASessionIgnoringCase) {
  TZDBSession& session = ShopSession();
  auto first = std::make_unique<TZDBDatabase>(&session);
  first->SetDatabaseName(u"Main");
  auto second = std::make_unique<TZDBDatabase>(&session);
  // The message quotes the refused spelling MAIN, not the spelling Main that is already in the
  // list.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { second->SetDatabaseName(u"MAIN"); }), "Database name 'MAIN' already exists");
  // A temporary component not in use makes room.
  TZDBDatabase& temporary = session.OpenDatabase(u"Shop");
  EXPECT_TRUE(temporary.GetTemporary());
  session.CloseDatabase(temporary);  // KeepConnections: stays, unused
  // Shows that the closed temporary component still holds the name. Otherwise the rename below
  // would succeed simply because nothing stood in its way.
  ASSERT_NE(session.FindDatabase(u"shop"), nullptr);
  second->SetDatabaseName(u"shop");
  EXPECT_EQ(session.FindDatabase(u"SHOP"), second.get());
  // Only a case change of DatabaseName is no change; one of SessionName counts.
  second->SetDatabase(u"Shop");
  second->Open();
  // The component is open, so a real change of name would raise. A change of case alone returns
  // quietly and keeps the old spelling, shop.
  second->SetDatabaseName(u"SHOP");
  EXPECT_EQ(Utf8(second->GetDatabaseName()), "shop");
  // The session is called Work, so WORK differs only in case and is still refused while the
  // component is open.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { second->SetSessionName(u"WORK"); }),
            "Cannot perform this operation on an open database");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { second->SetDatabase(u"Other"); }),
            "Cannot perform this operation on an open database");
}

TEST_P(DatabaseComponent, OpeningNeedsANameAndAValidSessionAndConnectsTheSession) {
  TZDBSession& session = ShopSession();
  // Closed first, so that the connected session seen after Open can only be the work of
  // database.Open.
  session.Close();
  TZDBDatabase database(&session);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { database.Open(); }), "Database name is missing");
  database.SetDatabaseName(u"Shop");
  database.SetDatabase(u"Shop");
  database.Open();
  EXPECT_TRUE(session.GetConnected());
  ASSERT_NE(database.GetHandle(), nullptr);
  // Closing the session closes the component.
  session.Close();
  EXPECT_FALSE(database.GetConnected());
  // An engine database that is not there: the engine's error, and the component stays closed.
  database.SetDatabase(u"Nowhere");
  // Database could be set again just before this because closing the session had closed the
  // component. On an open component the same call raises.
  EXPECT_THROW(database.Open(), EZDBError);
  EXPECT_FALSE(database.GetConnected());
  TZDBDatabase lost(&session);
  lost.SetDatabaseName(u"Lost");
  // An unknown session name is accepted here without an error. It is refused only when Open needs
  // the session.
  lost.SetSessionName(u"NoSuchSession");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { lost.Open(); }), "Session name 'NoSuchSession' is not valid");
}

TEST_P(DatabaseComponent, TemporaryComponentsAreCountedAndFreed) {
  TZDBSession& session = ShopSession();
  session.SetKeepConnections(false);
  TZDBDatabase& first = session.OpenDatabase(u"Shop");
  TZDBDatabase& again = session.OpenDatabase(u"SHOP");
  EXPECT_EQ(&first, &again);
  // Both calls gave the same component, the name being matched without regard to case, and each
  // call added one use. It therefore takes two CloseDatabase calls to bring the count from 2 to 0.
  EXPECT_EQ(first.GetRefCount(), 2);
  EXPECT_FALSE(first.GetKeepConnection());
  session.CloseDatabase(first);
  EXPECT_EQ(session.GetDatabaseCount(), 1);
  session.CloseDatabase(first);  // the last use: freed
  // From here first and again refer to a freed component, so only the session may be asked.
  EXPECT_EQ(session.GetDatabaseCount(), 0);
  // With KeepConnections they stay until DropConnections or the disconnect.
  session.SetKeepConnections(true);
  session.CloseDatabase(session.OpenDatabase(u"Shop"));
  EXPECT_EQ(session.GetDatabaseCount(), 1);
  session.DropConnections();
  EXPECT_EQ(session.GetDatabaseCount(), 0);
  session.OpenDatabase(u"Shop");
  // The component opened just before is still in use, with no CloseDatabase for it. The disconnect
  // removes it all the same.
  session.Close();
  EXPECT_EQ(session.GetDatabaseCount(), 0);
  // A temporary component whose open fails is gone again.
  EXPECT_THROW(session.OpenDatabase(u"Nowhere"), EZDBError);
  // KeepConnections is still on here, so the failed open itself must remove the component. The
  // setting does not keep it.
  EXPECT_EQ(session.GetDatabaseCount(), 0);
}

TEST_P(DatabaseComponent, TransactionsAndTheirErrors) {
  TZDBSession& session = ShopSession();
  TZDBDatabase database(&session);
  database.SetDatabaseName(u"ShopDB");
  database.SetDatabase(u"Shop");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { database.StartTransaction(); }),
            "Cannot perform this operation on a closed database");
  database.Open();
  database.Execute(u"CREATE TABLE Items (ID INTEGER)");
  database.Execute(u"CREATE TABLE Orders (ID INTEGER)");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { database.Commit(); }), "Database 'ShopDB' has no active transaction");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { database.Rollback(); }), "Database 'ShopDB' has no active transaction");
  // Positions count from 0: Items at 0 is a valid name, and the integer 5 at 1 is the one
  // reported. The refused call must leave no transaction behind, which the two checks after it
  // confirm.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] {
              database.StartTransaction(
                  std::vector<TZDBVariant>{TZDBVariant::FromUnicodeString(u"Items"), TZDBVariant::FromInteger(5)});
            }),
            "Invalid table name passed to StartTransaction in position 1");
  EXPECT_FALSE(database.GetInTransaction());
  EXPECT_FALSE(database.TableInTransaction(u"Items"));

  // Without a list the transaction covers the tables of the database, yet a name that is no table
  // still answers false.
  database.StartTransaction();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { database.StartTransaction(); }),
            "Database 'ShopDB' already has an active transaction");
  EXPECT_TRUE(database.TableInTransaction(u"items"));
  EXPECT_TRUE(database.TableInTransaction(u"Orders"));
  EXPECT_FALSE(database.TableInTransaction(u"Nothing"));
  EXPECT_EQ(database.Execute(u"INSERT INTO Items VALUES (1)"), 1);
  database.Rollback();
  // Execute returns the number of rows affected, so a DELETE of everything counts what the table
  // held: 0 after the rollback, and 2 after the commit further down.
  EXPECT_EQ(database.Execute(u"DELETE FROM Items"), 0) << "the rollback undid the insert";

  // A list restricts the transaction to the named tables, and an ANSI name is taken as well as a
  // Unicode one.
  database.StartTransaction(std::vector<TZDBVariant>{TZDBVariant::FromAnsiString("Items")});
  EXPECT_TRUE(database.TableInTransaction(u"ITEMS"));
  EXPECT_FALSE(database.TableInTransaction(u"Orders"));
  EXPECT_EQ(database.Execute(u"INSERT INTO Items VALUES (2), (3)"), 2);
  database.Commit(true);
  EXPECT_FALSE(database.GetInTransaction());
  EXPECT_EQ(database.Execute(u"DELETE FROM Items"), 2) << "the commit kept the inserts";
  // Closing ends the recorded transaction.
  database.StartTransaction();
  database.Close();
  EXPECT_FALSE(database.GetInTransaction());
}

// Execute and ExecuteScript: named parameters, output values back in the caller's parameters, a query
// of the caller's that runs on this component's names and keeps the rows.
TEST_P(DatabaseComponent, ExecuteRunsInAQueryOrScriptOnThisDatabase) {
  TZDBSession& session = ShopSession();
  TZDBDatabase database(&session);
  database.SetDatabaseName(u"ShopDB");
  database.SetDatabase(u"Shop");
  // Nothing has opened the component before this. Execute connects it by itself, unlike
  // StartTransaction, which refuses a closed database.
  database.Execute(u"CREATE TABLE Items (ID INTEGER, Name VARCHAR(10))");
  TParams params;
  params.CreateParam(ftInteger, u"ID", ptInput).SetValue(TZDBVariant::FromInteger(7));
  params.CreateParam(ftString, u"Name", ptInput).SetValue(TZDBVariant::FromUnicodeString(u"Fig"));
  EXPECT_EQ(database.Execute(u"INSERT INTO Items VALUES (:ID, :Name)", &params), 1);

  TZDBQuery query(nullptr);
  database.Execute(u"SELECT Name FROM Items", nullptr, &query);
  ASSERT_TRUE(query.GetActive());
  EXPECT_EQ(Utf8(query.GetDatabaseName()), "ShopDB");
  EXPECT_EQ(Utf8(query.GetField(0).GetAsString()), "Fig");
  query.Close();

  TParams outputs;
  outputs.CreateParam(ftInteger, u"start", ptInput).SetValue(TZDBVariant::FromInteger(2));
  outputs.CreateParam(ftInteger, u"total", ptOutput);
  // The script computes 2 * 3 and the result is written back into the caller's own total
  // parameter, so 6 is read from outputs.
  database.ExecuteScript(u"SCRIPT (IN start INTEGER, OUT total INTEGER) BEGIN SET total = start * 3; END", &outputs);
  EXPECT_EQ(outputs.ParamByName(u"total").GetValue().GetWhole(), 6);

  database.OnStatusMessage = [](TComponent*, const String&) {};
  EXPECT_THROW(database.Execute(u"SELECT * FROM Missing"), EZDBError);
  EXPECT_TRUE(database.GetConnected());
  // The component's status handler may be on the session's handle only while a statement runs. It
  // has to be taken off even when the statement raises, as it just did.
  EXPECT_FALSE(static_cast<bool>(session.GetHandle().OnStatusMessage));
  database.Close();
}

TEST_P(DatabaseComponent, SessionListsNamesSorted) {
  TZDBSession& session = ShopSession();
  TZDBDatabase& shop = session.OpenDatabase(u"Shop");
  shop.Execute(u"CREATE TABLE Orders (ID INTEGER)");
  shop.Execute(u"CREATE TABLE Items (ID INTEGER)");
  shop.Execute(u"CREATE VIEW Cheap AS SELECT * FROM Items");
  session.CloseDatabase(shop);
  TStrings names;
  // The list holds views together with tables. The same names object serves all three calls, and
  // no result contains the previous one, so each call replaces the contents.
  session.GetTableNames(u"Shop", names);
  EXPECT_EQ(Utf8(names.GetText()), "Cheap\r\nItems\r\nOrders\r\n");
  session.GetDatabases(names);
  EXPECT_EQ(Utf8(names.GetText()), "Shop\r\n");
  TZDBDatabase named(&session);
  named.SetDatabaseName(u"Beta");
  // Beta appears although that component was never opened: having a DatabaseName in the session is
  // enough.
  session.GetDatabaseNames(names);
  EXPECT_EQ(Utf8(names.GetText()), "Beta\r\nShop\r\n");
}

TEST_P(DatabaseComponent, FreeingTheSessionMovesItsComponentsToTheDefaultSession) {
  auto session = std::make_unique<TZDBSession>(nullptr);
  session->SetSessionName(u"Going");
  auto database = std::make_unique<TZDBDatabase>(nullptr);
  database->SetSessionName(u"Going");
  EXPECT_EQ(database->GetSession(), session.get());
  // The database component has no owner and outlives the session it belongs to. It must not keep a
  // pointer to the destroyed session, so it is handed to the default one.
  session.reset();
  EXPECT_EQ(database->GetSession(), Engine().GetInstance().GetDefaultSession());
  EXPECT_EQ(Utf8(database->GetSessionName()), "");
}

// The cases above are parameterized and run only through this instantiation, once for each session
// kind.
INSTANTIATE_TEST_SUITE_P(Both, DatabaseComponent, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
