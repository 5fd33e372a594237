// The table component over a local and a remote session: opening by (schema-qualified) name, index
// selection and definitions, key searches, ranges, master and detail, and the errors of each.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components_test_util.h"
#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_table.h"

namespace zdb::componenttest {
namespace {

TZDBVariant Int(int32_t Value) { return TZDBVariant::FromInteger(Value); }
TZDBVariant Text(const char16_t* Value) { return TZDBVariant::FromUnicodeString(Value); }

class TableComponent : public SessionKindTest {
 protected:
  // Database Shop: Customers (ID key), Orders (ID key, Customer, Item; index ByCustomer on Customer,
  // Item) and Notes (no index at all).
  TZDBSession& ShopSession() {
    std::vector<String> statements = {
        u"CREATE TABLE Customers (ID INTEGER NOT NULL, Name VARCHAR(20), CONSTRAINT Key PRIMARY KEY (ID))",
        u"CREATE TABLE Orders (ID INTEGER NOT NULL, Customer INTEGER, Item VARCHAR(20), "
        u"CONSTRAINT Key PRIMARY KEY (ID))",
        u"CREATE INDEX ByCustomer ON Orders (Customer, Item)",
        u"CREATE TABLE Notes (Line VARCHAR(40))",
        u"INSERT INTO Notes VALUES ('no index here')",
        u"INSERT INTO Customers VALUES (1, 'Ann')",
        u"INSERT INTO Customers VALUES (2, 'Bob')"};
    const char16_t* orders[] = {u"(10, 1, 'pear')", u"(11, 2, 'apple')", u"(12, 1, 'apple')", u"(13, 2, 'plum')",
                                u"(14, 1, 'fig')"};
    for (const char16_t* row : orders) statements.push_back(u"INSERT INTO Orders VALUES " + String(row));
    return SessionWithDatabase(u"Shop", statements);
  }
  std::unique_ptr<TZDBTable> NewTable(TZDBSession& Session, const char16_t* Name) {
    auto table = std::make_unique<TZDBTable>(nullptr);
    table->SetSessionName(Session.GetSessionName());
    table->SetDatabaseName(u"Shop");
    table->SetTableName(Name);
    return table;
  }
  static std::vector<int32_t> IDs(TZDBTable& Table) {
    std::vector<int32_t> ids;
    Table.First();
    while (!Table.GetEof()) {
      ids.push_back(Table.FieldByName(u"ID").GetAsInteger());
      Table.Next();
    }
    return ids;
  }
};

TEST_P(TableComponent, OpensByNameWithOrWithoutSchema) {
  TZDBSession& session = ShopSession();
  for (const char16_t* name : {u"Orders", u"Default.Orders"}) {
    auto table = NewTable(session, name);
    table->Open();
    EXPECT_EQ(IDs(*table), (std::vector<int32_t>{10, 11, 12, 13, 14})) << Utf8(name);
    EXPECT_EQ(table->GetPhysicalRecordCount(), 5);
    table->Close();
  }
  // The part before the first "." names the schema, not the table.
  auto elsewhere = NewTable(session, u"Nowhere.Orders");
  EXPECT_THROW(elsewhere->Open(), EZDBError);
  EXPECT_FALSE(elsewhere->GetActive());

  auto unnamed = NewTable(session, u"");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { unnamed->Open(); }), "Missing table name");
  auto missing = NewTable(session, u"Nothing");
  EXPECT_THROW(missing->Open(), EZDBError);

  // Closed-only properties refuse on an open table.
  auto table = NewTable(session, u"Orders");
  table->Open();
  const std::string open = "Cannot perform this operation on an open dataset";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->SetTableName(u"Customers"); }), open);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->SetExclusive(true); }), open);
  EXPECT_EQ(Utf8(table->GetTableName()), "Orders");
  table->Close();
}

