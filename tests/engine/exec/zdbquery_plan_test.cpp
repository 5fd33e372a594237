// The join order the optimizer settles on and the execution-plan text of queries, from SQL text over
// real tables of the query world.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/exec/zdbcursor_value.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/storage/zdbcursor_filters.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "tests/engine/exec/query_manager_test.h"
#include "tests/engine/foundation/foundation_test_util.h"

namespace zdb::querytest {
namespace {

class QueryPlanTest : public QueryManagerTest {
 protected:
  // Four customers; Orders rows of customer i % 4 + 1, ID 100 + i, Amount i.
  void Fill(int32_t Orders) {
    world_->InsertMany(u"Customers", {{"1", "Ann", "Oslo"}, {"2", "Bob", "Rome"}, {"3", "Cid", "Oslo"}, {"4", "Dan", "NULL"}});
    std::vector<std::vector<std::string>> rows;
    for (int32_t i = 0; i < Orders; ++i) rows.push_back({std::to_string(100 + i), std::to_string(i % 4 + 1), std::to_string(i)});
    if (!rows.empty()) world_->InsertMany(u"Orders", rows);
  }
  // Asks for the execution plan unless told otherwise.
  TZDBQueryManager& Prepare(const std::string& Sql, bool Live = false, bool Plan = true) {
    return QueryManagerTest::Prepare(Sql, Live, Plan);
  }
  std::string Plan() const { return ToUtf8(query_->GetExecutionPlan()); }
  // The FROM tables in their present order, by correlation name or name.
  std::vector<std::string> FromOrder() const {
    std::vector<std::string> names;
    const TZDBExprToken* from = query_->GetTokens().GetArgument(6);
    for (int32_t i = 0; i < from->GetNumArguments(); ++i) {
      const TZDBExprToken* t = from->GetArgument(i);
      names.push_back(ToUtf8(t->CorrelationName.empty() ? t->Name : t->CorrelationName));
    }
    return names;
  }
};

using JoinOrderTest = QueryPlanTest;

struct TJoinOrderCase {
  const char* Sql;
  std::vector<std::string> Order;  // the FROM order the optimizer settles on
  bool Costs = false;              // JOINOPTIMIZECOSTS
};

// The optimizer makes a smaller table drive when an inner join reaches it and its own join is served
// by an index at least as well; it leaves outer-joined tables and tables whose join would scan rows
// where they are, and sees the row counts of index-served table filters only. Whatever the order, the
// rows are those of the declared order, and NOJOINOPTIMIZE keeps the declared order.
TEST_F(JoinOrderTest, ASmallerInnerJoinedTableDrivesWhenItsJoinIsServedAsWell) {
  Fill(40);
  const std::vector<TJoinOrderCase> cases = {
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID", {"c", "o"}},
      {"SELECT o.ID, c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID", {"c", "o"}},
      // Reached only through a left outer join: never the driver.
      {"SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID", {"o", "c"}},
      // Driven by the smaller table the join would read every order (Amount has no index).
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.Amount", {"o", "c"}},
      // An index-served table filter leaves one order: the orders drive.
      {"SELECT o.ID, c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE o.ID = 105", {"o", "c"}},
      // A filter that scans rows is not active yet while the optimizer counts.
      {"SELECT o.ID, c.Name FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE o.Amount = 7", {"c", "o"}},
      // The inner join hangs below a left outer join: its target cannot lead.
      {"SELECT o.ID, c.Name, d.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID "
       "INNER JOIN Customers d ON d.ID = c.ID",
       {"o", "c", "d"}},
      // With costs: 40 orders times one customer each against 4 customers times 10 orders each.
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID", {"c", "o"}, true},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID < 3", {"c", "o"}, true},
      // Ten orders against four customers: without costs the smaller table drives; with costs its ten
      // orders a customer (4 x 10) weigh more than one customer an order (10 x 1).
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE o.ID < 110", {"c", "o"}},
      {"SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE o.ID < 110", {"o", "c"}, true},
      {"SELECT o.ID, c.Name, p.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
       "INNER JOIN Orders p ON p.CustomerID = c.ID WHERE p.Amount < 9",
       {"c", "o", "p"}},
  };
  for (const TJoinOrderCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    Prepare(std::string(c.Sql) + " NOJOINOPTIMIZE");
    const std::vector<std::string> declared = FromOrder();
    const TRows rows = Sorted(TQueryWorld::Rows(*Run()));
    EXPECT_EQ(FromOrder(), declared);
    Prepare(std::string(c.Sql) + (c.Costs ? " JOINOPTIMIZECOSTS" : ""));
    EXPECT_EQ(FromOrder(), declared);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), rows);
    EXPECT_EQ(FromOrder(), c.Order);
  }
}

