// Queries end to end from SQL text over real tables made through the storage layer: single-table
// SELECT with WHERE, inner, left outer and cross joins through the nested-loop walk, live and
// insensitive results, the result cursor, reuse of an unchanged result, and what an execution gives
// back when it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbconfig_datatype.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/exec/query_manager_test.h"

namespace zdb::querytest {
namespace {

struct TSelectCase {
  const char* Sql;
  TRows Expected;
};

class QueryExecuteTest : public QueryManagerTest {
 protected:
  void AddCustomers() {
    world_->Insert(u"Customers", {"1", "Ann", "Oslo"});
    world_->Insert(u"Customers", {"2", "Bob", "Rome"});
    world_->Insert(u"Customers", {"3", "Cid", "Oslo"});
    world_->Insert(u"Customers", {"4", "Dan", "NULL"});
  }
  void AddOrders() {
    world_->Insert(u"Orders", {"10", "1", "5"});
    world_->Insert(u"Orders", {"11", "1", "7"});
    world_->Insert(u"Orders", {"12", "3", "2"});
    // An order of a customer that does not exist.
    world_->Insert(u"Orders", {"13", "9", "4"});
  }
  TRows Select(const std::string& Sql, bool Live = false) {
    Prepare(Sql, Live);
    return TQueryWorld::Rows(*Run());
  }
  static TRows Sorted(TRows Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }
  // Each case's rows, in any order, in the optimizer's join order and in the declared one.
  void ExpectInBothJoinOrders(const std::vector<TSelectCase>& Cases) {
    for (const TSelectCase& c : Cases) {
      SCOPED_TRACE(c.Sql);
      EXPECT_EQ(Sorted(Select(c.Sql)), c.Expected);
      EXPECT_EQ(Sorted(Select(std::string(c.Sql) + " NOJOINOPTIMIZE")), c.Expected);
    }
  }
};

// Single-table queries and joins give the rows a reading of the two tables gives.
TEST_F(QueryExecuteTest, SelectsTheRowsOfItsConditionsAndJoins) {
  AddCustomers();
  AddOrders();
  const std::vector<TSelectCase> cases = {
      {"SELECT Name FROM Customers WHERE City = 'Oslo' ORDER BY Name", {"Ann", "Cid"}},
      {"SELECT Name, City FROM Customers WHERE ID > 1 AND ID < 4 ORDER BY ID", {"Bob|Rome", "Cid|Oslo"}},
      {"SELECT ID FROM Customers WHERE City IS NULL", {"4"}},
      {"SELECT Name, ID * 10 FROM Customers WHERE Name LIKE 'B%'", {"Bob|20"}},
      {"SELECT Name FROM Customers WHERE ID = 99", {}},
      {"SELECT Name FROM Customers WHERE 1 = 0", {}},
      {"SELECT ID, Name, City FROM Customers ORDER BY ID DESC", {"4|Dan|NULL", "3|Cid|Oslo", "2|Bob|Rome", "1|Ann|Oslo"}},
      {"SELECT c.Name, o.Amount FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID ORDER BY o.ID",
       {"Ann|5", "Ann|7", "Cid|2"}},
      {"SELECT c.Name, o.Amount FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID "
       "WHERE c.City = 'Oslo' AND o.Amount < 6 ORDER BY o.ID",
       {"Ann|5", "Cid|2"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID ORDER BY c.ID, o.ID",
       {"Ann|10", "Ann|11", "Bob|NULL", "Cid|12", "Dan|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
       "WHERE o.Amount > 4 ORDER BY o.ID",
       {"Ann|10", "Ann|11"}},
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID ORDER BY o.ID",
       {"10|Ann", "11|Ann", "12|Cid", "13|NULL"}},
      {"SELECT o.ID, c.Name FROM Customers c RIGHT OUTER JOIN Orders o ON c.ID = o.CustomerID ORDER BY o.ID",
       {"10|Ann", "11|Ann", "12|Cid", "13|NULL"}},
      {"SELECT c.Name, o.ID, p.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID "
       "INNER JOIN Orders p ON p.CustomerID = c.ID ORDER BY o.ID, p.ID",
       {"Ann|10|10", "Ann|10|11", "Ann|11|10", "Ann|11|11", "Cid|12|12"}},
      {"SELECT c.Name, o.ID, p.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
       "LEFT OUTER JOIN Orders p ON p.CustomerID = o.CustomerID AND p.ID <> o.ID ORDER BY c.ID, o.ID",
       {"Ann|10|11", "Ann|11|10", "Bob|NULL|NULL", "Cid|12|NULL", "Dan|NULL|NULL"}},
      {"SELECT c.ID, o.ID FROM Customers c, Orders o WHERE c.ID = 2 ORDER BY o.ID",
       {"2|10", "2|11", "2|12", "2|13"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(c.Sql), c.Expected);
    EXPECT_FALSE(query_->GetLiveResult());
  }
}

// A left outer join yields every driver row once when the joined table has no row for it, also when
// the joined table is empty; an inner join over an empty table yields nothing, and so does a driver
// table without rows.
TEST_F(QueryExecuteTest, JoinsOverEmptyTables) {
  AddCustomers();
  EXPECT_EQ(Select("SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID ORDER BY c.ID"),
            (TRows{"Ann|NULL", "Bob|NULL", "Cid|NULL", "Dan|NULL"}));
  EXPECT_EQ(Select("SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID"), TRows{});
  EXPECT_EQ(Select("SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID"), TRows{});
  EXPECT_EQ(Select("SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID"), TRows{});
}

// A walk over more driver rows than a read hold checks its tables without their lock takes the lock of
// each joined table at its first probe, as of the driver's: in either join order, executed anew and
// executed again, the rows are those of the tables as they stand at each execution, and every table's
// lock is given back when the execution ends.
TEST_F(QueryExecuteTest, ALongJoinWalkReadsItsJoinedTablesAsTheyStand) {
  const int32_t count = TZDBTableManager::ReadHoldDeferrals * 2 + 3;
  std::vector<std::vector<std::string>> customers, orders;
  for (int32_t i = 1; i <= count; ++i) {
    customers.push_back({std::to_string(i), "C" + std::to_string(i), "Oslo"});
    if (i % 3 != 0) orders.push_back({std::to_string(1000 + i), std::to_string(i), std::to_string(i % 7)});
  }
  world_->InsertMany(u"Customers", customers);
  world_->InsertMany(u"Orders", orders);
  // The figures a reading of the tables gives: orders with a customer, their amounts, customers
  // without an order.
  const auto expected = [&](const std::string& Sql) -> TRows {
    int64_t matched = 0, amounts = 0, alone = 0;
    for (const auto& c : customers) {
      bool any = false;
      for (const auto& o : orders) {
        if (o[1] != c[0]) continue;
        any = true;
        ++matched;
        amounts += std::stoi(o[2]);
      }
      if (!any) ++alone;
    }
    if (Sql.find("LEFT") != std::string::npos) return {std::to_string(alone)};
    return {std::to_string(matched) + "|" + std::to_string(amounts)};
  };
  const std::vector<std::string> queries = {
      "SELECT COUNT(*), SUM(o.Amount) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID",
      "SELECT COUNT(*), SUM(o.Amount) FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID",
      "SELECT COUNT(*) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID WHERE o.ID IS NULL",
  };
  const auto unlocked = [&] {
    EXPECT_EQ(world_->Table(u"Customers").GetLockState() & lsReadLocked, 0u);
    EXPECT_EQ(world_->Table(u"Orders").GetLockState() & lsReadLocked, 0u);
  };
  int32_t next = count + 1;
  for (const std::string& base : queries) {
    for (const char* order : {"", " NOJOINOPTIMIZE"}) {
      const std::string sql = base + order;
      SCOPED_TRACE(sql);
      EXPECT_EQ(Select(sql), expected(sql));
      unlocked();
      // Executed again after both tables changed: a customer with two orders, an order for a
      // customer who had none.
      const std::string id = std::to_string(next++);
      customers.push_back({id, "N" + id, "Rome"});
      world_->Insert(u"Customers", customers.back());
      for (const std::string& customer : {id, id, std::string("3")}) {
        orders.push_back({std::to_string(1000 + next++), customer, "5"});
        world_->Insert(u"Orders", orders.back());
      }
      EXPECT_EQ(TQueryWorld::Rows(*Run()), expected(sql));
      unlocked();
    }
  }
}

// Many rows of the joined table share one key: the probe for it is one look at the table, and its
// rows are read one move after another, most of them from the file through a row cache far smaller
// than the run. Every row of the run joins its driver row once, in either join order, and again after
// rows of the key were deleted and added. Customer 1's rows are more than one leaf of the index holds:
// the walk of its key goes on from leaf to leaf.
TEST_F(QueryExecuteTest, EveryRowOfALongProbedRunJoinsThroughASmallRowCache) {
  world_->Table(u"Orders").SetMaxRowBufferSize(4096);
  AddCustomers();
  // Customer 1's orders lie between customer 3's: the rows of one key are not a run of row numbers.
  std::vector<std::vector<std::string>> orders;
  for (int32_t i = 0; i < 2400; ++i)
    orders.push_back({std::to_string(100 + i), i % 4 != 3 ? "1" : "3", std::to_string(i % 11)});
  world_->InsertMany(u"Orders", orders);
  const auto expected = [&] {
    std::map<std::string, std::pair<int64_t, int64_t>> byCustomer;
    for (const auto& o : orders) {
      auto& [count, sum] = byCustomer[o[1]];
      ++count;
      sum += std::stoi(o[2]);
    }
    TRows rows;
    for (const char* customer : {"1", "3"})
      rows.push_back(std::string(customer) + "|" + std::to_string(byCustomer[customer].first) + "|" +
                     std::to_string(byCustomer[customer].second));
    return rows;
  };
  const std::vector<std::string> queries = {
      "SELECT c.ID, COUNT(*), SUM(o.Amount) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID "
      "WHERE c.ID IN (1, 3) GROUP BY c.ID ORDER BY c.ID",
      "SELECT c.ID, COUNT(o.ID), SUM(o.Amount) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
      "WHERE c.ID IN (1, 3) GROUP BY c.ID ORDER BY c.ID",
      "SELECT c.ID, COUNT(*), SUM(o.Amount) FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
      "WHERE c.ID IN (1, 3) GROUP BY c.ID ORDER BY c.ID NOJOINOPTIMIZE",
  };
  int32_t next = 10000;
  for (const std::string& sql : queries) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Select(sql), expected());
    // Customer 1 loses two orders, one from each end of the run, and gains one.
    const auto isOne = [](const std::vector<std::string>& o) { return o[1] == "1"; };
    const auto last = std::find_if(orders.rbegin(), orders.rend(), isOne);
    world_->Delete(u"Orders", std::stoi((*last)[0]));
    orders.erase(std::next(last).base());
    const auto first = std::find_if(orders.begin(), orders.end(), isOne);
    world_->Delete(u"Orders", std::stoi((*first)[0]));
    orders.erase(first);
    orders.push_back({std::to_string(next++), "1", "9"});
    world_->Insert(u"Orders", orders.back());
    EXPECT_EQ(TQueryWorld::Rows(*Run()), expected());
  }
}

// The result of an insensitive query is a temporary table of the database: it exists while the
// query holds its result, and when the query goes no query holds it (it is gone, or a spare the next
// result of its definition takes over), no file of it is left in the database's folder and every
// open of the database is given back.
TEST_F(QueryExecuteTest, AnInsensitiveResultIsATemporaryTableGivenBackWithTheQuery) {
  AddCustomers();
  const auto files = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/Sales"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  Prepare("SELECT Name FROM Customers WHERE City = 'Oslo'");
  const std::vector<std::string> before = files();
  TZDBCursor* cursor = Run();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann", "Cid"}));
  EXPECT_TRUE(cursor->GetReadOnly());
  EXPECT_EQ(query_->GetAffectedRowCount(), 2);
  ASSERT_NE(query_->GetResultTable(), nullptr);
  EXPECT_TRUE(query_->GetResultTable()->GetResultSet());
  EXPECT_TRUE(query_->GetResultTable()->GetTemporary());
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 1);
  // The query, its FROM table and the cursor each hold an open of the database.
  EXPECT_GT(world_->Db().UseCount, 0);
  query_.reset();
  world_->Compile("SELECT ID FROM Customers");
  // Left to the database as a spare result at most.
  EXPECT_EQ(world_->Db().TemporaryTablesInUse(), 0);
  EXPECT_EQ(world_->Db().UseCount, 0);
  EXPECT_EQ(files(), before);
}

// An unchanged source gives the same result without a new generation; a change of a source table
// makes the next execution build it again.
TEST_F(QueryExecuteTest, AnUnchangedResultIsReusedAndAChangedSourceRebuildsIt) {
  AddCustomers();
  Prepare("SELECT Name FROM Customers WHERE City = 'Oslo'");
  bool changes = false;
  TZDBCursor* first = Run(&changes);
  EXPECT_TRUE(changes);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*first)), (TRows{"Ann", "Cid"}));
  const int32_t visited = query_->GetVisitedCount();
  delete first;
  TZDBCursor* second = Run(&changes);
  EXPECT_FALSE(changes);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*second)), (TRows{"Ann", "Cid"}));
  EXPECT_EQ(query_->GetVisitedCount(), visited);
  delete second;
  world_->Insert(u"Customers", {"5", "Eve", "Oslo"});
  TZDBCursor* third = Run(&changes);
  EXPECT_TRUE(changes);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*third)), (TRows{"Ann", "Cid", "Eve"}));
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 1);
}