TEST_P(TableComponent, IndexDefinitionsAndSelection) {
  TZDBSession& session = ShopSession();
  auto table = NewTable(session, u"Orders");
  TStrings names;
  table->GetIndexNames(names);  // read while closed
  EXPECT_GE(names.IndexOf(u"Key"), 0);
  EXPECT_GE(names.IndexOf(u"ByCustomer"), 0);
  const TIndexDef* byCustomer = table->UpdatedIndexDefs().Find(u"ByCustomer");
  ASSERT_NE(byCustomer, nullptr);
  EXPECT_EQ(Utf8(byCustomer->Fields), "Customer;Item");
  EXPECT_EQ(byCustomer->Options, 0u);
  EXPECT_EQ(table->UpdatedIndexDefs().Find(u"Key")->Options, static_cast<uint32_t>(ixPrimary));

  table->SetIndexName(u"ByCustomer");
  table->Open();
  EXPECT_EQ(table->GetIndexFieldCount(), 2);
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10, 11, 13}));
  // By fields: the index whose fields begin with them.
  table->SetIndexFieldNames(u"ID");
  EXPECT_EQ(Utf8(table->GetIndexFieldNames()), "ID");
  EXPECT_EQ(Utf8(table->GetIndexName()), "");
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{10, 11, 12, 13, 14}));
  // Fields that no index covers: an error, and the index stays.
  EXPECT_THROW(table->SetIndexFieldNames(u"Item"), EDatabaseError);
  EXPECT_EQ(Utf8(table->GetIndexFieldNames()), "ID");
  EXPECT_TRUE(table->GetActive());
  EXPECT_EQ(Utf8(table->GetIndexField(0).GetFieldName()), "ID");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->GetIndexField(1); }), "Field index out of range");
  table->Close();
}

TEST_P(TableComponent, KeySearchesAndRanges) {
  TZDBSession& session = ShopSession();
  // A table without an index of its own runs on the hidden row-identifier index, whose column no
  // field stands for: nothing to search on.
  auto notes = NewTable(session, u"Notes");
  notes->Open();
  EXPECT_EQ(notes->GetIndexFieldCount(), 1);
  const std::string rowID = "Cannot access index field '__RowID'";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->FindKey({Text(u"x")}); }), rowID);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->SetRange({Text(u"a")}, {Text(u"z")}); }), rowID);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->GetIndexField(0); }), rowID);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->FindKey({Text(u"x"), Text(u"y")}); }), "Field index out of range");
  notes->Close();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->SetRange({Text(u"a")}, {Text(u"z")}); }),
            "Cannot perform this operation on a closed dataset");

  auto table = NewTable(session, u"Orders");
  table->SetIndexName(u"ByCustomer");
  table->Open();
  EXPECT_TRUE(table->FindKey({Int(2), Text(u"plum")}));
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 13);
  // A partial key: the first row of customer 2.
  EXPECT_TRUE(table->FindKey({Int(2)}));
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 11);
  EXPECT_FALSE(table->FindKey({Int(3)}));
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 11) << "a failed search does not move";
  table->FindNearest({Int(1), Text(u"b")});
  EXPECT_EQ(Utf8(table->FieldByName(u"Item").GetAsString()), "fig");

  table->SetRange({Int(1)}, {Int(1)});
  EXPECT_TRUE(table->GetRanged());
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));
  // The same range again changes nothing and does not move to the first row.
  table->Last();
  table->SetRange({Int(1)}, {Int(1)});
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 10);
  table->SetRange({Int(2)}, {Int(2)});
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 11) << "a new range starts at its first row";
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{11, 13}));
  table->CancelRange();
  EXPECT_FALSE(table->GetRanged());
  EXPECT_EQ(IDs(*table).size(), 5u);
  table->Close();
}

TEST_P(TableComponent, DetailShowsTheMasterRowsAndNewRowsTakeTheMasterKey) {
  TZDBSession& session = ShopSession();
  auto customers = NewTable(session, u"Customers");
  customers->Open();
  TDataSource source(nullptr);
  source.SetDataSet(customers.get());
  auto orders = NewTable(session, u"Orders");
  orders->SetIndexName(u"ByCustomer");
  orders->SetMasterSource(&source);
  orders->SetMasterFields(u"ID");
  orders->Open();
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{12, 14, 10}));
  customers->Next();
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{11, 13}));

  orders->Insert();
  EXPECT_EQ(orders->FieldByName(u"Customer").GetAsInteger(), 2);
  orders->FieldByName(u"ID").SetAsInteger(15);
  orders->FieldByName(u"Item").SetAsString(u"kiwi");
  orders->Post();
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{11, 15, 13}));

  TDataSource own(nullptr);
  own.SetDataSet(orders.get());
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { orders->SetMasterSource(&own); }), "Circular datalinks are not allowed");
  orders->Close();
  customers->Close();
}

INSTANTIATE_TEST_SUITE_P(Both, TableComponent, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
