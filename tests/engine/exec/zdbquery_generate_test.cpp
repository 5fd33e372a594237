// Query results other than the plain walk, from SQL text over real tables: queries without FROM,
// GROUP BY (NULL groups, aggregates, ORDER BY over the groups), DISTINCT (NULLs equal, more items
// than an index key holds), aggregates over no row, COUNT, MIN and MAX taken from the driver cursor,
// items computed from other items, and HAVING.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/exec/exec_raised.h"
#include "tests/engine/exec/query_manager_test.h"

namespace zdb::querytest {
namespace {

class QueryGenerateTest : public QueryManagerTest {
 protected:
  void AddCustomers() {
    world_->InsertMany(u"Customers",
                       {{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}, {"3", "Cid", "Oslo"}, {"4", "Dan", "NULL"}});
  }
  void AddOrders() {
    // Order 13 belongs to no customer; order 14 repeats an amount of customer 1.
    world_->InsertMany(u"Orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "3", "2"}, {"13", "9", "4"}, {"14", "1", "5"}});
  }
  // Runs the prepared query for a cursor and reads its rows; the cursor goes with the query.
  TRows Run(bool* Changes = nullptr) {
    TZDBCursor* cursor = QueryManagerTest::Run(Changes);
    return cursor != nullptr ? TQueryWorld::Rows(*cursor) : TRows{};
  }
  TRows Select(const std::string& Sql) {
    Prepare(Sql);
    return Run();
  }
};

struct TCase {
  const char* Sql;
  TRows Expected;
  // The rows' order is the query's (ORDER BY); otherwise they are compared sorted.
  bool Ordered = false;
};

void ExpectCases(const std::vector<TCase>& Cases, const std::function<TRows(const std::string&)>& Select) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Sql);
    TRows rows = Select(c.Sql);
    TRows expected = c.Expected;
    if (!c.Ordered) {
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(rows, expected);
  }
}

// Aggregates without GROUP BY give one row, also over no row at all: COUNT 0, every other aggregate
// NULL (an aggregate of a constant too), constants their value. Items computed from aggregates are
// computed from the finished row.
TEST_F(QueryGenerateTest, AggregatesWithoutGroupingGiveOneRow) {
  AddCustomers();
  AddOrders();
  ExpectCases(
      {
          {"SELECT COUNT(*), SUM(Amount) FROM Orders WHERE 1 = 0", {"0|NULL"}},
          {"SELECT COUNT(*), SUM(Amount) FROM Orders WHERE Amount > 100", {"0|NULL"}},
          {"SELECT COUNT(*), SUM(Amount), MIN(Amount), MAX(Amount) FROM Orders", {"5|23|2|7"}},
          {"SELECT SUM(1), COUNT(1), MAX(5) FROM Orders WHERE Amount > 100", {"NULL|0|NULL"}},
          {"SELECT 'x', COUNT(*) FROM Orders WHERE Amount > 100", {"x|0"}},
          {"SELECT COUNT(City), COUNT(*) FROM Customers", {"3|4"}},
          {"SELECT COUNT(DISTINCT City), COUNT(DISTINCT Amount) FROM Customers, Orders", {"2|4"}},
          {"SELECT SUM(Amount) * 2, COUNT(*) + 1 FROM Orders", {"46|6"}},
          {"SELECT COUNT(*) + 1, SUM(Amount) FROM Orders WHERE 1 = 0", {"1|NULL"}},
          {"SELECT COUNT(*), SUM(o.Amount) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"4|19"}},
          {"SELECT MAX(o.Amount) FROM Customers c, Orders o WHERE c.ID = o.CustomerID AND c.City = 'Oslo'", {"7"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
}

// COUNT(*) of one table is the driver cursor's row count under the table's conditions; MIN and MAX of
// an indexed column come from one positioning on that index. Joins and conditions over several
// tables are not visible to the driver's count: such queries walk the combinations.
TEST_F(QueryGenerateTest, CountMinAndMaxComeFromTheDriverCursorWhenThatIsExact) {
  AddCustomers();
  AddOrders();
  ExpectCases(
      {
          {"SELECT COUNT(*) FROM Orders", {"5"}},
          {"SELECT COUNT(*) FROM Orders WHERE Amount > 4", {"3"}},
          {"SELECT COUNT(*) FROM Orders WHERE ID = 99", {"0"}},
          {"SELECT MAX(ID) FROM Orders", {"14"}},
          {"SELECT MIN(ID) FROM Orders", {"10"}},
          {"SELECT MAX(ID) FROM Orders WHERE Amount < 5", {"13"}},
          {"SELECT MIN(ID) FROM Orders WHERE Amount > 6", {"11"}},
          {"SELECT MAX(CustomerID) FROM Orders", {"9"}},
          {"SELECT MIN(ID) FROM Orders WHERE 1 = 0", {"NULL"}},
          {"SELECT COUNT(*) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"4"}},
          {"SELECT COUNT(*) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID", {"6"}},
          {"SELECT MAX(c.ID) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"3"}},
          {"SELECT COUNT(*) FROM Orders HAVING COUNT(*) > 10", {}},
          {"SELECT MAX(ID) FROM Orders HAVING MAX(ID) > 10", {"14"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
  // The MIN/MAX filter goes again with the execution: a new highest row shows in the next one, and
  // a condition of the table still applies.
  Prepare("SELECT MAX(ID) FROM Orders WHERE Amount < 5");
  EXPECT_EQ(Run(), (TRows{"13"}));
  world_->Insert(u"Orders", {"20", "1", "9"});
  world_->Insert(u"Orders", {"21", "1", "1"});
  EXPECT_EQ(Run(), (TRows{"21"}));
  Prepare("SELECT COUNT(*) FROM Orders WHERE Amount < 5");
  EXPECT_EQ(Run(), (TRows{"3"}));
  // A MIN or MAX executed again reads the index's end as the table then stands.
  Prepare("SELECT MAX(ID) FROM Orders");
  EXPECT_EQ(Run(), (TRows{"21"}));
  world_->Insert(u"Orders", {"25", "2", "3"});
  EXPECT_EQ(Run(), (TRows{"25"}));
  Prepare("SELECT MIN(CustomerID) FROM Orders");
  EXPECT_EQ(Run(), (TRows{"1"}));
  world_->Insert(u"Orders", {"26", "0", "3"});
  EXPECT_EQ(Run(), (TRows{"0"}));
}

// MIN and MAX of one table's indexed column read an end of its index: NULLs at either end are passed
// over (no value at all gives NULL), an index in descending order holds the highest value first,
// deleted rows are gone, and a transaction sees its own inserts and deletes until its rollback puts
// the committed rows back. At every step each answer is also that of the walk of all rows (the same
// aggregate beside a COUNT, which no index end can give).
TEST_F(QueryGenerateTest, MinAndMaxOfAnIndexedColumnAreTheEndsOfItsIndex) {
  TZDBBaseTable& items =
      world_->AddTable(u"Items", 3, {{u"ID", TQueryWorld::KindInteger}, {u"Score", TQueryWorld::KindInteger}});
  world_->AddIndex(items, u"ByID", itUnique, u"ID");
  world_->AddIndex(items, u"ByScore", itPlain, u"Score");
  items.GetIndexes().GetIndex(1)->GetColumns().GetIndexColumn(0)->SetDescending(true);
  TQueryWorld::CreateTableFiles(items);
  auto* manager = dynamic_cast<TZDBTableManager*>(world_->Db().OpenTableManager(u"", u"Items", false));
  ASSERT_NE(manager, nullptr);
  struct TStep {
    const char* What;
    std::function<void()> Change;
    // MIN(ID), MAX(ID), MIN(Score), MAX(Score).
    std::vector<std::string> Expected;
  };
  const std::vector<TStep> steps = {
      {"no row", [] {}, {"NULL", "NULL", "NULL", "NULL"}},
      {"only NULL scores", [&] { world_->InsertMany(u"Items", {{"1", "NULL"}, {"2", "NULL"}}); }, {"1", "2", "NULL", "NULL"}},
      {"values among NULLs", [&] { world_->InsertMany(u"Items", {{"3", "5"}, {"4", "9"}, {"5", "NULL"}, {"6", "-2"}}); },
       {"1", "6", "-2", "9"}},
      {"both ends deleted",
       [&] {
         for (int32_t id : {4, 6, 1}) world_->Delete(u"Items", id);
       },
       {"2", "5", "5", "5"}},
      {"inside a transaction",
       [&] {
         manager->LockObject(ltTransaction);
         items.StartTransaction();
         manager->StartTransaction(true);
         world_->InsertMany(u"Items", {{"7", "20"}, {"8", "1"}});
         world_->Delete(u"Items", 2);
       },
       {"3", "8", "1", "20"}},
      {"after the rollback",
       [&] {
         manager->Rollback();
         items.EndTransaction();
         manager->UnlockObject(ltTransaction);
       },
       {"2", "5", "5", "5"}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    size_t i = 0;
    for (const char* column : {"ID", "Score"}) {
      for (const char* function : {"MIN", "MAX"}) {
        const std::string aggregate = std::string(function) + "(" + column + ")";
        SCOPED_TRACE(aggregate);
        const std::string& expected = step.Expected[i++];
        EXPECT_EQ(Select("SELECT " + aggregate + " FROM Items"), (TRows{expected}));
        const TRows walked = Select("SELECT " + aggregate + ", COUNT(*) FROM Items");
        ASSERT_EQ(walked.size(), 1u);
        EXPECT_EQ(walked[0].substr(0, walked[0].find('|')), expected);
      }
    }
  }
  manager->Close(false, true, true);
}

// The same over indexes of several levels, the ends read from their leaves while no leaf is taken
// whole: a run of NULL scores longer than a leaf at the low end, and new ends after inserts above the
// highest and below the lowest and the deletion of the lowest.
TEST_F(QueryGenerateTest, MinAndMaxReadTheEndLeavesOfADeepIndex) {
  TZDBBaseTable& items =
      world_->AddTable(u"Items", 3, {{u"ID", TQueryWorld::KindInteger}, {u"Score", TQueryWorld::KindInteger}});
  world_->AddIndex(items, u"ByID", itUnique, u"ID");
  world_->AddIndex(items, u"ByScore", itPlain, u"Score");
  TQueryWorld::CreateTableFiles(items);
  std::vector<std::vector<std::string>> rows;
  // IDs 1..3000; the first 1,500 without a score, the others scored 7 x ID.
  for (int32_t id = 1; id <= 3000; ++id)
    rows.push_back({std::to_string(id), id <= 1500 ? "NULL" : std::to_string(7 * id)});
  world_->InsertMany(u"Items", rows);
  const struct {
    const char* Sql;
    std::string Before, After;
  } cases[] = {
      {"SELECT MAX(ID) FROM Items", "3000", "5000"},
      {"SELECT MIN(ID) FROM Items", "1", "2"},
      {"SELECT MAX(Score) FROM Items", "21000", "99999"},
      {"SELECT MIN(Score) FROM Items", "10507", "-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(c.Sql);
    EXPECT_EQ(Run(), (TRows{c.Before}));
  }
  world_->Insert(u"Items", {"3001", "99999"});
  world_->Insert(u"Items", {"0", "-5"});
  world_->Delete(u"Items", 0);
  world_->Delete(u"Items", 1);
  world_->Insert(u"Items", {"5000", "-5"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(c.Sql);
    EXPECT_EQ(Run(), (TRows{c.After}));
    // A second execution of the same query gives the same.
    EXPECT_EQ(Run(), (TRows{c.After}));
  }
}

// GROUP BY makes one row per group, NULL forming one group; aggregates collect per group, also
// DISTINCT ones; ORDER BY orders the groups, also by an aggregate; HAVING keeps the groups it accepts,
// also over an aggregate that is not selected.
TEST_F(QueryGenerateTest, GroupingCollectsOneRowPerGroup) {
  AddCustomers();
  AddOrders();
  world_->Insert(u"Customers", {"5", "Eve", "NULL"});
  ExpectCases(
      {
          {"SELECT City, COUNT(*) FROM Customers GROUP BY City", {"NULL|2", "Oslo|2", "Rome|1"}},
          {"SELECT COUNT(*) FROM Customers GROUP BY City", {"2", "2", "1"}},
          {"SELECT CustomerID, SUM(Amount), COUNT(*), MIN(ID), MAX(ID) FROM Orders GROUP BY CustomerID ORDER BY CustomerID",
           {"1|17|3|10|14", "3|2|1|12|12", "9|4|1|13|13"},
           true},
          {"SELECT CustomerID, SUM(Amount) AS Total FROM Orders GROUP BY CustomerID ORDER BY Total DESC",
           {"1|17", "9|4", "3|2"},
           true},
          {"SELECT City, COUNT(*) FROM Customers GROUP BY City ORDER BY City", {"NULL|2", "Oslo|2", "Rome|1"}, true},
          {"SELECT CustomerID, COUNT(DISTINCT Amount), COUNT(Amount) FROM Orders GROUP BY CustomerID",
           {"1|2|3", "3|1|1", "9|1|1"}},
          {"SELECT CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID HAVING COUNT(*) > 1", {"1|3"}},
          {"SELECT CustomerID FROM Orders GROUP BY CustomerID HAVING SUM(Amount) > 3", {"1", "9"}},
          {"SELECT CustomerID, SUM(Amount) * 10 FROM Orders GROUP BY CustomerID HAVING MAX(Amount) < 6",
           {"3|20", "9|40"}},
          {"SELECT CustomerID FROM Orders WHERE Amount > 100 GROUP BY CustomerID", {}},
          {"SELECT c.Name, COUNT(o.ID) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID GROUP BY c.Name",
           {"Ann|3", "Bob|0", "Cid|1", "Dan|0", "Eve|0"}},
          {"SELECT c.City, SUM(o.Amount) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID GROUP BY c.City",
           {"Oslo|19"}},
          {"SELECT Amount * 0 + CustomerID, COUNT(*) FROM Orders GROUP BY Amount * 0 + CustomerID",
           {"1|3", "3|1", "9|1"}},
          // Each COUNT(*) counts in its own column, also beside one inside an expression.
          {"SELECT COUNT(*), City, COUNT(*) * 2, COUNT(*) FROM Customers GROUP BY City",
           {"2|NULL|4|2", "2|Oslo|4|2", "1|Rome|2|1"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
}

// An unchanged grouped result is reused without a walk; a changed source rebuilds it, and the
// DISTINCT lists of its aggregates start again with the rebuilt groups.
TEST_F(QueryGenerateTest, AGroupedResultIsReusedUntilASourceChanges) {
  AddOrders();
  Prepare("SELECT CustomerID, COUNT(DISTINCT Amount), SUM(Amount) FROM Orders GROUP BY CustomerID");
  bool changes = false;
  EXPECT_EQ(Sorted(Run(&changes)), (TRows{"1|2|17", "3|1|2", "9|1|4"}));
  EXPECT_TRUE(changes);
  EXPECT_EQ(query_->GetVisitedCount(), 5);
  EXPECT_EQ(Sorted(Run(&changes)), (TRows{"1|2|17", "3|1|2", "9|1|4"}));
  EXPECT_FALSE(changes);
  world_->Delete(u"Orders", 10);
  world_->Insert(u"Orders", {"15", "3", "8"});
  EXPECT_EQ(Sorted(Run(&changes)), (TRows{"1|2|12", "3|2|10", "9|1|4"}));
  EXPECT_TRUE(changes);
}

// DISTINCT keeps one row of each set of equal rows, NULLs equal to each other, in the order of
// ORDER BY when the query has one; over groups it compares what is selected of them.
TEST_F(QueryGenerateTest, DistinctKeepsOneRowOfEqualRows) {
  AddCustomers();
  AddOrders();
  world_->Insert(u"Customers", {"5", "Eve", "NULL"});
  ExpectCases(
      {
          {"SELECT DISTINCT City FROM Customers", {"NULL", "Oslo", "Rome"}},
          {"SELECT DISTINCT City FROM Customers ORDER BY City DESC", {"Rome", "Oslo", "NULL"}, true},
          {"SELECT DISTINCT CustomerID, Amount FROM Orders", {"1|5", "1|7", "3|2", "9|4"}},
          {"SELECT DISTINCT c.City FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"Oslo"}},
          {"SELECT DISTINCT c.City, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
           "WHERE o.ID IS NULL",
           {"NULL|NULL", "Rome|NULL"}},
          {"SELECT DISTINCT Amount * 0 FROM Orders", {"0"}},
          // Groups are distinct by their key; DISTINCT also by what is selected of them.
          {"SELECT DISTINCT COUNT(*) FROM Orders GROUP BY CustomerID", {"1", "3"}},
          {"SELECT DISTINCT COUNT(*) FROM Orders GROUP BY CustomerID HAVING COUNT(*) < 2", {"1"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
}

// The key of the DISTINCT index holds the first 128 items only: rows that share it but differ beyond
// it are different rows, and a row equal to a later one among those sharing the key is a duplicate.
TEST_F(QueryGenerateTest, DistinctComparesTheItemsBeyondTheIndexKey) {
  world_->InsertMany(u"Customers", {{"1", "Ann", "Rome"},
                                    {"2", "Bob", "Oslo"},
                                    {"3", "Cid", "Oslo"},
                                    {"4", "Dan", "NULL"},
                                    {"5", "Eve", "NULL"},
                                    {"6", "Fay", "Rome"}});
  std::string sql = "SELECT DISTINCT ";
  for (int i = 1; i <= 128; ++i) sql += "0 AS c" + std::to_string(i) + ", ";
  TRows rows = Select(sql + "City FROM Customers");
  for (std::string& row : rows) row = row.substr(row.rfind('|') + 1);
  EXPECT_EQ(Sorted(rows), (TRows{"NULL", "Oslo", "Rome"}));
  // Beyond the key by two items: both take part.
  rows = Select(sql + "City, CASE WHEN ID > 2 THEN 1 ELSE 0 END FROM Customers");
  for (std::string& row : rows) row = row.substr(row.rfind('|', row.rfind('|') - 1) + 1);
  EXPECT_EQ(Sorted(rows), (TRows{"NULL|1", "Oslo|0", "Oslo|1", "Rome|0", "Rome|1"}));
}

// Rows are equal, for a group or for DISTINCT, as their columns' collations compare them: trailing
// blanks never count, case does under the binary collation; NULLs are equal; floating-point keys
// group by value. Each group's aggregates, also a DISTINCT list, collect the rows of that group only;
// DISTINCT and UNION keep the first of equal rows.
TEST_F(QueryGenerateTest, EqualityOfGroupsAndDistinctRowsFollowsTheCollation) {
  world_->InsertMany(u"Customers", {{"1", "ann", "Oslo"},
                                    {"2", "Ann", "Oslo"},
                                    {"3", "Ann ", "Oslo "},
                                    {"4", "ANN", "NULL"},
                                    {"5", "Bob", "Rome"},
                                    {"6", "bob", "NULL"},
                                    {"7", "Ann", "Rome"}});
  AddOrders();
  ExpectCases(
      {
          {"SELECT COUNT(*) FROM Customers GROUP BY City", {"3", "2", "2"}},
          {"SELECT DISTINCT City FROM Customers", {"NULL", "Oslo", "Rome"}},
          {"SELECT COUNT(*), COUNT(DISTINCT City), MIN(ID) FROM Customers GROUP BY Name",
           {"1|1|1", "3|2|2", "1|0|4", "1|1|5", "1|0|6"}},
          {"SELECT DISTINCT Name, City FROM Customers",
           {"ANN|NULL", "Ann|Oslo", "Ann|Rome", "Bob|Rome", "ann|Oslo", "bob|NULL"}},
          {"SELECT Amount / 2.0, COUNT(*) FROM Orders GROUP BY Amount / 2.0", {"1|1", "2|1", "2.5|2", "3.5|1"}},
          {"SELECT DISTINCT Amount / 2.0 FROM Orders", {"1", "2", "2.5", "3.5"}},
          {"SELECT City FROM Customers WHERE ID < 3 UNION SELECT City FROM Customers WHERE ID > 2",
           {"NULL", "Oslo", "Rome"}},
          {"SELECT Name, City FROM Customers WHERE ID < 4 UNION SELECT Name, City FROM Customers WHERE ID > 1",
           {"ANN|NULL", "Ann|Oslo", "Ann|Rome", "Bob|Rome", "ann|Oslo", "bob|NULL"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
}

// A row's group, or whether it is a new DISTINCT row, is found from the stored columns it selects
// before its result row is made: the groups and rows are the ones the result rows' values make, with
// the key's columns in another order than the items', a key column not selected, keys of several
// types, NULL rows of an outer join's inner table, and texts equal but for trailing blanks (a group
// shows its key as its last row has it; DISTINCT keeps the first row). Items that are not stored
// columns mix in. A UNION looks the next query's rows up in their own values the same way.
TEST_F(QueryGenerateTest, KeysFoundFromStoredColumnsMakeTheGroupsAndRowsOfTheResultValues) {
  world_->InsertMany(u"Customers", {{"1", "Ann", "Oslo"},
                                    {"2", "Bob", "NULL"},
                                    {"3", "Ann ", "Oslo"},
                                    {"4", "NULL", "Rome"},
                                    {"5", "Bob", "Rome"},
                                    {"6", "NULL", "Rome"}});
  AddOrders();
  ExpectCases(
      {
          {"SELECT CustomerID, Amount, COUNT(*) FROM Orders GROUP BY CustomerID, Amount",
           {"1|5|2", "1|7|1", "3|2|1", "9|4|1"}},
          {"SELECT Amount, CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID, Amount",
           {"5|1|2", "7|1|1", "2|3|1", "4|9|1"}},
          {"SELECT COUNT(*), SUM(Amount) FROM Orders GROUP BY CustomerID", {"3|17", "1|2", "1|4"}},
          {"SELECT Name, City, COUNT(*), MAX(ID) FROM Customers GROUP BY City, Name",
           {"Ann |Oslo|2|3", "Bob|NULL|1|2", "NULL|Rome|2|6", "Bob|Rome|1|5"}},
          {"SELECT Name, COUNT(*) FROM Customers WHERE ID < 4 GROUP BY Name", {"Ann |2", "Bob|1"}},
          {"SELECT Name, ID * 0, COUNT(*) FROM Customers GROUP BY Name, ID * 0", {"Ann |0|2", "Bob|0|2", "NULL|0|2"}},
          {"SELECT o.CustomerID, COUNT(*) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
           "GROUP BY o.CustomerID",
           {"1|3", "3|1", "NULL|4"}},
          {"SELECT o.Amount, c.Name, COUNT(*) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
           "GROUP BY c.Name, o.Amount",
           {"5|Ann|2", "7|Ann|1", "2|Ann |1", "NULL|Bob|2", "NULL|NULL|2"}},
          {"SELECT DISTINCT Name FROM Customers", {"Ann", "Bob", "NULL"}},
          {"SELECT DISTINCT City, Name FROM Customers", {"Oslo|Ann", "NULL|Bob", "Rome|NULL", "Rome|Bob"}},
          {"SELECT DISTINCT Name, ID * 0 FROM Customers", {"Ann|0", "Bob|0", "NULL|0"}},
          {"SELECT DISTINCT o.CustomerID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID",
           {"1", "3", "NULL"}},
          {"SELECT DISTINCT o.Amount, c.City FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID",
           {"5|Oslo", "7|Oslo", "2|Oslo", "NULL|NULL", "NULL|Rome"}},
          {"SELECT Name, City FROM Customers WHERE ID < 3 UNION SELECT Name, City FROM Customers",
           {"Ann|Oslo", "Bob|NULL", "NULL|Rome", "Bob|Rome"}},
          {"SELECT CustomerID FROM Orders WHERE ID < 12 UNION SELECT ID FROM Customers", {"1", "2", "3", "4", "5", "6"}},
          {"SELECT City FROM Customers WHERE ID = 1 UNION SELECT City FROM Customers WHERE ID > 3 "
           "UNION SELECT Name FROM Customers WHERE ID < 4",
           {"Oslo", "Rome", "Ann", "Bob"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
}

// A group shows its key as its last row has it, whether texts equal but for trailing blanks come
// before, after or between the plain ones, and also in groups that follow one where blanks were cut;
// also where the only other items are counts of the rows, which count in the group's row itself.
TEST_F(QueryGenerateTest, AGroupShowsItsKeyAsItsLastRowHasIt) {
  struct TOrderCase {
    std::vector<std::vector<std::string>> Rows;  // ID, Name, City in the order they go in
    TRows Expected;                              // Name, COUNT(*), MAX(ID) of each group
  };
  const std::vector<TOrderCase> cases = {
      // No blanks at all: each group as its rows have it.
      {{{"1", "Cy", "x"}, {"2", "Di", "x"}, {"3", "Cy", "x"}, {"4", "Di", "x"}}, {"Cy|2|3", "Di|2|4"}},
      // The blanks first, then the plain text: the plain text shows.
      {{{"1", "Cy ", "x"}, {"2", "Cy", "x"}, {"3", "Di", "x"}, {"4", "Di", "x"}}, {"Cy|2|2", "Di|2|4"}},
      // The plain text first, the blanks last.
      {{{"1", "Cy", "x"}, {"2", "Di", "x"}, {"3", "Di", "x"}, {"4", "Cy ", "x"}}, {"Cy |2|4", "Di|2|3"}},
      // Blanks between: the plain text last shows again.
      {{{"1", "Cy", "x"}, {"2", "Cy  ", "x"}, {"3", "Cy", "x"}, {"4", "Di", "x"}}, {"Cy|3|3", "Di|1|4"}},
      // Another group's blanks first: this group's own rows decide.
      {{{"1", "Di ", "x"}, {"2", "Cy ", "x"}, {"3", "Cy", "x"}, {"4", "Cy", "x"}, {"5", "Di", "x"}},
       {"Cy|3|4", "Di|2|5"}},
  };
  // Each case's rows in a range of IDs of their own.
  int32_t base = 0;
  for (const TOrderCase& c : cases) {
    base += 100;
    std::vector<std::vector<std::string>> rows100 = c.Rows;
    for (std::vector<std::string>& row : rows100) row[0] = std::to_string(base + std::stoi(row[0]));
    world_->InsertMany(u"Customers", rows100);
    const std::string b = std::to_string(base);
    const std::string range = " FROM Customers WHERE ID > " + b + " AND ID < " + b + " + 100 GROUP BY Name";
    TRows rows = Select("SELECT Name, COUNT(*), MAX(ID) - " + b + range);
    std::sort(rows.begin(), rows.end());
    TRows expected = c.Expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << c.Rows.size() << " rows, first " << c.Rows[0][1];
    // The same groups counted twice, without the maximum: Name|count|count.
    TRows counted;
    for (const std::string& row : expected) {
      const std::string nameAndCount = row.substr(0, row.rfind('|'));
      counted.push_back(nameAndCount + nameAndCount.substr(nameAndCount.rfind('|')));
    }
    rows = Select("SELECT Name, COUNT(*), COUNT(*)" + range);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, counted) << c.Rows.size() << " rows, first " << c.Rows[0][1] << ", counts only";
  }
}

// An item that fails for a row found in its group, part way through the walk, fails the execution;
// the next execution of the same query, its source mended, gives every group in full.
TEST_F(QueryGenerateTest, AGroupedWalkThatFailsLeavesTheQueryToRunAgain) {
  world_->InsertMany(u"Customers",
                     {{"1", "Ann", "x"}, {"2", "Bob", "x"}, {"3", "Ann", "x"}, {"4", "Bob", "x"}, {"5", "Ann", "x"}});
  Prepare("SELECT Name, COUNT(*), SUM(CAST(CASE WHEN ID = 4 THEN 'x' ELSE '1' END AS INTEGER)) FROM Customers "
          "GROUP BY Name");
  zdbtest::Raised([&] { Run(); });
  world_->Delete(u"Customers", 4);
  TRows rows = Run();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (TRows{"Ann|3|3", "Bob|1|1"}));
  world_->Insert(u"Customers", {"6", "Bob", "x"});
  rows = Run();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (TRows{"Ann|3|3", "Bob|2|2"}));
}

// Keys that come ascending (negative ones too), fall back, repeat and come again after others are
// known in memory partly in the order they came and partly hashed: DISTINCT, GROUP BY and UNION keep
// the first of equal rows, in the order the rows came.
TEST_F(QueryGenerateTest, FirstOfEqualRowsStaysInTheOrderTheRowsCame) {
  world_->InsertMany(u"Customers", {{"-3", "a", "x"}, {"-1", "b", "x"}, {"0", "c", "x"}, {"2", "d", "x"},
                                    {"5", "e", "x"}, {"7", "f", "x"}});
  const char* amounts[] = {"1", "2", "3", "2", "3", "4", "-6", "3", "9", "-6", "NULL", "0", "1"};
  for (int i = 0; i < 13; ++i) world_->Insert(u"Orders", {std::to_string(20 + i), "1", amounts[i]});
  ExpectCases(
      {
          {"SELECT DISTINCT Amount FROM Orders", {"1", "2", "3", "4", "-6", "9", "NULL", "0"}},
          {"SELECT Amount, COUNT(*) FROM Orders GROUP BY Amount",
           {"1|2", "2|2", "3|3", "4|1", "-6|2", "9|1", "NULL|1", "0|1"}},
          {"SELECT ID FROM Customers UNION SELECT Amount FROM Orders",
           {"-3", "-1", "0", "2", "5", "7", "1", "3", "4", "-6", "9", "NULL"}},
          {"SELECT Amount FROM Orders UNION SELECT ID FROM Customers",
           {"1", "2", "3", "4", "-6", "9", "NULL", "0", "-3", "-1", "5", "7"}},
          {"SELECT Amount FROM Orders WHERE Amount > 0 UNION SELECT ID + 1 FROM Customers",
           {"1", "2", "3", "4", "9", "-2", "0", "6", "8"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
}

// Results larger than their row cache (each row of four texts, about 200 bytes; the cache holds a
// megabyte) are merged and read past the cache: a set operation reads the rows of the next query's
// result in order, INTERSECT deleting rows of its own result as it reads them, and a cursor reads an
// ordered result and a plain one row by row. The rows past the cache's capacity are not held in it.
TEST_F(QueryGenerateTest, ResultsLargerThanTheirCacheMergeAndReadWhole) {
  constexpr int32_t Customers = 100;
  std::vector<std::vector<std::string>> customers;
  auto name = [](int32_t I) { return "Name" + std::to_string(I % 40); };
  auto city = [](int32_t I) { return "City" + std::to_string(I % 7); };
  for (int32_t i = 1; i <= Customers; ++i) customers.push_back({std::to_string(i), name(i), city(i)});
  world_->InsertMany(u"Customers", customers);
  // The pairs of customers (a, b) as the rows of "a.Name, a.City, b.Name, b.City", those whose a.ID
  // passes the test; no two pairs give equal rows.
  auto pairs = [&](const std::function<bool(int32_t)>& Keep) {
    TRows rows;
    for (int32_t a = 1; a <= Customers; ++a)
      for (int32_t b = 1; b <= Customers; ++b)
        if (Keep(a)) rows.push_back(name(a) + "|" + city(a) + "|" + name(b) + "|" + city(b));
    return rows;
  };
  const std::string items = "SELECT a.Name, a.City, b.Name, b.City FROM Customers a, Customers b WHERE a.ID ";
  TRows ordered;
  {
    struct TPair {
      int32_t A, B;
    };
    std::vector<TPair> all;
    for (int32_t a = 1; a <= Customers; ++a)
      for (int32_t b = 1; b <= Customers; ++b) all.push_back({a, b});
    std::sort(all.begin(), all.end(), [&](const TPair& x, const TPair& y) {
      if (city(x.B) != city(y.B)) return city(x.B) > city(y.B);
      return x.A != y.A ? x.A < y.A : x.B < y.B;
    });
    for (const TPair& p : all)
      ordered.push_back(std::to_string(p.A) + "|" + std::to_string(p.B) + "|" + name(p.A) + "|" + name(p.B) + "|" +
                        city(p.A) + "|" + city(p.B));
  }
  const std::string unions = items + "<= 70 UNION " + items + "> 30";
  const std::string except = items + "<= 70 EXCEPT " + items + "> 30";
  const std::string intersect = items + "<= 70 INTERSECT " + items + "> 30";
  const std::string plain = items + "> 0";
  ExpectCases(
      {
          {unions.c_str(), pairs([](int32_t) { return true; })},
          {except.c_str(), pairs([](int32_t A) { return A <= 30; })},
          {intersect.c_str(), pairs([](int32_t A) { return A > 30 && A <= 70; })},
          {plain.c_str(), pairs([](int32_t) { return true; })},
          {"SELECT a.ID, b.ID, a.Name, b.Name, a.City, b.City FROM Customers a, Customers b "
           "ORDER BY b.City DESC, a.ID, b.ID",
           ordered, true},
      },
      [this](const std::string& Sql) {
        TRows rows = Select(Sql);
        // The rows past the cache's capacity went to the result's file, not into buffers of the
        // cache, whatever the generation did with them.
        auto* result = dynamic_cast<TZDBTableManager*>(query_->GetResultTableManager());
        EXPECT_NE(result, nullptr);
        if (result != nullptr) {
          const TZDBRowsetManager& cached = *result->GetRowsetManager();
          EXPECT_GT(cached.GetLastNumber(), cached.GetBufferBucketCount());
          EXPECT_LE(cached.GetBufferCount(), cached.GetBufferBucketCount() + 1);
        }
        return rows;
      });
}

// A query without FROM makes one row of its items.
TEST_F(QueryGenerateTest, AQueryWithoutTablesGivesOneRow) {
  ExpectCases(
      {
          {"SELECT 1 + 2, 'a'", {"3|a"}},
          {"SELECT UPPER('x') AS u, 4 * 5", {"X|20"}},
          {"SELECT SUM(2), COUNT(*)", {"2|1"}},
      },
      [this](const std::string& Sql) { return Select(Sql); });
  // It runs again at every execution.
  Prepare("SELECT 7");
  bool changes = false;
  EXPECT_EQ(Run(&changes), (TRows{"7"}));
  EXPECT_EQ(Run(&changes), (TRows{"7"}));
  EXPECT_TRUE(changes);
  EXPECT_EQ(query_->GetResultTableManager()->GetRowCount(), 1);
}

}  // namespace
}  // namespace zdb::querytest