// The keys of a result's indexes are made only when something first reads them: a cursor that reads
// the result by any of its indexes, also after the result was made again, finds every row the result
// holds.
TEST_F(QueryExecuteTest, AResultReadByAnyOfItsIndexesFindsEveryRow) {
  AddCustomers();
  for (const char* sql : {"SELECT Name, ID FROM Customers ORDER BY Name DESC", "SELECT DISTINCT City FROM Customers",
                          "SELECT DISTINCT City FROM Customers ORDER BY City DESC",
                          "SELECT City, COUNT(*) FROM Customers GROUP BY City HAVING COUNT(*) < 3",
                          "SELECT City, COUNT(*) FROM Customers GROUP BY City ORDER BY City DESC",
                          "SELECT Name FROM Customers WHERE ID < 3 UNION SELECT City FROM Customers"}) {
    SCOPED_TRACE(sql);
    Prepare(sql);
    for (int32_t run = 0; run < 2; ++run) {
      // The second run makes the result again over one more customer.
      if (run == 1) world_->Insert(u"Customers", {"11", "Zed", "Oslo"});
      TZDBCursor* cursor = Run();
      const TRows rows = TQueryWorld::Rows(*cursor);
      for (const char* index : {"", "__Distinct", "__GroupBy", "__OrderBy"}) {
        try {
          cursor->SetActiveIndexName(FromUtf8(index));
        } catch (const EZDBException&) {
          // A result without such an index.
          continue;
        }
        const std::string active = ToUtf8(cursor->GetActiveIndexName());
        EXPECT_EQ(active, *index == 0 ? "__PrimaryKey" : index);
        SCOPED_TRACE(active);
        EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), Sorted(rows));
        EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(rows.size()));
      }
      delete cursor;
    }
    world_->Delete(u"Customers", 11);
  }
}

// The right operand of a set operation owes the keys of its indexes: a merge that searches them
// finds every row, when the right result is made, when it is reused unchanged, and when it is made
// again after a change.
TEST_F(QueryExecuteTest, SetOperationsFindEveryRowOfTheirRightOperand) {
  AddCustomers();
  struct Case {
    const char* Sql;
    // The rows before and after Zed of Oslo joins.
    TRows Before, After;
  };
  const Case cases[] = {
      {"SELECT City FROM Customers INTERSECT SELECT City FROM Customers WHERE ID > 3", {"NULL"}, {"NULL", "Oslo"}},
      {"SELECT City FROM Customers EXCEPT SELECT City FROM Customers WHERE ID > 3", {"Oslo", "Rome"}, {"Rome"}},
      {"SELECT Name FROM Customers WHERE ID < 3 UNION SELECT Name FROM Customers WHERE ID > 1",
       {"Ann", "Bob", "Cid", "Dan"},
       {"Ann", "Bob", "Cid", "Dan", "Zed"}},
      {"SELECT City FROM Customers WHERE ID > 3 UNION ALL SELECT City FROM Customers WHERE ID > 2",
       {"NULL", "NULL", "Oslo"},
       {"NULL", "NULL", "Oslo", "Oslo", "Oslo"}},
      // The last query's rows go straight into the middle one's result, which is then merged by its
      // table.
      {"SELECT Name FROM Customers WHERE ID < 2 UNION SELECT City FROM Customers WHERE ID > 2 UNION SELECT Name FROM "
       "Customers WHERE ID > 3",
       {"Ann", "Dan", "NULL", "Oslo"},
       {"Ann", "Dan", "NULL", "Oslo", "Zed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(c.Sql);
    for (int32_t run = 0; run < 3; ++run) {
      if (run == 2) world_->Insert(u"Customers", {"11", "Zed", "Oslo"});
      TZDBCursor* cursor = Run();
      EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), run < 2 ? c.Before : c.After) << "run " << run;
      delete cursor;
    }
    world_->Delete(u"Customers", 11);
  }
}

// A UNION whose right operand compares its rows under another collation than the result keeps the
// right operand's own equality: of the right rows equal there only the first reaches the merge.
TEST_F(QueryExecuteTest, AUnionKeepsTheEqualityOfItsRightOperand) {
  // The binary collation by name, so that "ANSI_CI" names its case-insensitive form.
  if (world_->Session().GetConfig().GetCollations().FindByName(u"ANSI", false) == nullptr) {
    auto collation = std::make_unique<TZDBCollation>(&world_->Session().GetConfig());
    collation->SetName(u"ANSI");
    world_->Session().GetConfig().GetCollations().AddOwned(std::move(collation));
  }
  world_->InsertMany(u"Customers", {{"1", "ann", "Oslo"}, {"2", "Ann", "Oslo"}, {"3", "ANN", "Rome"}, {"4", "Bob", "Rome"}});
  const struct {
    const char* Sql;
    TRows Expected;
  } cases[] = {
      {"SELECT Name FROM Customers WHERE ID = 4 UNION SELECT Name COLLATE ANSI_CI FROM Customers", {"Bob", "ann"}},
      {"SELECT Name FROM Customers WHERE ID = 4 UNION SELECT Name FROM Customers", {"ANN", "Ann", "Bob", "ann"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Sorted(Select(c.Sql)), c.Expected);
  }
}

// Orders drive their customers in the declared order, consecutive orders often of one customer: the
// join filter of a row with the key of the row before gives the same rows, and one whose key or other
// linked value differs, or whose target changed, gives its own. NULL keys find nothing, also twice in
// a row.
TEST_F(QueryExecuteTest, DriverRowsThatRepeatAKeyFindTheSameJoinedRows) {
  AddCustomers();
  for (const std::vector<std::string>& order :
       std::vector<std::vector<std::string>>{{"20", "1", "5"}, {"21", "1", "7"}, {"22", "NULL", "3"}, {"23", "NULL", "4"},
                                             {"24", "1", "1"}, {"25", "3", "2"}, {"26", "3", "9"}, {"27", "9", "4"},
                                             {"28", "9", "4"}, {"29", "2", "8"}, {"30", "2", "8"}})
    world_->Insert(u"Orders", order);
  const std::vector<TSelectCase> cases = {
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID ORDER BY o.ID",
       {"20|Ann", "21|Ann", "24|Ann", "25|Cid", "26|Cid", "29|Bob", "30|Bob"}},
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID ORDER BY o.ID",
       {"20|Ann", "21|Ann", "22|NULL", "23|NULL", "24|Ann", "25|Cid", "26|Cid", "27|NULL", "28|NULL", "29|Bob",
        "30|Bob"}},
      // A second linked value that changes while the key stays.
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID AND c.ID > o.Amount "
       "ORDER BY o.ID",
       {"25|Cid"}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID AND c.ID * 4 < o.Amount "
       "ORDER BY o.ID",
       {"20|Ann", "21|Ann"}},
      // Conditions of the target's own, served by an index and not.
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID < 3 ORDER BY o.ID",
       {"20|Ann", "21|Ann", "24|Ann", "29|Bob", "30|Bob"}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.City = 'Oslo' "
       "ORDER BY o.ID",
       {"20|Ann", "21|Ann", "24|Ann", "25|Cid", "26|Cid"}},
      // Three tables: the last one is joined on the customer's city, text, the same for several rows.
      {"SELECT o.ID, d.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID INNER JOIN Customers d "
       "ON d.City = c.City AND d.ID <> c.ID ORDER BY o.ID",
       {"20|3", "21|3", "24|3", "25|1", "26|1"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(std::string(c.Sql) + " NOJOINOPTIMIZE"), c.Expected);
  }
  // The same query run again after the joined table changed sees the change at every row.
  Prepare("SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID ORDER BY o.ID "
          "NOJOINOPTIMIZE");
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"20|Ann", "21|Ann", "24|Ann", "25|Cid", "26|Cid", "29|Bob", "30|Bob"}));
  world_->Delete(u"Customers", 1);
  world_->Insert(u"Customers", {"9", "Ivy", "Lima"});
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"25|Cid", "26|Cid", "27|Ivy", "28|Ivy", "29|Bob", "30|Bob"}));
  world_->Insert(u"Customers", {"1", "Amy", "Oslo"});
  EXPECT_EQ(TQueryWorld::Rows(*Run()),
            (TRows{"20|Amy", "21|Amy", "24|Amy", "25|Cid", "26|Cid", "27|Ivy", "28|Ivy", "29|Bob", "30|Bob"}));
}

