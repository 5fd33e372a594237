// The table component over a local and a remote session: opening by (schema-qualified) name, index
// selection and definitions, key searches, ranges, master and detail, and the errors of each.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

// Each TEST_P below runs twice, once per session kind in the instantiation at the end of the file.
// A test gets its data from ShopSession, makes closed tables with NewTable, and reads rows with
// IDs, so the expected lists show which index order and which range are in force.
class TableComponent : public SessionKindTest {
 protected:
  // Database Shop: Customers (ID key), Orders (ID key, Customer, Item; index ByCustomer on Customer,
  // Item) and Notes (no index at all).
  TZDBSession& ShopSession() {
    // The order matters: a table must exist before its index and before its rows. The Orders rows
    // are appended last, one INSERT each.
    std::vector<String> statements = {
        u"CREATE TABLE Customers (ID INTEGER NOT NULL, Name VARCHAR(20), CONSTRAINT Key PRIMARY KEY (ID))",
        u"CREATE TABLE Orders (ID INTEGER NOT NULL, Customer INTEGER, Item VARCHAR(20), "
        u"CONSTRAINT Key PRIMARY KEY (ID))",
        u"CREATE INDEX ByCustomer ON Orders (Customer, Item)",
        u"CREATE TABLE Notes (Line VARCHAR(40))",
        u"INSERT INTO Notes VALUES ('no index here')",
        u"INSERT INTO Customers VALUES (1, 'Ann')",
        u"INSERT INTO Customers VALUES (2, 'Bob')"};
    // IDs rise in the order of entry, while ByCustomer sorts by Customer and then Item: (1, apple)
    // 12, (1, fig) 14, (1, pear) 10, (2, apple) 11, (2, plum) 13. The two orders differ, so a walk
    // over the IDs tells which index is active. Changing a row here changes the expected lists in
    // nearly every test below.
    const char16_t* orders[] = {u"(10, 1, 'pear')", u"(11, 2, 'apple')", u"(12, 1, 'apple')", u"(13, 2, 'plum')",
                                u"(14, 1, 'fig')"};
    for (const char16_t* row : orders) statements.push_back(u"INSERT INTO Orders VALUES " + String(row));
    return SessionWithDatabase(u"Shop", statements);
  }
  // Returns a closed table, because SetTableName is refused once the table is open; callers choose
  // the index or the master and then call Open. The null owner leaves the unique_ptr as the one
  // that frees it. The table is tied to its session by name, not by pointer.
  std::unique_ptr<TZDBTable> NewTable(TZDBSession& Session, const char16_t* Name) {
    auto table = std::make_unique<TZDBTable>(nullptr);
    table->SetSessionName(Session.GetSessionName());
    table->SetDatabaseName(u"Shop");
    table->SetTableName(Name);
    return table;
  }
  // Walks from the first row to Eof in the current index order and within the current range, and
  // gives an empty list when there are no rows. The walk moves the cursor to the end, so a test
  // that checks the current row must do so before calling this.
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
  // A failed Open must leave the table inactive, not half open.
  EXPECT_FALSE(elsewhere->GetActive());

  auto unnamed = NewTable(session, u"");
  // An empty name has its own message and is reported as EDatabaseError, while a name that matches
  // no table comes back as EZDBError.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { unnamed->Open(); }), "Missing table name");
  auto missing = NewTable(session, u"Nothing");
  EXPECT_THROW(missing->Open(), EZDBError);

  // Closed-only properties refuse on an open table.
  auto table = NewTable(session, u"Orders");
  table->Open();
  const std::string open = "Cannot perform this operation on an open dataset";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->SetTableName(u"Customers"); }), open);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->SetExclusive(true); }), open);
  // Guards the order inside the setter: if it stored the name before checking the state, the table
  // would report Customers here although the call was refused.
  EXPECT_EQ(Utf8(table->GetTableName()), "Orders");
  table->Close();
}

