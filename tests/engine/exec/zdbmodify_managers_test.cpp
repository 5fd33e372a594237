// INSERT, UPDATE and DELETE end to end from SQL text over real tables made through the storage layer:
// the rows each statement changes and counts, parameters read back after an insert, INSERT ... SELECT
// over a static source, the batch flushes, the filters placed on the target, a constraint error in
// the middle of a statement, a stop through progress, and the execution plan.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>

#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {
namespace {

class ModifyManagersTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TQueryWorld>(*engine_);
    world_->Session().SetProgressInterval(0);
  }
  void TearDown() override {
    manager_.reset();
    query_.reset();
    world_.reset();
    StorageTest::TearDown();
  }
  void AddCustomers() {
    world_->InsertMany(u"Customers",
                       {{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}, {"3", "Cid", "Oslo"}, {"4", "Dan", "NULL"}});
  }
  void AddOrders() {
    world_->InsertMany(u"Orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "3", "2"}, {"13", "9", "4"}});
  }
  // Compiles the statement and makes its manager, as a prepared statement does.
  template <class TManager>
  TManager& Prepare(const std::string& Sql, bool Plan = false) {
    manager_.reset();
    TZDBExprToken& tokens = world_->CompileStatement(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    auto manager = std::make_unique<TManager>(world_->Evaluator(), tokens);
    manager->SetWantExecutionPlan(Plan);
    manager->InitializeStatement();
    TManager& result = *manager;
    manager_ = std::move(manager);
    return result;
  }
  // Orders.Amount becomes NOT NULL.
  void RequireAmount() {
    TZDBColumns& columns = world_->Table(u"Orders").GetColumns();
    columns.FindColumn(u"Amount", true)->SetRequired(true);
    columns.Validate();
  }
  // The manager the statement's first word asks for.
  TZDBModifyManager& PrepareStatement(const std::string& Sql, bool Plan = false) {
    if (Sql.rfind("INSERT", 0) == 0) return Prepare<TZDBInsertManager>(Sql, Plan);
    if (Sql.rfind("UPDATE", 0) == 0) return Prepare<TZDBUpdateManager>(Sql, Plan);
    return Prepare<TZDBDeleteManager>(Sql, Plan);
  }
  bool Run() {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    return manager_->Execute();
  }
  // Prepares and runs the statement to its end; the count of rows it changed.
  template <class TManager>
  int32_t Execute(const std::string& Sql) {
    Prepare<TManager>(Sql);
    EXPECT_TRUE(Run()) << Sql;
    return manager_->GetAffectedRowCount();
  }
  // The statement's parameter I (0-based) in its parameter clause.
  TZDBValue& Param(int32_t I) {
    TZDBExprToken* params = manager_->GetStatement().GetArgument(0);
    return *params->GetArgument(I)->Value;
  }
  TRows Select(const std::string& Sql) {
    query_.reset();
    TZDBExprToken& tokens = world_->Compile(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query_->InitializeStatement();
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, u"Result", false, true, cursor, changes, false));
    return TQueryWorld::Rows(*cursor);
  }
  static std::vector<std::string> Lines(const String& Text) {
    std::vector<std::string> lines;
    const std::string text = ToUtf8(Text);
    size_t start = 0;
    while (true) {
      const size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  // Inserts the rows in one batch update of one cursor, so that the rows file writes them in one
  // flush: that flush sets the table's batch size to the number of rows.
  void LoadInOneBatch(StringView Table, int32_t FirstID, int32_t Rows) {
    TZDBVirtualTableManager* manager = world_->Db().OpenTableManager(u"", String(Table), false);
    std::unique_ptr<TZDBCursor> made = manager->CreateCursor(String(Table), false, false, false);
    auto& cursor = dynamic_cast<TZDBLocalCursor&>(*made);
    std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
    cursor.InBatchUpdate([&] {
      for (int32_t i = 0; i < Rows; ++i) {
        cursor.InitializeRow(*row);
        for (int32_t c = 1; c <= 3; ++c) row->GetValues().GetItem(c)->SetAsInteger(c == 1 ? FirstID + i : 1);
        ASSERT_TRUE(cursor.Insert(*row));
      }
    });
  }

  std::unique_ptr<TQueryWorld> world_;
  std::unique_ptr<TZDBModifyManager> manager_;
  std::unique_ptr<TZDBQueryManager> query_;
};

struct TModifyCase {
  const char* Sql;
  int32_t Affected;
  const char* Check;
  TRows Expected;
};

// Each statement changes the rows its text names, counts them, and leaves the others alone.
TEST_F(ModifyManagersTest, StatementsChangeAndCountTheRowsTheyName) {
  const std::vector<TModifyCase> cases = {
      {"INSERT INTO Customers VALUES (5, 'Eve', 'Oslo'), (6, 'Fay', NULL)", 2, "SELECT ID, Name, City FROM Customers WHERE ID > 4",
       {"5|Eve|Oslo", "6|Fay|NULL"}},
      {"INSERT INTO Customers (Name, ID) VALUES ('Gus', 7)", 1, "SELECT ID, Name, City FROM Customers WHERE ID = 7",
       {"7|Gus|NULL"}},
      {"INSERT INTO Orders (ID, CustomerID, Amount) SELECT ID + 100, ID, 1 FROM Customers WHERE City = 'Oslo'", 2,
       "SELECT ID, CustomerID, Amount FROM Orders WHERE ID > 100 ORDER BY ID", {"101|1|1", "103|3|1"}},
      {"UPDATE Customers SET City = 'Bergen' WHERE City = 'Oslo'", 2, "SELECT ID FROM Customers WHERE City = 'Bergen'",
       {"1", "3"}},
      {"UPDATE Orders SET Amount = Amount * 10, CustomerID = 2 WHERE ID = 11", 1,
       "SELECT ID, CustomerID, Amount FROM Orders ORDER BY ID", {"10|1|5", "11|2|70", "12|3|2", "13|9|4"}},
      {"UPDATE Orders o SET Amount = 0 WHERE o.Amount > 4 AND o.CustomerID = 1", 2,
       "SELECT ID, Amount FROM Orders ORDER BY ID", {"10|0", "11|0", "12|2", "13|4"}},
      {"UPDATE Customers SET Name = 'Nobody' WHERE ID = 99", 0, "SELECT Name FROM Customers WHERE Name = 'Nobody'", {}},
      {"DELETE FROM Orders WHERE CustomerID = 1", 2, "SELECT ID FROM Orders ORDER BY ID", {"12", "13"}},
      {"DELETE FROM Customers WHERE City IS NULL OR Name = 'Bob'", 2, "SELECT ID FROM Customers ORDER BY ID",
       {"1", "3"}},
      {"DELETE FROM Orders", 4, "SELECT ID FROM Orders", {}},
  };
  for (const TModifyCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TearDown();
    SetUp();
    AddCustomers();
    AddOrders();
    PrepareStatement(c.Sql);
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), c.Affected);
    TRows rows = Select(c.Check);
    std::sort(rows.begin(), rows.end());
    TRows expected = c.Expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

// The walk of UPDATE meets every row once: without WHERE, and with a filter on an indexed column
// whose value the statement changes (the row moves in that index and out of, then back into, the
// filter's range). INSERT ... SELECT from its own target reads only the rows there were before.
TEST_F(ModifyManagersTest, WalksMeetEveryRowOnce) {
  AddCustomers();
  AddOrders();
  EXPECT_EQ(Execute<TZDBUpdateManager>("UPDATE Customers SET Name = Name || 'x'"), 4);
  EXPECT_EQ(Select("SELECT Name FROM Customers ORDER BY ID"), (TRows{"Annx", "Bobx", "Cidx", "Danx"}));
  EXPECT_EQ(Execute<TZDBUpdateManager>("UPDATE Orders SET CustomerID = CustomerID + 10 WHERE CustomerID >= 1"), 4);
  EXPECT_EQ(Select("SELECT ID, CustomerID FROM Orders ORDER BY ID"), (TRows{"10|11", "11|11", "12|13", "13|19"}));
  EXPECT_EQ(Execute<TZDBUpdateManager>("UPDATE Orders SET CustomerID = 1 WHERE CustomerID > 12"), 2);
  EXPECT_EQ(Select("SELECT ID, CustomerID FROM Orders ORDER BY ID"), (TRows{"10|11", "11|11", "12|1", "13|1"}));
  EXPECT_EQ(Execute<TZDBInsertManager>("INSERT INTO Orders SELECT ID + 100, CustomerID, Amount FROM Orders"), 4);
  EXPECT_EQ(Select("SELECT ID FROM Orders ORDER BY ID"), (TRows{"10", "11", "12", "13", "110", "111", "112", "113"}));
  // Deleting every row leaves none over, whichever row the cursor settles on after each delete.
  EXPECT_EQ(Execute<TZDBDeleteManager>("DELETE FROM Orders WHERE ID > 10"), 7);
  EXPECT_EQ(Select("SELECT ID FROM Orders"), (TRows{"10"}));
}

// The old keys an update takes out of the indexes are the row's as stored at that moment, however
// the statements before it changed the row: its key changed again and again, by one statement or a
// prepared one run again, with changes of other columns and of other rows' keys in between, and with
// the unique key itself changed. After each statement every key value is found through its index
// exactly where a scan of the table finds it.
TEST_F(ModifyManagersTest, IndexesFollowARowWhoseKeysChangeAgainAndAgain) {
  AddOrders();
  const std::vector<std::string> statements = {
      "UPDATE Orders SET CustomerID = 7 WHERE ID = 12",
      "UPDATE Orders SET CustomerID = 8 WHERE ID = 12",
      "UPDATE Orders SET Amount = Amount + 1 WHERE ID = 12",
      "UPDATE Orders SET CustomerID = 9 WHERE ID = 12",
      "UPDATE Orders SET CustomerID = CustomerID + 1 WHERE ID >= 12",
      "UPDATE Orders SET Amount = 0, CustomerID = 1 WHERE ID = 13",
      "UPDATE Orders SET ID = ID + 100 WHERE ID = 12",
      "UPDATE Orders SET ID = ID - 100, CustomerID = 3 WHERE ID = 112",
      "UPDATE Orders SET CustomerID = NULL WHERE ID = 12",
      "UPDATE Orders SET CustomerID = 4 WHERE ID = 12",
      "DELETE FROM Orders WHERE ID = 12",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    PrepareStatement(sql);
    EXPECT_TRUE(Run());
    // Run again where it changes the row once more.
    if (sql.find("+ 1") != std::string::npos) {
      EXPECT_TRUE(Run());
    }
    const TRows scanned = Select("SELECT ID, CustomerID FROM Orders WHERE ID + 0 > 0 ORDER BY ID");
    for (int32_t customer = 0; customer <= 12; ++customer) {
      SCOPED_TRACE(customer);
      TRows expected;
      for (const std::string& row : scanned)
        if (row.substr(row.find('|') + 1) == std::to_string(customer)) expected.push_back(row.substr(0, row.find('|')));
      EXPECT_EQ(Select("SELECT ID FROM Orders WHERE CustomerID = " + std::to_string(customer) + " ORDER BY ID"),
                expected);
    }
    for (const std::string& row : scanned) {
      const std::string id = row.substr(0, row.find('|'));
      EXPECT_EQ(Select("SELECT ID FROM Orders WHERE ID = " + id), (TRows{id}));
    }
  }
  EXPECT_EQ(Select("SELECT ID, CustomerID, Amount FROM Orders ORDER BY ID"), (TRows{"10|1|5", "11|1|7", "13|1|0"}));
}

// A prepared statement runs again with new parameter values: the filters of the last execution give
// way to new ones, and every execution counts from 0.
TEST_F(ModifyManagersTest, APreparedStatementRunsAgainWithNewParameters) {
  AddCustomers();
  AddOrders();
  Prepare<TZDBDeleteManager>("DELETE FROM Orders WHERE CustomerID = ?");
  EXPECT_TRUE(manager_->HasParams());
  Param(0).SetAsInteger(1);
  EXPECT_TRUE(Run());
  EXPECT_EQ(manager_->GetAffectedRowCount(), 2);
  Param(0).SetAsInteger(3);
  EXPECT_TRUE(Run());
  EXPECT_EQ(manager_->GetAffectedRowCount(), 1);
  Param(0).SetAsInteger(3);
  EXPECT_TRUE(Run());
  EXPECT_EQ(manager_->GetAffectedRowCount(), 0);
  EXPECT_EQ(Select("SELECT ID FROM Orders"), (TRows{"13"}));

  Prepare<TZDBUpdateManager>("UPDATE Customers SET City = ? WHERE ID = ?");
  for (const auto& [city, id] : std::vector<std::pair<const char*, int32_t>>{{"Lima", 2}, {"Pisa", 4}}) {
    Param(0).SetAsString(FromUtf8(city));
    Param(1).SetAsInteger(id);
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), 1);
  }
  EXPECT_EQ(Select("SELECT City FROM Customers ORDER BY ID"), (TRows{"Oslo", "Lima", "Oslo", "Pisa"}));
  Prepare<TZDBInsertManager>("INSERT INTO Customers VALUES (1, 'Ann', 'Oslo')");
  EXPECT_FALSE(manager_->HasParams());

  // The source query of INSERT ... SELECT runs again for each execution, with the values given.
  Prepare<TZDBInsertManager>("INSERT INTO Orders (ID, CustomerID, Amount) SELECT ID + 100, ID, 1 FROM Customers WHERE City = ?");
  ASSERT_TRUE(manager_->HasParams());
  for (const auto& [city, count] : std::vector<std::pair<const char*, int32_t>>{{"Oslo", 2}, {"Lima", 1}}) {
    Param(0).SetAsString(FromUtf8(city));
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), count);
  }
  EXPECT_EQ(Select("SELECT ID, CustomerID FROM Orders WHERE ID > 100 ORDER BY ID"),
            (TRows{"101|1", "102|2", "103|3"}));
}