// Every driver row moves each join target onto the first row of its new filter, wherever the target
// stood before: on a row the new filter keeps, on one it drops, at its end after a row without a
// match. The optimizer's order and the declared one give the same rows, also with NULL keys, a
// target condition of its own and a target joined again further on.
TEST_F(QueryExecuteTest, JoinsGiveTheSameRowsInTheOptimizersOrderAndTheDeclaredOne) {
  AddCustomers();
  world_->Insert(u"Customers", {"5", "Eve", "Rome"});
  world_->Insert(u"Customers", {"NULL", "Nil", "Oslo"});
  for (const std::vector<std::string>& order : std::vector<std::vector<std::string>>{
           {"20", "3", "5"}, {"21", "1", "7"}, {"22", "NULL", "3"}, {"23", "5", "4"}, {"24", "1", "1"},
           {"25", "8", "2"}, {"26", "3", "9"}, {"27", "2", "4"}, {"28", "NULL", "6"}, {"29", "5", "8"}})
    world_->Insert(u"Orders", order);
  const std::vector<TSelectCase> cases = {
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID",
       {"20|Cid", "21|Ann", "23|Eve", "24|Ann", "26|Cid", "27|Bob", "29|Eve"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID",
       {"Ann|21", "Ann|24", "Bob|27", "Cid|20", "Cid|26", "Eve|23", "Eve|29"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID",
       {"Ann|21", "Ann|24", "Bob|27", "Cid|20", "Cid|26", "Dan|NULL", "Eve|23", "Eve|29", "Nil|NULL"}},
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID",
       {"20|Cid", "21|Ann", "22|NULL", "23|Eve", "24|Ann", "25|NULL", "26|Cid", "27|Bob", "28|NULL", "29|Eve"}},
      // Linked values that match nothing: beyond every key, and no key at all.
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID + 100",
       {"Ann|NULL", "Bob|NULL", "Cid|NULL", "Dan|NULL", "Eve|NULL", "Nil|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID + 100", {}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.City = 'Rome'",
       {"23|Eve", "27|Bob", "29|Eve"}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID AND o.Amount > 4",
       {"20|Cid", "21|Ann", "26|Cid", "29|Eve"}},
      // The orders of each order's customer: a target joined in turn to the rows the first one finds.
      {"SELECT o.ID, p.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID INNER JOIN Orders p "
       "ON p.CustomerID = c.ID AND p.ID <> o.ID",
       {"20|26", "21|24", "23|29", "24|21", "26|20", "29|23"}},
      {"SELECT c.Name, o.ID, p.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID "
       "LEFT OUTER JOIN Orders p ON p.CustomerID = o.CustomerID AND p.ID > o.ID",
       {"Ann|21|24", "Ann|24|NULL", "Bob|27|NULL", "Cid|20|26", "Cid|26|NULL", "Dan|NULL|NULL", "Eve|23|29",
        "Eve|29|NULL", "Nil|NULL|NULL"}},
      // A target standing at its end for every driver row, with a later target that moves under it.
      {"SELECT c.Name, o.ID, p.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID + 100 "
       "INNER JOIN Orders p ON p.CustomerID = c.ID",
       {"Ann|NULL|21", "Ann|NULL|24", "Bob|NULL|27", "Cid|NULL|20", "Cid|NULL|26", "Eve|NULL|23", "Eve|NULL|29"}},
      // A join condition that keeps none of the target's rows for any driver row.
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID AND o.Amount > 100",
       {"Ann|NULL", "Bob|NULL", "Cid|NULL", "Dan|NULL", "Eve|NULL", "Nil|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID AND o.Amount > 100", {}},
  };
  ExpectInBothJoinOrders(cases);
}

// A joined table's index is probed with a value side that gives each driver row a value of another
// type than the indexed column's, or NULL for some rows: every probe finds the rows of that driver
// row's own value, whatever the probes before it gave, also when the prepared query runs again after
// the driver table changed.
TEST_F(QueryExecuteTest, JoinValuesOfOtherTypesFindTheRowsOfEachDriverRowsOwnValue) {
  AddCustomers();
  world_->Insert(u"Customers", {"NULL", "Nil", "Oslo"});
  for (const std::vector<std::string>& order : std::vector<std::vector<std::string>>{
           {"20", "3", "5"}, {"21", "1", "7"}, {"22", "NULL", "3"}, {"23", "5", "4"}, {"24", "1", "1"}, {"25", "2", "2"}})
    world_->Insert(u"Orders", order);
  const std::vector<TSelectCase> cases = {
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = CAST(c.ID AS BIGINT)",
       {"Ann|21", "Ann|24", "Bob|25", "Cid|20"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = CAST(c.ID AS DECIMAL(10,2))",
       {"Ann|21", "Ann|24", "Bob|25", "Cid|20", "Dan|NULL", "Nil|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID * 1.5",
       {"Ann|NULL", "Bob|20", "Cid|NULL", "Dan|NULL", "Nil|NULL"}},
      // A value to convert, then NULL, then one to convert again from one driver row to the next.
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o "
       "ON o.CustomerID = CASE WHEN c.ID = 3 THEN NULL ELSE CAST(c.ID AS FLOAT) END",
       {"Ann|21", "Ann|24", "Bob|25", "Cid|NULL", "Dan|NULL", "Nil|NULL"}},
  };
  ExpectInBothJoinOrders(cases);
  Prepare("SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = CAST(c.ID AS BIGINT)");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"Ann|21", "Ann|24", "Bob|25", "Cid|20", "Dan|NULL", "Nil|NULL"}));
  world_->Insert(u"Customers", {"5", "Eve", "Rome"});
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())),
            (TRows{"Ann|21", "Ann|24", "Bob|25", "Cid|20", "Dan|NULL", "Eve|23", "Nil|NULL"}));
}