TEST_P(TableComponent, IndexDefinitionsAndSelection) {
  TZDBSession& session = ShopSession();
  auto table = NewTable(session, u"Orders");
  TStrings names;
  table->GetIndexNames(names);  // read while closed
  // Only presence is checked, not position, so the order in which indexes are listed stays open.
  EXPECT_GE(names.IndexOf(u"Key"), 0);
  EXPECT_GE(names.IndexOf(u"ByCustomer"), 0);
  const TIndexDef* byCustomer = table->UpdatedIndexDefs().Find(u"ByCustomer");
  ASSERT_NE(byCustomer, nullptr);
  // The columns of a definition are one string, joined by ";" in index order, as the index was
  // created on (Customer, Item).
  EXPECT_EQ(Utf8(byCustomer->Fields), "Customer;Item");
  EXPECT_EQ(byCustomer->Options, 0u);
  // The primary key carries exactly ixPrimary and no further flag. PSGetKeyFieldsW, tested further
  // down, gives an empty string for Orders for the same reason.
  EXPECT_EQ(table->UpdatedIndexDefs().Find(u"Key")->Options, static_cast<uint32_t>(ixPrimary));

  table->SetIndexName(u"ByCustomer");
  table->Open();
  EXPECT_EQ(table->GetIndexFieldCount(), 2);
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10, 11, 13}));
  // By fields: the index whose fields begin with them.
  table->SetIndexFieldNames(u"ID");
  EXPECT_EQ(Utf8(table->GetIndexFieldNames()), "ID");
  // Choosing an index by fields replaces the choice by name, so the name reads as empty although
  // ByCustomer was set before. The switch also works on the open table, and the next walk is in ID
  // order.
  EXPECT_EQ(Utf8(table->GetIndexName()), "");
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{10, 11, 12, 13, 14}));
  // Fields that no index covers: an error, and the index stays.
  EXPECT_THROW(table->SetIndexFieldNames(u"Item"), EDatabaseError);
  EXPECT_EQ(Utf8(table->GetIndexFieldNames()), "ID");
  EXPECT_TRUE(table->GetActive());
  EXPECT_EQ(Utf8(table->GetIndexField(0).GetFieldName()), "ID");
  // The active index has the single column ID, so 0 is the one valid position and 1 is already out
  // of range.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->GetIndexField(1); }), "Field index out of range");
  table->Close();
}