// A prepared statement over a range of an indexed integer column, run again with new bounds, changes
// the rows of each range and no other: on the unique index, and on a plain one whose keys repeat and
// are NULL for some rows; with strict and inclusive bounds, an empty range, a NULL bound, and ranges
// overlapping rows changed before. A literal bound that is no integer goes the way of any condition.
// UPDATE moves the entries of the keys it changes; DELETE takes every entry of its rows.
TEST_F(ModifyManagersTest, PreparedRangesOfAnIndexedColumnChangeTheRowsOfEachRange) {
  // ID -> CustomerID (-1: NULL), Amount: what the table should hold.
  std::map<int32_t, std::pair<int32_t, int32_t>> model;
  std::vector<std::vector<std::string>> orders;
  for (int32_t id = 1; id <= 30; ++id) {
    const int32_t customer = id % 10 == 0 ? -1 : id % 4;
    model[id] = {customer, 0};
    orders.push_back({std::to_string(id), customer < 0 ? "NULL" : std::to_string(customer), "0"});
  }
  world_->InsertMany(u"Orders", orders);
  const auto text = [](int32_t Customer) { return Customer < 0 ? std::string("NULL") : std::to_string(Customer); };
  // The rows read in physical order, and each key's rows read through the customer index.
  const auto check = [&] {
    TRows expected;
    std::map<int32_t, TRows> byCustomer;
    for (const auto& [id, row] : model) {
      expected.push_back(std::to_string(id) + "|" + text(row.first) + "|" + std::to_string(row.second));
      if (row.first >= 0) byCustomer[row.first].push_back(std::to_string(id));
    }
    EXPECT_EQ(Select("SELECT ID, CustomerID, Amount FROM Orders ORDER BY ID"), expected);
    for (const int32_t customer : {0, 1, 2, 3, 100, 101, 102, 103}) {
      EXPECT_EQ(Select("SELECT ID FROM Orders WHERE CustomerID = " + std::to_string(customer) + " ORDER BY ID"),
                byCustomer[customer])
          << customer;
    }
    EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE CustomerID IS NULL").front(),
              std::to_string(std::count_if(model.begin(), model.end(), [](const auto& r) { return r.second.first < 0; })));
  };
  struct TRange {
    int32_t Low;  // INT32_MIN: NULL
    int32_t High;
  };
  const auto bind = [&](const TRange& Range) {
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t bound = i == 0 ? Range.Low : Range.High;
      if (bound == INT32_MIN) {
        Param(i).SetNull(true);
      } else {
        Param(i).SetAsInteger(bound);
      }
    }
  };

  Prepare<TZDBUpdateManager>("UPDATE Orders SET Amount = Amount + 1, CustomerID = CustomerID + 100 WHERE ID > ? AND ID <= ?");
  for (const TRange& range : std::vector<TRange>{{0, 5}, {5, 5}, {20, 12}, {INT32_MIN, 10}, {28, 40}, {3, 9}}) {
    SCOPED_TRACE(std::to_string(range.Low) + ".." + std::to_string(range.High));
    bind(range);
    ASSERT_TRUE(Run());
    int32_t changed = 0;
    for (auto& [id, row] : model) {
      if (range.Low == INT32_MIN || id <= range.Low || id > range.High) continue;
      ++changed;
      ++row.second;
      if (row.first >= 0) row.first += 100;
    }
    EXPECT_EQ(manager_->GetAffectedRowCount(), changed);
    check();
  }
  EXPECT_EQ(Execute<TZDBUpdateManager>("UPDATE Orders SET Amount = Amount + 1 WHERE ID >= 11.5 AND ID < 14"), 2);
  model[12].second++;
  model[13].second++;
  check();

  Prepare<TZDBDeleteManager>("DELETE FROM Orders WHERE CustomerID >= ? AND CustomerID < ?");
  for (const TRange& range : std::vector<TRange>{{1, 2}, {INT32_MIN, 3}, {3, 3}, {101, 103}, {0, 1}, {-5, 200}}) {
    SCOPED_TRACE(std::to_string(range.Low) + ".." + std::to_string(range.High));
    bind(range);
    ASSERT_TRUE(Run());
    int32_t deleted = 0;
    for (auto it = model.begin(); it != model.end();) {
      const int32_t customer = it->second.first;
      const bool in = range.Low != INT32_MIN && customer >= 0 && customer >= range.Low && customer < range.High;
      deleted += in ? 1 : 0;
      it = in ? model.erase(it) : std::next(it);
    }
    EXPECT_EQ(manager_->GetAffectedRowCount(), deleted);
    check();
  }
  // The rows of NULL keys stay, and the two rows both UPDATE ranges moved past 200.
  EXPECT_EQ(model.size(), 5u);
}