// A joined table's index probed with a driver row's column plus or minus a constant finds, for every
// driver row, the rows of that row's own sum: either operand first, a BigInt operand, a NULL column, a
// sum at the end of the Integer range; a sum past that range fails the query with the value error, in
// both join orders. A BigInt sum past either end of the indexed Integer column's range equals no
// entry, not even those at the end of the range it is nearest.
TEST_F(QueryExecuteTest, JoinKeysOfAColumnAndAConstantFindTheRowsOfEachDriverRowsOwnSum) {
  AddCustomers();
  world_->Insert(u"Customers", {"NULL", "Nil", "Oslo"});
  for (const std::vector<std::string>& order : std::vector<std::vector<std::string>>{
           {"20", "2", "5"}, {"21", "3", "7"}, {"22", "NULL", "3"}, {"23", "5", "4"}, {"24", "0", "1"},
           {"25", "2147483647", "2"}, {"26", "-2147483648", "6"}})
    world_->Insert(u"Orders", order);
  const std::vector<TSelectCase> cases = {
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID + 1",
       {"Ann|20", "Bob|21", "Dan|23"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID - 1",
       {"Ann|24", "Bob|NULL", "Cid|20", "Dan|21", "Nil|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = 1 + c.ID",
       {"Ann|20", "Bob|21", "Cid|NULL", "Dan|23", "Nil|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID + CAST(1 AS BIGINT)",
       {"Ann|20", "Bob|21", "Dan|23"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID + 2147483646 "
       "WHERE c.ID = 1",
       {"Ann|25"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID + 2147483648",
       {"Ann|NULL", "Bob|NULL", "Cid|NULL", "Dan|NULL", "Nil|NULL"}},
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID - 2147483650",
       {"Ann|NULL", "Bob|26", "Cid|NULL", "Dan|NULL", "Nil|NULL"}},
  };
  ExpectInBothJoinOrders(cases);
  for (const char* hint : {"", " NOJOINOPTIMIZE"}) {
    SCOPED_TRACE(hint);
    try {
      Select(std::string("SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID + 2147483646") +
             hint);
      ADD_FAILURE() << "a sum past the Integer range gave rows";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_VALUE);
    }
  }
}

// Consecutive driver rows with the same key find the joined rows the first of them found: a key
// repeated, NULL keys in a row, a key that comes back after others, beside a condition of the joined
// table's own, a key computed from the driver row; a row added to the joined table between two runs
// of the same query is found by the driver rows of its key, also those that repeat it.
TEST_F(QueryExecuteTest, DriverRowsThatRepeatAKeyFindWhatTheFirstOfThemFound) {
  AddCustomers();
  for (const std::vector<std::string>& order : std::vector<std::vector<std::string>>{
           {"40", "2", "1"}, {"41", "2", "2"}, {"42", "2", "3"}, {"43", "NULL", "4"}, {"44", "NULL", "5"},
           {"45", "2", "6"}, {"46", "7", "7"}, {"47", "7", "8"}, {"48", "1", "9"}, {"49", "1", "1"},
           {"50", "NULL", "2"}, {"51", "1", "3"}})
    world_->Insert(u"Orders", order);
  const std::vector<TSelectCase> cases = {
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID",
       {"40|Bob", "41|Bob", "42|Bob", "45|Bob", "48|Ann", "49|Ann", "51|Ann"}},
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID",
       {"40|Bob", "41|Bob", "42|Bob", "43|NULL", "44|NULL", "45|Bob", "46|NULL", "47|NULL", "48|Ann", "49|Ann",
        "50|NULL", "51|Ann"}},
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID AND c.City = 'Oslo'",
       {"40|NULL", "41|NULL", "42|NULL", "43|NULL", "44|NULL", "45|NULL", "46|NULL", "47|NULL", "48|Ann", "49|Ann",
        "50|NULL", "51|Ann"}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE o.Amount > 2",
       {"42|Bob", "45|Bob", "48|Ann", "51|Ann"}},
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID + 1",
       {"40|Cid", "41|Cid", "42|Cid", "43|NULL", "44|NULL", "45|Cid", "46|NULL", "47|NULL", "48|Bob", "49|Bob",
        "50|NULL", "51|Bob"}},
      // A sub-query places filters of its own between two driver rows: the join's filter finds its
      // tree again after each of them.
      {"SELECT o.ID, c.Name, (SELECT COUNT(*) FROM Orders p WHERE p.CustomerID = c.ID) FROM Orders o "
       "INNER JOIN Customers c ON c.ID = o.CustomerID",
       {"40|Bob|4", "41|Bob|4", "42|Bob|4", "45|Bob|4", "48|Ann|3", "49|Ann|3", "51|Ann|3"}},
      // A condition that reads the driver row through a sub-query: no bitmap is kept from one driver
      // row for the next.
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
       "AND EXISTS (SELECT p.ID FROM Orders p WHERE p.CustomerID = o.CustomerID AND p.ID > o.ID)",
       {"40|Bob", "41|Bob", "42|Bob", "48|Ann", "49|Ann"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Sorted(Select(std::string(c.Sql) + " NOJOINOPTIMIZE")), c.Expected);
  }
  Prepare("SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID NOJOINOPTIMIZE");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), cases[0].Expected);
  world_->Insert(u"Customers", {"7", "Gus", "Lima"});
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())),
            (TRows{"40|Bob", "41|Bob", "42|Bob", "45|Bob", "46|Gus", "47|Gus", "48|Ann", "49|Ann", "51|Ann"}));
  // The same with a computed key, the joined table changed between runs and between two queries.
  Prepare("SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID + 1 NOJOINOPTIMIZE");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())),
            (TRows{"40|Cid", "41|Cid", "42|Cid", "45|Cid", "48|Bob", "49|Bob", "51|Bob"}));
  world_->Insert(u"Customers", {"8", "Hal", "Lima"});
  world_->Delete(u"Customers", 2);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"40|Cid", "41|Cid", "42|Cid", "45|Cid", "46|Hal", "47|Hal"}));
}

// Orders drive a table of customers that a condition of its own cuts down, so that most probes of its
// index find a customer the condition drops: every driver row still finds exactly the kept customers
// of its own key, whether the condition is served by the index or read from the rows, the key is the
// driver's column or that column plus a constant, or NULL. A prepared query run again after customers
// came, went or changed their key or the column the condition reads finds the customers as they stand.
TEST_F(QueryExecuteTest, DriverRowsFindTheKeptRowsOfTheirKeyWhenACutDownTableIsProbed) {
  // The model: ID -> (Name, City) of each customer; each order's customer key (nullopt: NULL).
  std::map<int32_t, std::pair<std::string, std::string>> customers;
  std::vector<std::optional<int32_t>> orders;
  auto addCustomer = [&](int32_t ID, const std::string& City) {
    customers[ID] = {"n" + std::to_string(ID), City};
    world_->Insert(u"Customers", {std::to_string(ID), "n" + std::to_string(ID), City});
  };
  auto removeCustomer = [&](int32_t ID) {
    customers.erase(ID);
    world_->Delete(u"Customers", ID);
  };
  for (int32_t id = 1; id <= 60; ++id) addCustomer(id, id % 3 == 0 ? "Oslo" : "Rome");
  std::vector<std::vector<std::string>> rows;
  for (int32_t id = 1; id <= 240; ++id) {
    const std::optional<int32_t> key = id % 17 == 0 ? std::nullopt : std::optional<int32_t>(id * 37 % 70 + 1);
    orders.push_back(key);
    rows.push_back({std::to_string(id), key ? std::to_string(*key) : "NULL", std::to_string(id % 9)});
  }
  world_->InsertMany(u"Orders", rows);

  struct TCutCase {
    const char* Sql;
    int32_t Shift;  // the key is the order's CustomerID plus this
    std::function<bool(int32_t, const std::string&)> Kept;  // by the customer's ID and City
  };
  const std::vector<TCutCase> cases = {
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID < 8", 0,
       [](int32_t ID, const std::string&) { return ID < 8; }},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.City = 'Oslo'", 0,
       [](int32_t, const std::string& City) { return City == "Oslo"; }},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
       "WHERE c.ID > 50 AND c.City = 'Rome'",
       0, [](int32_t ID, const std::string& City) { return ID > 50 && City == "Rome"; }},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID + 1 WHERE c.ID < 8", 1,
       [](int32_t ID, const std::string&) { return ID < 8; }},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID - 2 WHERE c.City = 'Oslo'",
       -2, [](int32_t, const std::string& City) { return City == "Oslo"; }},
  };
  auto expected = [&](const TCutCase& Case) {
    TRows result;
    for (size_t i = 0; i < orders.size(); ++i) {
      if (!orders[i]) continue;
      const auto found = customers.find(*orders[i] + Case.Shift);
      if (found != customers.end() && Case.Kept(found->first, found->second.second))
        result.push_back(std::to_string(i + 1) + "|" + found->second.first);
    }
    return Sorted(result);
  };
  for (const TCutCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TRows want = expected(c);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(Sorted(Select(std::string(c.Sql) + " NOJOINOPTIMIZE")), want);
  }

  // Changes between two runs of one prepared query, each case's query in turn.
  struct TChange {
    const char* Name;
    std::function<void()> Apply;
  };
  const std::vector<TChange> changes = {
      {"unchanged", [] {}},
      {"a kept customer of a key no customer had comes", [&] { addCustomer(64, "Oslo"); }},
      {"a kept customer goes", [&] { removeCustomer(3); }},
      {"customers go and come back under other keys", [&] {
         removeCustomer(64);
         addCustomer(3, "Oslo");
       }},
      {"customers change their city", [&] {
         removeCustomer(6);
         addCustomer(6, "Rome");
         removeCustomer(7);
         addCustomer(7, "Oslo");
       }},
      {"a customer changes its key", [&] {
         removeCustomer(54);
         addCustomer(65, "Rome");
       }},
  };
  for (const TCutCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    for (int32_t id : {3, 6, 7, 54, 64, 65}) removeCustomer(id);
    for (int32_t id : {3, 6, 7, 54}) addCustomer(id, id % 3 == 0 ? "Oslo" : "Rome");
    Prepare(std::string(c.Sql) + " NOJOINOPTIMIZE");
    for (const TChange& change : changes) {
      SCOPED_TRACE(change.Name);
      change.Apply();
      EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), expected(c));
    }
  }
}

// The joined rows of one driver row come in the joined table's order, as a walk of its rows finds
// them, whatever order its index lists them in: an order added after another of the same customer
// was deleted takes the place that one left, ahead of the customer's other orders, while the index
// lists it last. Without ORDER BY and among the equal keys of an ORDER BY the rows come so, in both
// join kinds and with a condition of the joined table's own. A result whose RANGE stopped among the
// joined rows of one driver row goes on with the next of them when a larger RANGE continues it.
TEST_F(QueryExecuteTest, TheJoinedRowsOfADriverRowComeInTheJoinedTablesOrder) {
  AddCustomers();
  world_->InsertMany(u"Orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "3", "2"}, {"13", "1", "4"}});
  world_->Delete(u"Orders", 10);
  world_->Insert(u"Orders", {"14", "1", "6"});
  const std::vector<TSelectCase> cases = {
      {"SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID NOJOINOPTIMIZE",
       {"1|14", "1|11", "1|13", "3|12"}},
      {"SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID ORDER BY c.ID NOJOINOPTIMIZE",
       {"1|14", "1|11", "1|13", "3|12"}},
      {"SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID ORDER BY c.ID",
       {"1|14", "1|11", "1|13", "2|NULL", "3|12", "4|NULL"}},
      {"SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE o.Amount > 4 "
       "NOJOINOPTIMIZE",
       {"1|14", "1|11"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(c.Sql), c.Expected);
  }
  TZDBExprToken& ranged =
      Prepare("SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID RANGE 1 TO 2 "
              "NOJOINOPTIMIZE")
          .GetTokens();
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"1|14", "1|11"}));
  // The RANGE's end as a caller's parameter would give it.
  ranged.GetArgument(12)->GetArgument(1)->Value->SetAsInteger(10);
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"1|14", "1|11", "1|13", "3|12"}));
  EXPECT_TRUE(query_->GetContinuingResult());
}