TEST_P(TableComponent, KeySearchesAndRanges) {
  TZDBSession& session = ShopSession();
  // A table without an index of its own runs on the hidden row-identifier index, whose column no
  // field stands for: nothing to search on.
  auto notes = NewTable(session, u"Notes");
  notes->Open();
  // The hidden index counts as having one column, so a key of one value passes the count check and
  // fails later, when the field for that column is wanted.
  EXPECT_EQ(notes->GetIndexFieldCount(), 1);
  const std::string rowID = "Cannot access index field '__RowID'";
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->FindKey({Text(u"x")}); }), rowID);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->SetRange({Text(u"a")}, {Text(u"z")}); }), rowID);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->GetIndexField(0); }), rowID);
  // Two values against a one-column index: the surplus value is what gets reported, not the column
  // without a field.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->FindKey({Text(u"x"), Text(u"y")}); }), "Field index out of range");
  notes->Close();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { notes->SetRange({Text(u"a")}, {Text(u"z")}); }),
            "Cannot perform this operation on a closed dataset");

  auto table = NewTable(session, u"Orders");
  table->SetIndexName(u"ByCustomer");
  table->Open();
  // Both index columns are given, so this is an exact match on (2, plum), row 13.
  EXPECT_TRUE(table->FindKey({Int(2), Text(u"plum")}));
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 13);
  // A partial key: the first row of customer 2.
  EXPECT_TRUE(table->FindKey({Int(2)}));
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 11);
  EXPECT_FALSE(table->FindKey({Int(3)}));
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 11) << "a failed search does not move";
  // No row equals (1, b), so the search stops at the first row after it: apple sorts before b and
  // fig after it, which gives row 14.
  table->FindNearest({Int(1), Text(u"b")});
  EXPECT_EQ(Utf8(table->FieldByName(u"Item").GetAsString()), "fig");

  // One value for a two-column index bounds the Customer column alone, and both ends are
  // inclusive. The same value at each end therefore selects all rows of customer 1, whatever their
  // Item.
  table->SetRange({Int(1)}, {Int(1)});
  EXPECT_TRUE(table->GetRanged());
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));
  // The same range again changes nothing and does not move to the first row.
  table->Last();
  table->SetRange({Int(1)}, {Int(1)});
  // Last had moved to row 10. Had the equal range been applied afresh, the cursor would be back on
  // row 12.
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
  // Locals are destroyed in reverse order, so the detail table goes first, then the source it
  // refers to, then the master. Keep the declarations in this order.
  TDataSource source(nullptr);
  source.SetDataSet(customers.get());
  auto orders = NewTable(session, u"Orders");
  orders->SetIndexName(u"ByCustomer");
  orders->SetMasterSource(&source);
  // The names are fields of the master, here Customers.ID. They are matched with the leading
  // columns of the detail's index, so ByCustomer has to be selected for ID to limit Customer.
  orders->SetMasterFields(u"ID");
  orders->Open();
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{12, 14, 10}));
  // Moving the master is enough: the detail's range follows with no call on orders.
  customers->Next();
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{11, 13}));

  orders->Insert();
  // Insert fills the linked column from the master's current row, customer 2, so the new row
  // belongs to the range it was inserted in.
  EXPECT_EQ(orders->FieldByName(u"Customer").GetAsInteger(), 2);
  orders->FieldByName(u"ID").SetAsInteger(15);
  orders->FieldByName(u"Item").SetAsString(u"kiwi");
  orders->Post();
  // Row 15 appears at its place in the index, not where it was inserted: apple, kiwi, plum.
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{11, 15, 13}));

  TDataSource own(nullptr);
  own.SetDataSet(orders.get());
  // own shows orders itself, so taking it as master would make the table its own detail.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { orders->SetMasterSource(&own); }), "Circular datalinks are not allowed");
  orders->Close();
  customers->Close();
}

