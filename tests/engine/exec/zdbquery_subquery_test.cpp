// Sub-queries and set operations end to end from SQL text over real tables: scalar sub-queries in
// select items and conditions, IN, NOT IN and EXISTS, correlated sub-queries run again for every
// outer row, the check that a scalar sub-query returns one row at most, SELECT ... INTO, and the
// merging of UNION, INTERSECT and EXCEPT chains.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/client/zdbcursorcolumns.h"
#include "engine/exec/zdbmodify_managers.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_value.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdblocal_cursor.h"
#include "tests/engine/exec/exec_raised.h"
#include "tests/engine/exec/query_world.h"

namespace zdb::querytest {
namespace {

class QuerySubQueryTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TQueryWorld>(*engine_);
    world_->Insert(u"Customers", {"1", "Ann", "Oslo"});
    world_->Insert(u"Customers", {"2", "Bob", "Rome"});
    world_->Insert(u"Customers", {"3", "Cid", "Oslo"});
    world_->Insert(u"Customers", {"4", "Dan", "NULL"});
    world_->Insert(u"Orders", {"10", "1", "5"});
    world_->Insert(u"Orders", {"11", "1", "7"});
    world_->Insert(u"Orders", {"12", "3", "2"});
    // An order of a customer that does not exist.
    world_->Insert(u"Orders", {"13", "9", "4"});
  }
  void TearDown() override {
    query_.reset();
    world_.reset();
    StorageTest::TearDown();
  }
  TZDBQueryManager& Prepare(const std::string& Sql) {
    query_.reset();
    TZDBExprToken& tokens = world_->Compile(Sql);
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query_->InitializeStatement();
    return *query_;
  }
  TZDBCursor* Run() {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBCursor* cursor = nullptr;
    bool changes = false;
    EXPECT_TRUE(query_->Execute(true, u"Result", false, true, cursor, changes, false));
    return cursor;
  }
  // Customers 100 ... 189 (named C<ID>) and one without an ID; every fifth has an order (ID + 1000),
  // a third of those of amount 8, the others of amount 1; then MoreOrders.
  void InsertManyCustomers(const std::vector<std::vector<std::string>>& MoreOrders) {
    std::vector<std::vector<std::string>> customers;
    std::vector<std::vector<std::string>> orders;
    for (int32_t id = 100; id < 190; ++id) {
      customers.push_back({std::to_string(id), "C" + std::to_string(id), "NULL"});
      if (id % 5 == 0) orders.push_back({std::to_string(id + 1000), std::to_string(id), std::to_string(id % 3 == 0 ? 8 : 1)});
    }
    customers.push_back({"NULL", "None", "NULL"});
    orders.insert(orders.end(), MoreOrders.begin(), MoreOrders.end());
    world_->InsertMany(u"Customers", customers);
    world_->InsertMany(u"Orders", orders);
  }
  TRows Select(const std::string& Sql) {
    Prepare(Sql);
    TZDBCursor* cursor = Run();
    if (cursor == nullptr) return {"(no cursor)"};
    return TQueryWorld::Rows(*cursor);
  }
  static TRows Sorted(TRows Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  std::unique_ptr<TQueryWorld> world_;
  std::unique_ptr<TZDBQueryManager> query_;
};

struct TSelectCase {
  const char* Sql;
  TRows Expected;
};

// Scalar sub-queries, IN, NOT IN and EXISTS, correlated or not, in select items and conditions.
TEST_F(QuerySubQueryTest, SubQueriesInItemsAndConditions) {
  const std::vector<TSelectCase> cases = {
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders) ORDER BY Name", {"Ann", "Cid"}},
      {"SELECT Name FROM Customers WHERE ID NOT IN (SELECT CustomerID FROM Orders) ORDER BY Name", {"Bob", "Dan"}},
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount > 6)", {"Ann"}},
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount > 100)", {}},
      {"SELECT Name FROM Customers WHERE ID NOT IN (SELECT CustomerID FROM Orders WHERE Amount > 100) ORDER BY ID",
       {"Ann", "Bob", "Cid", "Dan"}},
      {"SELECT Name FROM Customers c WHERE EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID) ORDER BY Name",
       {"Ann", "Cid"}},
      {"SELECT Name FROM Customers c WHERE NOT EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID) "
       "ORDER BY Name",
       {"Bob", "Dan"}},
      {"SELECT o.ID, (SELECT Name FROM Customers c WHERE c.ID = o.CustomerID) FROM Orders o ORDER BY o.ID",
       {"10|Ann", "11|Ann", "12|Cid", "13|NULL"}},
      {"SELECT Name FROM Customers WHERE ID = (SELECT CustomerID FROM Orders WHERE ID = 12)", {"Cid"}},
      {"SELECT Name FROM Customers WHERE ID = (SELECT CustomerID FROM Orders WHERE ID = 99)", {}},
      {"SELECT ID FROM Orders WHERE Amount > (SELECT Amount FROM Orders WHERE ID = 13) ORDER BY ID", {"10", "11"}},
      {"SELECT Name FROM Customers c WHERE (SELECT Amount FROM Orders o WHERE o.ID = c.ID + 9) > 4 ORDER BY Name",
       {"Ann", "Bob"}},
      {"SELECT Name FROM Customers WHERE City IN (SELECT City FROM Customers WHERE ID = 3) ORDER BY ID",
       {"Ann", "Cid"}},
      // Sub-queries over a join have an insensitive result, made again for every outer row when correlated.
      {"SELECT Name FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers d "
       "ON d.ID = o.CustomerID WHERE d.City = 'Oslo') ORDER BY ID",
       {"Ann", "Cid"}},
      {"SELECT c.Name, (SELECT o.Amount FROM Orders o INNER JOIN Customers d ON d.ID = o.CustomerID "
       "WHERE o.ID = c.ID + 9) FROM Customers c ORDER BY c.ID",
       {"Ann|5", "Bob|7", "Cid|2", "Dan|NULL"}},
      {"SELECT c.Name FROM Customers c WHERE EXISTS (SELECT o.ID FROM Orders o INNER JOIN Customers d "
       "ON d.ID = o.CustomerID WHERE d.ID = c.ID AND o.Amount > 6) ORDER BY c.ID",
       {"Ann"}},
      // Row values search every column of the sub-query.
      {"SELECT ID FROM Orders WHERE (CustomerID, Amount) IN (SELECT ID, ID * 2 + 3 FROM Customers) ORDER BY ID",
       {"10"}},
      {"SELECT ID FROM Orders WHERE (CustomerID, Amount) NOT IN (SELECT ID, ID * 2 + 3 FROM Customers) ORDER BY ID",
       {"11", "12", "13"}},
      // A sub-query in a sub-query.
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount = "
       "(SELECT Amount FROM Orders WHERE ID = 12))",
       {"Cid"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(c.Sql), c.Expected);
  }
}