// Every result row holds the values of the source rows it was made from, item by item: columns of
// the driver and of joined tables (NULL for a left outer join's row without a match), the same column
// twice, columns beside expressions and sub-queries over them, through a derived table, in ordered and
// distinct results; and a prepared query run again after its tables changed reads the rows as they are
// then, also when its RANGE makes the second run go on from where the first stopped.
TEST_F(QueryExecuteTest, EachResultRowHoldsTheValuesOfItsOwnSourceRows) {
  AddCustomers();
  AddOrders();
  const std::vector<TSelectCase> cases = {
      {"SELECT c.ID, c.Name, c.ID, c.City FROM Customers c",
       {"1|Ann|1|Oslo", "2|Bob|2|Rome", "3|Cid|3|Oslo", "4|Dan|4|NULL"}},
      {"SELECT o.ID, c.Name, o.Amount, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID",
       {"10|Ann|5|1", "11|Ann|7|1", "12|Cid|2|3", "13|NULL|4|NULL"}},
      {"SELECT c.Name, o.ID, o.Amount * 2, c.City FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID",
       {"Ann|10|10|Oslo", "Ann|11|14|Oslo", "Cid|12|4|Oslo"}},
      {"SELECT c.Name, (SELECT COUNT(*) FROM Orders p WHERE p.CustomerID = c.ID), c.ID FROM Customers c",
       {"Ann|2|1", "Bob|0|2", "Cid|1|3", "Dan|0|4"}},
      {"SELECT c.Name, o.ID FROM Customers c, Orders o WHERE o.Amount > 6", {"Ann|11", "Bob|11", "Cid|11", "Dan|11"}},
      {"SELECT d.N, d.I FROM (SELECT Name AS N, ID AS I FROM Customers WHERE ID > 2) d", {"Cid|3", "Dan|4"}},
      {"SELECT DISTINCT c.City, c.City FROM Customers c", {"NULL|NULL", "Oslo|Oslo", "Rome|Rome"}},
      {"SELECT c.Name, o.Amount FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID ORDER BY c.Name DESC",
       {"Dan|NULL", "Cid|2", "Bob|NULL", "Ann|5", "Ann|7"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const bool ordered = std::string(c.Sql).find("ORDER BY") != std::string::npos;
    const TRows rows = Select(c.Sql);
    // An ordered result's ties (Ann's two orders) may come in either order.
    EXPECT_EQ(ordered ? TRows(rows.begin(), rows.begin() + 3) : Sorted(rows),
              ordered ? TRows(c.Expected.begin(), c.Expected.begin() + 3) : Sorted(c.Expected));
    if (ordered) {
      EXPECT_EQ(Sorted(rows), Sorted(c.Expected));
    }
  }
  Prepare("SELECT o.ID, c.Name, o.Amount FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"10|Ann|5", "11|Ann|7", "12|Cid|2", "13|NULL|4"}));
  world_->Insert(u"Customers", {"9", "Ivy", "Rome"});
  world_->Insert(u"Orders", {"14", "2", "8"});
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())),
            (TRows{"10|Ann|5", "11|Ann|7", "12|Cid|2", "13|Ivy|4", "14|Bob|8"}));
  TZDBExprToken& ranged = Prepare("SELECT c.ID, c.Name FROM Customers c RANGE 1 TO 2").GetTokens();
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"1|Ann", "2|Bob"}));
  // The RANGE's end as a caller's parameter would give it.
  ranged.GetArgument(12)->GetArgument(1)->Value->SetAsInteger(4);
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"1|Ann", "2|Bob", "3|Cid", "4|Dan"}));
  EXPECT_TRUE(query_->GetContinuingResult());
}

// A refresh of a cursor on an insensitive result makes the query run again when a source changed.
TEST_F(QueryExecuteTest, RefreshingTheResultCursorRunsTheQueryAgain) {
  AddCustomers();
  Prepare("SELECT Name FROM Customers WHERE City = 'Oslo'");
  TZDBCursor* cursor = Run();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann", "Cid"}));
  world_->Insert(u"Customers", {"5", "Eve", "Oslo"});
  world_->Delete(u"Customers", 1);
  TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
  cursor->Refresh();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Cid", "Eve"}));
}

// A live result is a cursor on the source table under the query's filter: it shows the table's
// later changes, and its columns are the select items under their names.
TEST_F(QueryExecuteTest, ALiveResultIsACursorOnTheSourceTable) {
  AddCustomers();
  Prepare("SELECT Name AS Customer, ID FROM Customers WHERE City = 'Oslo'", true);
  TZDBCursor* cursor = Run();
  ASSERT_TRUE(query_->GetLiveResult());
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 0);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann|1", "Cid|3"}));
  TZDBCursorColumns& columns = cursor->GetCursorColumns();
  ASSERT_EQ(columns.GetCount(), 2);
  EXPECT_EQ(ToUtf8(columns.GetCursorColumn(0)->GetName()), "Customer");
  EXPECT_EQ(ToUtf8(columns.GetCursorColumn(1)->GetName()), "ID");
  EXPECT_EQ(ToUtf8(columns.GetCursorColumn(0)->GetSourceColumn()->GetOrigin()), "Customers.Name");
  EXPECT_EQ(ToUtf8(world_->Table(u"Customers").GetColumns().FindColumn(u"Name", true)->GetOrigin()), "")
      << "the cursor's own columns change, not the table's";
  EXPECT_EQ(&dynamic_cast<TZDBLocalCursor&>(*cursor).GetTableManager().GetVirtualTable(), &world_->Table(u"Customers"));
  world_->Insert(u"Customers", {"5", "Eve", "Oslo"});
  world_->Insert(u"Customers", {"6", "Fay", "Rome"});
  cursor->Refresh();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann|1", "Cid|3", "Eve|5"}));
  // Every condition of the WHERE clause restricts the live cursor.
  EXPECT_EQ(Sorted(Select("SELECT ID FROM Customers WHERE ID > 1 AND Name <> 'Cid' AND City = 'Oslo'", true)),
            (TRows{"5"}));
  EXPECT_TRUE(query_->GetLiveResult());
  // A join cannot be read from one table: it gets an insensitive result.
  AddOrders();
  EXPECT_EQ(Select("SELECT c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID ORDER BY o.ID", true),
            (TRows{"Ann", "Ann", "Cid"}));
  EXPECT_FALSE(query_->GetLiveResult());
}

// Select items other than plain columns become computed columns of the live cursor: named after
// identifiers counted down from -1, typed like the item, and evaluated from the row the cursor stands
// on, so that a later change of the row shows through. Plain columns name their origin and say
// whether a key constraint of the table covers them.
TEST_F(QueryExecuteTest, ALiveResultComputesItsOtherItemsFromTheRowItStandsOn) {
  AddCustomers();
  Prepare("SELECT Name, ID * 10 AS Tenfold, UPPER(Name), ID FROM Customers WHERE City = 'Oslo'", true);
  TZDBCursor* cursor = Run();
  ASSERT_TRUE(query_->GetLiveResult());
  EXPECT_EQ(world_->Db().TemporaryTableCount(), 0);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann|10|ANN|1", "Cid|30|CID|3"}));

  struct TColumnCase {
    const char* CursorName;
    const char* ColumnName;
    int32_t ID;  // 0: the table's own column (a positive identifier)
    bool Computed;
    const char* Origin;
    bool OriginUnique;
  };
  const TColumnCase cases[] = {
      {"Name", "Name", 0, false, "Customers.Name", false},
      {"Tenfold", "__Column-1", -1, true, "", false},
      {"", "__Column-2", -2, true, "", false},
      {"ID", "ID", 0, false, "Customers.ID", true},
  };
  TZDBCursorColumns& columns = cursor->GetCursorColumns();
  ASSERT_EQ(columns.GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const TColumnCase& c = cases[i];
    SCOPED_TRACE(c.ColumnName);
    TZDBColumn* column = columns.GetCursorColumn(i)->GetSourceColumn();
    ASSERT_NE(column, nullptr);
    if (c.CursorName[0] != 0) {
      EXPECT_EQ(ToUtf8(columns.GetCursorColumn(i)->GetName()), c.CursorName);
    }
    EXPECT_EQ(ToUtf8(column->GetName()), c.ColumnName);
    if (c.ID != 0) {
      EXPECT_EQ(column->GetID(), c.ID);
    } else {
      EXPECT_GT(column->GetID(), 0);
    }
    EXPECT_EQ(column->GetComputed(), c.Computed);
    EXPECT_EQ(ToUtf8(column->GetOrigin()), c.Origin);
    EXPECT_EQ(column->GetOriginUnique(), c.OriginUnique);
  }
  EXPECT_EQ(columns.GetCursorColumn(1)->GetSourceColumn()->GetDataType(), DataTypeInteger);
  EXPECT_EQ(world_->Table(u"Customers").GetColumns().FindColumn(u"__Column-1", false), nullptr)
      << "the cursor's own columns grow, not the table's";

  // A change of a source row shows through the computed columns at the next refresh.
  world_->Delete(u"Customers", 3);
  world_->Insert(u"Customers", {"7", "Cyd", "Oslo"});
  world_->Insert(u"Customers", {"8", "Gus", "Rome"});
  cursor->Refresh();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann|10|ANN|1", "Cyd|70|CYD|7"}));

  // Items the row alone cannot give still need an insensitive result.
  struct TShapeCase {
    const char* Sql;
    bool Live;
  };
  for (const TShapeCase& c : {TShapeCase{"SELECT ID + 1 FROM Customers WHERE ID = 1", true},
                              TShapeCase{"SELECT 5 FROM Customers WHERE ID = 1", false}}) {
    SCOPED_TRACE(c.Sql);
    Select(c.Sql, true);
    EXPECT_EQ(query_->GetLiveResult(), c.Live);
  }
}