// Each case starts on the first row of Orders in ByCustomer order (12 1 apple, 14 1 fig, 10 1 pear,
// 11 2 apple, 13 2 plum), edits the lookup key through the set-key state and searches it.
TEST_P(TableComponent, KeyEditingThroughTheSetKeyState) {
  TZDBSession& session = ShopSession();
  auto table = NewTable(session, u"Orders");
  table->SetIndexName(u"ByCustomer");
  table->Open();
  // Leaves the table in dsSetKey with the key not yet posted; the search that follows posts it. A
  // null Item leaves that column NULL, and a negative Count leaves the key field count unset,
  // which differs from setting it to 1 or 2.
  auto setKey = [](TZDBTable& T, int32_t Customer, const char16_t* Item, int32_t Count) {
    T.SetKey();
    EXPECT_EQ(T.GetState(), dsSetKey);
    T.FieldByName(u"Customer").SetAsInteger(Customer);
    if (Item != nullptr) T.FieldByName(u"Item").SetAsString(Item);
    if (Count >= 0) T.SetKeyFieldCount(Count);
  };
  // id is the row expected after the search. For a search that finds nothing it is 12, the row the
  // loop started from, since a miss must not move the cursor.
  struct Case {
    const char* name;
    std::function<bool(TZDBTable&)> search;
    bool found;
    int32_t id;
  };
  const Case cases[] = {
      {"whole key", [&](TZDBTable& T) { setKey(T, 2, u"plum", -1); return T.GotoKey(); }, true, 13},
      {"whole key absent", [&](TZDBTable& T) { setKey(T, 2, u"pear", -1); return T.GotoKey(); }, false, 12},
      // Without a count every index column counts: the unset Item is searched as NULL.
      {"unset column counts", [&](TZDBTable& T) { setKey(T, 2, nullptr, -1); return T.GotoKey(); }, false, 12},
      {"count limits the key", [&](TZDBTable& T) { setKey(T, 2, nullptr, 1); return T.GotoKey(); }, true, 11},
      {"count ignores later columns", [&](TZDBTable& T) { setKey(T, 1, u"zzz", 1); return T.GotoKey(); }, true, 12},
      {"partial key absent", [&](TZDBTable& T) { setKey(T, 3, nullptr, 1); return T.GotoKey(); }, false, 12},
      {"nearest",
       [&](TZDBTable& T) {
         // GotoNearest has no result that is used here, so the case returns true itself and the
         // check rests on the row: the first one not before (1, b) is 14, fig.
         setKey(T, 1, u"b", -1);
         T.GotoNearest();
         return true;
       },
       true, 14},
      {"edit keeps earlier values",
       [&](TZDBTable& T) {
         setKey(T, 2, nullptr, 1);
         T.Post();
         T.EditKey();
         EXPECT_EQ(T.FieldByName(u"Customer").GetAsInteger(), 2);
         EXPECT_EQ(T.GetKeyFieldCount(), 1);
         T.FieldByName(u"Item").SetAsString(u"plum");
         // The count kept from the earlier key is 1. Without raising it, the new Item would be
         // ignored and the search would stop at row 11, the first of customer 2, instead of 13.
         T.SetKeyFieldCount(2);
         return T.GotoKey();
       },
       true, 13},
      {"set starts empty",
       [&](TZDBTable& T) {
         setKey(T, 2, u"plum", -1);
         T.Post();
         T.SetKey();
         EXPECT_TRUE(T.FieldByName(u"Customer").GetIsNull());
         // SetKey drops both the values and the count, whereas EditKey in the case above brings
         // both back.
         EXPECT_EQ(T.GetKeyFieldCount(), 0);
         T.FieldByName(u"Customer").SetAsInteger(1);
         T.SetKeyFieldCount(1);
         return T.GotoKey();
       },
       true, 12},
      {"cancel puts the key back",
       [&](TZDBTable& T) {
         setKey(T, 2, nullptr, 1);
         T.Post();
         setKey(T, 1, u"pear", 2);
         T.Cancel();
         EXPECT_EQ(T.GetState(), dsBrowse);
         // The posted key is customer 2 with a count of 1, which finds row 11. If Cancel had kept
         // the second edit, (1, pear), the search would find row 10.
         return T.GotoKey();
       },
       true, 11},
      {"search posts the key", [&](TZDBTable& T) { setKey(T, 1, u"pear", -1); return T.GotoKey(); }, true, 10},
  };
  for (const Case& c : cases) {
    // Puts the cursor back on row 12, which the failing cases rely on. The key of the case before
    // needs no reset, because each case begins with SetKey, which empties it.
    table->First();
    EXPECT_EQ(c.search(*table), c.found) << c.name;
    EXPECT_EQ(table->GetState(), dsBrowse) << c.name;
    EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), c.id) << c.name;
  }

  // Key writes touch no record: the row shows its own values again, and nothing was stored.
  table->First();
  table->SetKey();
  // In the set-key state the same field object reads and writes the key being edited instead of
  // the current row.
  table->FieldByName(u"Item").SetAsString(u"changed");
  EXPECT_EQ(Utf8(table->FieldByName(u"Item").GetAsString()), "changed");
  table->Cancel();
  EXPECT_EQ(Utf8(table->FieldByName(u"Item").GetAsString()), "apple");
  // Moving posts a pending key edit.
  table->SetKey();
  table->Next();
  EXPECT_EQ(table->GetState(), dsBrowse);
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 14);
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10, 11, 13}));

  const std::string notEditing = "Dataset not in edit or insert mode";
  // The count belongs to a key under edit, so outside that state even reading it is refused.
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->GetKeyFieldCount(); }), notEditing);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->SetKeyFieldCount(1); }), notEditing);
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { table->FieldByName(u"Item").SetAsString(u"x"); }), notEditing);
  // Closing in the middle of a key edit leaves it.
  table->SetKey();
  table->Close();
  EXPECT_EQ(table->GetState(), dsInactive);
  table->Open();
  EXPECT_EQ(IDs(*table).size(), 5u);
  table->Close();
}

