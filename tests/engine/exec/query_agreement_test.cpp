// The same rows in our tables and in SQLite's, the same queries on both: the results must agree as
// sorted sets of rows. The queries are the corpus file cases/agreement.sql (one per line, "#" lines
// and blank lines ignored), so that every query path adds its own. A query after "ordered: " must
// also give its rows in the same sequence (an ORDER BY without ties).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/exec/zdbquery_manager.h"
#include "tests/engine/exec/query_world.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace zdb::querytest {
namespace {

#ifdef ZDB_HAVE_SQLITE

// Line counts from 1 over the whole file, comment and blank lines included, so a failure's trace
// names the line an editor shows.
struct TQueryLine {
  int Line = 0;
  std::string Sql;
  bool Ordered = false;
};

// A file that cannot be opened gives an empty list, because the first getline fails; the test's
// check of the corpus size catches that. Only trailing spaces and carriage returns are trimmed, so
// a line of spaces counts as blank, while a "#" after leading spaces is taken as a query.
std::vector<TQueryLine> ReadCorpus() {
  std::vector<TQueryLine> queries;
  std::ifstream in(std::string(ZDB_EXEC_CASES_DIR) + "/agreement.sql");
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    static const std::string ordered = "ordered: ";
    if (text.compare(0, ordered.size(), ordered) == 0) {
      queries.push_back({line, text.substr(ordered.size()), true});
    } else {
      queries.push_back({line, text});
    }
  }
  return queries;
}

// The rows of both databases: values as text, "NULL" for NULL. City, CustomerID and Amount hold
// NULLs; CustomerID runs past the last customer; Names repeat.
struct TData {
  std::vector<std::vector<std::string>> Customers;
  std::vector<std::vector<std::string>> Orders;
};

// Seed and generator are fixed here, so every run compares the same 40 customers and 150 orders.
// Unsigned arithmetic wraps by definition, and the upper bits are taken, which gives values from 0
// to 32767.
TData MakeData() {
  TData data;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  const char* cities[] = {"oslo", "rome", "lima", "NULL", "oslo"};
  // Multiplying by 7 modulo 23 spreads 40 customers over 23 names, so that grouping and DISTINCT
  // have duplicates to fold: customers 1 and 24 are both "n7", since 24 * 7 = 168 = 7 * 23 + 7.
  for (int id = 1; id <= 40; ++id)
    data.Customers.push_back({std::to_string(id), "n" + std::to_string(id * 7 % 23), cities[next() % 5]});
  for (int id = 1; id <= 150; ++id) {
    // One draw decides both NULLs: a multiple of 11 has no customer, a multiple of 13 no amount,
    // and 143 has neither. Otherwise CustomerID is 1 to 45, where 41 to 45 match no customer, and
    // Amount is 0 to 89. The second draw happens only for a non-NULL amount, so changing either
    // condition changes all the later rows too.
    const uint32_t r = next();
    data.Orders.push_back({std::to_string(id), r % 11 == 0 ? "NULL" : std::to_string(r % 45 + 1),
                           r % 13 == 0 ? "NULL" : std::to_string(next() % 90)});
  }
  return data;
}

// Owns one private in-memory database, which disappears with the object. Copying is deleted
// because two objects would close the same handle.
class SqliteDatabase {
 public:
  SqliteDatabase() { sqlite3_open(":memory:", &FDb); }
  ~SqliteDatabase() { sqlite3_close(FDb); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void Exec(const std::string& Sql) {
    char* error = nullptr;
    // A failing statement marks the test as failed but does not stop it. The message is allocated
    // by SQLite and has to go back through sqlite3_free.
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
    }
  }
  // Text holds one flag per column and must be at least as long as a row. The word NULL becomes
  // the keyword in either kind of column; other text is quoted as it stands, so it must hold no
  // apostrophe. Customer 3 without a city is sent as VALUES (3, 'n21', NULL). One transaction
  // around the inserts avoids a commit for each row.
  void Load(const std::string& Table, const std::vector<std::vector<std::string>>& Rows, const std::vector<bool>& Text) {
    Exec("BEGIN");
    for (const auto& row : Rows) {
      std::string sql = "INSERT INTO " + Table + " VALUES (";
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += row[i] == "NULL" ? "NULL" : Text[i] ? "'" + row[i] + "'" : row[i];
      }
      Exec(sql + ")");
    }
    Exec("COMMIT");
  }
  // The rows of a query; false with the error when SQLite refuses it.
  bool Select(const std::string& Sql, TRows& Rows, std::string& Error) {
    sqlite3_stmt* statement = nullptr;
    // When preparing fails, SQLite leaves the statement null, so this return has nothing to
    // finalize.
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Error = sqlite3_errmsg(FDb);
      return false;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string text;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) text += "|";
        // Numbers are converted to text by SQLite, and a null pointer stands for SQL NULL. The
        // text belongs to the statement and lasts only until the next step, so it is copied at
        // once.
        const unsigned char* value = sqlite3_column_text(statement, i);
        text += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
      }
      Rows.push_back(text);
    }
    sqlite3_finalize(statement);
    return true;
  }

 private:
  sqlite3* FDb = nullptr;
};