// Set operations, compared as sorted rows: UNION removes duplicates (also against the rows already in
// the left result, and NULL equals NULL), UNION ALL keeps every row, EXCEPT ALL takes away one row
// per row of the right operand, INTERSECT ALL keeps a row as often as both operands have it, and a
// chain is evaluated from its right end.
TEST_F(QuerySubQueryTest, SetOperationsMergeTheirOperands) {
  const std::vector<TSelectCase> cases = {
      {"SELECT City FROM Customers UNION SELECT City FROM Customers", {"NULL", "Oslo", "Rome"}},
      {"SELECT City FROM Customers WHERE ID = 1 UNION SELECT City FROM Customers WHERE ID > 1",
       {"NULL", "Oslo", "Rome"}},
      {"SELECT City FROM Customers UNION ALL SELECT City FROM Customers WHERE ID < 3",
       {"NULL", "Oslo", "Oslo", "Oslo", "Rome", "Rome"}},
      {"SELECT CustomerID FROM Orders UNION SELECT ID FROM Customers", {"1", "2", "3", "4", "9"}},
      {"SELECT CustomerID FROM Orders UNION ALL SELECT ID FROM Customers WHERE ID > 2",
       {"1", "1", "3", "3", "4", "9"}},
      {"SELECT ID FROM Customers EXCEPT SELECT CustomerID FROM Orders", {"2", "4"}},
      {"SELECT CustomerID FROM Orders EXCEPT SELECT ID FROM Customers WHERE ID = 1", {"3", "9"}},
      {"SELECT CustomerID FROM Orders EXCEPT ALL SELECT ID FROM Customers WHERE ID = 1", {"1", "3", "9"}},
      {"SELECT CustomerID FROM Orders EXCEPT ALL SELECT CustomerID FROM Orders", {}},
      {"SELECT ID FROM Customers INTERSECT SELECT CustomerID FROM Orders", {"1", "3"}},
      {"SELECT CustomerID FROM Orders INTERSECT SELECT ID FROM Customers", {"1", "3"}},
      {"SELECT ID FROM Customers INTERSECT ALL SELECT CustomerID FROM Orders", {"1", "3"}},
      // An equal row stays as often as both operands have it.
      {"SELECT CustomerID FROM Orders INTERSECT ALL SELECT ID FROM Customers", {"1", "3"}},
      {"SELECT CustomerID FROM Orders INTERSECT ALL SELECT CustomerID FROM Orders WHERE ID <> 12", {"1", "1", "9"}},
      {"SELECT CustomerID FROM Orders INTERSECT ALL SELECT CustomerID FROM Orders WHERE ID > 10", {"1", "3", "9"}},
      {"SELECT ID FROM Customers WHERE ID > 99 INTERSECT SELECT CustomerID FROM Orders", {}},
      {"SELECT Name, City FROM Customers UNION SELECT Name, City FROM Customers WHERE City IS NULL",
       {"Ann|Oslo", "Bob|Rome", "Cid|Oslo", "Dan|NULL"}},
      {"SELECT Name, City FROM Customers EXCEPT SELECT Name, City FROM Customers WHERE City IS NULL",
       {"Ann|Oslo", "Bob|Rome", "Cid|Oslo"}},
      // A UNION (B EXCEPT C): 2 is taken out of B only, so A's own 2 stays.
      {"SELECT ID FROM Customers WHERE ID < 3 UNION SELECT ID FROM Customers EXCEPT SELECT ID FROM Customers "
       "WHERE ID < 4",
       {"1", "2", "4"}},
      // A EXCEPT (B UNION C).
      {"SELECT ID FROM Customers EXCEPT SELECT ID FROM Customers WHERE ID = 1 UNION SELECT ID FROM Customers "
       "WHERE ID = 4",
       {"2", "3"}},
      // A UNION ALL (B INTERSECT C).
      {"SELECT CustomerID FROM Orders UNION ALL SELECT ID FROM Customers INTERSECT SELECT CustomerID FROM Orders",
       {"1", "1", "1", "3", "3", "9"}},
      // A distinct right operand of UNION ALL keeps one of its equal rows, beside every left row.
      {"SELECT City FROM Customers UNION ALL SELECT DISTINCT City FROM Customers",
       {"NULL", "NULL", "Oslo", "Oslo", "Oslo", "Rome", "Rome"}},
      // A UNION ALL (B UNION C), A UNION (B UNION ALL C).
      {"SELECT ID FROM Customers WHERE ID = 1 UNION ALL SELECT CustomerID FROM Orders UNION SELECT ID FROM Customers",
       {"1", "1", "2", "3", "4", "9"}},
      {"SELECT ID FROM Customers WHERE ID = 1 UNION SELECT CustomerID FROM Orders UNION ALL SELECT ID FROM Customers",
       {"1", "2", "3", "4", "9"}},
      // Sub-queries inside the operands.
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders) UNION SELECT Name FROM Customers "
       "WHERE ID = (SELECT MIN(ID) FROM Customers WHERE City = 'Rome')",
       {"Ann", "Bob", "Cid"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Sorted(Select(c.Sql)), c.Expected);
  }
}