TEST_P(TableComponent, RangesThroughTheSetKeyState) {
  TZDBSession& session = ShopSession();
  auto table = NewTable(session, u"Orders");
  table->SetIndexName(u"ByCustomer");
  table->Open();
  table->SetRangeStart();
  table->FieldByName(u"Customer").SetAsInteger(1);
  table->SetKeyFieldCount(1);
  table->SetRangeEnd();  // posts the start first
  table->FieldByName(u"Customer").SetAsInteger(1);
  table->SetKeyFieldCount(1);
  // The end key is still being edited here. ApplyRange posts it before using it, so no Post is
  // needed.
  table->ApplyRange();
  EXPECT_TRUE(table->GetRanged());
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));

  // Editing keeps the other key and the count; only the end moves.
  table->EditRangeEnd();
  EXPECT_EQ(table->GetKeyFieldCount(), 1);
  table->FieldByName(u"Customer").SetAsInteger(2);
  table->ApplyRange();
  // The range now runs from customer 1 to customer 2, both by the first column alone, which takes
  // in all five rows.
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10, 11, 13}));
  table->EditRangeStart();
  table->FieldByName(u"Customer").SetAsInteger(2);
  table->Post();
  table->ApplyRange();
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{11, 13}));
  // A cancelled edit leaves the range keys as they were: applying again changes nothing.
  table->Last();
  table->EditRangeStart();
  table->FieldByName(u"Customer").SetAsInteger(1);
  table->Cancel();
  table->ApplyRange();
  // The cursor stayed on 13, where Last put it. Had the cancelled value been used, or the equal
  // range been applied afresh, the cursor would have moved to the first row of a range.
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 13);
  // A start set from two columns: rows from (1, fig) to the end of customer 2.
  table->SetRangeStart();
  table->FieldByName(u"Customer").SetAsInteger(1);
  table->FieldByName(u"Item").SetAsString(u"fig");
  table->ApplyRange();
  // No count is set for the new start, so both columns bound it, while the end keeps its count of
  // 1. Row 12, (1, apple), sorts before (1, fig) and drops out.
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{14, 10, 11, 13}));
  table->CancelRange();
  EXPECT_FALSE(table->GetRanged());
  table->Close();
}

TEST_P(TableComponent, GotoCurrentFollowsAnotherTableOnTheSameTable) {
  TZDBSession& session = ShopSession();
  auto byID = NewTable(session, u"Orders");
  byID->Open();
  auto byCustomer = NewTable(session, u"orders");  // the name matches ignoring case
  byCustomer->SetIndexName(u"ByCustomer");
  byCustomer->Open();
  ASSERT_TRUE(byID->FindKey({Int(13)}));
  byCustomer->GotoCurrent(*byID);
  EXPECT_EQ(byCustomer->FieldByName(u"ID").GetAsInteger(), 13);
  // The step uses the destination's own index: before (2, plum) comes (2, apple), row 11. In ID
  // order it would have been row 12.
  byCustomer->Prior();
  EXPECT_EQ(byCustomer->FieldByName(u"ID").GetAsInteger(), 11) << "the window follows the new position";
  // The other way round, from a row the source just moved to.
  byID->GotoCurrent(*byCustomer);
  EXPECT_EQ(byID->FieldByName(u"ID").GetAsInteger(), 11);
  byID->Next();
  EXPECT_EQ(byID->FieldByName(u"ID").GetAsInteger(), 12);

  auto customers = NewTable(session, u"Customers");
  customers->Open();
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { byID->GotoCurrent(*customers); }),
            "Source and destination tables are incompatible");
  auto closed = NewTable(session, u"Orders");
  EXPECT_EQ(ErrorOf<EDatabaseError>([&] { closed->GotoCurrent(*byID); }),
            "Cannot perform this operation on a closed dataset");
  byCustomer->Close();
  byID->Close();
  customers->Close();
}