// Parameters of a VALUES row come back with what the insert stored: an identity the table made, and
// the value given for any other column.
TEST_F(ModifyManagersTest, ParametersOfAnInsertReadBackTheIdentityItMade) {
  TZDBBaseTable& items = world_->AddTable(u"Items", 3, {{u"ID", TQueryWorld::KindInteger}, {u"Name", TQueryWorld::KindText}});
  items.GetColumns().FindColumn(u"ID", true)->SetIdentity(true);
  TQueryWorld::CreateTableFiles(items);
  Prepare<TZDBInsertManager>("INSERT INTO Items (ID, Name) VALUES (?, ?)");
  ASSERT_TRUE(manager_->HasParams());
  for (int32_t expected = 1; expected <= 3; ++expected) {
    Param(0).SetNull(true);
    Param(1).SetAsString(u"thing");
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), 1);
    ASSERT_FALSE(Param(0).GetNull());
    EXPECT_EQ(Param(0).GetAsInteger(), expected);
    EXPECT_EQ(ToUtf8(Param(1).GetAsString()), "thing");
  }
  EXPECT_EQ(Select("SELECT ID, Name FROM Items ORDER BY ID"), (TRows{"1|thing", "2|thing", "3|thing"}));
}

// Only a parameter the caller reads back (output or input-output) takes what the insert stored; an
// input parameter, or one of no declared direction, keeps the value it was given.
TEST_F(ModifyManagersTest, OnlyParametersReadBackTakeWhatTheInsertStored) {
  TZDBBaseTable& items = world_->AddTable(u"Items", 3, {{u"ID", TQueryWorld::KindInteger}, {u"Name", TQueryWorld::KindText}});
  items.GetColumns().FindColumn(u"ID", true)->SetIdentity(true);
  TQueryWorld::CreateTableFiles(items);
  Prepare<TZDBInsertManager>("INSERT INTO Items (ID, Name) VALUES (?, ?)");
  struct TCase {
    const char* Name;
    int32_t Type;
    bool ReadBack;
  };
  const TCase cases[] = {{"input", ParamTypeInput, false},
                         {"output", ParamTypeOutput, true},
                         {"input-output", ParamTypeInputOutput, true},
                         {"no direction", ParamTypeUnknown, false}};
  int32_t identity = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* param = dynamic_cast<TZDBParamValue*>(&Param(0));
    ASSERT_NE(param, nullptr);
    param->SetParamType(c.Type);
    Param(0).SetNull(true);
    Param(1).SetAsString(u"thing");
    EXPECT_TRUE(Run());
    ++identity;
    if (c.ReadBack) {
      ASSERT_FALSE(Param(0).GetNull());
      EXPECT_EQ(Param(0).GetAsInteger(), identity);
    } else {
      EXPECT_TRUE(Param(0).GetNull());
    }
  }
  EXPECT_EQ(Select("SELECT ID FROM Items ORDER BY ID"), (TRows{"1", "2", "3", "4"}));
}