// The rows a union's right operand hands straight to the merge stay in no result of its own: a run
// after a change to the left operand's source only, and one after the right operand failed part way,
// have the right operand make them again.
TEST_F(QuerySubQueryTest, AUnionsRightOperandGivesItsRowsAtEveryRun) {
  struct TRunCase {
    const char* Operator;
    TRows First, AfterOrder;
  };
  const TRunCase cases[] = {
      {" UNION ", {"1", "2", "3", "4", "9"}, {"1", "2", "3", "4", "7", "9"}},
      {" UNION ALL ", {"1", "1", "2", "3", "3", "4", "9"}, {"1", "1", "2", "3", "3", "4", "7", "9"}},
  };
  const auto rows = [this] {
    TZDBCursor* cursor = Run();
    TRows result = Sorted(TQueryWorld::Rows(*cursor));
    delete cursor;
    return result;
  };
  for (const TRunCase& c : cases) {
    SCOPED_TRACE(c.Operator);
    Prepare(std::string("SELECT CustomerID FROM Orders") + c.Operator +
            "SELECT ID * CAST(CASE WHEN Name = 'Eve' THEN 'x' ELSE '1' END AS INTEGER) FROM Customers WHERE ID > 1");
    EXPECT_EQ(rows(), c.First);
    world_->Insert(u"Orders", {"14", "7", "1"});
    EXPECT_EQ(rows(), c.AfterOrder);
    world_->Insert(u"Customers", {"5", "Eve", "Rome"});
    zdbtest::Raised([&] { Run(); });
    world_->Delete(u"Customers", 5);
    EXPECT_EQ(rows(), c.AfterOrder);
    EXPECT_EQ(rows(), c.AfterOrder);
    world_->Delete(u"Orders", 14);
  }
}

// Rows of more than 128 items: the result index's key covers the first 128 only, so rows that share
// those and differ further on are not equal; EXCEPT and INTERSECT compare them on every item.
TEST_F(QuerySubQueryTest, SetOperationsCompareRowsBeyondTheIndexKey) {
  std::string ids;
  for (int i = 0; i < 130; ++i) ids += "ID + " + std::to_string(i) + ", ";
  const auto wide = [&](const std::string& Last, const std::string& Where) {
    return "SELECT " + ids + Last + " FROM Customers" + Where;
  };
  struct TWideCase {
    std::string Sql;
    TRows Expected;
  };
  const std::vector<TWideCase> cases = {
      // Equal on every item: the right operand takes its rows away.
      {wide("Name", "") + " EXCEPT " + wide("Name", " WHERE ID = 2"), {"1|Ann", "3|Cid", "4|Dan"}},
      // Equal on the first 130 items only: nothing is taken away, nothing is common.
      {wide("Name", "") + " EXCEPT " + wide("City", ""), {"1|Ann", "2|Bob", "3|Cid", "4|Dan"}},
      {wide("Name", "") + " INTERSECT " + wide("City", ""), {}},
      {wide("Name", " WHERE ID < 3") + " INTERSECT " + wide("Name", ""), {"1|Ann", "2|Bob"}},
      {wide("Name", " WHERE ID < 3") + " UNION " + wide("City", " WHERE ID < 3"),
       {"1|Ann", "1|Oslo", "2|Bob", "2|Rome"}},
  };
  for (const TWideCase& c : cases) {
    SCOPED_TRACE(c.Sql.substr(c.Sql.size() - 60));
    TRows rows;
    // First and last item of each row: the ones between follow from the first.
    for (const std::string& row : Select(c.Sql)) rows.push_back(row.substr(0, row.find('|')) + row.substr(row.rfind('|')));
    EXPECT_EQ(Sorted(rows), c.Expected);
  }
}

// ORDER BY of a set-operation chain orders the merged result.
TEST_F(QuerySubQueryTest, TheMergedResultIsReadInTheOrderAsked) {
  const std::vector<TSelectCase> cases = {
      {"SELECT ID FROM Customers UNION SELECT CustomerID FROM Orders ORDER BY ID DESC", {"9", "4", "3", "2", "1"}},
      {"SELECT ID FROM Customers UNION ALL SELECT CustomerID FROM Orders ORDER BY ID",
       {"1", "1", "1", "2", "3", "3", "4", "9"}},
      {"SELECT ID FROM Customers EXCEPT SELECT CustomerID FROM Orders ORDER BY ID DESC", {"4", "2"}},
  };
  for (const TSelectCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(c.Sql), c.Expected);
  }
}

// A set operation whose operand's source changes is made again on the next run; an unchanged one is
// reused.
TEST_F(QuerySubQueryTest, ASetOperationFollowsTheSourcesOfItsRightOperand) {
  // The right result that INTERSECT ALL used is whole again for the next run, which makes the left
  // result again and reuses the right one.
  Prepare("SELECT CustomerID FROM Orders INTERSECT ALL SELECT ID FROM Customers WHERE ID < 9");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"1", "3"}));
  world_->Insert(u"Orders", {"14", "1", "9"});
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"1", "3"}));
  world_->Delete(u"Orders", 14);

  Prepare("SELECT ID FROM Customers EXCEPT SELECT CustomerID FROM Orders");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"2", "4"}));
  world_->Insert(u"Orders", {"14", "2", "9"});
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"4"}));
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"4"}));
  world_->Delete(u"Orders", 12);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), (TRows{"3", "4"}));
}