TEST_P(TableComponent, CachedUpdatesKeepTheRangeAndApplyOrCancel) {
  TZDBSession& session = ShopSession();
  auto table = NewTable(session, u"Orders");
  table->SetIndexName(u"ByCustomer");
  table->Open();
  table->SetRange({Int(1)}, {Int(1)});
  // A second cursor on Orders that does not cache updates, so it shows what is really stored.
  auto other = NewTable(session, u"Orders");
  other->Open();
  if (Remote()) {
    // Remote cursors cannot cache updates yet: the refusal leaves the table as it was.
    EXPECT_THROW(table->BeginCachedUpdates(), EZDBError);
    EXPECT_FALSE(table->GetCachingUpdates());
    EXPECT_TRUE(table->GetRanged());
    EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));
    return;
  }
  // Refreshes first, so that the answer comes from the stored rows and not from one read earlier.
  // It uses EXPECT because gtest allows ASSERT only in functions that return void, and this one
  // returns the text.
  auto itemOf = [&](int32_t ID) {
    other->Refresh();
    EXPECT_TRUE(other->FindKey({Int(ID)}));
    return Utf8(other->FieldByName(u"Item").GetAsString());
  };

  // Cancel: the cached change goes, the range stays.
  table->BeginCachedUpdates();
  EXPECT_TRUE(table->GetCachingUpdates());
  EXPECT_TRUE(table->FindKey({Int(1), Text(u"pear")}));
  table->Edit();
  table->FieldByName(u"Item").SetAsString(u"quince");
  table->Post();
  EXPECT_EQ(itemOf(10), "pear") << "a cached change stays private";
  table->CancelCachedUpdates();
  EXPECT_FALSE(table->GetCachingUpdates());
  EXPECT_TRUE(table->GetRanged());
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));
  EXPECT_EQ(itemOf(10), "pear");

  // Apply: the change reaches the table; the range and its keys are back.
  table->BeginCachedUpdates();
  // Relies on the range still being in force while updates are cached: the last row of customer 1
  // is 10, while without the range it would be 13.
  table->Last();
  table->Edit();
  table->FieldByName(u"Item").SetAsString(u"quince");
  table->Post();
  table->ApplyCachedUpdates(false);
  EXPECT_FALSE(table->GetCachingUpdates());
  EXPECT_EQ(itemOf(10), "quince");
  EXPECT_TRUE(table->GetRanged());
  // quince sorts after fig just as pear did, so the ID list is the same before and after the
  // change. The new value itself is proved by itemOf above.
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));
  table->SetRange({Int(1)}, {Int(1)});
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{12, 14, 10}));
  table->SetRange({Int(2)}, {Int(2)});
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{11, 13}));

  // A failing apply keeps caching and the change, so it can be cancelled afterwards.
  table->BeginCachedUpdates();
  ASSERT_TRUE(table->FindKey({Int(2), Text(u"plum")}));
  table->Edit();
  table->FieldByName(u"Item").SetAsString(u"damson");
  table->Post();
  TZDBDatabase& database = session.OpenDatabase(u"Shop");
  // Removes the row behind the cache's back, so the cached update of row 13 finds nothing to
  // change and the apply fails.
  database.Execute(u"DELETE FROM Orders WHERE ID = 13");
  session.CloseDatabase(database);
  EXPECT_THROW(table->ApplyCachedUpdates(false), EZDBError);
  EXPECT_TRUE(table->GetCachingUpdates());
  table->CancelCachedUpdates();
  EXPECT_FALSE(table->GetCachingUpdates());
  EXPECT_EQ(IDs(*table), (std::vector<int32_t>{11}));
  table->Close();
  other->Close();
}