// A computed column of a live cursor carries its expression as text in the cursor's own column
// names (quoted, without a table qualifier), so that the column can be described and compiled again
// from that text.
TEST_F(QueryExecuteTest, ALiveComputedColumnCarriesItsExpressionInTheCursorsColumnNames) {
  AddCustomers();
  const struct {
    const char* Sql;
    const char* Expression;
  } cases[] = {
      {"SELECT c.Name, c.ID * 10 AS Tenfold FROM Customers c WHERE c.City = 'Oslo'", "\"ID\" * 10"},
      {"SELECT Customers.ID, UPPER(Customers.Name) AS Big FROM Customers", "UPPER(\"Name\")"},
      {"SELECT ID + ID AS Twice FROM Customers", "\"ID\" + \"ID\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(c.Sql, true);
    TZDBCursor* cursor = Run();
    ASSERT_TRUE(query_->GetLiveResult());
    TZDBColumn* computed = nullptr;
    TZDBCursorColumns& columns = cursor->GetCursorColumns();
    for (int32_t i = 0; i < columns.GetCount(); ++i)
      if (columns.GetCursorColumn(i)->GetSourceColumn()->GetComputed()) computed = columns.GetCursorColumn(i)->GetSourceColumn();
    ASSERT_NE(computed, nullptr);
    EXPECT_EQ(ToUtf8(computed->GetComputeExpr()->GetExpression()), c.Expression);
    // The rows still come from the tokens the text was written from.
    EXPECT_EQ(TQueryWorld::Rows(*cursor).size(), c.Sql[7] == 'c' ? 2u : 4u);
  }
}

// A cursor the caller freed itself is not freed again by the query; the one still alive goes with
// the query, and so does every earlier cursor still open on an insensitive result, whose table goes.
TEST_F(QueryExecuteTest, TheQueryFreesOnlyTheResultCursorsThatAreStillThere) {
  AddCustomers();
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    Prepare("SELECT ID FROM Customers", live);
    const int32_t before = world_->OpenCursors();
    delete Run();
    TZDBCursor* earlier = Run();
    TZDBCursor* kept = Run();
    EXPECT_NE(earlier, kept);
    EXPECT_EQ(query_->GetResultCursorReference(), kept);
    query_.reset();
    // A live result's earlier cursor reads the source table, which stays: it stays the caller's.
    EXPECT_EQ(world_->OpenCursors(), before + (live ? 1 : 0));
    if (live) delete earlier;
    world_->Compile("SELECT ID FROM Customers");
    EXPECT_EQ(world_->Db().UseCount, 0);
  }
}

// A failure while the result is set up gives back what was taken: the database open, the
// temporary table; a failure while rows are made leaves no cursor and no result marked complete.
TEST_F(QueryExecuteTest, AFailedExecutionGivesBackWhatItTook) {
  AddCustomers();
  struct TCase {
    const char* Name;
    bool Live;
    const char* FailOpenOf;
  };
  for (const TCase& c : {TCase{"live source", true, "Customers"}, TCase{"result table", false, "Result"}}) {
    SCOPED_TRACE(c.Name);
    Prepare("SELECT ID FROM Customers", c.Live);
    const int32_t opens = world_->Db().UseCount;
    // The next temporary table is named after the count of those made before it.
    world_->Db().FailOpenOf = FromUtf8(std::string(c.FailOpenOf) +
                                       (c.Live ? "" : std::to_string(world_->Db().TemporaryTablesMade + 1)));
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    const EZDBException error = EngineError([&] { query_->Execute(true, u"R", false, true, cursor, changes, false); });
    EXPECT_EQ(error.GetErrorCode(), 401);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(world_->Db().UseCount, opens);
    EXPECT_EQ(world_->Db().TemporaryTableCount(), 0);
    world_->Db().FailOpenOf.clear();
    EXPECT_EQ(TQueryWorld::Rows(*[&] {
                TZDBCursor* again = nullptr;
                EXPECT_TRUE(query_->Execute(true, u"R", false, true, again, changes, false));
                return again;
              }()).size(),
              4u);
  }
  // A value that does not convert stops the generation: no cursor, and the next run tries again.
  Prepare("SELECT CAST(Name AS INTEGER) FROM Customers");
  TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
  for (int run = 0; run < 2; ++run) {
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EngineError([&] { query_->Execute(true, u"R", false, true, cursor, changes, false); });
    EXPECT_EQ(cursor, nullptr);
    EXPECT_FALSE(query_->GetResultCreated());
    EXPECT_FALSE(query_->GetCreatingResult());
  }
}

// An unordered query with a RANGE stops making rows at the range's end; an ordered one makes every
// row and its cursor shows the range.
TEST_F(QueryExecuteTest, ARangeEndsTheGenerationOfAnUnorderedQueryOnly) {
  AddCustomers();
  Prepare("SELECT ID FROM Customers RANGE 1 TO 2");
  EXPECT_EQ(TQueryWorld::Rows(*Run()).size(), 2u);
  EXPECT_EQ(query_->GetResultTableManager()->GetPhysicalRowCount(), 2);
  Prepare("SELECT ID FROM Customers ORDER BY ID DESC RANGE 2 TO 3");
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"3", "2"}));
  EXPECT_EQ(query_->GetResultTableManager()->GetPhysicalRowCount(), 4);
  Prepare("SELECT ID FROM Customers ORDER BY ID RANGE 3");
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"3", "4"}));
}

// An ordered result gives its rows in the order of its ORDER BY, rows of equal keys in the order the
// walk found them (here the order the rows went into the table): NULL first (last when descending),
// text by code unit with trailing blanks not counting, each item in its direction. The rows are many
// and their keys few, so that every key has a long run of equal rows.
TEST_F(QueryExecuteTest, OrderedRowsOfEqualKeysComeInTheOrderTheWalkFoundThem) {
  const std::vector<std::optional<std::string>> names = {"", " ", "a", "a ", "A", "b", "ab", "ab  ", std::nullopt};
  const std::vector<std::optional<std::string>> cities = {"x", "y", "Y", std::nullopt};
  struct TRow {
    int32_t ID;
    std::optional<std::string> Name;
    std::optional<std::string> City;
  };
  std::vector<TRow> rows;
  std::vector<std::vector<std::string>> inserted;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFF;
  };
  for (int32_t id = 1; id <= 300; ++id) {
    const TRow row{id, names[next() % names.size()], cities[next() % cities.size()]};
    rows.push_back(row);
    inserted.push_back({std::to_string(id), row.Name.value_or("NULL"), row.City.value_or("NULL")});
  }
  world_->InsertMany(u"Customers", inserted);
  // The index's comparison of one item: NULL below every text, trailing blanks not counting.
  auto compareText = [](const std::optional<std::string>& A, const std::optional<std::string>& B) {
    if (!A || !B) return A.has_value() == B.has_value() ? 0 : (A ? 1 : -1);
    auto trimmed = [](std::string Text) {
      while (!Text.empty() && Text.back() == ' ') Text.pop_back();
      return Text;
    };
    const int r = trimmed(*A).compare(trimmed(*B));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  struct TItem {
    bool Name;
    bool Descending;
  };
  struct TCase {
    const char* Sql;
    std::vector<TItem> Items;
  };
  const std::vector<TCase> cases = {
      {"SELECT ID, Name, City FROM Customers ORDER BY Name", {{true, false}}},
      {"SELECT ID, Name, City FROM Customers ORDER BY Name DESC, City", {{true, true}, {false, false}}},
      {"SELECT ID, Name, City FROM Customers ORDER BY City DESC, Name", {{false, true}, {true, false}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::vector<TRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const TRow& A, const TRow& B) {
      for (const TItem& item : c.Items) {
        const int r = item.Name ? compareText(A.Name, B.Name) : compareText(A.City, B.City);
        if (r != 0) return item.Descending ? r > 0 : r < 0;
      }
      return false;
    });
    TRows expected;
    for (const TRow& row : sorted)
      expected.push_back(std::to_string(row.ID) + "|" + row.Name.value_or("NULL") + "|" + row.City.value_or("NULL"));
    EXPECT_EQ(Select(c.Sql), expected);
  }
}