// The tables a prepared query lists as its sources (those whose change makes its result stale, and
// which its runs hold) are its FROM tables and those of every sub-query, wherever it stands, and of
// the rest of its set-operation chain; a query made again over the same tokens, prepared before,
// lists the same.
TEST_F(QuerySubQueryTest, APreparedQueryListsTheSourcesOfItsSubQueriesWhereverTheyStand) {
  TZDBBaseTable& items =
      world_->AddTable(u"Items", 3, {{u"ID", TQueryWorld::KindInteger}, {u"Name", TQueryWorld::KindText}});
  TQueryWorld::CreateTableFiles(items);
  world_->Insert(u"Items", {"1", "Oslo"});
  struct TCase {
    const char* Sql;
    std::vector<std::string> Sources;
  };
  const TCase cases[] = {
      {"SELECT Name FROM Customers", {"Customers"}},
      {"SELECT c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"Customers", "Orders"}},
      {"SELECT Name, (SELECT COUNT(*) FROM Items) FROM Customers", {"Customers", "Items"}},
      {"SELECT Name FROM Customers WHERE City IN (SELECT Name FROM Items)", {"Customers", "Items"}},
      {"SELECT Name FROM Customers c WHERE EXISTS (SELECT ID FROM Items i WHERE i.Name = c.City)",
       {"Customers", "Items"}},
      {"SELECT City, COUNT(*) FROM Customers GROUP BY City HAVING COUNT(*) > (SELECT COUNT(*) FROM Items)",
       {"Customers", "Items"}},
      {"SELECT c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID AND o.Amount > "
       "(SELECT COUNT(*) FROM Items)",
       {"Customers", "Items", "Orders"}},
      {"SELECT ID FROM Customers UNION SELECT ID FROM Items", {"Customers", "Items"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TZDBExprToken& tokens = world_->Compile(c.Sql);
    for (int32_t round = 0; round < 2; ++round) {
      TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
      TZDBQueryManager query(world_->Evaluator(), tokens);
      query.InitializeStatement();
      std::vector<std::string> sources;
      for (int32_t i = 0; i < query.GetNumReferencedTableManagers(); ++i)
        sources.push_back(ToUtf8(query.GetReferencedTableManager(i).GetTable().GetName()));
      std::sort(sources.begin(), sources.end());
      EXPECT_EQ(sources, c.Sources) << "round " << round;
    }
  }
}

// Set operations over results of many pages: the left result and the rows merged into it are made
// in one batch update; every operator gives the rows of the same operation on sets of numbers, and
// a change of the right operand's source is seen by the next run.
TEST_F(QuerySubQueryTest, SetOperationsOverManyRows) {
  std::vector<std::vector<std::string>> rows;
  for (int id = 100; id < 2100; ++id) rows.push_back({std::to_string(id), "n" + std::to_string(id % 500), "Oslo"});
  world_->InsertMany(u"Customers", rows);
  const auto numbers = [](const TRows& Rows) {
    std::vector<int> result;
    for (const std::string& row : Rows) result.push_back(std::stoi(row));
    std::sort(result.begin(), result.end());
    return result;
  };
  const auto range = [](int From, int To, std::vector<int> Also = {}) {
    for (int n = From; n < To; ++n) Also.push_back(n);
    std::sort(Also.begin(), Also.end());
    return Also;
  };
  const std::string left = "SELECT ID FROM Customers WHERE ID >= 100 AND ID < 1600";
  const std::string right = " SELECT ID + 1000 FROM Customers WHERE ID >= 100";
  EXPECT_EQ(numbers(Select(left + " UNION" + right)), range(100, 3100));
  EXPECT_EQ(numbers(Select(left + " EXCEPT" + right)), range(100, 1100));
  EXPECT_EQ(numbers(Select(left + " INTERSECT" + right)), range(1100, 1600));
  std::vector<int> both = range(1100, 1600);
  EXPECT_EQ(numbers(Select(left + " UNION ALL" + right)), range(100, 3100, both));
  // The left operand's own duplicates go too.
  TRows names = {"Ann", "Bob", "Cid", "Dan"};
  for (int n = 0; n < 500; ++n) names.push_back("n" + std::to_string(n));
  EXPECT_EQ(Sorted(Select("SELECT Name FROM Customers WHERE ID >= 100 UNION SELECT Name FROM Customers WHERE ID < 5")),
            Sorted(names));

  Prepare(left + " UNION" + right);
  EXPECT_EQ(numbers(TQueryWorld::Rows(*Run())), range(100, 3100));
  world_->Delete(u"Customers", 2099);
  world_->Delete(u"Customers", 1200);
  // 1200 stays, made by the right operand from 200; 2200 and 3099 go.
  std::vector<int> expected = range(100, 3099);
  expected.erase(std::find(expected.begin(), expected.end(), 2200));
  EXPECT_EQ(numbers(TQueryWorld::Rows(*Run())), expected);
}

// A sub-query read as a single value that yields two or more rows raises 1011 with the query's text
// on one line; under IN, NOT IN and EXISTS the same sub-query is fine, and so is one that yields one
// row or none.
TEST_F(QuerySubQueryTest, AScalarSubQueryOfMoreThanOneRowIsRefused) {
  const char* refused[] = {
      "SELECT Name FROM Customers WHERE ID = (SELECT CustomerID FROM Orders)",
      "SELECT Name, (SELECT ID FROM Orders WHERE CustomerID = 1) FROM Customers",
      "SELECT Name FROM Customers c WHERE (SELECT o.ID FROM Orders o WHERE o.CustomerID = c.ID) > 0",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    Prepare(sql);
    const EZDBException e = zdbtest::Raised([&] { Run(); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_VALUE);
    const std::string message = ToUtf8(e.GetErrorMsg());
    EXPECT_EQ(message.rfind("An error occurred with the query (SELECT ALL ", 0), 0u) << message;
    EXPECT_NE(message.find("FROM \"Orders\""), std::string::npos) << message;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(" (A scalar query can only return a single value)")) << message;
  }
  // Nothing of the failed runs is left open.
  query_.reset();
  world_->Compile("SELECT ID FROM Customers");
  EXPECT_EQ(world_->Db().UseCount, 0);
  EXPECT_EQ(world_->Db().TemporaryTablesInUse(), 0);
  const std::vector<TSelectCase> accepted = {
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders) ORDER BY ID", {"Ann", "Cid"}},
      {"SELECT Name FROM Customers WHERE EXISTS (SELECT CustomerID FROM Orders) AND ID = 2", {"Bob"}},
      {"SELECT Name FROM Customers WHERE ID NOT IN (SELECT CustomerID FROM Orders) ORDER BY ID", {"Bob", "Dan"}},
      {"SELECT Name FROM Customers c WHERE (SELECT o.ID FROM Orders o WHERE o.CustomerID = c.ID AND o.Amount > 6) > 10",
       {"Ann"}},
  };
  for (const TSelectCase& c : accepted) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Select(c.Sql), c.Expected);
  }
}

