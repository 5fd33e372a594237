// Datasets bound to a database by name, on a local and a remote session: the reasons that hold the
// database, the name properties, sharing a database, opening on an existing cursor and the provider
// transactions.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dataset_test_util.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_query.h"

namespace zdb::componenttest {
namespace {

class DBDataSet : public DataSetTest {
 protected:
  TZDBSession& ItemsSession() {
    return ShopSession({u"CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20))",
                        u"INSERT INTO Items VALUES (1, 'Apple')", u"INSERT INTO Items VALUES (2, 'Pear')"});
  }
};

TEST_P(DBDataSet, OpeningHoldsTheDatabaseAndClosingLetsItGo) {
  TZDBSession& session = ItemsSession();
  session.DropConnections();
  session.SetKeepConnections(false);
  auto items = Table(u"Items");
  EXPECT_EQ(items->GetDatabase(), nullptr);
  EXPECT_EQ(items->GetDBHandle(), nullptr);
  EXPECT_EQ(items->GetDBSession(), &session);
  items->Open();
  TZDBDatabase* shop = items->GetDatabase();
  ASSERT_NE(shop, nullptr);
  EXPECT_TRUE(items->HasDatabaseFlag(dbfOpened));
  EXPECT_EQ(items->GetDBHandle(), shop->GetHandle());
  EXPECT_EQ(shop->GetDataSetCount(), 1);
  EXPECT_TRUE(shop->GetTemporary());
  items->Close();
  EXPECT_EQ(items->GetDatabase(), nullptr);
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
  // The temporary database was freed with its last use.
  EXPECT_EQ(session.FindDatabase(u"Shop"), nullptr);
}

TEST_P(DBDataSet, TwoDatasetsShareOneDatabase) {
  TZDBSession& session = ItemsSession();
  session.DropConnections();
  session.SetKeepConnections(false);
  auto first = Table(u"Items");
  auto second = Table(u"Items");
  first->Open();
  second->Open();
  ASSERT_EQ(first->GetDatabase(), second->GetDatabase());
  EXPECT_EQ(first->GetDatabase()->GetRefCount(), 2);
  first->Close();
  ASSERT_NE(session.FindDatabase(u"Shop"), nullptr);
  EXPECT_EQ(Names(*second), "Apple,Pear");
  second->Close();
  EXPECT_EQ(session.FindDatabase(u"Shop"), nullptr);
  // With its connection kept the database stays open after both are gone.
  session.SetKeepConnections(true);
  first->Open();
  first->Close();
  TZDBDatabase* kept = session.FindDatabase(u"Shop");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->GetConnected());
}

TEST_P(DBDataSet, ClosingTheDatabaseClosesItsDatasets) {
  TZDBSession& session = ItemsSession();
  auto first = Table(u"Items");
  auto second = Table(u"Items");
  first->Open();
  second->Open();
  session.Close();
  EXPECT_FALSE(first->GetActive());
  EXPECT_FALSE(second->GetActive());
  EXPECT_EQ(first->GetDatabase(), nullptr);
  // And they open again on a new connection.
  first->Open();
  EXPECT_EQ(Names(*first), "Apple,Pear");
}

TEST_P(DBDataSet, ADatasetHeldForAnotherReasonDoesNotStopTheDatabaseClosing) {
  TZDBSession& session = ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  items->SetDatabaseFlag(dbfPrepared, true);
  TZDBDatabase* shop = items->GetDatabase();
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->GetDataSetCount(), 1);
  // Closing the database disconnects its datasets; one still prepared is let go instead of being asked
  // to close for ever.
  shop->Close();
  EXPECT_FALSE(items->GetActive());
  EXPECT_EQ(shop->GetDataSetCount(), 0);
  items->SetDatabaseFlag(dbfPrepared, false);
  session.Close();
  items->Open();
  EXPECT_EQ(Names(*items), "Apple,Pear");
}

TEST_P(DBDataSet, NameChangesFollowTheirRules) {
  ItemsSession();
  auto items = Table(u"Items");
  items->Open();
  // A case change of DatabaseName is no change, even while open.
  items->SetDatabaseName(u"SHOP");
  EXPECT_EQ(Utf8(items->GetDatabaseName()), "Shop");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->SetDatabaseName(u"Other"); }),
            "Cannot perform this operation on an open dataset");
  // A case change of SessionName counts.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->SetSessionName(u"WORK"); }),
            "Cannot perform this operation on an open dataset");
  items->Close();
  items->SetSessionName(u"WORK");
  EXPECT_EQ(Utf8(items->GetSessionName()), "WORK");
  // A reason other than the open one still holds the database: the name stays.
  items->SetDatabaseFlag(dbfFieldList, true);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->SetDatabaseName(u"Other"); }),
            "Cannot perform this operation on an open database");
  items->SetDatabaseFlag(dbfFieldList, false);
  items->SetDatabaseName(u"Other");
  EXPECT_EQ(Utf8(items->GetDatabaseName()), "Other");
}

TEST_P(DBDataSet, AnUnknownSessionNameFailsWhenTheDatabaseIsNeeded) {
  ItemsSession();
  auto items = Table(u"Items");
  items->SetSessionName(u"Nobody");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->Open(); }), "Session name 'Nobody' is not valid");
  EXPECT_FALSE(items->GetActive());
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
  // A database that cannot be opened: the engine's error, and no reason is kept.
  items->SetSessionName(u"Work");
  items->SetDatabaseName(u"Nowhere");
  EXPECT_THROW(items->Open(), EZDBError);
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
}