// A result read through its ORDER BY index gives its rows in the index's order over many index
// pages, one page or none, and again after the source rows changed and it was made anew.
TEST_F(QueryExecuteTest, AnOrderedResultMadeAgainAfterChangesGivesItsRowsInOrder) {
  const std::vector<std::optional<std::string>> names = {"ann", "Ann", "ANN", "bob", "Bob",
                                                          "cid", "dan", "Dan", std::nullopt};
  const std::vector<std::optional<std::string>> cities = {"Lima", "Oslo", "Rome", std::nullopt};
  struct TRow {
    int32_t ID;
    std::optional<std::string> Name;
    std::optional<std::string> City;
  };
  std::vector<TRow> rows;
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFF;
  };
  auto add = [&](int32_t From, int32_t To) {
    std::vector<std::vector<std::string>> inserted;
    for (int32_t id = From; id <= To; ++id) {
      const TRow row{id, names[next() % names.size()], cities[next() % cities.size()]};
      rows.push_back(row);
      inserted.push_back({std::to_string(id), row.Name.value_or("NULL"), row.City.value_or("NULL")});
    }
    world_->InsertMany(u"Customers", inserted);
  };
  add(1, 1200);
  // The binary collation by name, so that "ANSI_CI" names its case-insensitive form.
  if (world_->Session().GetConfig().GetCollations().FindByName(u"ANSI", false) == nullptr) {
    auto collation = std::make_unique<TZDBCollation>(&world_->Session().GetConfig());
    collation->SetName(u"ANSI");
    world_->Session().GetConfig().GetCollations().AddOwned(std::move(collation));
  }
  // NULL below every text; Fold: letters compared without their case.
  auto compareText = [](const std::optional<std::string>& A, const std::optional<std::string>& B, bool Fold) {
    if (!A || !B) return A.has_value() == B.has_value() ? 0 : (A ? 1 : -1);
    std::string a = *A;
    std::string b = *B;
    if (Fold) {
      for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  struct TCase {
    const char* Sql;
    // Rows kept, and their order.
    std::function<bool(const TRow&)> Keep;
    std::function<int(const TRow&, const TRow&)> Compare;
  };
  auto byID = [](const TRow& A, const TRow& B) { return A.ID < B.ID ? -1 : (A.ID > B.ID ? 1 : 0); };
  auto all = [](const TRow&) { return true; };
  const std::vector<TCase> cases = {
      {"SELECT ID, Name, City FROM Customers ORDER BY ID", all, byID},
      {"SELECT ID, Name, City FROM Customers ORDER BY ID DESC", all,
       [&](const TRow& A, const TRow& B) { return -byID(A, B); }},
      {"SELECT ID, Name, City FROM Customers ORDER BY City DESC, Name, ID", all,
       [&](const TRow& A, const TRow& B) {
         if (const int r = compareText(A.City, B.City, false)) return -r;
         if (const int r = compareText(A.Name, B.Name, false)) return r;
         return byID(A, B);
       }},
      {"SELECT ID, Name, City FROM Customers ORDER BY Name COLLATE ANSI_CI, ID DESC", all,
       [&](const TRow& A, const TRow& B) {
         if (const int r = compareText(A.Name, B.Name, true)) return r;
         return -byID(A, B);
       }},
      {"SELECT ID, Name, City FROM Customers WHERE ID < 6 ORDER BY Name, ID", [](const TRow& R) { return R.ID < 6; },
       [&](const TRow& A, const TRow& B) {
         if (const int r = compareText(A.Name, B.Name, false)) return r;
         return byID(A, B);
       }},
      {"SELECT ID, Name, City FROM Customers WHERE ID < 0 ORDER BY Name", [](const TRow& R) { return R.ID < 0; }, byID},
  };
  auto expected = [&](const TCase& c) {
    std::vector<TRow> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), c.Keep);
    std::sort(kept.begin(), kept.end(), [&](const TRow& A, const TRow& B) { return c.Compare(A, B) < 0; });
    TRows text;
    for (const TRow& row : kept)
      text.push_back(std::to_string(row.ID) + "|" + row.Name.value_or("NULL") + "|" + row.City.value_or("NULL"));
    return text;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(c.Sql);
    const TRows first = TQueryWorld::Rows(*Run());
    EXPECT_EQ(first, expected(c));
    // Rows go and come: the result is made again from the changed source.
    for (const int32_t id : {1, 2, 3, 600, 1200}) {
      world_->Delete(u"Customers", id);
      rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const TRow& R) { return R.ID == id; }), rows.end());
    }
    const int32_t from = rows.back().ID + 1;
    add(from, from + 40);
    EXPECT_EQ(TQueryWorld::Rows(*Run()), expected(c)) << "made again";
  }
}

// A plain query whose result stopped at its range end goes on from where it stopped when a larger
// range is asked, and reuses its result for a smaller one.
TEST_F(QueryExecuteTest, ALargerRangeContinuesTheResultAndASmallerOneReusesIt) {
  for (int32_t id = 1; id <= 6; ++id) world_->Insert(u"Customers", {std::to_string(id), "N", "C"});
  TZDBExprToken& query = Prepare("SELECT ID FROM Customers RANGE 1 TO 2").GetTokens();
  // The RANGE's end as a caller's parameter would give it, changed between executions.
  TZDBExprToken* end = query.GetArgument(12)->GetArgument(1);
  bool changes = false;
  EXPECT_EQ(TQueryWorld::Rows(*Run(&changes)).size(), 2u);
  EXPECT_TRUE(changes);
  const int32_t visited = query_->GetVisitedCount();
  end->Value->SetAsInteger(4);
  EXPECT_EQ(TQueryWorld::Rows(*Run(&changes)).size(), 4u);
  EXPECT_TRUE(changes);
  EXPECT_TRUE(query_->GetContinuingResult());
  EXPECT_EQ(query_->GetResultTableManager()->GetPhysicalRowCount(), 4);
  EXPECT_EQ(query_->GetVisitedCount(), visited + 2) << "the walk went on, it did not start again";
  end->Value->SetAsInteger(3);
  EXPECT_EQ(TQueryWorld::Rows(*Run(&changes)).size(), 3u);
  EXPECT_FALSE(changes);
  EXPECT_EQ(query_->GetResultTableManager()->GetPhysicalRowCount(), 4);
}

// A progress callback that stops the walk makes the execution return false and leaves the result
// incomplete, so the next execution makes it again; the walk's own moves never stop themselves
// when no progress is wanted.
TEST_F(QueryExecuteTest, AStopRequestedThroughProgressLeavesTheResultIncomplete) {
  AddCustomers();
  AddOrders();
  Prepare("SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID");
  int32_t reports = 0;
  world_->Session().SetProgressInterval(0);
  world_->Session().OnProgress = [&reports](int32_t, bool& Continue) { Continue = ++reports < 3; };
  TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
  TZDBCursor* cursor = nullptr;
  bool changes = false;
  EXPECT_FALSE(query_->Execute(true, u"R", false, true, cursor, changes, true));
  EXPECT_TRUE(changes);
  EXPECT_FALSE(query_->GetResultCreated());
  EXPECT_EQ(query_->GetExecutionCount(), 0);
  EXPECT_LT(query_->GetResultTableManager()->GetPhysicalRowCount(), 5);
  delete cursor;
  world_->Session().OnProgress = nullptr;
  cursor = nullptr;
  EXPECT_TRUE(query_->Execute(true, u"R", false, true, cursor, changes, true));
  EXPECT_TRUE(changes);
  EXPECT_EQ(TQueryWorld::Rows(*cursor).size(), 5u);
  // The driver's walk without progress: Continue is never touched, even with a callback that stops.
  world_->Session().OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  TZDBCursorValue& driver = *query_->GetSourceTable(0);
  bool keepGoing = true;
  int32_t combinations = 0;
  for (bool on = driver.FirstRow(false, keepGoing); on; on = driver.NextRow(false, keepGoing)) ++combinations;
  EXPECT_TRUE(keepGoing);
  EXPECT_EQ(combinations, 5);
}

// The table reference of a FROM table: reading it before its cursor is open is an error naming the
// table and its place in the text.
// A query's FROM tables are read as they stand at each execution, whenever their cursors were made:
// a query prepared before its tables changed, and a second query made over tokens whose cursors an
// earlier query opened and moved (the tables changing before and after its preparation), give the
// rows of a fresh reading.
struct TReadAgainCase {
  const char* Sql;
  bool Live;
  TRows AfterFirstChange;
  TRows AfterLaterChanges;
};

TEST_F(QueryExecuteTest, FromTablesAreReadAsTheyStandAtEachExecution) {
  const std::vector<TReadAgainCase> cases = {
      {"SELECT COUNT(*) FROM Customers", false, {"4"}, {"5"}},
      {"SELECT MAX(ID) FROM Customers", false, {"5"}, {"7"}},
      {"SELECT MAX(Name) FROM Customers", false, {"Eve"}, {"Gus"}},
      {"SELECT Name FROM Customers WHERE ID = 5", false, {"Eve"}, {}},
      {"SELECT Name FROM Customers WHERE ID = 5", true, {"Eve"}, {}},
      {"SELECT Name FROM Customers WHERE City = 'Oslo'", false, {"Cid", "Eve"}, {"Cid", "Fay"}},
      {"SELECT Name FROM Customers WHERE City = 'Oslo'", true, {"Cid", "Eve"}, {"Cid", "Fay"}},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID",
       false, {"Cid|12"}, {"Cid|12", "Fay|14"}},
      {"SELECT d.Name FROM (SELECT Name, City FROM Customers WHERE City = 'Oslo') d", false, {"Cid", "Eve"},
       {"Cid", "Fay"}},
  };
  const auto run = [&](TZDBExprToken& Tokens, bool Live, const std::function<void()>& BeforeExecution) {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), Tokens);
    query_->SetWantLiveResult(Live);
    query_->InitializeStatement();
    BeforeExecution();
    TRows rows = Sorted(TQueryWorld::Rows(*Run()));
    EXPECT_EQ(query_->GetLiveResult(), Live);
    query_.reset();
    return rows;
  };
  for (const TReadAgainCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + (c.Live ? " (live)" : ""));
    for (int32_t id = 1; id <= 7; ++id) world_->Delete(u"Customers", id);
    for (int32_t id = 10; id <= 14; ++id) world_->Delete(u"Orders", id);
    AddCustomers();
    AddOrders();
    TZDBExprToken& tokens = world_->Compile(c.Sql);
    EXPECT_EQ(run(tokens, c.Live,
                  [&] {
                    world_->Insert(u"Customers", {"5", "Eve", "Oslo"});
                    world_->Delete(u"Customers", 1);
                  }),
              c.AfterFirstChange);
    world_->Delete(u"Customers", 5);
    EXPECT_EQ(run(tokens, c.Live,
                  [&] {
                    world_->InsertMany(u"Customers", {{"6", "Fay", "Oslo"}, {"7", "Gus", "Rome"}});
                    world_->Insert(u"Orders", {"14", "6", "1"});
                  }),
              c.AfterLaterChanges);
  }
}