// Parameters given values of other types than the columns' (and parameters retyped after the
// statement was prepared) store the converted values, through INSERT ... VALUES, which reads back what
// it stored, and through UPDATE ... SET.
TEST_F(ModifyManagersTest, ParametersOfOtherTypesStoreTheConvertedValues) {
  struct TCase {
    const char* Name;
    std::function<void(TZDBValue&)> Give;
    const char* Stored;
  };
  const std::vector<TCase> cases = {
      {"an integer", [](TZDBValue& v) { v.SetAsInteger(42); }, "42"},
      {"text", [](TZDBValue& v) { v.SetAsString(u"43"); }, "43"},
      {"a large integer", [](TZDBValue& v) { v.SetAsLargeInt(44); }, "44"},
      {"a float", [](TZDBValue& v) { v.SetAsDouble(45.0); }, "45"},
      {"text of a retyped parameter",
       [](TZDBValue& v) {
         v.SetDataType(DataTypeCharacter);
         v.SetAsString(u"46");
       },
       "46"},
      {"a large integer of a retyped parameter",
       [](TZDBValue& v) {
         v.SetDataType(DataTypeBigInt);
         v.SetAsLargeInt(47);
       },
       "47"},
      {"NULL", [](TZDBValue& v) { v.SetNull(true); }, "NULL"},
  };
  const auto stored = [&](int32_t Id) { return Select("SELECT Amount FROM Orders WHERE ID = " + std::to_string(Id)); };
  int32_t id = 100;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    Prepare<TZDBInsertManager>("INSERT INTO Orders (ID, CustomerID, Amount) VALUES (?, ?, ?)");
    Param(0).SetAsInteger(id);
    Param(1).SetAsInteger(1);
    c.Give(Param(2));
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), 1);
    EXPECT_EQ(stored(id), (TRows{c.Stored}));
    EXPECT_EQ(Param(0).GetAsInteger(), id);
    if (std::string(c.Stored) == "NULL") {
      EXPECT_TRUE(Param(2).GetNull());
    } else {
      ASSERT_FALSE(Param(2).GetNull());
      EXPECT_EQ(ToUtf8(Param(2).GetAsString()), c.Stored);
    }

    Prepare<TZDBUpdateManager>("UPDATE Orders SET Amount = ? WHERE ID = ?");
    Param(0).SetAsInteger(1);
    Param(1).SetAsInteger(id);
    EXPECT_TRUE(Run());
    EXPECT_EQ(stored(id), (TRows{"1"}));
    c.Give(Param(0));
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), 1);
    EXPECT_EQ(stored(id), (TRows{c.Stored}));
  }
}