// The exact text of the error: the query as the builder writes it.
TEST_F(QuerySubQueryTest, TheScalarErrorQuotesTheSubQuery) {
  Prepare("SELECT Name FROM Customers\r\nWHERE ID = (SELECT CustomerID\r\nFROM Orders\r\nWHERE Amount > 1)");
  const EZDBException e = zdbtest::Raised([&] { Run(); });
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "An error occurred with the query (SELECT ALL \"CustomerID\" AS \"CustomerID\" FROM \"Orders\" "
            "WHERE \"Amount\" > 1) "
            "(A scalar query can only return a single value)");
}

// A scalar sub-query refused for its two rows is made again at the next run once its source has
// changed, and then gives its one row.
TEST_F(QuerySubQueryTest, AScalarSubQueryRefusedOnceReadsItsChangedSourceAtTheNextRun) {
  const char* cases[] = {
      "SELECT Name, (SELECT CustomerID FROM Orders WHERE Amount > 3) FROM Customers ORDER BY ID",
      "SELECT Name FROM Customers WHERE ID = (SELECT CustomerID FROM Orders WHERE Amount > 3) ORDER BY ID",
      "SELECT Name FROM Customers WHERE ID = 2 UNION "
      "SELECT Name FROM Customers WHERE ID = (SELECT CustomerID FROM Orders WHERE Amount > 3)",
  };
  const TRows expected[] = {{"Ann|1", "Bob|1", "Cid|1", "Dan|1"}, {"Ann"}, {"Ann", "Bob"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i]);
    if (i > 0) {
      world_->Insert(u"Orders", {"10", "1", "5"});
      world_->Insert(u"Orders", {"13", "9", "4"});
    }
    Prepare(cases[i]);
    EXPECT_EQ(zdbtest::Raised([&] { Run(); }).GetErrorCode(), ZDB_ERROR_VALUE);
    world_->Delete(u"Orders", 10);
    world_->Delete(u"Orders", 13);
    TZDBCursor* cursor = Run();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), expected[i]);
  }
}

// A sub-query whose source changes between two runs of the statement reads the new rows, and an
// uncorrelated sub-query is not run again for every outer row.
TEST_F(QuerySubQueryTest, ASubQuerySeesItsSourceChangeBetweenRuns) {
  Prepare("SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount > 3) ORDER BY ID");
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"Ann"}));
  world_->Insert(u"Orders", {"14", "2", "9"});
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"Ann", "Bob"}));
  world_->Delete(u"Orders", 10);
  world_->Delete(u"Orders", 11);
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"Bob"}));
  // The same over an insensitive sub-query result.
  Prepare("SELECT Name FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers d "
          "ON d.ID = o.CustomerID WHERE o.Amount > 3) ORDER BY ID");
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"Bob"}));
  world_->Insert(u"Orders", {"15", "4", "8"});
  EXPECT_EQ(TQueryWorld::Rows(*Run()), (TRows{"Bob", "Dan"}));
}

// The first sub-query below Node that is not Node itself.
TZDBExprToken* FindSubQuery(TZDBExprToken& Node) {
  std::vector<TZDBExprToken*> below;
  for (int32_t i = 0; i < Node.GetNumArguments(); ++i) below.push_back(Node.GetArgument(i));
  below.push_back(Node.GetLeftToken());
  below.push_back(Node.GetRightToken());
  for (TZDBExprToken* argument : below) {
    if (argument == nullptr) continue;
    if (argument->TokenType == ttQUERY && argument->TokenOperator != toNONE) return argument;
    if (TZDBExprToken* found = FindSubQuery(*argument)) return found;
  }
  return nullptr;
}

// IN and NOT IN over a sub-query that runs once answer from the values of its result; the same
// sub-query made correlated (by a condition on the outer row that always holds) runs again for every
// outer row and is searched row by row. Both must give the same rows, over NULLs on either side,
// repeated values, an empty result, other integer types and columns that are not integers.
TEST_F(QuerySubQueryTest, InOverASubQueryRunOnceFindsWhatTheRowByRowSearchFinds) {
  world_->Insert(u"Orders", {"14", "NULL", "6"});
  world_->Insert(u"Orders", {"15", "4", "NULL"});
  world_->Insert(u"Orders", {"16", "4", "NULL"});
  world_->Insert(u"Customers", {"5", "Eve", "NULL"});
  world_->Insert(u"Customers", {"NULL", "Fay", "Rome"});
  struct TInCase {
    const char* Outer;  // the outer query up to the sub-query's WHERE condition
    const char* Where;  // the sub-query's own condition
    TRows Expected;
  };
  const std::vector<TInCase> cases = {
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CustomerID FROM Orders WHERE ", "Amount > 3",
       {"Ann"}},
      {"SELECT Name FROM Customers c WHERE c.ID NOT IN (SELECT CustomerID FROM Orders WHERE ", "Amount > 3",
       {"Bob", "Cid", "Dan", "Eve"}},
      // NULL CustomerIDs in the result: never found.
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CustomerID FROM Orders WHERE ", "ID > 0",
       {"Ann", "Cid", "Dan"}},
      {"SELECT Name FROM Customers c WHERE c.ID NOT IN (SELECT CustomerID FROM Orders WHERE ", "ID > 0",
       {"Bob", "Eve"}},
      // Nothing in the result.
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CustomerID FROM Orders WHERE ", "Amount > 100", {}},
      {"SELECT Name FROM Customers c WHERE c.ID NOT IN (SELECT CustomerID FROM Orders WHERE ", "Amount > 100",
       {"Ann", "Bob", "Cid", "Dan", "Eve"}},
      // An outer value of another integer type, and a result column of another type.
      {"SELECT Name FROM Customers c WHERE CAST(c.ID AS BIGINT) IN (SELECT CustomerID FROM Orders WHERE ",
       "Amount < 6", {"Ann", "Cid"}},
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CAST(CustomerID AS SMALLINT) FROM Orders WHERE ",
       "Amount < 6", {"Ann", "Cid"}},
      {"SELECT Name FROM Customers c WHERE c.ID + 1 IN (SELECT CustomerID + 1 FROM Orders WHERE ", "Amount < 6",
       {"Ann", "Cid"}},
      // The outer value in the select list, NULL for the customer without an ID.
      {"SELECT Name, c.ID IN (SELECT CustomerID FROM Orders WHERE ", "Amount IS NULL",
       {"Ann|FALSE", "Bob|FALSE", "Cid|FALSE", "Dan|TRUE", "Eve|FALSE", "Fay|NULL"}},
      // Text is searched row by row in both forms.
      {"SELECT c.ID FROM Customers c WHERE Name IN (SELECT Name FROM Customers WHERE ", "City = 'Oslo'",
       {"1", "3"}},
  };
  for (const TInCase& c : cases) {
    std::string once = std::string(c.Outer) + c.Where + ")";
    std::string perRow = std::string(c.Outer) + c.Where + " AND c.ID = c.ID)";
    if (once.find("SELECT Name, ") == 0) {
      once += " FROM Customers c";
      perRow = std::string(c.Outer) + c.Where + " AND c.Name = c.Name) FROM Customers c";
    }
    SCOPED_TRACE(once);
    // The query holds the tree that the next compilation frees.
    query_.reset();
    TZDBExprToken* sub = FindSubQuery(world_->Compile(perRow));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->TokenOperator, toCORRELATED);
    sub = FindSubQuery(world_->Compile(once));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->TokenOperator, toUNCORRELATED);
    const TRows onceRows = Sorted(Select(once));
    EXPECT_EQ(onceRows, c.Expected);
    EXPECT_EQ(Sorted(Select(perRow)), onceRows) << perRow;
  }
}