// The same tree executed again settles its join order anew: once the customers outnumber the orders
// the orders drive, and once they are fewer again the customers do. Each walk goes through the joins
// in the order its own execution settled on and finds the rows of the declared order.
TEST_F(JoinOrderTest, ATreeRunAgainWalksItsJoinsInTheOrderOfThatExecution) {
  Fill(40);
  const std::vector<std::string> queries = {
      "SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID",
      "SELECT o.ID, c.Name, p.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
      "LEFT OUTER JOIN Orders p ON p.ID = o.ID + 30",
  };
  std::vector<std::vector<std::string>> more;
  for (int32_t id = 5; id <= 60; ++id) more.push_back({std::to_string(id), "Extra" + std::to_string(id), "Oslo"});
  for (const std::string& sql : queries) {
    SCOPED_TRACE(sql);
    Prepare(sql + " NOJOINOPTIMIZE", false, false);
    const TRows declared = Sorted(TQueryWorld::Rows(*Run()));
    ASSERT_EQ(declared.size(), 40u);
    Prepare(sql, false, false);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), declared);
    EXPECT_EQ(FromOrder().front(), "c");
    world_->InsertMany(u"Customers", more);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), declared);
    EXPECT_EQ(FromOrder().front(), "o");
    for (int32_t id = 5; id <= 60; ++id) world_->Delete(u"Customers", id);
    EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), declared);
    EXPECT_EQ(FromOrder().front(), "c");
  }
}

// ---- plan text -----------------------------------------------------------------------------------

// Lines joined with CR LF.
std::string Lines(const std::vector<std::string>& Items) {
  std::string text;
  for (size_t i = 0; i < Items.size(); ++i) text += (i > 0 ? "\r\n" : "") + Items[i];
  return text;
}

// Consumes what a placeholder stands for at the start of Text: "{n}" a whole number, "{secs}" seconds
// (a number, perhaps with decimals), "{size}" a byte size as FormatByteSize writes it, "{ratio}" a
// hit ratio (0, 1 or up to two decimals). Returns the length consumed, 0 when Text does not start so.
size_t Figure(std::string_view Name, std::string_view Text) {
  auto digits = [&](size_t At) {
    size_t end = At;
    while (end < Text.size() && Text[end] >= '0' && Text[end] <= '9') ++end;
    return end - At;
  };
  auto decimals = [&](size_t At, size_t Max) -> size_t {
    if (At >= Text.size() || (Text[At] != '.' && Text[At] != ',')) return 0;
    const size_t d = digits(At + 1);
    return d == 0 || d > Max ? 0 : d + 1;
  };
  size_t n = digits(0);
  if (n == 0) return 0;
  if (Name == "n") return n;
  if (Name == "secs") return n + decimals(n, 15);
  if (Name == "ratio") {
    if (Text.substr(0, n) == "1") return 1;
    if (Text.substr(0, n) != "0") return 0;
    return 1 + decimals(1, 2);
  }
  if (Name == "size") {
    n += decimals(n, 2);
    for (std::string_view unit : {"KB", "MB", "GB", "TB", "B"})
      if (Text.substr(n, unit.size()) == unit) return n + unit.size();
  }
  return 0;
}