// A prepared INSERT ... VALUES run again and again refreshes its target without reading a row of it,
// and still sees what another cursor did between its runs: the other's rows and deletions count, a
// run refused by a constraint (Amount is required) adds nothing and the next run goes on, and every
// row is found by a query after.
TEST_F(ModifyManagersTest, APreparedInsertSeesTheRowsAnotherCursorChangedBetweenItsRuns) {
  RequireAmount();
  AddOrders();
  Prepare<TZDBInsertManager>("INSERT INTO Orders (ID, CustomerID, Amount) VALUES (?, ?, ?)");
  TZDBCursorValue& target = *manager_->GetTarget();
  struct TStep {
    const char* What;
    std::function<void()> Between;
    int32_t Id;
    bool NoAmount;
  };
  const std::vector<TStep> steps = {
      {"a first run", [] {}, 20, false},
      {"a run after another cursor's row", [&] { world_->Insert(u"Orders", {"21", "1", "1"}); }, 22, false},
      {"a run refused", [&] { world_->Insert(u"Orders", {"23", "1", "1"}); }, 24, true},
      {"a run after the refused one", [] {}, 25, false},
      {"a run after another cursor's deletion", [&] { world_->Delete(u"Orders", 10); }, 10, false},
      {"a run on an emptied table", [&] {
         for (int32_t id : {10, 11, 12, 13, 20, 21, 22, 23, 25}) world_->Delete(u"Orders", id);
       }, 30, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Between();
    const int32_t rows = static_cast<int32_t>(Select("SELECT ID FROM Orders").size());
    Param(0).SetAsInteger(step.Id);
    Param(1).SetAsInteger(step.Id % 7);
    if (step.NoAmount) {
      Param(2).SetNull(true);
      EXPECT_THROW(Run(), EZDBException);
    } else {
      Param(2).SetAsInteger(step.Id * 2);
      EXPECT_TRUE(Run());
      EXPECT_EQ(manager_->GetAffectedRowCount(), 1);
    }
    const int32_t added = step.NoAmount ? 0 : 1;
    EXPECT_EQ(target.GetCursor()->GetRowCount(), rows + added);
    EXPECT_EQ(static_cast<int32_t>(Select("SELECT ID FROM Orders").size()), rows + added);
    EXPECT_EQ(Select("SELECT Amount FROM Orders WHERE ID = " + std::to_string(step.Id)),
              step.NoAmount ? TRows{} : TRows{std::to_string(step.Id * 2)});
  }
  EXPECT_EQ(Select("SELECT ID, CustomerID FROM Orders ORDER BY ID"), (TRows{"30|2"}));
}

// With a batch size of 100, an INSERT ... SELECT of 250 rows flushes after rows 100 and 200: the
// count of affected rows reads 0, 100 and 200 while it runs and 250 at the end.
TEST_F(ModifyManagersTest, ALongStatementFlushesItsBatchEveryBatchSizeRows) {
  std::vector<std::vector<std::string>> customers;
  for (int32_t i = 1; i <= 250; ++i) customers.push_back({std::to_string(i), "C", "Oslo"});
  world_->InsertMany(u"Customers", customers);
  Prepare<TZDBInsertManager>("INSERT INTO Orders (ID, CustomerID, Amount) SELECT ID + 1000, ID, 1 FROM Customers");
  LoadInOneBatch(u"Orders", 1, 100);
  TZDBLocalCursor& target = *manager_->GetTarget()->GetCursor();
  ASSERT_EQ(target.GetTableManager().GetBatchSize(), 100);
  std::set<int32_t> seen;
  int32_t flushedRows = -1;
  world_->Session().OnProgress = [&](int32_t, bool&) {
    seen.insert(manager_->GetAffectedRowCount());
    // What a flush wrote is in the rows file for every other reader of the table.
    if (manager_->GetAffectedRowCount() == 200 && flushedRows < 0) flushedRows = target.GetTableManager().GetRowCount();
  };
  EXPECT_TRUE(Run());
  world_->Session().OnProgress = nullptr;
  EXPECT_EQ(manager_->GetAffectedRowCount(), 250);
  // 250 is the report that ends the statement's progress.
  EXPECT_EQ(seen, (std::set<int32_t>{0, 100, 200, 250}));
  EXPECT_GE(flushedRows, 300);
  EXPECT_EQ(Select("SELECT ID FROM Orders WHERE ID > 1000").size(), 250u);
}

// A constraint error in the middle of an UPDATE aborts the batch: rows changed since the last flush
// are as they were, rows flushed before stay changed, the error goes out and the table takes the next
// statement. Orders.Amount is required here, and NULLIF makes a NULL of one row's new amount.
TEST_F(ModifyManagersTest, AConstraintErrorAbortsTheBatchSinceItsLastFlush) {
  RequireAmount();
  AddOrders();
  Prepare<TZDBUpdateManager>("UPDATE Orders SET Amount = NULLIF(Amount + 1, 3)");
  EXPECT_THROW(Run(), EZDBException);
  EXPECT_EQ(manager_->GetAffectedRowCount(), 0);
  EXPECT_EQ(Select("SELECT ID, Amount FROM Orders ORDER BY ID"), (TRows{"10|5", "11|7", "12|2", "13|4"}));
  EXPECT_EQ(Execute<TZDBUpdateManager>("UPDATE Orders SET Amount = 3 WHERE ID = 12"), 1);
  EXPECT_EQ(Execute<TZDBDeleteManager>("DELETE FROM Orders"), 4);

  // 100 orders in one batch (the table's batch size becomes 100), 50 more, the order whose change
  // fails, 49 more: the walk flushes after the 100th change and fails at the 151st.
  Prepare<TZDBUpdateManager>("UPDATE Orders SET Amount = NULLIF(Amount + 1, 3)");
  LoadInOneBatch(u"Orders", 1, 100);
  LoadInOneBatch(u"Orders", 101, 50);
  world_->Insert(u"Orders", {"1150", "1", "2"});
  LoadInOneBatch(u"Orders", 151, 49);
  ASSERT_EQ(manager_->GetTarget()->GetCursor()->GetTableManager().GetBatchSize(), 100);
  EXPECT_THROW(Run(), EZDBException);
  EXPECT_EQ(manager_->GetAffectedRowCount(), 100);
  const TRows changed = Select("SELECT ID FROM Orders WHERE Amount = 2 ORDER BY ID");
  ASSERT_EQ(changed.size(), 101u);
  EXPECT_EQ(changed.front(), "1");
  EXPECT_EQ(changed[99], "100");
  EXPECT_EQ(changed.back(), "1150");
  EXPECT_EQ(Select("SELECT ID FROM Orders WHERE Amount = 1").size(), 99u);
}

// A table filled row by row has a batch size of 1 or 2 (no flush of its rows file ever wrote more):
// its batch is flushed every 64 rows, not after every row. An UPDATE of 149 rows reports 64 and 128
// on the way; one that fails at its 100th row keeps the 64 flushed changes and drops the 35 after them.
TEST_F(ModifyManagersTest, ASmallBatchSizeFlushesEvery64Rows) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    TearDown();
    SetUp();
    RequireAmount();
    std::vector<std::vector<std::string>> orders;
    for (int32_t i = 1; i <= 150; ++i) orders.push_back({std::to_string(i), "1", i == 100 ? "2" : "1"});
    world_->InsertMany(u"Orders", orders);
    Prepare<TZDBUpdateManager>(failing ? "UPDATE Orders SET Amount = NULLIF(Amount + 10, 12)"
                                       : "UPDATE Orders SET Amount = Amount + 10 WHERE ID <> 100");
    ASSERT_LT(manager_->GetTarget()->GetCursor()->GetTableManager().GetBatchSize(), 64);
    std::set<int32_t> seen;
    world_->Session().OnProgress = [&](int32_t, bool&) { seen.insert(manager_->GetAffectedRowCount()); };
    if (failing) {
      EXPECT_THROW(Run(), EZDBException);
    } else {
      EXPECT_TRUE(Run());
    }
    world_->Session().OnProgress = nullptr;
    if (failing) {
      EXPECT_EQ(manager_->GetAffectedRowCount(), 64);
      EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE Amount = 11"), (TRows{"64"}));
      EXPECT_EQ(Select("SELECT MAX(ID) FROM Orders WHERE Amount = 11"), (TRows{"64"}));
    } else {
      EXPECT_EQ(seen, (std::set<int32_t>{0, 64, 128, 149}));
      EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE Amount = 11"), (TRows{"149"}));
    }
  }
}