// Over many more outer rows than the sub-query gives, most rows are looked up in the held values:
// an outer whole number of the result column's own type as it is, any other through the
// conversion to it. Each form finds what the row-by-row search finds.
TEST_F(QuerySubQueryTest, InOverManyOuterRowsFindsWhatTheRowByRowSearchFinds) {
  InsertManyCustomers({});
  struct TManyCase {
    const char* Outer;
    int64_t Expected;  // rows kept among the 95 customers (one without an ID)
  };
  // Customers 105 ... 185 by fives with amount 8: 105, 120, 135, 150, 165, 180.
  const std::vector<TManyCase> cases = {
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CustomerID FROM Orders WHERE Amount = 8", 6},
      {"SELECT Name FROM Customers c WHERE c.ID NOT IN (SELECT CustomerID FROM Orders WHERE Amount = 8", 88},
      {"SELECT Name FROM Customers c WHERE CAST(c.ID AS SMALLINT) IN (SELECT CustomerID FROM Orders WHERE Amount = 8",
       6},
      {"SELECT Name FROM Customers c WHERE CAST(c.ID AS BIGINT) NOT IN (SELECT CustomerID FROM Orders WHERE Amount = 8",
       88},
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CAST(CustomerID AS BIGINT) FROM Orders WHERE Amount = 8",
       6},
      {"SELECT Name FROM Customers c WHERE c.ID - 5 IN (SELECT CustomerID FROM Orders WHERE Amount = 8", 6},
      // 12 of the new customers, and Bob and Dan from the first orders.
      {"SELECT Name FROM Customers c WHERE c.ID IN (SELECT CustomerID + 1 FROM Orders WHERE Amount <> 8", 14},
  };
  for (const TManyCase& c : cases) {
    const std::string once = std::string(c.Outer) + ")";
    const std::string perRow = std::string(c.Outer) + " AND c.ID = c.ID)";
    SCOPED_TRACE(once);
    query_.reset();
    TZDBExprToken* sub = FindSubQuery(world_->Compile(once));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->TokenOperator, toUNCORRELATED);
    const TRows onceRows = Sorted(Select(once));
    EXPECT_EQ(static_cast<int64_t>(onceRows.size()), c.Expected);
    // The next run of the same query looks every row up in the values it holds from the first.
    TZDBCursor* again = Run();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*again)), onceRows);
    EXPECT_EQ(Sorted(Select(perRow)), onceRows) << perRow;
  }
}

// An INTEGER column IN a sub-query that does not read the row is tested on each stored row's bytes
// against the sub-query's values, under AND (the candidates only), OR and NOT (every row), beside a
// NULL column, a deleted row, NULLs in the sub-query's result, an empty result, and results that stay
// with the evaluator (another type, more rows than the table). Each finds what the same condition
// finds through the evaluator (the column in an expression), and a run after the sub-query's table
// changed sees the change.
TEST_F(QuerySubQueryTest, InOverASubQueryOnTheStoredRowsFindsWhatTheEvaluatorFinds) {
  InsertManyCustomers({{"2000", "NULL", "8"}});
  world_->Delete(u"Customers", 135);
  const std::string eight = "(SELECT CustomerID FROM Orders WHERE Amount = 8)";
  struct TRawCase {
    std::string Where;  // %s: the column tested
    int64_t Expected;   // -1: not counted here
  };
  // Amount 8: customers 105, 120, (135 deleted), 150, 165, 180.
  const std::vector<TRawCase> cases = {
      {"%s IN " + eight, 5},
      {"%s IN " + eight + " AND c.Name <> 'C150'", 4},
      {"%s IN " + eight + " OR c.Name = 'C101'", 6},
      {"NOT (%s IN " + eight + ")", -1},
      {"%s IN (SELECT CustomerID FROM Orders WHERE Amount > 100)", 0},
      {"%s IN (SELECT CustomerID FROM Orders)", -1},
      {"%s IN (SELECT CAST(CustomerID AS BIGINT) FROM Orders WHERE Amount = 8)", 5},
      {"%s IN (SELECT o.CustomerID FROM Orders o, Orders p WHERE p.Amount = 1)", -1},
  };
  auto where = [](const std::string& Where, const std::string& Column) {
    std::string text = Where;
    text.replace(text.find("%s"), 2, Column);
    return "SELECT Name FROM Customers c WHERE " + text;
  };
  for (const TRawCase& c : cases) {
    const std::string stored = where(c.Where, "c.ID");
    const std::string evaluated = where(c.Where, "c.ID + 0");
    SCOPED_TRACE(stored);
    const TRows expected = Sorted(Select(evaluated));
    if (c.Expected >= 0) {
      EXPECT_EQ(static_cast<int64_t>(expected.size()), c.Expected);
    }
    EXPECT_EQ(Sorted(Select(stored)), expected);
    // Again, the sub-query's result and values held from the first run.
    TZDBCursor* again = Run();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*again)), expected);
  }
  // The next run of the query sees an order added and one taken away since the last.
  Prepare(where("%s IN " + eight, "c.ID"));
  TZDBCursor* first = Run();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*first)), (TRows{"C105", "C120", "C150", "C165", "C180"}));
  world_->Insert(u"Orders", {"3000", "101", "8"});
  world_->Delete(u"Orders", 1120);
  TZDBCursor* second = Run();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*second)), (TRows{"C101", "C105", "C150", "C165", "C180"}));
}