TEST_P(TableComponent, DetailLinkAndProviderOperations) {
  TZDBSession& session = ShopSession();
  TZDBDatabase& database = session.OpenDatabase(u"Shop");
  // Codes has a unique constraint beside its primary key, so it can show which of the two supplies
  // the key fields: the unique one, Name.
  database.Execute(
      u"CREATE TABLE Codes (Code INTEGER NOT NULL, Name VARCHAR(10), CONSTRAINT Key PRIMARY KEY (Code), "
      u"CONSTRAINT ByName UNIQUE (Name))");
  session.CloseDatabase(database);

  auto orders = NewTable(session, u"Orders");
  EXPECT_EQ(Utf8(orders->PSGetTableNameW()), "Orders");
  EXPECT_EQ(Utf8(orders->PSGetKeyFieldsW()), "") << "a primary key alone is no unique index";
  auto order = orders->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(Utf8(order->Name), "Key");
  orders->SetIndexName(u"ByCustomer");
  EXPECT_EQ(Utf8(orders->PSGetDefaultOrder()->Name), "ByCustomer");
  std::vector<TIndexDef> primary = orders->PSGetIndexDefs(ixPrimary);
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_EQ(Utf8(primary[0].Name), "Key");
  // A filter of 0 selects every definition, both Key and ByCustomer.
  EXPECT_EQ(orders->PSGetIndexDefs(0).size(), 2u);

  auto codes = NewTable(session, u"Items");
  // An empty command text leaves the table name alone; a non-empty one replaces it. The table is
  // not opened, so it does not matter that Shop has no table Items.
  codes->PSSetCommandText(u"");
  EXPECT_EQ(Utf8(codes->PSGetTableNameW()), "Items");
  codes->PSSetCommandText(u"Codes");
  EXPECT_EQ(Utf8(codes->PSGetKeyFieldsW()), "Name");
  auto customers = NewTable(session, u"Customers");

  // Parameters become the range: by position, then by name; none cancels it.
  TParams params;
  params.CreateParam(ftInteger, u"", ptInput).SetValue(Int(1));
  orders->PSSetParams(params);
  // orders had not been opened before this point: setting the parameters opens it.
  EXPECT_TRUE(orders->GetActive());
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{12, 14, 10}));
  params.Clear();
  params.CreateParam(ftInteger, u"Customer", ptInput).SetValue(Int(2));
  orders->PSSetParams(params);
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{11, 13}));
  params.Clear();
  orders->PSSetParams(params);
  EXPECT_FALSE(orders->GetRanged());

  EXPECT_TRUE(orders->GetIsIndexField(orders->FieldByName(u"Customer")));
  EXPECT_TRUE(orders->GetIsIndexField(orders->FieldByName(u"Item")));
  EXPECT_FALSE(orders->GetIsIndexField(orders->FieldByName(u"ID")));

  // The detail link's fields: the master's named ones and this table's of the linking index.
  customers->Open();
  TDataSource source(nullptr);
  source.SetDataSet(customers.get());
  orders->SetMasterSource(&source);
  orders->SetMasterFields(u"ID");
  EXPECT_EQ(IDs(*orders), (std::vector<int32_t>{12, 14, 10})) << "new master fields move the range at once";
  std::vector<TField*> master, detail;
  orders->GetDetailLinkFields(master, detail);
  ASSERT_EQ(master.size(), 1u);
  EXPECT_EQ(master[0], &customers->FieldByName(u"ID"));
  // The detail list holds all columns of the linking index, while the master list holds just the
  // named fields. The two can differ in length, so they must not be walked as pairs without a
  // check.
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0], &orders->FieldByName(u"Customer"));
  EXPECT_EQ(detail[1], &orders->FieldByName(u"Item"));
  orders->SetMasterFields(u"");
  EXPECT_EQ(IDs(*orders).size(), 5u);
  // Both vectors are still filled from the call above, so this also shows that the call empties
  // them when there is no link.
  orders->GetDetailLinkFields(master, detail);
  EXPECT_TRUE(master.empty());
  EXPECT_TRUE(detail.empty());
  orders->Close();
  customers->Close();
}

INSTANTIATE_TEST_SUITE_P(Both, TableComponent, ::testing::Values(SessionKind::Local, SessionKind::Remote),
                         SessionKindName);

}  // namespace
}  // namespace zdb::componenttest