TEST_P(DBDataSet, FlagsCountReasonsOnce) {
  TZDBSession& session = ItemsSession();
  session.DropConnections();
  session.SetKeepConnections(false);
  auto items = Table(u"Items");
  EXPECT_FALSE(items->SetDatabaseFlag(dbfPrepared, true));
  EXPECT_TRUE(items->SetDatabaseFlag(dbfPrepared, true));
  EXPECT_EQ(items->GetDatabase()->GetRefCount(), 1);
  items->Open();
  items->Close();
  // Still prepared: the database stays.
  ASSERT_NE(items->GetDatabase(), nullptr);
  EXPECT_TRUE(items->SetDatabaseFlag(dbfPrepared, false));
  EXPECT_FALSE(items->SetDatabaseFlag(dbfPrepared, false));
  EXPECT_EQ(items->GetDatabase(), nullptr);
}

TEST_P(DBDataSet, OpensOnAnExistingCursor) {
  ItemsSession();
  auto items = Table(u"Items");
  items->SetDatabaseFlag(dbfOpened, true);
  std::unique_ptr<TZDBCursor> cursor(items->GetDBHandle()->OpenTable(u"", u"Items", false, false));
  items->OpenOnExistingHandle(std::move(cursor));
  EXPECT_TRUE(items->GetActive());
  EXPECT_EQ(items->handlesCreated, 0);
  EXPECT_EQ(Names(*items), "Apple,Pear");
  items->Close();
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
  // No cursor: the reason goes and the dataset stays closed.
  items->SetDatabaseFlag(dbfOpened, true);
  items->OpenOnExistingHandle(nullptr);
  EXPECT_FALSE(items->GetActive());
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
}

TEST_P(DBDataSet, ProviderTransactionsAndStatements) {
  ItemsSession();
  auto items = Table(u"Items");
  EXPECT_FALSE(items->PSInTransaction());
  items->PSStartTransaction();
  EXPECT_TRUE(items->HasDatabaseFlag(dbfProvider));
  EXPECT_TRUE(items->PSInTransaction());
  // A statement inside the transaction leaves the provider reason as it was.
  TParams params;
  params.CreateParam(ftInteger, u"ID", ptUnknown).SetValue(TZDBVariant::FromInteger(3));
  EXPECT_EQ(items->PSExecuteStatement(u"INSERT INTO Items VALUES (?, 'Fig')", &params), 1);
  EXPECT_EQ(params[0].GetParamType(), ptInput);
  EXPECT_TRUE(items->HasDatabaseFlag(dbfProvider));
  items->PSEndTransaction(false);
  EXPECT_FALSE(items->HasDatabaseFlag(dbfProvider));
  EXPECT_FALSE(items->PSInTransaction());
  // Rolled back; outside a transaction a statement takes the reason only for its run.
  EXPECT_EQ(items->PSExecuteStatement(u"DELETE FROM Items WHERE ID = 1", nullptr), 1);
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
  items->Open();
  EXPECT_EQ(Names(*items), "Pear");
  items->Close();
  // Ending a transaction that is not there: the database's error, and the reason is released.
  items->SetDatabaseFlag(dbfProvider, true);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { items->PSEndTransaction(true); }),
            "Database 'Shop' has no active transaction");
  EXPECT_EQ(items->GetDatabaseFlags(), 0u);
}

TEST_P(DBDataSet, AProviderStatementGivesItsRowsInANewQuery) {
  ItemsSession();
  auto items = Table(u"Items");
  TParams params;
  params.CreateParam(ftInteger, u"ID", ptUnknown).SetValue(TZDBVariant::FromInteger(2));
  std::unique_ptr<TZDBQuery> rows;
  items->PSExecuteStatement(u"SELECT Name FROM Items WHERE ID = :ID", &params, &rows);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(rows->GetActive());
  EXPECT_EQ(Utf8(rows->FieldByName(u"Name").GetAsString()), "Pear");
  EXPECT_EQ(items->GetDatabaseFlags(), 0u) << "the rows hold the database, not the dataset";
  rows->Close();
}

TEST_P(DBDataSet, UpdateObjectsPairWithOneDataset) {
  class UpdateObject : public TZDBDataSetUpdateObject {
   public:
    using TZDBDataSetUpdateObject::TZDBDataSetUpdateObject;
    TZDBDataSet* GetDataSet() override { return dataSet; }
    void SetDataSet(TZDBDataSet* Value) override { dataSet = Value; }
    TZDBDataSet* dataSet = nullptr;
  };
  auto first = Table(u"Items");
  auto second = Table(u"Items");
  auto update = std::make_unique<UpdateObject>(nullptr);
  first->SetUpdateObject(update.get());
  EXPECT_EQ(update->dataSet, first.get());
  second->SetUpdateObject(update.get());
  EXPECT_EQ(update->dataSet, second.get());
  EXPECT_EQ(first->GetUpdateObject(), nullptr);
  // Freed, the object leaves no pointer behind.
  update.reset();
  EXPECT_EQ(second->GetUpdateObject(), nullptr);
  // Without a handler the provider's update is not applied; with one, its action decides.
  EXPECT_FALSE(second->PSUpdateRecord(ukModify, *first));
  second->OnUpdateRecord = [](TDataSet&, TUpdateKind Kind, TUpdateAction& Action) {
    Action = Kind == ukInsert ? uaApplied : uaSkip;
  };
  EXPECT_TRUE(second->PSUpdateRecord(ukInsert, *first));
  EXPECT_FALSE(second->PSUpdateRecord(ukDelete, *first));
}

INSTANTIATE_TEST_SUITE_P(Sessions, DBDataSet, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