class QueryAgreementTest : public StorageTest {
 protected:
  // Our rows of Sql; false, with the failure added, when the query fails.
  static bool RunOurs(TQueryWorld& World, const std::string& Sql, TRows& Rows) {
    // An exception becomes a test failure and a false result instead of leaving the test, so the
    // caller can go on to its next query.
    try {
      TZDBExprToken& tokens = World.Compile(Sql);
      // The scope is declared before the manager and therefore outlives it: preparing, running and
      // destroying the query all happen with the world's context installed. The rows are copied
      // out as text while the manager still exists.
      TZDBEvaluatorContextScope scope(World.Evaluator(), World.Context());
      TZDBQueryManager manager(World.Evaluator(), tokens);
      manager.InitializeStatement();
      TZDBCursor* cursor = nullptr;
      bool changes = false;
      manager.Execute(true, u"Result", false, true, cursor, changes, false);
      Rows = TQueryWorld::Rows(*cursor);
      return true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the query failed: " << e.what();
      return false;
    }
  }
  // The same tables and rows in both engines.
  static void LoadBoth(const TData& Data, TQueryWorld& World, SqliteDatabase& Peer) {
    // The world's constructor has already made our two tables, so they only need rows, while
    // SQLite needs its tables first. Rows are loaded by position on both sides: the column order
    // here, in the world and in MakeData must stay the same.
    World.InsertMany(u"Customers", Data.Customers);
    World.InsertMany(u"Orders", Data.Orders);
    Peer.Exec("CREATE TABLE Customers (ID INTEGER, Name VARCHAR(20), City VARCHAR(20))");
    Peer.Exec("CREATE TABLE Orders (ID INTEGER, CustomerID INTEGER, Amount INTEGER)");
    Peer.Load("Customers", Data.Customers, {false, true, true});
    Peer.Load("Orders", Data.Orders, {false, false, false});
  }
};