// A tree compiled once and executed by a new query manager each time gets its filters placed again
// over the same conditions, the table's cursor taking up the filter the last execution dropped: each
// execution answers for the tables as they then stand, and a plan asked for at a later execution is
// the one a new tree writes over the same rows.
TEST_F(QueryExecuteTest, FiltersPlacedAgainOverTheSameTreeAnswerAndPlanAsNewOnes) {
  struct TAgainCase {
    const char* Sql;
    TRows Before;
    TRows After;  // once customer 5 and an order of hers were added
    bool ComparePlans;
  };
  const std::vector<TAgainCase> cases = {
      {"SELECT Name FROM Customers WHERE ID = 3", {"Cid"}, {"Cid"}, true},
      {"SELECT Name FROM Customers WHERE ID = 5", {}, {"Eve"}, true},
      {"SELECT Name FROM Customers WHERE City = 'Oslo'", {"Ann", "Cid"}, {"Ann", "Cid", "Eve"}, true},
      {"SELECT Name FROM Customers WHERE ID > 1 AND City = 'Oslo'", {"Cid"}, {"Cid", "Eve"}, true},
      // One read of the filtered table instead of a walk.
      {"SELECT COUNT(*) FROM Customers WHERE City = 'Oslo'", {"2"}, {"3"}, true},
      {"SELECT MAX(Name) FROM Customers WHERE ID >= 2", {"Dan"}, {"Eve"}, true},
      {"SELECT MIN(ID) FROM Customers WHERE City = 'Oslo' AND ID > 1", {"3"}, {"3"}, true},
      {"SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE c.ID > 2",
       {"Cid|12"}, {"Cid|12", "Eve|14"}, true},
      // A join filter is left, neither settled nor looked for changes, when its manager goes: the next
      // execution finds the rows added meanwhile and the driver rows without a match.
      {"SELECT c.Name, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID WHERE c.ID > 1",
       {"Bob|NULL", "Cid|12", "Dan|NULL"}, {"Bob|NULL", "Cid|12", "Dan|NULL", "Eve|14"}, true},
      {"SELECT c.Name, o.ID, p.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID "
       "INNER JOIN Orders p ON p.CustomerID = c.ID WHERE c.ID > 2",
       {"Cid|12|12"}, {"Cid|12|12", "Eve|14|14"}, true},
      // The joined table has a filter of its own beside the join's.
      {"SELECT c.Name, o.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID > 2 "
       "NOJOINOPTIMIZE",
       {"Cid|12"}, {"Cid|12", "Eve|14"}, true},
      // The sub-query's own filter lines come into the plan from its second planned execution on only,
      // with or without filters taken up again: its plans are not compared.
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount > 3)", {"Ann"},
       {"Ann", "Eve"}, false},
  };
  // One execution by a new query manager: its rows, sorted, and its plan when asked for, from its
  // source tables on (the SQL text above them shows the tree as the last normalisation left it, the
  // terms of an AND swapped) and without the run's own seconds.
  const auto run = [&](TZDBExprToken& Tokens, bool Plan) {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), Tokens);
    query_->SetWantExecutionPlan(Plan);
    query_->InitializeStatement();
    const TRows rows = Sorted(TQueryWorld::Rows(*Run()));
    std::string plan = ToUtf8(query_->GetExecutionPlan());
    plan.erase(0, std::min(plan.size(), plan.find("Source Tables")));
    const size_t at = plan.find(" returned in ");
    if (at != std::string::npos) plan.erase(at, plan.find(" secs", at) - at);
    query_.reset();
    return std::make_pair(rows, plan);
  };
  for (const TAgainCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    for (int32_t id = 1; id <= 5; ++id) world_->Delete(u"Customers", id);
    for (int32_t id = 10; id <= 14; ++id) world_->Delete(u"Orders", id);
    AddCustomers();
    AddOrders();
    TZDBExprToken& tokens = world_->Compile(c.Sql);
    const auto first = run(tokens, true);
    EXPECT_EQ(first.first, c.Before);
    ASSERT_NE(first.second.find("Filtering"), std::string::npos);
    EXPECT_EQ(run(tokens, false).first, c.Before);
    const auto again = run(tokens, true);
    EXPECT_EQ(again.first, c.Before);
    if (c.ComparePlans) {
      EXPECT_EQ(again.second, first.second);
    }
    world_->Insert(u"Customers", {"5", "Eve", "Oslo"});
    world_->Insert(u"Orders", {"14", "5", "6"});
    EXPECT_EQ(run(tokens, false).first, c.After);
    const auto after = run(tokens, true);
    EXPECT_EQ(after.first, c.After);
    const auto fresh = run(world_->Compile(c.Sql), true);
    EXPECT_EQ(fresh.first, c.After);
    if (c.ComparePlans) {
      EXPECT_EQ(fresh.second, after.second);
    }
  }
}

// The filter a new query manager places again over the same tree answers for every change of its
// table between two executions. Each step runs a query's tree, changes the customers through a cursor
// of the table (nothing for some), and runs the same tree twice more with a new manager each time: the
// rows are those a tree compiled anew finds.
TEST_F(QueryExecuteTest, AFilterPlacedAgainAnswersForEveryChangeOfItsTableBetweenExecutions) {
  const std::vector<std::string> queries = {
      "SELECT Name FROM Customers WHERE ID = 2",
      "SELECT Name FROM Customers WHERE City = 'Oslo'",
      "SELECT Name FROM Customers WHERE ID > 2",
      "SELECT Name FROM Customers WHERE ID >= 2 AND City = 'Rome'",
      "SELECT COUNT(*) FROM Customers WHERE City = 'Oslo'",
  };
  // Sets the columns of the row with this ID (through a cursor of the table): ID, Name, City.
  const auto update = [&](int32_t ID, const std::vector<std::string>& Values) {
    TZDBVirtualTableManager* manager = world_->Db().OpenTableManager(u"", u"Customers", false);
    std::unique_ptr<TZDBCursor> cursor = manager->CreateCursor(u"Customers", false, false, false);
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      if (row->GetValues().GetItem(1)->GetAsInteger() != ID) continue;
      cursor->GetCurrentRow(*row, true);
      for (size_t i = 0; i < Values.size(); ++i) {
        TZDBValue* value = row->GetValues().GetItem(static_cast<int32_t>(i) + 1);
        if (Values[i] == "NULL")
          value->SetNull(true);
        else
          value->SetAsString(FromUtf8(Values[i]));
      }
      ASSERT_TRUE(cursor->Update(*row));
      return;
    }
    FAIL() << "no customer " << ID;
  };
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    std::vector<TRows> Expected;  // per query
  };
  const std::vector<TStep> steps = {
      {"first", [] {}, {{"Bob"}, {"Ann", "Cid"}, {"Cid", "Dan"}, {"Bob"}, {"2"}}},
      {"unchanged", [] {}, {{"Bob"}, {"Ann", "Cid"}, {"Cid", "Dan"}, {"Bob"}, {"2"}}},
      {"the key of the row found moves away", [&] { update(2, {"6", "Bob", "Rome"}); },
       {{}, {"Ann", "Cid"}, {"Bob", "Cid", "Dan"}, {"Bob"}, {"2"}}},
      {"another row moves to the key", [&] { update(4, {"2", "Dan", "Oslo"}); },
       {{"Dan"}, {"Ann", "Cid", "Dan"}, {"Bob", "Cid"}, {"Bob"}, {"3"}}},
      {"a column that is not indexed changes", [&] { update(1, {"1", "Ann", "Rome"}); },
       {{"Dan"}, {"Cid", "Dan"}, {"Bob", "Cid"}, {"Bob"}, {"2"}}},
      {"a name changes, no condition reads it", [&] { update(2, {"2", "Dee", "Oslo"}); },
       {{"Dee"}, {"Cid", "Dee"}, {"Bob", "Cid"}, {"Bob"}, {"2"}}},
      {"a row goes", [&] { world_->Delete(u"Customers", 3); },
       {{"Dee"}, {"Dee"}, {"Bob"}, {"Bob"}, {"1"}}},
      {"a row comes", [&] { world_->Insert(u"Customers", {"7", "Eve", "Oslo"}); },
       {{"Dee"}, {"Dee", "Eve"}, {"Bob", "Eve"}, {"Bob"}, {"2"}}},
      {"unchanged again", [] {}, {{"Dee"}, {"Dee", "Eve"}, {"Bob", "Eve"}, {"Bob"}, {"2"}}},
  };
  const auto run = [&](TZDBExprToken& Tokens) {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), Tokens);
    query_->InitializeStatement();
    TRows rows = Sorted(TQueryWorld::Rows(*Run()));
    query_.reset();
    return rows;
  };
  for (size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE(queries[q]);
    for (int32_t id = 1; id <= 7; ++id) world_->Delete(u"Customers", id);
    AddCustomers();
    const TRows* before = &steps.front().Expected[q];
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      // The tree runs over the rows as they stand, the change comes, and the same tree runs twice more;
      // then a tree compiled anew.
      TZDBExprToken& tokens = world_->Compile(queries[q]);
      EXPECT_EQ(run(tokens), *before);
      step.Change();
      EXPECT_EQ(run(tokens), step.Expected[q]);
      EXPECT_EQ(run(tokens), step.Expected[q]);
      EXPECT_EQ(run(world_->Compile(queries[q])), step.Expected[q]);
      before = &step.Expected[q];
    }
  }
}

TEST_F(QueryExecuteTest, AClosedTableReferenceRefusesToBeRead) {
  TZDBExprToken& tokens = world_->Compile("SELECT ID FROM Customers");
  TZDBExprToken* table = tokens.GetArgument(6)->GetArgument(0);
  TZDBCursorValue value(world_->Evaluator(), CharacterSetUnicode, *table);
  const EZDBException error = EngineError([&] { value.GetReferencedValue(); });
  EXPECT_EQ(error.GetErrorCode(), 1000);
  EXPECT_EQ(ToUtf8(error.GetErrorMsg()), "An error occurred with the cursor Customers at line 1 and column 16 (An "
                                         "attempt was made to access a closed cursor)");
}

}  // namespace
}  // namespace zdb::querytest