// A statement that changes the table its IN sub-query reads sees each change at the next row it
// changes, also when the sub-query's values are held: the set goes with every change, and the rows
// are searched one by one until it is worth filling again.
TEST_F(QuerySubQueryTest, InOverASubQueryFollowsTheChangesOfTheStatementItServes) {
  std::vector<std::vector<std::string>> rows;
  for (int32_t id = 100; id < 160; ++id)
    rows.push_back({std::to_string(id), std::to_string(id % 7), std::to_string(id % 50)});
  world_->InsertMany(u"Orders", rows);
  // Orders 104 and 154 (customers 6 and 0) start with amount 4. A row whose next customer has an
  // order of amount 4 takes amount 4 itself, which brings its own customer into the sub-query's
  // result for the rows after it: 103 (customer 5) brings in 5, so 109 (customer 4) follows, and so on.
  TZDBExprToken& tokens = world_->CompileStatement(
      "UPDATE Orders SET Amount = CASE WHEN CustomerID + 1 IN (SELECT CustomerID FROM Orders WHERE Amount = 4) "
      "THEN 4 ELSE Amount END WHERE ID >= 100");
  const TZDBExprToken* sub = FindSubQuery(tokens);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->TokenOperator, toUNCORRELATED);
  {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    TZDBUpdateManager manager(world_->Evaluator(), tokens);
    manager.InitializeStatement();
    EXPECT_TRUE(manager.Execute());
    EXPECT_EQ(manager.GetAffectedRowCount(), 60);
  }
  EXPECT_EQ(Select("SELECT ID FROM Orders WHERE ID >= 100 AND Amount = 4 ORDER BY ID"),
            (TRows{"103", "104", "109", "110", "115", "116", "117", "121", "122", "123", "124", "127", "128", "129",
                   "130", "131", "133", "134", "135", "136", "137", "138", "140", "141", "142", "143", "144", "145",
                   "147", "148", "149", "150", "151", "152", "154", "155", "156", "157", "158", "159"}));
}

// An uncorrelated sub-query runs once for each run of the query it serves, however many outer rows
// ask for it, and the next run reads its source as it stands then; a correlated one runs for each
// outer row. Live and insensitive sub-query results, integer and text searches, scalar and EXISTS.
TEST_F(QuerySubQueryTest, AnUncorrelatedSubQueryRunsOncePerRunOfItsQuery) {
  struct TRunCase {
    const char* Sql;
    bool Correlated;
    const char16_t* ChangedTable;
    std::vector<std::string> ChangedRow;
    TRows First;
    TRows Changed;
  };
  const std::vector<std::string> order = {"14", "2", "9"};
  const std::vector<TRunCase> cases = {
      {"SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders WHERE Amount > 3) ORDER BY ID", false,
       u"Orders", order, {"Ann"}, {"Ann", "Bob"}},
      {"SELECT Name FROM Customers WHERE ID NOT IN (SELECT CustomerID FROM Orders WHERE Amount > 3) ORDER BY ID",
       false, u"Orders", order, {"Bob", "Cid", "Dan"}, {"Cid", "Dan"}},
      {"SELECT ID FROM Customers WHERE Name IN (SELECT Name FROM Customers WHERE City = 'Oslo') ORDER BY ID", false,
       u"Customers", {"5", "Bob", "Oslo"}, {"1", "3"}, {"1", "2", "3", "5"}},
      {"SELECT Name, (SELECT COUNT(*) FROM Orders) FROM Customers ORDER BY ID", false, u"Orders", order,
       {"Ann|4", "Bob|4", "Cid|4", "Dan|4"}, {"Ann|5", "Bob|5", "Cid|5", "Dan|5"}},
      {"SELECT Name FROM Customers WHERE ID = (SELECT MAX(CustomerID) FROM Orders WHERE Amount > 7) ORDER BY ID",
       false, u"Orders", order, {}, {"Bob"}},
      {"SELECT Name FROM Customers WHERE EXISTS (SELECT ID FROM Orders WHERE Amount > 8) ORDER BY ID", false,
       u"Orders", order, {}, {"Ann", "Bob", "Cid", "Dan"}},
      {"SELECT Name FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers d "
       "ON d.ID = o.CustomerID WHERE o.Amount > 3) ORDER BY ID",
       false, u"Orders", order, {"Ann"}, {"Ann", "Bob"}},
      {"SELECT Name FROM Customers c WHERE EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID "
       "AND o.Amount > 3) ORDER BY ID",
       true, u"Orders", order, {"Ann"}, {"Ann", "Bob"}},
  };
  for (const TRunCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TZDBQueryManager& query = Prepare(c.Sql);
    TZDBExprToken* token = FindSubQuery(query.GetTokens());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->TokenOperator, c.Correlated ? toCORRELATED : toUNCORRELATED);
    auto* sub = dynamic_cast<TZDBQueryValue*>(token->Value.get());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(TQueryWorld::Rows(*Run()), c.First);
    // Four customers ask; the correlated sub-query runs for each of them.
    if (c.Correlated)
      EXPECT_GE(sub->GetQueryManager().GetExecutionCount(), 4);
    else
      EXPECT_EQ(sub->GetQueryManager().GetExecutionCount(), 1);
    world_->Insert(c.ChangedTable, c.ChangedRow);
    EXPECT_EQ(TQueryWorld::Rows(*Run()), c.Changed);
    if (c.Correlated)
      EXPECT_GE(sub->GetQueryManager().GetExecutionCount(), 8);
    else
      EXPECT_EQ(sub->GetQueryManager().GetExecutionCount(), 2);
    query_.reset();
    world_->Delete(c.ChangedTable, std::stoi(c.ChangedRow[0]));
  }
}