// Under the pessimistic protocol each row is locked for its own change only: no row lock is left
// between rows, and none after an error. The optimistic protocol changes the same rows.
TEST_F(ModifyManagersTest, RowLocksLastForOneRowChange) {
  RequireAmount();
  AddOrders();
  for (TZDBRowLockProtocol protocol : {rpPessimistic, rpOptimistic}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    world_->Session().RowLockProtocol = protocol;
    Prepare<TZDBUpdateManager>("UPDATE Orders SET Amount = Amount + 1 WHERE ID > 10");
    auto& table = dynamic_cast<TZDBTableManager&>(manager_->GetTarget()->GetCursor()->GetTableManager());
    int32_t reports = 0;
    world_->Session().OnProgress = [&](int32_t, bool&) {
      ++reports;
      EXPECT_EQ(table.GetRowLocks().GetCount(), 0);
    };
    EXPECT_TRUE(Run());
    world_->Session().OnProgress = nullptr;
    EXPECT_GE(reports, 3);
    EXPECT_EQ(manager_->GetAffectedRowCount(), 3);
    Prepare<TZDBUpdateManager>("UPDATE Orders SET Amount = NULLIF(ID, 12) WHERE ID = 12");
    EXPECT_THROW(Run(), EZDBException);
    EXPECT_EQ(table.GetRowLocks().GetCount(), 0);
    EXPECT_FALSE(table.IsRowLocked(3, false));
  }
  world_->Session().RowLockProtocol = rpPessimistic;
  EXPECT_EQ(Select("SELECT Amount FROM Orders ORDER BY ID"), (TRows{"5", "9", "4", "6"}));
}