// The plan equals Expected character for character, except that each placeholder of Expected stands
// for a figure of its form (see Figure). On a difference the message shows where.
::testing::AssertionResult PlanMatches(const std::string& Plan, const std::string& Expected) {
  size_t p = 0;
  size_t e = 0;
  while (e < Expected.size()) {
    if (Expected[e] == '{') {
      const size_t close = Expected.find('}', e);
      const size_t length = Figure(std::string_view(Expected).substr(e + 1, close - e - 1), std::string_view(Plan).substr(p));
      if (length == 0) break;
      p += length;
      e = close + 1;
      continue;
    }
    if (p >= Plan.size() || Plan[p] != Expected[e]) break;
    ++p;
    ++e;
  }
  if (e == Expected.size() && p == Plan.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the plan differs at offset " << p << ":\n[" << Plan.substr(p, 80)
                                       << "]\nexpected:\n[" << Expected.substr(e, 80) << "]\nwhole plan:\n"
                                       << Plan;
}

const std::string EqualsRule(80, '=');
const std::string DashRule(80, '-');

// The title, the note and the query as SQL (one line of the vector a line of the text).
std::vector<std::string> Head(const std::vector<std::string>& Sql) {
  std::vector<std::string> lines = {
      EqualsRule,
      "SQL Query (Executed by ZenvolyDB 2.24 Build 3)",
      "",
      "Note: The SQL  shown here is generated by ZenvolyDB and may not be exactly the",
      "same as the SQL that was originally entered.  However, none of the differences",
      "alter the execution results in any way.",
      EqualsRule,
      ""};
  lines.insert(lines.end(), Sql.begin(), Sql.end());
  lines.push_back("");
  return lines;
}

std::vector<std::string> BufferBlock(const std::string& Name) {
  return {Name + " buffer manager", "", "Max buffer size: {size} Buffer size: {size}", "",
          "Hits: {n}   Misses: {n}   Hit ratio: {ratio}", "", "Reads: {n}   read: {size}", "",
          "Writes: {n}   written: {size}", ""};
}

std::vector<std::string> Statistics(int32_t Visited) {
  std::vector<std::string> lines = {"", "Result set I/O statistics", "-------------------------", "",
                                    "Total rows visited: " + std::to_string(Visited), ""};
  for (const char* name : {"Row", "Index Page"}) {
    const std::vector<std::string> block = BufferBlock(name);
    lines.insert(lines.end(), block.begin(), block.end());
  }
  return lines;
}

std::vector<std::string> Foot(int32_t Rows) {
  return {EqualsRule, std::to_string(Rows) + " row(s) returned in {secs} secs", EqualsRule, ""};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> all;
  for (const auto& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using ExecutionPlanTest = QueryPlanTest;

// A single table without WHERE: its size, the kind of result, no "Filtering" and no "Joins", the
// statistics of the result table's files and the closing line.
TEST_F(ExecutionPlanTest, ASingleTableWithoutWhereHasNoFilteringAndNoJoins) {
  Fill(0);
  Prepare("SELECT Name FROM Customers");
  delete Run();
  EXPECT_TRUE(PlanMatches(Plan(), Lines(Concat({Head({"SELECT ALL", "\"Name\" AS \"Name\"", "FROM \"Customers\""}),
                                                {"Source Tables", "-------------", "", "Customers: 4 rows", "",
                                                 "Result Set", "----------", "",
                                                 "The result set was insensitive and read-only",
                                                 "The result set consisted of zero or more rows", ""},
                                                Statistics(4), Foot(4)}))));
  // Without the request no text is written.
  Prepare("SELECT Name FROM Customers", false, false);
  delete Run();
  EXPECT_EQ(Plan(), "");
}

// A query without FROM goes from its SQL text straight to the result set.
TEST_F(ExecutionPlanTest, AQueryWithoutFromHasNoSourceTables) {
  Prepare("SELECT 1 + 2 AS Three");
  delete Run();
  EXPECT_TRUE(PlanMatches(Plan(), Lines(Concat({Head({"SELECT ALL", "1 + 2 AS \"Three\""}),
                                                {"", "Result Set", "----------", "",
                                                 "The result set was insensitive and read-only",
                                                 "The result set consisted of zero or more rows", ""},
                                                Statistics(1), Foot(1)}))));
  // A query of aggregates only has one row.
  Fill(0);
  Prepare("SELECT COUNT(*) FROM Customers");
  delete Run();
  EXPECT_NE(Plan().find("\r\nThe result set was insensitive and read-only\r\nThe result set consisted of one row\r\n"),
            std::string::npos)
      << Plan();
}

// A live result names the order of its cursor and the filter on it; it has no result table and so
// no statistics. A condition no index serves is a scan of the table, with a hint.
TEST_F(ExecutionPlanTest, AFilteredLiveResultShowsItsOrderAndItsFilter) {
  Fill(0);
  Prepare("SELECT Name, ID FROM Customers WHERE City = 'Oslo'", true);
  delete Run();
  ASSERT_TRUE(query_->GetLiveResult());
  EXPECT_TRUE(PlanMatches(
      Plan(), Lines(Concat({Head({"SELECT ALL", "\"Name\" AS \"Name\",", "\"ID\" AS \"ID\"", "FROM \"Customers\"",
                                  "WHERE \"City\" = 'Oslo'"}),
                            {"Source Tables", "-------------", "", "Customers: 4 rows", "", "Result Set", "----------", "",
                             "The result set was sensitive", "The result set consisted of zero or more rows",
                             "The result set was ordered using the table's natural order", "", "Filtering",
                             "---------", "", "The following filter condition was applied to the Customers table:", "",
                             "\"City\" = 'Oslo'", "", "Row scan (Customers): 4 rows, {size} estimated cost", "",
                             "Hint: Create index(es) (Customers) on column(s) City for possible better",
                             "performance", ""},
                            Foot(2)}))));
  // A live cursor read in an index of the table names it.
  Prepare("SELECT ID FROM Customers WHERE ID > 1", true);
  TZDBCursor* cursor = Run();
  ASSERT_TRUE(query_->GetLiveResult());
  auto* indexed = dynamic_cast<TZDBIndexedLocalCursor*>(cursor);
  ASSERT_NE(indexed, nullptr);
  indexed->SetActiveIndex(0);
  query_->ClearExecutionPlan();
  query_->WriteLiveResultPlan(*cursor);
  EXPECT_EQ(Plan(), Lines({"Result Set", "----------", "", "The result set was sensitive",
                           "The result set consisted of zero or more rows",
                           "The result set was ordered using the index ByID", ""}));
}

// The joins as declared, what the optimizer did with them, and the join filters of the order it
// kept; table filters in FROM order, then the part of WHERE left for the rows as they are made.
TEST_F(ExecutionPlanTest, TheJoinsBlockTellsWhatTheOptimizerDid) {
  Fill(40);
  const std::string sql =
      "SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID "
      "WHERE o.Amount < 9 AND (o.Amount = 1 OR c.City = 'Rome')";
  const std::vector<std::string> query = {
      "SELECT ALL", "\"o\".\"ID\" AS \"ID\",", "\"c\".\"Name\" AS \"Name\"",
      "FROM \"Orders\" AS \"o\" INNER JOIN \"Customers\" AS \"c\" ON \"c\".\"ID\" =", "\"o\".\"CustomerID\"",
      "WHERE \"o\".\"Amount\" < 9 AND (\"o\".\"Amount\" = 1 OR \"c\".\"City\" = 'Rome')"};
  const std::vector<std::string> sources = {
      "Source Tables", "-------------", "", "Orders (o): 40 rows", "Customers (c): 4 rows", "", "Result Set",
      "----------", "", "The result set was insensitive and read-only", "The result set consisted of zero or more rows",
      "", "Filtering", "---------", "", "The following filter condition was applied to the Orders (o) table:", "",
      "\"o\".\"Amount\" < 9", "", "Row scan (Orders): 40 rows, {size} estimated cost", "",
      "Hint: Create index(es) (Orders) on column(s) Amount for possible better", "performance", "",
      "The following filter condition was applied to the result set rows as they were", "generated:", "",
      "(\"o\".\"Amount\" = 1 OR \"c\".\"City\" = 'Rome')", "", "Joins", "-----", "",
      "The driver table was the Orders (o) table", "",
      "The Orders (o) table was joined to the Customers (c) table with the inner join", "expression:", "",
      "\"c\".\"ID\" = \"o\".\"CustomerID\"", ""};
  Prepare(sql);
  const TRows rows = Sorted(TQueryWorld::Rows(*Run()));
  EXPECT_TRUE(PlanMatches(
      Plan(), Lines(Concat({Head(query), sources,
                            {"The optimizer attempted to re-order the joins to a more optimal order", "",
                             "The optimizer successfully re-ordered the joins into this more optimal order:", "",
                             "The driver table was the Customers (c) table", "",
                             "The Customers (c) table was joined to the Orders (o) table with the inner join",
                             "expression:", "", "\"o\".\"CustomerID\" = \"c\".\"ID\"", "",
                             "The following join condition was applied to the Orders (o) table:", "",
                             "\"o\".\"CustomerID\" = \"c\".\"ID\"", "", "Index scan (Orders.ByCustomer)", ""},
                            Statistics(9), Foot(static_cast<int32_t>(rows.size()))}))));

  Prepare(sql + " NOJOINOPTIMIZE");
  EXPECT_EQ(Sorted(TQueryWorld::Rows(*Run())), rows);
  std::vector<std::string> declared = query;
  declared.push_back("NOJOINOPTIMIZE");
  EXPECT_TRUE(PlanMatches(
      Plan(), Lines(Concat({Head(declared), sources,
                            {"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their",
                             "declared order", "", "The following join condition was applied to the Customers (c) table:",
                             "", "\"c\".\"ID\" = \"o\".\"CustomerID\"", "", "Index scan (Customers.ByID)", ""},
                            Statistics(9), Foot(static_cast<int32_t>(rows.size()))}))));
}

// A term of a join's AND that reads the driving table alone is evaluated once, as the join's filter
// is placed, from the row that table stands on: opened by each execution, it stands on its first
// customer, for whom "c.ID > 0" holds, and the plan shows the condition as one scan of the joined
// table (with the driving table at no row the term would not hold, and the plan would show the terms
// apart, with a hint). Executed again after a change, the same; the rows are every pair the condition
// keeps.
TEST_F(ExecutionPlanTest, AJoinTermOnTheDrivingTableAloneIsPlacedWithThatTableOnARow) {
  Fill(40);
  const std::string heading = Lines({"The following join condition was applied to the Orders (o) table:", "", ""});
  // The placement may put the terms in either order.
  const std::vector<std::string> placed = {
      Lines({"\"c\".\"ID\" > 0 AND \"o\".\"Amount\" > \"c\".\"ID\"", "", "Row scan (Orders)", "", ""}),
      Lines({"\"o\".\"Amount\" > \"c\".\"ID\" AND \"c\".\"ID\" > 0", "", "Row scan (Orders)", "", ""})};
  // Orders 100 + i have the Amount i (0 to 39): customer k finds those above k.
  const size_t pairs = 38 + 37 + 36 + 35;
  int32_t next = 200;
  for (const char* order : {"", " NOJOINOPTIMIZE"}) {
    const std::string sql =
        std::string("SELECT o.ID, c.Name FROM Customers c LEFT OUTER JOIN Orders o ON o.Amount > c.ID AND c.ID > 0") +
        order;
    SCOPED_TRACE(sql);
    Prepare(sql);
    for (int32_t run = 0; run < 2; ++run) {
      EXPECT_EQ(TQueryWorld::Rows(*Run()).size(), pairs);
      const std::string plan = Plan();
      const size_t at = plan.find(heading);
      ASSERT_NE(at, std::string::npos) << plan;
      const std::string rest = plan.substr(at + heading.size());
      EXPECT_TRUE(rest.starts_with(placed[0]) || rest.starts_with(placed[1])) << plan;
      // An order no customer finds changes the table: the next execution places the filters again.
      world_->Insert(u"Orders", {std::to_string(next++), "1", "0"});
    }
  }
}

// An execution that reuses the result writes nothing: the text stays the plan of the execution that
// made it, foot included; a change of a source makes a new plan.
TEST_F(ExecutionPlanTest, AReusedResultKeepsThePlanOfTheExecutionThatMadeIt) {
  Fill(0);
  Prepare("SELECT Name FROM Customers WHERE City = 'Oslo'");
  bool changes = false;
  delete Run(&changes);
  ASSERT_TRUE(changes);
  const std::string first = Plan();
  delete Run(&changes);
  EXPECT_FALSE(changes);
  EXPECT_EQ(Plan(), first);
  world_->Insert(u"Customers", {"5", "Eve", "Oslo"});
  delete Run(&changes);
  EXPECT_TRUE(changes);
  EXPECT_NE(Plan().find("\r\nCustomers: 5 rows\r\n"), std::string::npos) << Plan();
  EXPECT_NE(Plan().find("\r\n3 row(s) returned in "), std::string::npos) << Plan();
}

// A result that stopped at its RANGE end and goes on for a larger range keeps the last plan behind a
// head that says so, once per continuation, and closes with the new figures.
TEST_F(ExecutionPlanTest, AContinuedResultShowsTheCachedPlanBehindItsOwnHead) {
  for (int32_t id = 1; id <= 6; ++id) world_->Insert(u"Customers", {std::to_string(id), "N", "C"});
  TZDBExprToken& tokens = Prepare("SELECT ID FROM Customers RANGE 1 TO 2").GetTokens();
  TZDBExprToken* end = tokens.GetArgument(12)->GetArgument(1);
  delete Run();
  const std::string first = Plan();
  end->Value->SetAsInteger(4);
  delete Run();
  ASSERT_TRUE(query_->GetContinuingResult());
  const std::string cachedHead = Lines(
      {EqualsRule,
       "Cached Execution Plan:  The query result set was cached from the last execution",
       "and this is a copy of the execution plan from the last actual execution of the",
       "query.  This is due to the fact that the source tables referenced by the query",
       "had not changed since the last execution.",
       EqualsRule, "", ""});
  const std::string second = Plan();
  ASSERT_EQ(second.substr(0, cachedHead.size() + first.size()), cachedHead + first);
  EXPECT_TRUE(PlanMatches(second.substr(cachedHead.size() + first.size()),
                          "\r\n" + Lines(Concat({Statistics(4), Foot(4)}))));
}

// A stop requested through progress closes the plan with the aborted form and the rows made so far.
TEST_F(ExecutionPlanTest, AStoppedExecutionClosesWithTheAbortedForm) {
  Fill(40);
  Prepare("SELECT o.ID FROM Orders o");
  int32_t reports = 0;
  world_->Session().SetProgressInterval(0);
  world_->Session().OnProgress = [&reports](int32_t, bool& Continue) { Continue = ++reports < 3; };
  TZDBEvaluatorContextScope scope(world_->Evaluator(), world_->Context());
  TZDBCursor* cursor = nullptr;
  bool changes = false;
  EXPECT_FALSE(query_->Execute(true, u"R", false, true, cursor, changes, true));
  delete cursor;
  const std::string plan = Plan();
  const size_t foot = plan.rfind(EqualsRule + "\r\nThe execution was aborted, ");
  ASSERT_NE(foot, std::string::npos) << plan;
  EXPECT_TRUE(PlanMatches(plan.substr(foot), Lines({EqualsRule,
                                                    "The execution was aborted, " +
                                                        std::to_string(query_->GetAffectedRowCount()) +
                                                        " row(s) returned in {secs} secs",
                                                    EqualsRule, ""})));
}

// The ratio of hits has two decimals, rounded half away from zero, in the host's decimal separator;
// without hits and misses it reads 0.
TEST_F(ExecutionPlanTest, TheHitRatioHasTwoDecimalsInTheHostSeparator) {
  struct TCase {
    int64_t Hits, Misses;
    const char* Ratio;
  };
  const TCase cases[] = {{0, 0, "0"},    {5, 0, "1"},    {0, 5, "0"},     {1, 2, "0.33"},  {2, 1, "0.67"},
                         {1, 7, "0.13"}, {1, 15, "0.06"}, {1, 199, "0.01"}, {1, 1, "0.5"}};
  for (const TCase& c : cases)
    EXPECT_EQ(ToUtf8(TZDBExecutionManager::PlanHitRatio(c.Hits, c.Misses)), c.Ratio) << c.Hits << "/" << c.Misses;
  // A thread whose locale writes a decimal comma gets one.
  locale_t comma = testutil::NewCommaLocale(LC_NUMERIC_MASK);
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is available";
  const locale_t previous = uselocale(comma);
  const String ratio = TZDBExecutionManager::PlanHitRatio(1, 2);
  uselocale(previous);
  freelocale(comma);
  EXPECT_EQ(ToUtf8(ratio), "0,33");
}

// The plan of a set operation's next query stands between dashed rules, as it was written.
TEST_F(ExecutionPlanTest, AMergedQueryPlanStandsBetweenDashedRules) {
  Fill(0);
  Prepare("SELECT ID FROM Customers UNION SELECT ID FROM Customers WHERE ID > 2");
  const TRows rows = Sorted(TQueryWorld::Rows(*Run()));
  EXPECT_EQ(rows, (TRows{"1", "2", "3", "4"}));
  const std::string plan = Plan();
  const std::string merged = Lines({"", DashRule, "Merged Query Plan", DashRule, "", "UNION", "SELECT ALL",
                                    "\"ID\" AS \"ID\"", "FROM \"Customers\"", "WHERE \"ID\" > 2", "", "Source Tables"});
  const size_t at = plan.find(merged);
  ASSERT_NE(at, std::string::npos) << plan;
  // The merged text has no title and no foot of its own; the statistics follow its closing rule.
  EXPECT_EQ(plan.find("SQL Query (Executed", at), std::string::npos);
  EXPECT_NE(plan.find(DashRule + "\r\n\r\nResult set I/O statistics\r\n", at), std::string::npos) << plan;
  EXPECT_EQ(plan.find("row(s) returned"), plan.rfind("row(s) returned"));
}

// Filters of a query mark a condition that no index serves as a scan of their table: the table's
// name, its rows and their cost. An indexed term of an AND that costs less than scanning the table
// therefore runs first and keeps its index.
TEST_F(ExecutionPlanTest, AConditionNoIndexServesIsAScanOfItsTable) {
  Fill(1000);
  TZDBVirtualTableManager* manager = world_->Db().OpenTableManager(u"", u"Orders", false);
  std::unique_ptr<TZDBCursor> cursor = manager->CreateCursor(u"Orders", false, false, false);
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  local.ActivateFilter(local.CreateFilter(u"Amount < 500 AND ID = 105", false, false, 1));
  TZDBExprFilter& filter = dynamic_cast<TZDBExprFilter&>(local.GetTopLayer().UserFilters->GetFilter(0));
  const TZDBExprToken* root = filter.GetExpr().GetTokens();
  ASSERT_EQ(root->TokenOperator, toAND);
  const TZDBExprToken* first = root->GetLeftToken();
  const TZDBExprToken* second = root->GetRightToken();
  EXPECT_EQ(ToUtf8(first->OptimizeName), "Orders.ByID");
  EXPECT_EQ(first->OptimizeType, 2);
  // The scan reads only the row the index leaves.
  EXPECT_EQ(ToUtf8(second->OptimizeName), "Orders");
  EXPECT_EQ(second->OptimizeType, 0);
  EXPECT_EQ(second->OptimizeCount, 1);
  const std::string plan = ToUtf8(filter.GetExpr().GetPlan());
  EXPECT_NE(plan.find("Index scan (Orders.ByID): 1 keys"), std::string::npos) << plan;
  EXPECT_NE(plan.find("Row scan (Orders): 1 rows"), std::string::npos) << plan;
  EXPECT_EQ(cursor->GetRowCount(), 1);
}

}  // namespace
}  // namespace zdb::querytest