// The values of the sub-query tokens: the right operand of a set operation only runs its query, every
// other sub-query keeps a cursor on its result; when the statement goes, every result, cursor and
// database open goes with it.
TEST_F(QuerySubQueryTest, SubQueryValuesAndWhatTheyGiveBack) {
  TZDBExprToken& tokens = world_->Compile(
      "SELECT Name FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers d "
      "ON d.ID = o.CustomerID) UNION ALL SELECT City FROM Customers WHERE ID = 2");
  {
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    query_ = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query_->InitializeStatement();
  }
  TZDBExprToken* right = tokens.GetArgument(10);
  ASSERT_NE(right, nullptr);
  auto* operand = dynamic_cast<TZDBQueryManagerValue*>(right->Value.get());
  ASSERT_NE(operand, nullptr);
  EXPECT_EQ(dynamic_cast<TZDBQueryValue*>(operand), nullptr);
  EXPECT_TRUE(operand->GetPrepared());
  EXPECT_EQ(operand->GetReferencedValue(), nullptr);
  auto* sub = dynamic_cast<TZDBQueryValue*>(FindSubQuery(tokens)->Value.get());
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->GetPrepared());
  EXPECT_EQ(sub->GetResultCursor(), nullptr);
  TZDBCursor* cursor = Run();
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*cursor)), (TRows{"Ann", "Cid", "Rome"}));
  ASSERT_NE(sub->GetResultCursor(), nullptr);
  EXPECT_TRUE(sub->GetResultCursor()->GetReadOnly());
  ASSERT_NE(sub->GetSubQueryColumns(), nullptr);
  EXPECT_EQ(sub->GetSubQueryColumns()->GetCount(), 1);
  EXPECT_GT(world_->Db().TemporaryTableCount(), 1);
  query_.reset();
  world_->Compile("SELECT ID FROM Customers");
  EXPECT_EQ(world_->Db().UseCount, 0);
  EXPECT_EQ(world_->Db().TemporaryTablesInUse(), 0);
  EXPECT_EQ(world_->OpenCursors(), 0);
}

// SELECT ... INTO (here into the statement's parameters): the targets take the first row of the
// result, no cursor comes back, and an empty result leaves them NULL.
class TIntoQuery : public TZDBCatalogQuery {
 public:
  using TZDBCatalogQuery::TZDBCatalogQuery;
  TZDBTokenPtr Parse() override {
    RestoreCatalog();
    TZDBExprParser& parser = GetConfig()->GetParser();
    parser.Initialize(this);
    TZDBTokenPtr query = parser.ParseQuery(
        TZDBParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto, poAllowParameters});
    if (parser.GetToken() != tkEnd) parser.RaiseExpected(u"end of expression");
    return query;
  }
};

TEST_F(QuerySubQueryTest, SelectIntoAssignsTheFirstRowAndReturnsNoCursor) {
  struct TIntoCase {
    const char* Sql;
    std::vector<std::string> Expected;
  };
  const std::vector<TIntoCase> cases = {
      {"SELECT Name, City INTO ?, ? FROM Customers ORDER BY ID DESC", {"Dan", "NULL"}},
      {"SELECT Name, City INTO ?, ? FROM Customers WHERE ID > 1 ORDER BY ID", {"Bob", "Rome"}},
      {"SELECT ID * 100, Name INTO ?, ? FROM Customers WHERE City = 'Oslo' ORDER BY Name DESC", {"300", "Cid"}},
      {"SELECT Name, City INTO ?, ? FROM Customers WHERE ID > 99", {"NULL", "NULL"}},
      {"SELECT o.Amount, c.Name INTO ?, ? FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
       "ORDER BY o.Amount",
       {"2", "Cid"}},
  };
  for (const TIntoCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TIntoQuery compiled(nullptr);
    compiled.SetCatalog(&world_->Catalog());
    compiled.SetExpression(FromUtf8(c.Sql));
    compiled.Compile();
    TZDBExprToken& tokens = *compiled.GetTokens();
    TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
    auto query = std::make_unique<TZDBQueryManager>(world_->Evaluator(), tokens);
    query->InitializeStatement();
    // Earlier values that the run must replace.
    TZDBExprToken* into = tokens.GetArgument(5);
    for (int32_t i = 0; i < into->GetNumArguments(); ++i) {
      world_->Evaluator().Evaluate(into->GetArgument(i));
      into->GetArgument(i)->Value->SetAsString(u"7");
    }
    const int32_t cursorsBefore = world_->OpenCursors();
    TZDBCursor* cursor = reinterpret_cast<TZDBCursor*>(1);
    bool changes = false;
    EXPECT_TRUE(query->Execute(true, u"Result", false, true, cursor, changes, false));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(query->GetResultCursorReference(), nullptr);
    EXPECT_EQ(world_->OpenCursors(), cursorsBefore);
    std::vector<std::string> got;
    for (int32_t i = 0; i < into->GetNumArguments(); ++i) {
      const TZDBValue& value = *into->GetArgument(i)->Value;
      got.push_back(value.GetNull() ? "NULL" : ToUtf8(value.GetAsString()));
    }
    EXPECT_EQ(got, c.Expected);
  }
}

}  // namespace
}  // namespace zdb::querytest