// A statement locks the rows it changes, a run of them at a time, and no other: a row that another
// process holds stops it only when the statement changes that row (the statement then fails and
// changes nothing), whether its condition leaves the row out through the index range, another term
// on the key or a term on a column without an index. Afterwards the table holds no row lock.
TEST_F(ModifyManagersTest, AStatementLocksOnlyTheRowsItChanges) {
  LoadInOneBatch(u"Orders", 1, 40);
  EXPECT_EQ(Execute<TZDBUpdateManager>("UPDATE Orders SET Amount = 7 WHERE ID = 20"), 1);
  world_->Session().RowLockRetries = 0;
  auto& table = dynamic_cast<TZDBTableManager&>(*world_->Db().OpenTableManager(u"", u"Orders", false));
  // Another process's view of the rows file: its locks reach the system.
  TZDBOSFileManager elsewhere(nullptr);
  std::unique_ptr<TZDBFileStream> file =
      elsewhere.OpenFile(table.GetRowsetManager()->GetFullFileName(), false, false, false);
  ASSERT_NE(file, nullptr);
  const int64_t rowLocks = table.GetFileManager().GetMaximumLockedFileSize();
  struct TCase {
    const char* Sql;
    int32_t Held;
    int32_t Affected;  // -1: refused
    const char* Check;
    TRows Expected;
  };
  const TCase cases[] = {
      {"UPDATE Orders SET CustomerID = 2 WHERE ID >= 10 AND ID < 30", 30, 20,
       "SELECT COUNT(*) FROM Orders WHERE CustomerID = 2", {"20"}},
      {"UPDATE Orders SET CustomerID = 3 WHERE ID >= 10 AND ID < 30 AND ID <> 20", 20, 19,
       "SELECT COUNT(*) FROM Orders WHERE CustomerID = 3", {"19"}},
      {"UPDATE Orders SET CustomerID = 5 WHERE ID >= 10 AND ID < 30 AND Amount <> 7", 20, 19,
       "SELECT COUNT(*) FROM Orders WHERE CustomerID = 5", {"19"}},
      {"UPDATE Orders SET Amount = 4 WHERE ID >= 10 AND ID < 30", 20, -1,
       "SELECT COUNT(*) FROM Orders WHERE Amount = 4", {"0"}},
      {"DELETE FROM Orders WHERE ID >= 35 AND ID < 38", 38, 3, "SELECT COUNT(*) FROM Orders", {"37"}},
      {"DELETE FROM Orders WHERE ID < 5", 3, -1, "SELECT COUNT(*) FROM Orders", {"37"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    ASSERT_TRUE(file->LockRegion(rowLocks + c.Held, 1, true));
    if (c.Affected < 0) {
      PrepareStatement(c.Sql);
      try {
        Run();
        ADD_FAILURE() << "the held row did not stop the statement";
      } catch (const EZDBException& e) {
        EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_KEY_VIOLATION);
      }
    } else {
      PrepareStatement(c.Sql);
      EXPECT_TRUE(Run());
      EXPECT_EQ(manager_->GetAffectedRowCount(), c.Affected);
    }
    EXPECT_EQ(Select(c.Check), c.Expected);
    EXPECT_TRUE(file->LockRegion(rowLocks + c.Held, 1, false));
    for (int32_t row = 1; row <= 40; ++row) {
      EXPECT_FALSE(table.IsRowLocked(row, true)) << row;
      EXPECT_TRUE(file->LockRegion(rowLocks + row, 1, true)) << row;
      EXPECT_TRUE(file->LockRegion(rowLocks + row, 1, false)) << row;
    }
  }
}

// In a transaction of the table, the rows an UPDATE changed stay locked until it ends (another process
// can take none of them, and every other row), runs of them crossing the 256-row leaves of the table's
// sets of locked rows; beside them a DELETE of every row its WHERE selects up to the table's last, and an
// UPDATE of the indexed column its WHERE filters on. A rollback leaves every row and index key as it was
// and no lock behind.
TEST_F(ModifyManagersTest, ATransactionKeepsTheChangedRowsLockedAndARollbackUndoesThem) {
  LoadInOneBatch(u"Orders", 1, 600);
  auto& table = dynamic_cast<TZDBTableManager&>(*world_->Db().OpenTableManager(u"", u"Orders", false));
  auto& base = dynamic_cast<TZDBBaseTable&>(table.GetVirtualTable());
  // Another process's view of the rows file: its locks reach the system.
  TZDBOSFileManager elsewhere(nullptr);
  std::unique_ptr<TZDBFileStream> file =
      elsewhere.OpenFile(table.GetRowsetManager()->GetFullFileName(), false, false, false);
  ASSERT_NE(file, nullptr);
  const int64_t rowLocks = table.GetFileManager().GetMaximumLockedFileSize();
  const auto takenElsewhere = [&](int32_t Row) {
    if (!file->LockRegion(rowLocks + Row, 1, true)) return false;
    EXPECT_TRUE(file->LockRegion(rowLocks + Row, 1, false)) << Row;
    return true;
  };
  table.LockObject(ltTransaction);
  base.StartTransaction();
  table.StartTransaction(true);
  const std::pair<const char*, int32_t> statements[] = {
      {"UPDATE Orders SET CustomerID = 2 WHERE ID >= 200 AND ID < 560", 360},
      {"DELETE FROM Orders WHERE ID >= 500", 101},
      {"UPDATE Orders SET ID = ID + 1000 WHERE ID >= 100 AND ID < 150", 50},
  };
  for (const auto& [sql, affected] : statements) {
    SCOPED_TRACE(sql);
    PrepareStatement(sql);
    EXPECT_TRUE(Run());
    EXPECT_EQ(manager_->GetAffectedRowCount(), affected);
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders"), (TRows{"499"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE CustomerID = 2"), (TRows{"300"}));
  EXPECT_EQ(Select("SELECT MIN(ID), MAX(ID), COUNT(*) FROM Orders WHERE ID >= 1000"), (TRows{"1100|1149|50"}));
  // The updated rows; a deleted one is no row to take (its lock went with its delete).
  for (int32_t row = 1; row < 500; ++row) {
    const bool updated = (row >= 100 && row < 150) || row >= 200;
    EXPECT_EQ(takenElsewhere(row), !updated) << row;
  }
  table.Rollback();
  base.EndTransaction();
  table.UnlockObject(ltTransaction);
  EXPECT_EQ(Select("SELECT COUNT(*), MIN(ID), MAX(ID) FROM Orders"), (TRows{"600|1|600"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE CustomerID = 2 OR ID >= 1000"), (TRows{"0"}));
  // Through the index on ID: every key of the rows as they were, and none of the rolled back ones.
  EXPECT_EQ(Select("SELECT ID FROM Orders WHERE ID >= 148 AND ID < 152"), (TRows{"148", "149", "150", "151"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE ID >= 499 AND ID <= 600"), (TRows{"102"}));
  for (int32_t row = 1; row <= 600; ++row) {
    EXPECT_FALSE(table.IsRowLocked(row, true)) << row;
    EXPECT_TRUE(takenElsewhere(row)) << row;
  }
  // The table takes the next statement, outside the transaction.
  EXPECT_EQ(Execute<TZDBDeleteManager>("DELETE FROM Orders WHERE ID > 300"), 300);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Orders WHERE ID >= 250"), (TRows{"51"}));
}

// An UPDATE or DELETE holds its table's transaction lock while it walks (another process cannot
// take it), and gives back the transaction and write locks at its end, after a flush in the middle,
// after the last one, and after an error: another process then takes both, and the table counts no
// lock of its own. Its filters read the table as the walk changes it: each statement finds exactly
// the rows the one before left.
TEST_F(ModifyManagersTest, AStatementHoldsItsTableWhileItWalksAndGivesEveryLockBack) {
  RequireAmount();
  std::vector<std::vector<std::string>> orders;
  for (int32_t i = 1; i <= 150; ++i) orders.push_back({std::to_string(i), std::to_string(i % 3), "1"});
  world_->InsertMany(u"Orders", orders);
  auto& base = world_->Table(u"Orders");
  // Another process's view of the database's lock file: its locks reach the system.
  TZDBOSFileManager elsewhere(nullptr);
  std::unique_ptr<TZDBFileStream> file =
      elsewhere.OpenFile(world_->Db().GetDatabaseLockManager().GetFullFileName(), false, false, false);
  ASSERT_NE(file, nullptr);
  const auto takenElsewhere = [&](int32_t LockType) {
    const int64_t offset = base.GetLockOffset(LockType);
    const int64_t length = base.GetLockRange(LockType);
    if (!file->LockRegion(offset, length, true)) return false;
    EXPECT_TRUE(file->LockRegion(offset, length, false)) << LockType;
    return true;
  };
  struct TCase {
    const char* Sql;
    int32_t Affected;  // -1: fails on its way
    const char* Check;
    TRows Expected;
  };
  const TCase cases[] = {
      {"UPDATE Orders SET Amount = 2 WHERE ID >= 11 AND ID < 111", 100, "SELECT COUNT(*) FROM Orders WHERE Amount = 2",
       {"100"}},
      {"DELETE FROM Orders WHERE ID >= 101 AND Amount = 2", 10, "SELECT COUNT(*), MAX(ID) FROM Orders WHERE Amount = 2",
       {"90|100"}},
      {"UPDATE Orders SET Amount = NULLIF(ID, 120) WHERE ID > 20", -1, "SELECT COUNT(*) FROM Orders WHERE Amount > 2",
       {"64"}},
      {"DELETE FROM Orders WHERE CustomerID = 0", 47, "SELECT COUNT(*) FROM Orders", {"93"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    PrepareStatement(c.Sql);
    int32_t held = 0;
    // The handler hears the statement's start and end as well, outside its walk.
    world_->Session().OnProgress = [&](int32_t, bool&) {
      if ((base.GetLockState() & lsTransactionLocked) == 0) return;
      ++held;
      EXPECT_FALSE(takenElsewhere(ltTransaction));
    };
    if (c.Affected < 0) {
      EXPECT_THROW(Run(), EZDBException);
    } else {
      EXPECT_TRUE(Run());
      EXPECT_EQ(manager_->GetAffectedRowCount(), c.Affected);
    }
    world_->Session().OnProgress = nullptr;
    EXPECT_GT(held, 0);
    EXPECT_EQ(Select(c.Check), c.Expected);
    EXPECT_EQ(base.GetLockState() & (lsTransactionLocked | lsWriteLocked), 0);
    EXPECT_EQ(base.GetTransactionLockCount(), 0);
    EXPECT_TRUE(takenElsewhere(ltTransaction));
    EXPECT_TRUE(takenElsewhere(ltWrite));
  }
}

// The progress handler can stop a statement: Execute answers false, the rows handled so far stay
// changed and counted, and the plan's foot reports the abort.
TEST_F(ModifyManagersTest, AStopThroughProgressEndsTheStatementWithItsCount) {
  AddCustomers();
  AddOrders();
  Prepare<TZDBDeleteManager>("DELETE FROM Orders", true);
  world_->Session().OnProgress = [&](int32_t PercentDone, bool& Continue) {
    if (PercentDone >= 50 && PercentDone < 100) Continue = false;
  };
  EXPECT_FALSE(Run());
  world_->Session().OnProgress = nullptr;
  EXPECT_EQ(manager_->GetAffectedRowCount(), 2);
  EXPECT_EQ(Select("SELECT ID FROM Orders ORDER BY ID").size(), 2u);
  const std::vector<std::string> lines = Lines(manager_->GetExecutionPlan());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 3], "The execution was aborted, 2 row(s) deleted in 0 secs");

  Prepare<TZDBInsertManager>("INSERT INTO Orders (ID, CustomerID, Amount) SELECT ID + 100, ID, 1 FROM Customers");
  world_->Session().OnProgress = [&](int32_t PercentDone, bool& Continue) {
    if (PercentDone >= 75 && PercentDone < 100) Continue = false;
  };
  EXPECT_FALSE(Run());
  world_->Session().OnProgress = nullptr;
  EXPECT_EQ(manager_->GetAffectedRowCount(), 3);
  EXPECT_EQ(Select("SELECT ID FROM Orders WHERE ID > 100").size(), 3u);
}

// The plan of a data-changing statement: the head, the statement, the target table and its size, the
// filters placed on the target, and the foot with the count.
TEST_F(ModifyManagersTest, ThePlanNamesTheTargetItsFiltersAndTheCount) {
  AddCustomers();
  const std::string rule(80, '=');
  struct TPlanCase {
    const char* Sql;
    const char* Title;
    const char* Statement;          // a part of the statement's text
    std::vector<std::string> Body;  // the lines after the target table's underline
  };
  const std::vector<TPlanCase> cases = {
      {"UPDATE Customers c SET City = 'Bergen' WHERE c.ID = 2",
       "SQL Update (Executed by ZenvolyDB 2.24 Build 3)", "SET \"City\" = 'Bergen'\nWHERE \"c\".\"ID\" = 2\n",
       {"", "Customers: 4 rows", "", "Filtering", "---------", "",
        "The following filter condition was applied to the Customers (c) table:", "", "\"c\".\"ID\" = 2", "",
        "Index scan (Customers.ByID): 1 keys, 8KB estimated cost", "", rule,
        "1 row(s) updated in 0 secs", rule, ""}},
      {"DELETE FROM Customers",
       "SQL Delete (Executed by ZenvolyDB 2.24 Build 3)", "DELETE FROM \"Customers\"\n",
       {"", "Customers: 4 rows", "", rule, "4 row(s) deleted in 0 secs", rule, ""}},
      {"INSERT INTO Customers VALUES (8, 'Hal', NULL), (9, 'Ida', NULL)",
       "SQL Insert (Executed by ZenvolyDB 2.24 Build 3)", "INSERT INTO \"Customers\"",
       {"", "Customers: 0 rows", "", rule, "2 row(s) inserted in 0 secs", rule, ""}},
  };
  for (const TPlanCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    PrepareStatement(c.Sql, true);
    EXPECT_TRUE(Run());
    const std::vector<std::string> lines = Lines(manager_->GetExecutionPlan());
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[1], c.Title);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3].rfind("Note: The SQL  shown here is generated by ZenvolyDB", 0), 0u);
    const auto second = std::find(lines.begin() + 1, lines.end(), rule);
    ASSERT_NE(second, lines.end());
    EXPECT_EQ(*(second - 1), "");
    EXPECT_EQ(*(second + 1), "");
    const auto target = std::find(second, lines.end(), "Target Table");
    ASSERT_NE(target, lines.end());
    EXPECT_EQ(*(target - 1), "");
    // The statement as the engine understood it, conditions included, between the head and the target.
    std::string statement;
    for (auto line = second + 1; line != target; ++line) statement += *line + "\n";
    EXPECT_NE(statement.find(c.Statement), std::string::npos) << statement;
    EXPECT_EQ(*(target + 1), std::string(12, '-'));
    const std::vector<std::string> body(target + 2, lines.end());
    EXPECT_EQ(body, c.Body);
    // The plan is made again by each execution (an INSERT of the same keys would fail).
    if (std::string(c.Sql).rfind("INSERT", 0) != 0) {
      EXPECT_TRUE(Run());
      EXPECT_EQ(Lines(manager_->GetExecutionPlan()).size(), lines.size());
    }
  }
}

}  // namespace
}  // namespace zdb::querytest