TEST_F(QueryAgreementTest, ResultsAgreeWithSqlite) {
  const std::vector<TQueryLine> corpus = ReadCorpus();
  // Without this check a missing corpus would leave the loop with nothing to compare, and the test
  // would pass.
  ASSERT_GT(corpus.size(), 20u) << "the corpus file was not found or is nearly empty";
  const TData data = MakeData();
  TQueryWorld world(*engine_);
  SqliteDatabase peer;
  LoadBoth(data, world, peer);

  for (const TQueryLine& query : corpus) {
    SCOPED_TRACE("agreement.sql line " + std::to_string(query.Line) + ": " + query.Sql);
    TRows expected;
    std::string error;
    // A query SQLite cannot prepare has no expected result, so the whole test ends here. A failure
    // on our side only skips to the next query.
    ASSERT_TRUE(peer.Select(query.Sql, expected, error)) << "SQLite refuses the query: " << error;
    TRows rows;
    if (!RunOurs(world, query.Sql, rows)) continue;
    // The sequence has to be compared before both lists are sorted below, as sorting removes the
    // very difference it looks for.
    if (query.Ordered) {
      EXPECT_EQ(rows, expected) << "the rows in their order";
    }
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

// Random queries that both dialects accept and read alike, drawn from a fixed seed: predicates of
// AND, OR, NOT, IN, BETWEEN and IS NULL over columns with NULLs, joins (inner and left outer),
// grouping with HAVING, DISTINCT, set operations, sub-queries and ORDER BY without ties.
class TQueryGenerator {
 public:
  explicit TQueryGenerator(uint32_t Seed) : FRandom(Seed) {}

  // The query, and whether its rows come in a sequence fixed by its ORDER BY.
  std::string Next(bool& Ordered) {
    Ordered = false;
    // Single-table queries get two of the eight draws, each other shape one. Only Single and Join
    // can set Ordered, which is why it is cleared first.
    switch (Pick(8)) {
      case 0:
      case 1:
        return Single(Ordered);
      case 2:
        return Join(Ordered);
      case 3:
        return Grouped();
      case 4:
        return SetOperation();
      case 5:
        return SubQuery();
      case 6:
        return Distinct();
      default:
        return Derived();
    }
  }

 private:
  // Text decides which literals and functions the column is combined with, so that a text column
  // is not compared with a number, where the two dialects could convert differently.
  struct TColumn {
    const char* Name;
    bool Text;
  };
  struct TTable {
    const char* Name;
    std::vector<TColumn> Columns;
  };
  // The table is static because AnyColumn and its callers keep references into its column list.
  static const TTable& Customers() {
    static const TTable table{"Customers", {{"ID", false}, {"Name", true}, {"City", true}}};
    return table;
  }
  static const TTable& Orders() {
    static const TTable table{"Orders", {{"ID", false}, {"CustomerID", false}, {"Amount", false}}};
    return table;
  }
  const TTable& AnyTable() { return Pick(2) == 0 ? Customers() : Orders(); }

  uint32_t Pick(uint32_t Count) { return static_cast<uint32_t>(FRandom() % Count); }
  template <class T>
  const T& OneOf(const std::vector<T>& Items) {
    return Items[Pick(static_cast<uint32_t>(Items.size()))];
  }
  // Gives -5 to 94: mostly values the columns hold, with a few below all of them.
  std::string Number() { return std::to_string(static_cast<int>(Pick(100)) - 5); }
  // Three cities and three names that occur in the data, then two values that equal nothing: 'p'
  // sorts between 'oslo' and 'rome', and the empty string sorts before every city and name.
  std::string Text() { return OneOf<std::string>({"'oslo'", "'rome'", "'lima'", "'n1'", "'n15'", "'n3'", "'p'", "''"}); }
  static std::string Ref(const std::string& Alias, const TColumn& Column) {
    return Alias.empty() ? Column.Name : Alias + "." + Column.Name;
  }
  const TColumn& AnyColumn(const TTable& Table) { return OneOf(Table.Columns); }
  const TColumn& NumberColumn(const TTable& Table) {
    // Draws until a number column comes up, which ends because each table has at least its ID.
    for (;;) {
      const TColumn& column = AnyColumn(Table);
      if (!column.Text) return column;
    }
  }

  // A comparison, range, list or NULL test of a column of the table (or of two of its columns).
  std::string Atom(const TTable& Table, const std::string& Alias) {
    const TColumn& column = AnyColumn(Table);
    const std::string ref = Ref(Alias, column);
    const std::string value = column.Text ? Text() : Number();
    // Draws 4 to 6 fall to the default, so three in seven atoms are plain comparisons with a
    // literal.
    switch (Pick(7)) {
      case 0:
        return ref + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
      case 1:
        // The bounds are drawn independently and may be reversed. BETWEEN 40 AND 7 then holds for
        // no value, and NOT BETWEEN for every value except NULL.
        return ref + (Pick(3) == 0 ? " NOT" : "") + " BETWEEN " + value + " AND " + (column.Text ? Text() : Number());
      case 2: {
        std::string list = value;
        for (uint32_t n = Pick(4); n > 0; --n) list += ", " + (column.Text ? Text() : Number());
        return ref + (Pick(3) == 0 ? " NOT IN (" : " IN (") + list + ")";
      }
      case 3:
        // A number column is compared with a number column of the same table, possibly itself,
        // plus an offset of up to 19. A text column falls through to LIKE. SQLite's LIKE ignores
        // ASCII case; patterns and data are all lower case, so that does not affect the result.
        if (!column.Text) {
          const TColumn& other = NumberColumn(Table);
          return ref + " " + OneOf<std::string>({"=", "<>", "<", ">="}) + " " + Ref(Alias, other) +
                 (Pick(2) == 0 ? "" : " + " + std::to_string(Pick(20)));
        }
        return ref + " LIKE '" + OneOf<std::string>({"n1%", "%o%", "r_me", "n%3"}) + "'";
      default:
        return ref + " " + OneOf<std::string>({"=", "<>", "<", "<=", ">", ">="}) + " " + value;
    }
  }
  std::string Predicate(const TTable& Table, const std::string& Alias, int Depth = 0) {
    // From depth 2 on only atoms are made, which bounds the recursion: a predicate started at
    // depth 0 has at most four atoms, one started at depth 1 at most two. AND and OR come back in
    // parentheses, so callers can append further conditions without changing the grouping.
    const uint32_t kind = Depth >= 2 ? 0 : Pick(6);
    switch (kind) {
      case 1:
        return "(" + Predicate(Table, Alias, Depth + 1) + " AND " + Predicate(Table, Alias, Depth + 1) + ")";
      case 2:
        return "(" + Predicate(Table, Alias, Depth + 1) + " OR " + Predicate(Table, Alias, Depth + 1) + ")";
      case 3:
        return "NOT (" + Predicate(Table, Alias, Depth + 1) + ")";
      default:
        return Atom(Table, Alias);
    }
  }
  // A value of a column, maybe computed.
  std::string Item(const TTable& Table, const std::string& Alias) {
    const TColumn& column = AnyColumn(Table);
    const std::string ref = Ref(Alias, column);
    switch (Pick(8)) {
      case 0:
        // The literal may be negative, as in "ID * 2 - -5". The space after the minus matters:
        // without it the two signs would start an SQL comment.
        return column.Text ? "UPPER(" + ref + ")" : ref + " * " + std::to_string(Pick(4)) + " - " + Number();
      case 1:
        return column.Text ? "COALESCE(" + ref + ", 'none')" : "COALESCE(" + ref + ", -1)";
      case 2:
        // LENGTH of NULL is 0 here, NULL in SQLite.
        return column.Text ? "LENGTH(COALESCE(" + ref + ", ''))" : "ABS(" + ref + " - 40)";
      case 3:
        // An atom that is unknown because of a NULL takes the ELSE branch, so this item is 0 or 1
        // and never NULL.
        return "CASE WHEN " + Atom(Table, Alias) + " THEN 1 ELSE 0 END";
      default:
        return ref;
    }
  }
  std::string Items(const TTable& Table, const std::string& Alias) {
    std::string list = Item(Table, Alias);
    for (uint32_t n = Pick(3); n > 0; --n) list += ", " + Item(Table, Alias);
    return list;
  }
  std::string Where(const TTable& Table, const std::string& Alias) {
    return Pick(5) == 0 ? "" : " WHERE " + Predicate(Table, Alias);
  }

  std::string Single(bool& Ordered) {
    const TTable& table = AnyTable();
    std::string sql = "SELECT " + Items(table, "") + " FROM " + table.Name + Where(table, "");
    if (Pick(2) == 0) {
      // The unique ID last: no ties.
      sql = "SELECT ID, " + sql.substr(7);
      // The leading sort column may hold NULLs, which SQLite puts first when ascending and last
      // when descending; the ordered comparison holds our engine to the same placement.
      const TColumn& first = AnyColumn(table);
      sql += std::string(" ORDER BY ") + first.Name + (Pick(2) == 0 ? " DESC" : "") + ", ID" + (Pick(2) == 0 ? " DESC" : "");
      Ordered = true;
    }
    return sql;
  }
  std::string Join(bool& Ordered) {
    const bool outer = Pick(2) == 0;
    const bool customersFirst = Pick(2) == 0;
    const TTable& left = customersFirst ? Customers() : Orders();
    const TTable& right = customersFirst ? Orders() : Customers();
    // The alias goes with the table, not with the side: c is Customers and o is Orders whichever
    // comes first, so the ON condition reads the same both ways.
    const std::string l = customersFirst ? "c" : "o";
    const std::string r = customersFirst ? "o" : "c";
    std::string on = "o.CustomerID = c.ID";
    if (Pick(3) == 0) on = "o.CustomerID " + OneOf<std::string>({"<", ">=", "<>"}) + " c.ID";
    // This extra condition concerns the right table and stands in ON, not WHERE: in an outer join
    // a left row whose matches all fail it is kept, with NULLs for the right side.
    if (Pick(2) == 0) on += " AND " + Predicate(right, r, 1);
    std::string sql = "SELECT " + l + ".ID, " + r + ".ID, " + Item(left, l) + ", " + Item(right, r) + " FROM " +
                      left.Name + " " + l + (outer ? " LEFT OUTER JOIN " : " INNER JOIN ") + right.Name + " " + r +
                      " ON " + on;
    std::string where = " WHERE " + Predicate(left, l, 1);
    if (Pick(2) == 0) where += (Pick(2) == 0 ? " AND " : " OR ") + Predicate(right, r, 1);
    if (Pick(4) != 0) sql += where;
    if (Pick(3) == 0) {
      // The two IDs together are unique: a left row meets each right row at most once, or appears
      // once with a NULL right ID. DESC applies to the second key only.
      sql += " ORDER BY " + l + ".ID, " + r + ".ID" + (Pick(2) == 0 ? " DESC" : "");
      Ordered = true;
    }
    return sql;
  }
  std::string Aggregate(const TTable& Table, const std::string& Alias) {
    const TColumn& column = AnyColumn(Table);
    const std::string ref = Ref(Alias, column);
    switch (Pick(7)) {
      case 0:
        return "COUNT(*)";
      case 1:
        return "COUNT(" + ref + ")";
      case 2:
        return "COUNT(DISTINCT " + ref + ")";
      case 3:
        return "MIN(" + ref + ")";
      case 4:
        return "MAX(" + ref + ")";
      default: {
        // SUM draws a number column of its own, since the column drawn above may be text, which
        // MIN, MAX and COUNT accept.
        const std::string number = Ref(Alias, NumberColumn(Table));
        return Pick(2) == 0 ? "SUM(" + number + ")" : "SUM(DISTINCT " + number + ")";
      }
    }
  }
  std::string Grouped() {
    if (Pick(3) == 0) {
      // Joined, grouped by a column of the driving table.
      const bool outer = Pick(2) == 0;
      std::string sql = "SELECT c.City, " + Aggregate(Orders(), "o") + ", " + Aggregate(Customers(), "c") +
                        " FROM Customers c" + (outer ? " LEFT OUTER JOIN" : " INNER JOIN") +
                        " Orders o ON o.CustomerID = c.ID" + Where(Customers(), "c") + " GROUP BY c.City";
      if (Pick(2) == 0) sql += " HAVING COUNT(o.ID) > " + std::to_string(Pick(6));
      return sql;
    }
    const TTable& table = AnyTable();
    const TColumn& key = AnyColumn(table);
    std::string keyText = key.Name;
    // Multiplying by 0 folds all non-NULL keys into one group while NULL keeps its own: CustomerID
    // * 0 + 2 gives the keys 2 and NULL. The select list and GROUP BY use the same text.
    if (!key.Text && Pick(3) == 0) keyText += " * 0 + " + std::to_string(Pick(3));
    std::string sql = "SELECT " + keyText + ", " + Aggregate(table, "");
    for (uint32_t n = Pick(3); n > 0; --n) sql += ", " + Aggregate(table, "");
    sql += " FROM " + std::string(table.Name) + Where(table, "") + " GROUP BY " + keyText;
    if (Pick(2) == 0) {
      // Compared with a number: a count, or the least or greatest of a number column. (An aggregate of
      // HAVING is the select item written alike, DISTINCT or not: SUM(x) there takes a selected
      // SUM(DISTINCT x).)
      const std::string number = NumberColumn(table).Name;
      const std::string aggregate =
          OneOf<std::string>({"COUNT(*)", "MIN(" + number + ")", "MAX(" + number + ")"});
      // The first letter tells COUNT from MIN and MAX: counts are compared with 0 to 3, values
      // with 0, 10, 20 or 30, so that both limits fall within the data.
      sql += " HAVING " + aggregate + " " + OneOf<std::string>({">", "<", "<>", ">="}) + " " +
             std::to_string(Pick(4) * (aggregate[0] == 'C' ? 1 : 10));
    }
    return sql;
  }
  std::string Distinct() {
    const TTable& table = AnyTable();
    return "SELECT DISTINCT " + Items(table, "") + " FROM " + table.Name + Where(table, "");
  }
  // Operands of one operator. A chain is evaluated from its right end here, from its left in SQLite:
  // the same for every operator but EXCEPT, whose chains stay at two operands.
  std::string SetOperation() {
    const std::string op = OneOf<std::string>({"UNION", "UNION ALL", "EXCEPT", "INTERSECT"});
    // All operands must be of one kind. Text operands come from Customers alone, because Orders
    // has no text column and the search below would not end.
    const bool text = Pick(3) == 0;
    auto operand = [&] {
      const TTable& table = text ? Customers() : AnyTable();
      const TColumn* column = &AnyColumn(table);
      while (column->Text != text) column = &AnyColumn(table);
      return std::string("SELECT ") + column->Name + " FROM " + table.Name + Where(table, "");
    };
    std::string sql = operand() + " " + op + " " + operand();
    if (op != "EXCEPT" && Pick(3) == 0) sql += " " + op + " " + operand();
    return sql;
  }
  std::string SubQuery() {
    switch (Pick(4)) {
      case 0:
        // A NULL item of a NOT IN list is read differently by the two: the list holds none.
        return "SELECT ID, Name FROM Customers WHERE ID" + std::string(Pick(2) == 0 ? " NOT" : "") +
               " IN (SELECT CustomerID FROM Orders WHERE CustomerID IS NOT NULL AND " + Predicate(Orders(), "", 1) +
               ")" + (Pick(2) == 0 ? " AND " + Predicate(Customers(), "", 1) : "");
      case 1:
        return "SELECT c.ID FROM Customers c WHERE " + std::string(Pick(2) == 0 ? "NOT " : "") +
               "EXISTS (SELECT o.ID FROM Orders o WHERE o.CustomerID = c.ID AND " + Predicate(Orders(), "o", 1) + ")";
      case 2:
        // An aggregate without GROUP BY gives exactly one row, as a scalar sub-query must. For a
        // customer without orders it is 0 for a count and NULL for the others.
        return "SELECT c.ID, (SELECT " + Aggregate(Orders(), "o") +
               " FROM Orders o WHERE o.CustomerID = c.ID) FROM Customers c" + Where(Customers(), "c");
      default:
        // If no order passes the inner predicate, MIN or MAX is NULL, the comparison is unknown
        // and the query returns no rows.
        return "SELECT ID, Amount FROM Orders WHERE Amount " + OneOf<std::string>({">", "<", "="}) +
               " (SELECT " + OneOf<std::string>({"MIN", "MAX"}) + "(Amount) FROM Orders WHERE " +
               Predicate(Orders(), "", 1) + ")";
    }
  }
  std::string Derived() {
    const TTable& table = AnyTable();
    const TColumn& column = NumberColumn(table);
    return std::string("SELECT d.ID, d.V FROM (SELECT ID, ") + column.Name + " AS V FROM " + table.Name +
           Where(table, "") + ") d WHERE " + (Pick(2) == 0 ? "d.V IS NOT NULL" : "d.ID > " + std::to_string(Pick(40)));
  }

  std::mt19937 FRandom;
};

// A seed of the environment's ZDB_AGREEMENT_SEED and a count of ZDB_AGREEMENT_QUERIES hunt further.
TEST_F(QueryAgreementTest, GeneratedQueriesAgreeWithSqlite) {
  const char* seedText = std::getenv("ZDB_AGREEMENT_SEED");
  const char* countText = std::getenv("ZDB_AGREEMENT_QUERIES");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20261217u;
  const int count = countText != nullptr ? std::atoi(countText) : 300;
  const TData data = MakeData();
  TQueryWorld world(*engine_);
  SqliteDatabase peer;
  LoadBoth(data, world, peer);

  TQueryGenerator generator(seed);
  int disagreements = 0;
  // The limit keeps a broad defect from flooding the output. One ordered query can count twice,
  // once for its sequence and once for its set of rows.
  for (int n = 0; n < count && disagreements < 20; ++n) {
    bool ordered = false;
    const std::string sql = generator.Next(ordered);
    SCOPED_TRACE("query " + std::to_string(n) + ": " + sql);
    TRows expected;
    std::string error;
    ASSERT_TRUE(peer.Select(sql, expected, error)) << "SQLite refuses the query: " << error;
    TRows rows;
    if (!RunOurs(world, sql, rows)) {
      ++disagreements;
      continue;
    }
    if (ordered && rows != expected) {
      ADD_FAILURE() << "the rows in their order differ";
      ++disagreements;
    }
    // After sorting, only a difference in the rows themselves remains, so a query that fails just
    // the check above has the right rows in the wrong order.
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    if (rows != expected) {
      EXPECT_EQ(rows, expected);
      ++disagreements;
    }
  }
}

#else

// A plain TEST, because the fixture class exists only when SQLite does. The skip keeps the missing
// comparison visible in the test report.
TEST(QueryAgreementTest, ResultsAgreeWithSqlite) { GTEST_SKIP() << "SQLite is not available"; }

#endif

}  // namespace
}  // namespace zdb::querytest
