// Expression filters of local cursors over a real table (ID with a unique index, Name with a plain
// one), evaluated by the real local evaluator: conditions answered from an index and by reading rows,
// their combinations, counts, the filter operations, their errors and the read locks they take,
// constrained cursors, and a filter whose evaluation fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "engine/catalog/zdbconfig_datatype.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/files/zdbfile_os.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "tests/engine/exec/row_value_condition.h"
#include "tests/engine/storage/table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

String NameOf(int32_t ID) { return FromUtf8("N" + std::to_string(1000 + ID).substr(1)); }

constexpr int32_t RowCount = 40;

// A table world whose session evaluates filters, torn down before the engine.
class FilterWorldTest : public StorageTest {
 protected:
  void MakeWorld(const TTableShape& Shape = TTableShape(), bool StandardNulls = true) {
    world_.reset();
    world_ = std::make_unique<TTableWorld>(*engine_, "A", nullptr, Shape);
    evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(world_->Session(), CharacterSetUnicode, StandardNulls);
    world_->Session().UseEvaluator(evaluator_.get());
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->Manager().Open(false);
  }
  void TearDown() override {
    world_.reset();
    evaluator_.reset();
    StorageTest::TearDown();
  }
  std::unique_ptr<TZDBCursor> Open(bool Indexed = false) {
    std::unique_ptr<TZDBCursor> cursor = world_->Manager().CreateCursor(u"C", false, Indexed, false);
    world_->Manager().Open(false);
    return cursor;
  }

  std::unique_ptr<TZDBLocalExprEvaluator> evaluator_;
  std::unique_ptr<TTableWorld> world_;
};

class LocalFilterTest : public FilterWorldTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    MakeWorld();
    // Shuffled, so that physical order and index order differ.
    std::vector<int32_t> ids(RowCount);
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(65));
    for (int32_t id : ids) world_->Insert(id, NameOf(id));
  }
  static int32_t CurrentID(TZDBCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.ReadRow(*row);
    return row->GetNumber() == 0 ? 0 : row->GetValues().GetItem(1)->GetAsInteger();
  }
  static std::vector<int32_t> Visible(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) ids.push_back(CurrentID(Cursor));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<int32_t> Where(const std::function<bool(int32_t)>& Test) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= RowCount; ++id)
      if (Test(id)) ids.push_back(id);
    return ids;
  }
  // A condition tree as a query plan holds it: compiled against the table and hung under a parent
  // node that the test owns (argument 0), as a table reference holds its conditions.
  static TZDBTokenPtr PlanTree(TZDBCursor& Cursor, const char16_t* Condition) {
    TZDBExprFilter scratch(dynamic_cast<TZDBLocalCursor&>(Cursor));
    scratch.GetExpr().SetExpression(Condition);
    scratch.GetExpr().Compile();
    TZDBTokenPtr holder(new TZDBExprToken());
    holder->TokenType = ttTABLEREF;
    holder->AddArgument(CloneTree(scratch.GetExpr().GetTokens()));
    return holder;
  }
  static TZDBExprToken* FindToken(TZDBExprToken* Node, TZDBTokenType Type) {
    if (Node == nullptr) return nullptr;
    if (Node->TokenType == Type) return Node;
    if (TZDBExprToken* found = FindToken(Node->GetLeftToken(), Type)) return found;
    if (TZDBExprToken* found = FindToken(Node->GetRightToken(), Type)) return found;
    for (int32_t i = 0; i < Node->GetNumArguments(); ++i)
      if (TZDBExprToken* found = FindToken(Node->GetArgument(i), Type)) return found;
    return nullptr;
  }
  static TZDBExprFilter& FilterAt(TZDBCursor& Cursor, int32_t Position) {
    auto& local = dynamic_cast<TZDBLocalCursor&>(Cursor);
    return dynamic_cast<TZDBExprFilter&>(local.GetTopLayer().UserFilters->GetFilter(Position));
  }

};

struct TFilterCase {
  const char16_t* Expression;
  std::function<bool(int32_t)> Selects;
};

// Each condition gives the rows a row-by-row test gives, with and without cost optimisation, in
// physical and in index order.
TEST_F(LocalFilterTest, ConditionsSelectTheRowsARowByRowTestSelects) {
  const std::vector<TFilterCase> cases = {
      {u"ID = 5", [](int32_t i) { return i == 5; }},
      {u"ID >= 35", [](int32_t i) { return i >= 35; }},
      {u"ID > 35", [](int32_t i) { return i > 35; }},
      {u"ID <= 3", [](int32_t i) { return i <= 3; }},
      {u"ID < 3", [](int32_t i) { return i < 3; }},
      {u"ID <> 2", [](int32_t i) { return i != 2; }},
      {u"5 < ID", [](int32_t i) { return i > 5; }},
      {u"ID BETWEEN 10 AND 12", [](int32_t i) { return i >= 10 && i <= 12; }},
      {u"ID BETWEEN 10 AND 5", [](int32_t) { return false; }},
      // Bounds past either end of the index: the search settles on the last entry, which is below both.
      {u"ID BETWEEN 41 AND 50", [](int32_t) { return false; }},
      {u"ID BETWEEN 38 AND 50", [](int32_t i) { return i >= 38; }},
      {u"ID BETWEEN -5 AND 0", [](int32_t) { return false; }},
      {u"Name BETWEEN 'N999' AND 'N9999'", [](int32_t) { return false; }},
      {u"ID NOT BETWEEN 3 AND 38", [](int32_t i) { return i < 3 || i > 38; }},
      {u"ID IN (1, 2, 3)", [](int32_t i) { return i <= 3; }},
      {u"ID IN (7, 9, 7)", [](int32_t i) { return i == 7 || i == 9; }},
      {u"ID NOT IN (1, 2)", [](int32_t i) { return i > 2; }},
      {u"ID = CAST(NULL AS INTEGER)", [](int32_t) { return false; }},
      {u"ID IS NULL", [](int32_t) { return false; }},
      {u"ID IS NOT NULL", [](int32_t) { return true; }},
      {u"NOT (ID > 3)", [](int32_t i) { return i <= 3; }},
      {u"1 = 0", [](int32_t) { return false; }},
      {u"1 = 1", [](int32_t) { return true; }},
      {u"Name = 'N007'", [](int32_t i) { return i == 7; }},
      {u"Name >= 'N038'", [](int32_t i) { return i >= 38; }},
      {u"Name LIKE 'N00%'", [](int32_t i) { return i <= 9; }},
      {u"ID = 5 OR Name = 'N007'", [](int32_t i) { return i == 5 || i == 7; }},
      {u"ID = 5 OR ID * 2 = 14", [](int32_t i) { return i == 5 || i == 7; }},
      {u"ID = 5 AND Name = 'N005'", [](int32_t i) { return i == 5; }},
      {u"ID = 5 AND Name = 'N006'", [](int32_t) { return false; }},
      {u"ID > 30 AND ID * 2 < 70", [](int32_t i) { return i > 30 && i < 35; }},
      {u"ID < 3 OR ID > 38", [](int32_t i) { return i < 3 || i > 38; }},
      {u"(ID < 10 OR ID > 30) AND Name <> 'N001'", [](int32_t i) { return (i < 10 || i > 30) && i != 1; }},
      {u"ID > 10 AND 1 = 0", [](int32_t) { return false; }},
      {u"Name LIKE 'N01%'", [](int32_t i) { return i >= 10 && i <= 19; }},
      {u"Name LIKE 'N03%%'", [](int32_t i) { return i >= 30 && i <= 39; }},
      {u"Name LIKE 'N0_1%'", [](int32_t i) { return i % 10 == 1; }},
      {u"Name LIKE '%5'", [](int32_t i) { return i % 10 == 5; }},
      {u"Name LIKE '%'", [](int32_t) { return true; }},
      {u"Name LIKE 'N007'", [](int32_t i) { return i == 7; }},
      {u"Name LIKE 'n00%'", [](int32_t) { return false; }},
      {u"Name LIKE 'N!%%' ESCAPE '!'", [](int32_t) { return false; }},
      {u"Name LIKE CAST(NULL AS VARCHAR(5))", [](int32_t) { return false; }},
      {u"Name NOT LIKE 'N00%'", [](int32_t i) { return i >= 10; }},
      {u"Name NOT LIKE '%5'", [](int32_t i) { return i % 10 != 5; }},
      {u"Name NOT LIKE '%'", [](int32_t) { return false; }},
      {u"Name LIKE 'N00%' AND ID > 5", [](int32_t i) { return i > 5 && i <= 9; }},
      {u"ID > 5 AND Name LIKE 'N00%'", [](int32_t i) { return i > 5 && i <= 9; }},
      {u"Name LIKE 'N00%' OR ID = 20", [](int32_t i) { return i <= 9 || i == 20; }},
      {u"ID = 20 OR Name LIKE 'N00%'", [](int32_t i) { return i <= 9 || i == 20; }},
      {u"Name NOT LIKE 'N0%' OR ID * 2 = 8", [](int32_t i) { return i == 4; }},
      {u"ID * 2 = 8 OR Name NOT LIKE 'N0%'", [](int32_t i) { return i == 4; }},
  };
  for (const bool indexed : {false, true}) {
    for (const int32_t costs : {0, 1}) {
      for (const TFilterCase& c : cases) {
        SCOPED_TRACE(ToUtf8(c.Expression) + (indexed ? " indexed" : " physical") + (costs ? " costs" : ""));
        auto cursor = Open(indexed);
        if (indexed) cursor->SetActiveIndex(0);
        const int32_t handle = cursor->CreateFilter(c.Expression, false, false, costs);
        cursor->ActivateFilter(handle);
        const std::vector<int32_t> expected = Where(c.Selects);
        EXPECT_EQ(Visible(*cursor), expected);
        EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(cursor->GetTotalRowCount(), RowCount);
        cursor->DeactivateFilter(handle);
        EXPECT_EQ(cursor->GetRowCount(), RowCount);
        cursor->DropFilter(handle);
      }
    }
  }
}

// Conditions no index answers read every row. Over a table many times larger than its row cache the
// rows come from runs read past the cache, and from the cache for the rows it holds: rows deleted,
// renamed and added inside a transaction (held in the cache only) count as the transaction sees them,
// and after the rollback as the file holds them again. Each condition gives what a test of each row
// of a model gives.
TEST_F(LocalFilterTest, ConditionsOverATableLargerThanItsCacheSeeTheRowsTheCacheAndTheFileHold) {
  constexpr int32_t Last = 3000;
  std::map<int32_t, std::string> model;
  for (int32_t id = 1; id <= RowCount; ++id) model[id] = ToUtf8(NameOf(id));
  std::map<int32_t, int32_t> numberOf;
  auto name = [](char Prefix, int32_t ID) { return Prefix + std::to_string(ID); };
  for (int32_t id = RowCount + 1; id <= Last; ++id) {
    numberOf[id] = world_->Insert(id, FromUtf8(name('M', id)));
    model[id] = name('M', id);
  }
  TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
  ASSERT_GT(rows.GetLastNumber(), 4 * rows.GetBufferBucketCount());

  struct TScanCase {
    const char16_t* Expression;
    std::function<bool(int32_t, const std::string&)> Selects;
  };
  const std::vector<TScanCase> cases = {
      {u"ID * 2 > 5000", [](int32_t i, const std::string&) { return i * 2 > 5000; }},
      {u"UPPER(Name) = 'M1234'", [](int32_t, const std::string& n) { return n == "M1234"; }},
      {u"UPPER(Name) >= 'M29' AND ID * 1 < 2950",
       [](int32_t i, const std::string& n) { return n >= "M29" && i < 2950; }},
      {u"ID * 1 < 100 OR UPPER(Name) LIKE '%77'",
       [](int32_t i, const std::string& n) { return i < 100 || (n.size() >= 2 && n.substr(n.size() - 2) == "77"); }},
      {u"UPPER(Name) LIKE 'R%' OR UPPER(Name) LIKE 'T%'",
       [](int32_t, const std::string& n) { return n[0] == 'R' || n[0] == 'T'; }},
  };
  auto check = [&](const char* Phase) {
    for (const TScanCase& c : cases) {
      SCOPED_TRACE(std::string(Phase) + ": " + ToUtf8(c.Expression));
      std::vector<int32_t> expected;
      for (const auto& [id, text] : model)
        if (c.Selects(id, text)) expected.push_back(id);
      auto cursor = Open();
      const int32_t handle = cursor->CreateFilter(c.Expression, false, false, 0);
      cursor->ActivateFilter(handle);
      EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(Visible(*cursor), expected);
      cursor->DropFilter(handle);
    }
  };
  check("as written");

  for (int32_t id = RowCount + 1; id <= Last; id += 7) {
    world_->DeleteRow(numberOf[id]);
    model.erase(id);
  }
  for (int32_t id = RowCount + 3; id <= Last; id += 11) {
    if (model.count(id) == 0) continue;
    world_->Rename(numberOf[id], FromUtf8(name('R', id)));
    model[id] = name('R', id);
  }
  check("after deletes and renames");

  const std::map<int32_t, std::string> committed = model;
  world_->StartTransaction();
  for (int32_t id = RowCount + 2; id <= Last; id += 13) {
    if (model.count(id) == 0) continue;
    world_->DeleteRow(numberOf[id]);
    model.erase(id);
  }
  for (int32_t id = RowCount + 5; id <= Last; id += 17) {
    if (model.count(id) == 0) continue;
    world_->Rename(numberOf[id], FromUtf8(name('T', id)));
    model[id] = name('T', id);
  }
  for (int32_t id = Last + 1; id <= Last + 100; ++id) {
    world_->Insert(id, FromUtf8(name('T', id)));
    model[id] = name('T', id);
  }
  check("inside a transaction");
  world_->Rollback();
  model = committed;
  check("after the rollback");
}

// A comparison of an unindexed character column with a character literal under the binary collation
// is decided on the stored row; it must select what the evaluator selects for the same comparison with
// a computed constant, and what a model of the binary comparison (trailing blanks not counting, units
// in order) selects: for VarChar and for blank-padded Char columns, under either NULL behaviour, with
// the literal on either side, over rows read past the cache and rows the cache holds, some of them
// changed. A case-insensitive collation keeps the evaluator's comparison.
TEST_F(LocalFilterTest, TextComparisonsWithALiteralSelectWhatTheEvaluatorSelects) {
  constexpr int32_t Rows = 1500;
  const std::vector<String> texts = {u"",      u" ",     u"abc",         u"abc ",   u"abc  x",
                                     u"ab",    u"abd",   u"ABC",         u"ab!",    u"ab\t",
                                     u"ab \t", u"ab\u00e9", u"\u00e9t\u00e9", u"\U0001F600", u"\uFFFD",
                                     u"zzzzzzzzzzzzzzzzzzzz"};
  auto textOf = [&](int32_t I) -> const String* {
    return I % 17 == 0 ? nullptr : &texts[static_cast<size_t>(I) % texts.size()];
  };
  auto trimmed = [](String Text) {
    while (!Text.empty() && Text.back() == u' ') Text.pop_back();
    return Text;
  };
  auto folded = [](String Text) {
    for (Char& c : Text)
      if (c >= u'a' && c <= u'z') c = static_cast<Char>(c - u'a' + u'A');
    return Text;
  };
  struct TOperator {
    const char16_t* Text;
    std::function<bool(int)> Holds;
  };
  const std::vector<TOperator> operators = {{u"=", [](int c) { return c == 0; }},  {u"<>", [](int c) { return c != 0; }},
                                            {u"<", [](int c) { return c < 0; }},   {u"<=", [](int c) { return c <= 0; }},
                                            {u">", [](int c) { return c > 0; }},   {u">=", [](int c) { return c >= 0; }}};
  const std::vector<String> literals = {u"abc", u"abc   ", u"", u"ab", u"ABC", u"\u00e9t\u00e9", u"\U0001F600",
                                        u"zzzzzzzzzzzzzzzzzzzzz"};
  for (const bool fixed : {false, true}) {
    for (const bool standard : {true, false}) {
      SCOPED_TRACE(std::string(fixed ? "Char" : "VarChar") + (standard ? ", standard" : ", non-standard"));
      world_.reset();
      evaluator_.reset();
      engine_->GetSettings().SetStandardNullBehavior(standard);
      TTableShape shape;
      shape.Indexes = 1;
      shape.FixedName = fixed;
      shape.TableName = fixed ? (standard ? u"TextA" : u"TextB") : (standard ? u"TextC" : u"TextD");
      world_ = std::make_unique<TTableWorld>(*engine_, fixed ? (standard ? "E" : "F") : (standard ? "G" : "H"),
                                             nullptr, shape);
      evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(world_->Session(), CharacterSetUnicode, standard);
      world_->Session().UseEvaluator(evaluator_.get());
      world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
      world_->Manager().Open(false);
      // The binary collation by name, so that "ANSI_CI" names its case-insensitive form.
      if (world_->Session().GetConfig().GetCollations().FindByName(u"ANSI", false) == nullptr) {
        auto collation = std::make_unique<TZDBCollation>(&world_->Session().GetConfig());
        collation->SetName(u"ANSI");
        world_->Session().GetConfig().GetCollations().AddOwned(std::move(collation));
      }
      std::map<int32_t, const String*> model;
      {
        auto cursor = Open();
        for (int32_t i = 1; i <= Rows; ++i) {
          std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
          cursor->InitializeRow(*row);
          row->GetValues().GetItem(1)->SetAsInteger(i);
          if (const String* text = textOf(i))
            row->GetValues().GetItem(2)->SetAsString(*text);
          else
            row->GetValues().GetItem(2)->SetNull(true);
          ASSERT_TRUE(cursor->Insert(*row));
          model[i] = textOf(i);
        }
        // A few rows near the end, held by the cache, change their text.
        int32_t changed = 0;
        for (cursor->Last(); !cursor->GetBoF() && changed < 5; cursor->Prior(), ++changed) {
          std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
          cursor->GetCurrentRow(*row, false);
          cursor->GetCurrentRow(*row, true);
          row->GetValues().GetItem(2)->SetAsString(texts[2]);
          ASSERT_TRUE(cursor->Update(*row));
          model[row->GetValues().GetItem(1)->GetAsInteger()] = &texts[2];
        }
      }
      TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
      ASSERT_GT(rows.GetLastNumber(), 2 * rows.GetBufferBucketCount());

      auto selected = [&](const String& Condition, int32_t& Count) {
        auto cursor = Open();
        const int32_t handle = cursor->CreateFilter(Condition, false, false, 0);
        cursor->ActivateFilter(handle);
        std::vector<int32_t> ids = Visible(*cursor);
        Count = cursor->GetRowCount();
        cursor->DropFilter(handle);
        return ids;
      };
      // Every operator with every literal, each pair on one side and under one collation, so that
      // every operator sees both sides and both collations.
      for (size_t o = 0; o < operators.size(); ++o) {
        const TOperator& op = operators[o];
        for (size_t l = 0; l < literals.size(); ++l) {
          const String& literal = literals[l];
          const bool swapped = l % 2 == 1;
          const bool insensitive = (o + l) % 3 == 0;
          const String column = insensitive ? u"Name COLLATE ANSI_CI" : u"Name";
          const String quoted = u"'" + literal + u"'";
          const String computed = u"CAST(" + quoted + u" AS VARCHAR(40))";
          auto condition = [&](const String& Constant) {
            return swapped ? Constant + u" " + op.Text + u" " + column : column + u" " + op.Text + u" " + Constant;
          };
          const String raw = condition(quoted);
          SCOPED_TRACE(ToUtf8(raw));
          int32_t rawCount = 0, computedCount = 0;
          const std::vector<int32_t> got = selected(raw, rawCount);
          EXPECT_EQ(got, selected(condition(computed), computedCount));
          EXPECT_EQ(rawCount, computedCount);
          EXPECT_EQ(rawCount, static_cast<int32_t>(got.size()));
          if (!standard) continue;
          // The column's collation is the comparison's, whichever side the literal stands on.
          const bool fold = insensitive;
          std::vector<int32_t> expected;
          for (const auto& [id, text] : model) {
            if (text == nullptr) continue;
            String a = trimmed(*text), b = trimmed(literal);
            if (fold) {
              a = folded(a);
              b = folded(b);
            }
            const int c = swapped ? b.compare(a) : a.compare(b);
            if (op.Holds(c < 0 ? -1 : c > 0 ? 1 : 0)) expected.push_back(id);
          }
          EXPECT_EQ(got, expected);
        }
      }
    }
  }
}

// A comparison of an unindexed Integer column with an Integer literal is decided on the stored row;
// it must select what the evaluator selects for the same comparison with a computed constant, under
// either NULL behaviour, over rows read past the cache and rows the cache holds, some of them changed.
TEST_F(LocalFilterTest, IntegerComparisonsWithALiteralSelectWhatTheEvaluatorSelects) {
  constexpr int32_t Rows = 1500;
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard" : "non-standard");
    world_.reset();
    evaluator_.reset();
    engine_->GetSettings().SetStandardNullBehavior(standard);
    TTableShape shape;
    shape.Indexes = 0;
    shape.TableName = standard ? u"PlainA" : u"PlainB";
    world_ = std::make_unique<TTableWorld>(*engine_, standard ? "C" : "D", nullptr, shape);
    evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(world_->Session(), CharacterSetUnicode, standard);
    world_->Session().UseEvaluator(evaluator_.get());
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->Manager().Open(false);
    {
      auto cursor = Open();
      for (int32_t i = 1; i <= Rows; ++i) {
        std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
        cursor->InitializeRow(*row);
        // Every tenth ID is NULL; the IDs run from -10 upward.
        if (i % 10 == 0)
          row->GetValues().GetItem(1)->SetNull(true);
        else
          row->GetValues().GetItem(1)->SetAsInteger(i - 11);
        row->GetValues().GetItem(2)->SetAsString(u"x");
        ASSERT_TRUE(cursor->Insert(*row));
      }
      // A few rows near the end, held by the cache, change their ID.
      int32_t changed = 0;
      for (cursor->Last(); !cursor->GetBoF() && changed < 5; cursor->Prior(), ++changed) {
        std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
        cursor->GetCurrentRow(*row, false);
        cursor->GetCurrentRow(*row, true);
        row->GetValues().GetItem(1)->SetAsInteger(7);
        ASSERT_TRUE(cursor->Update(*row));
      }
    }
    TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
    ASSERT_GT(rows.GetLastNumber(), 2 * rows.GetBufferBucketCount());
    const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
        {u"ID = 7", u"ID = CAST(7 AS INTEGER)"},
        {u"ID <> 7", u"ID <> CAST(7 AS INTEGER)"},
        {u"ID < 0", u"ID < CAST(0 AS INTEGER)"},
        {u"ID <= -5", u"ID <= CAST(-5 AS INTEGER)"},
        {u"ID > 1480", u"ID > CAST(1480 AS INTEGER)"},
        {u"ID >= 1480", u"ID >= CAST(1480 AS INTEGER)"},
        {u"20 > ID", u"CAST(20 AS INTEGER) > ID"},
        {u"7 = ID", u"CAST(7 AS INTEGER) = ID"},
        {u"ID > 2147483647", u"ID > CAST(2147483647 AS INTEGER)"},
        {u"ID * 0 = 0 AND ID < 100", u"ID * 0 = 0 AND ID < CAST(100 AS INTEGER)"},
    };
    for (const auto& [raw, computed] : cases) {
      SCOPED_TRACE(ToUtf8(raw));
      auto cursor = Open();
      const int32_t rawHandle = cursor->CreateFilter(raw, false, false, 0);
      cursor->ActivateFilter(rawHandle);
      const std::vector<int32_t> selected = Visible(*cursor);
      const int32_t count = cursor->GetRowCount();
      cursor->DropFilter(rawHandle);
      const int32_t computedHandle = cursor->CreateFilter(computed, false, false, 0);
      cursor->ActivateFilter(computedHandle);
      EXPECT_EQ(selected, Visible(*cursor));
      EXPECT_EQ(count, cursor->GetRowCount());
      cursor->DropFilter(computedHandle);
    }
    // Under the standard behaviour a NULL ID passes no comparison: the literal cases select what a
    // plain model of the rows selects.
    if (standard) {
      auto cursor = Open();
      const int32_t handle = cursor->CreateFilter(u"ID < 0", false, false, 0);
      cursor->ActivateFilter(handle);
      std::vector<int32_t> expected;
      // Rows 1 to 9; row 10, whose ID would be -1, holds NULL.
      for (int32_t id = -10; id <= -2; ++id) expected.push_back(id);
      EXPECT_EQ(Visible(*cursor), expected);
      cursor->DropFilter(handle);
    }
  }
}

// A condition decided on stored values reads each row the cache holds where it lies. Inside a
// transaction whose deletes and renames only the cache holds, it selects what the evaluator selects
// for the same condition with a computed constant, counts a hit for every cached row it reads, and
// leaves the cache's order of use as it found it, rows used longest ago included.
TEST_F(LocalFilterTest, StoredValueConditionsReadCachedRowsWhereTheyLie) {
  world_.reset();
  evaluator_.reset();
  TTableShape shape;
  shape.Indexes = 0;
  shape.TableName = u"PlainE";
  world_ = std::make_unique<TTableWorld>(*engine_, "I", nullptr, shape);
  evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(world_->Session(), CharacterSetUnicode, true);
  world_->Session().UseEvaluator(evaluator_.get());
  world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
  world_->Manager().Open(false);
  TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
  // Half the cache: every row stays cached, and the first half of them were used before the latest
  // quarter of the cache's uses.
  const int32_t count = rows.GetBufferBucketCount() / 2;
  ASSERT_GE(count, 100);
  std::map<int32_t, std::string> model;
  std::map<int32_t, int32_t> numberOf;
  for (int32_t id = 1; id <= count; ++id) {
    numberOf[id] = world_->Insert(id, FromUtf8("N" + std::to_string(id)));
    model[id] = "N" + std::to_string(id);
  }
  world_->StartTransaction();
  for (int32_t id = 3; id <= count; id += 7) {
    world_->DeleteRow(numberOf[id]);
    model.erase(id);
  }
  for (int32_t id = 1; id <= count; id += 5) {
    if (model.count(id) == 0) continue;
    world_->Rename(numberOf[id], FromUtf8("R" + std::to_string(id)));
    model[id] = "R" + std::to_string(id);
  }
  for (const auto& [id, number] : numberOf) ASSERT_NE(rows.FindCachedBuffer(number), nullptr) << id;
  auto order = [&] {
    std::vector<int32_t> numbers;
    for (TZDBTableFileBuffer* b = rows.GetFirstBuffer(); b != nullptr; b = b->GetNextBuffer())
      numbers.push_back(b->GetNumber());
    return numbers;
  };

  struct TCase {
    const char16_t* Raw;
    const char16_t* Computed;
    std::function<bool(int32_t, const std::string&)> Selects;
  };
  const std::vector<TCase> cases = {
      {u"ID < 40", u"ID < CAST(40 AS INTEGER)", [](int32_t i, const std::string&) { return i < 40; }},
      {u"ID <> 10", u"ID <> CAST(10 AS INTEGER)", [](int32_t i, const std::string&) { return i != 10; }},
      {u"Name >= 'R'", u"Name >= CAST('R' AS VARCHAR(20))",
       [](int32_t, const std::string& n) { return n >= "R"; }},
      {u"'N5' = Name", u"CAST('N5' AS VARCHAR(20)) = Name", [](int32_t, const std::string& n) { return n == "N5"; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Raw));
    std::vector<int32_t> expected;
    for (const auto& [id, text] : model)
      if (c.Selects(id, text)) expected.push_back(id);
    auto cursor = Open();
    const std::vector<int32_t> before = order();
    const int64_t hits = rows.GetHits();
    const int32_t handle = cursor->CreateFilter(c.Raw, false, false, 0);
    cursor->ActivateFilter(handle);
    EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(order(), before);
    EXPECT_EQ(rows.GetHits() - hits, count);
    EXPECT_EQ(Visible(*cursor), expected);
    cursor->DropFilter(handle);
    const int32_t computed = cursor->CreateFilter(c.Computed, false, false, 0);
    cursor->ActivateFilter(computed);
    EXPECT_EQ(Visible(*cursor), expected);
    cursor->DropFilter(computed);
  }
  world_->Rollback();
}

// With an index on ID, "ID = 5 AND <term>" reads only the row whose ID is 5: a term that fails on
// the row whose ID is 4 never runs on it.
TEST_F(LocalFilterTest, AnIndexedTermOfAnAndKeepsRowReadsToItsOwnRows) {
  auto cursor = Open();
  cursor->ActivateFilter(cursor->CreateFilter(u"ID = 5 AND CAST(CASE WHEN ID = 4 THEN 'x' ELSE '1' END AS INTEGER) > 0", false, false, 0));
  EXPECT_EQ(Visible(*cursor), std::vector<int32_t>{5});
  EXPECT_EQ(FilterAt(*cursor, 0).GetOptimizeType(), 1);
}

// A filter whose evaluation fails is not left active with part of its rows: the cursor shows every
// row again, and the error says what failed.
TEST_F(LocalFilterTest, AFailedEvaluationLeavesTheFilterInactiveAndEveryRowVisible) {
  auto cursor = Open();
  const int32_t kept = cursor->CreateFilter(u"ID > 30", false, false, 0);
  cursor->ActivateFilter(kept);
  const int32_t failing = cursor->CreateFilter(u"CAST(CASE WHEN ID = 35 THEN 'x' ELSE '1' END AS INTEGER) > 0", false, false, 0);
  const EZDBException e = EngineError([&] { cursor->ActivateFilter(failing); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FILTER);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()).rfind("A filter error occurred (", 0), 0u) << ToUtf8(e.GetErrorMsg());
  EXPECT_FALSE(FilterAt(*cursor, 1).GetActive());
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 30; }));
  cursor->DeactivateFilter(kept);
  EXPECT_FALSE(cursor->GetFiltersInEffect());
  EXPECT_EQ(Visible(*cursor).size(), static_cast<size_t>(RowCount));
}

TEST_F(LocalFilterTest, UnknownHandlesAndBadExpressionsRaiseFilterErrors) {
  auto cursor = Open();
  const int32_t handle = cursor->CreateFilter(u"ID > 30", false, false, 0);
  cursor->ActivateFilter(handle);
  for (auto call : std::vector<std::function<void()>>{[&] { cursor->DropFilter(handle + 1); },
                                                      [&] { cursor->ActivateFilter(0); },
                                                      [&] { cursor->DeactivateFilter(-3); }}) {
    const EZDBException e = EngineError(call);
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FILTER);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "A filter error occurred (Filter not found)");
  }
  // Nothing changed.
  EXPECT_EQ(cursor->GetRowCount(), 10);
  for (const char16_t* bad : {u"Nope = 1", u"ID +", u"Name + 1", u""}) {
    SCOPED_TRACE(ToUtf8(bad));
    const EZDBException e = EngineError([&] { cursor->CreateFilter(bad, false, false, 0); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FILTER);
    EXPECT_EQ(dynamic_cast<TZDBLocalCursor&>(*cursor).GetTopLayer().UserFilters->GetCount(), 1);
  }
}

// Ordered insertion puts the more optimised filter in front; handles stay with their filters.
TEST_F(LocalFilterTest, HandlesStayWithTheirFiltersWhenOrderedInsertionMovesThem) {
  auto cursor = Open();
  const int32_t scan = cursor->CreateFilter(u"ID * 2 > 20", false, false, 0);
  const int32_t indexed = cursor->CreateFilter(u"ID <= 15", false, false, 0);
  EXPECT_EQ(scan, 1);
  EXPECT_EQ(indexed, 2);
  EXPECT_EQ(FilterAt(*cursor, 0).GetHandle(), indexed);
  EXPECT_EQ(FilterAt(*cursor, 1).GetHandle(), scan);
  cursor->ActivateFilter(scan);
  cursor->ActivateFilter(indexed);
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 10 && i <= 15; }));
  // The row-scan filter depends on the indexed one before it: dropping that re-evaluates it alone.
  cursor->DropFilter(indexed);
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 10; }));
  cursor->DropFilter(scan);
  EXPECT_FALSE(cursor->GetFiltersInEffect());
}

// With cost optimisation the counts come from the index's estimates (exact on a small index).
TEST_F(LocalFilterTest, CountsFollowTheIndexEstimates) {
  const std::vector<std::pair<const char16_t*, int32_t>> cases = {
      {u"ID = 5", 1},       {u"ID >= 35", 6},  {u"ID > 35", 5}, {u"ID = 40", 1}, {u"ID > 39", 1},
      {u"ID <= 3", 3},      {u"ID < 3", 2},    {u"ID <> 2", 39},
      {u"ID BETWEEN 10 AND 12", 3}, {u"ID NOT BETWEEN 3 AND 38", 4}, {u"ID IN (1, 2, 3)", 3},
      {u"ID BETWEEN 41 AND 50", 0}, {u"ID BETWEEN -5 AND 0", 0},
      {u"ID = CAST(NULL AS INTEGER)", 0},    {u"ID IS NOT NULL", 40},
      {u"Name LIKE 'N01%'", 10}, {u"Name NOT LIKE 'N01%'", 30}, {u"Name LIKE 'N0_%'", 40},
      {u"Name LIKE CAST(NULL AS VARCHAR(5))", 0},
  };
  auto cursor = Open();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(ToUtf8(cases[i].first));
    const int32_t handle = cursor->CreateFilter(cases[i].first, false, false, 1);
    TZDBExprFilter& filter = FilterAt(*cursor, 0);
    EXPECT_EQ(filter.GetOptimizeType(), 2);
    EXPECT_EQ(filter.GetExpr().GetTokens()->OptimizeCount, cases[i].second);
    cursor->DropFilter(handle);
  }
}

// A constrained cursor refuses a row its filters would not show, before the table is touched; rows
// it accepts, and rows other sessions add, join the visible rows without a new scan of the table.
TEST_F(LocalFilterTest, ConstrainedCursorsRefuseRowsOutsideTheirFilters) {
  auto cursor = Open();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  cursor->ActivateFilter(cursor->CreateFilter(u"ID > 35", false, false, 0));
  local.SetConstrained(true);
  auto insert = [&](int32_t ID) {
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(ID);
    row->GetValues().GetItem(2)->SetAsString(NameOf(ID));
    return cursor->Insert(*row);
  };
  const EZDBException e = EngineError([&] { insert(3); });
  EXPECT_EQ(e.GetErrorCode(), 1009);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "The cursor is constrained and this row violates the current cursor constraint condition(s)");
  EXPECT_EQ(world_->Manager().GetRowCount(), RowCount);
  EXPECT_TRUE(insert(50));
  local.SetConstrained(false);
  EXPECT_TRUE(insert(4));
  EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{36, 37, 38, 39, 40, 50}));
  // Another session's row: the next walk re-evaluates the filter once.
  world_->Insert(60, NameOf(60));
  EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{36, 37, 38, 39, 40, 50, 60}));
  // Deleting a visible row takes it out.
  cursor->First();
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  EXPECT_TRUE(cursor->Delete(*row));
  EXPECT_EQ(cursor->GetRowCount(), 6);
}


// A query filter works on the plan's own tree: adding it leaves the rows as they were, activating it
// evaluates the tree, activating it again evaluates the tree afresh (here a value of the tree changes
// in between, as a joined table's current row does), and dropping it leaves the tree to the plan.
TEST_F(LocalFilterTest, QueryFiltersWorkOnThePlansTreeAndEachActivationEvaluatesItAfresh) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "physical");
    auto cursor = Open(indexed);
    if (indexed) cursor->SetActiveIndex(0);
    auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
    TZDBTokenPtr plan = PlanTree(*cursor, u"ID > 30");
    TZDBExprToken* condition = plan->GetArgument(0);
    TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, condition, false, true, true, nullptr, true);
    EXPECT_EQ(filter.GetQueryExpr().GetTokens(), condition);
    EXPECT_FALSE(filter.GetActive());
    EXPECT_EQ(filter.GetOptimizeType(), 2);
    EXPECT_FALSE(cursor->GetFiltersInEffect());
    EXPECT_EQ(cursor->GetRowCount(), RowCount);
    // The user's filters are counted apart: their handles start at 1 too.
    const int32_t user = cursor->CreateFilter(u"ID * 2 < 70", false, false, 0);
    EXPECT_EQ(user, filter.GetHandle());

    local.ActivateQueryFilter(filter.GetHandle());
    EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 30; }));
    EXPECT_EQ(cursor->GetRowCount(), 10);
    cursor->ActivateFilter(user);
    EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 30 && i < 35; }));

    TZDBExprToken* value = condition->GetRightToken();
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->Value);
    value->Value->SetAsInteger(20);
    EXPECT_EQ(cursor->GetRowCount(), 4) << "nothing is evaluated before the next activation";
    local.ActivateQueryFilter(filter.GetHandle());
    EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 20 && i < 35; }));

    // A row the query filter refuses cannot enter a constrained cursor.
    local.SetConstrained(true);
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(3);
    row->GetValues().GetItem(2)->SetAsString(NameOf(3));
    EXPECT_EQ(EngineError([&] { cursor->Insert(*row); }).GetErrorCode(), 1009);
    local.SetConstrained(false);

    local.DropQueryFilter(filter.GetHandle());
    EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i < 35; }));
    EXPECT_EQ(local.GetTopLayer().QueryFilters->GetCount(), 0);
    // The tree is still the plan's, whole.
    EXPECT_EQ(plan->GetArgument(0), condition);
    EXPECT_EQ(condition->TokenOperator, toGT);
    EXPECT_EQ(condition->GetLeftToken()->TokenType, ttCOLUMNREF);
    cursor->DropFilter(user);
    evaluator_->ResetTokens(condition);
  }
}

// A join's filter is activated again for every driver row with the driver's value in its tree, beside
// the other filters of the joined table. Whatever each activation leaves (a few rows, none, more
// rows than a few, rows the other filters refuse), the cursor shows exactly the rows every active
// filter passes, forward and backward, with their count: in physical and in index order, with the
// other filters in the same layer or in a layer below, and after another session's insert. A join
// activates without settling and moves to its first (or last) row at once, the move taking the
// activation's look for changes as its own: that walk shows the same rows.
TEST_F(LocalFilterTest, AFilterActivatedAgainWithNewValuesShowsWhatEveryActiveFilterPasses) {
  constexpr int32_t Last = 120;
  std::set<int32_t> table;
  for (int32_t id = 1; id <= RowCount; ++id) table.insert(id);
  for (int32_t id = RowCount + 1; id <= Last; ++id) {
    world_->Insert(id, NameOf(id));
    table.insert(id);
  }
  // The value of the tree for each activation; null for NULL, which selects nothing. The values come
  // back, so that a build follows builds of other sizes.
  const std::vector<std::optional<int32_t>> values = {115, 12, 116, 200, 119, 30, std::nullopt, 40, 5, 118, 118, 77, 0};
  auto passesOthers = [](int32_t i) { return i > 10 && i != 77 && i != 116; };
  for (const bool indexed : {false, true}) {
    for (const bool pushed : {false, true}) {
      SCOPED_TRACE(std::string(indexed ? "indexed" : "physical") + (pushed ? ", pushed layer" : ""));
      auto cursor = Open(indexed);
      if (indexed) cursor->SetActiveIndex(0);
      auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
      TZDBTokenPtr tablePlan = PlanTree(*cursor, u"ID > 10");
      TZDBQueryFilter& tableFilter =
          local.AddQueryFilter(nullptr, tablePlan->GetArgument(0), false, true, true, nullptr, true);
      local.ActivateQueryFilter(tableFilter.GetHandle());
      if (pushed) local.PushFilterLayer();
      const int32_t user = cursor->CreateFilter(u"ID <> 77 AND ID <> 116", false, false, 0);
      cursor->ActivateFilter(user);
      TZDBTokenPtr joinPlan = PlanTree(*cursor, u"ID >= 0");
      TZDBExprToken* condition = joinPlan->GetArgument(0);
      TZDBQueryFilter& join = local.AddQueryFilter(nullptr, condition, false, true, true, nullptr, false);
      TZDBValue& value = *condition->GetRightToken()->Value;
      auto check = [&](const std::optional<int32_t>& V) {
        SCOPED_TRACE(V ? std::to_string(*V) : std::string("NULL"));
        if (V) {
          value.SetAsInteger(*V);
        } else {
          value.SetNull(true);
        }
        local.ActivateQueryFilter(join.GetHandle());
        std::vector<int32_t> expected;
        for (const int32_t id : table)
          if (V && id >= *V && passesOthers(id)) expected.push_back(id);
        EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Visible(*cursor), expected);
        // Backward, as many rows (physical order is not ID order).
        std::vector<int32_t> backward;
        for (cursor->Last(); !cursor->GetBoF(); cursor->Prior()) backward.push_back(CurrentID(*cursor));
        std::sort(backward.begin(), backward.end());
        EXPECT_EQ(backward, expected);
        // As a join moves: the activation leaves the position to the move that follows it.
        for (const bool last : {false, true}) {
          SCOPED_TRACE(last ? "last after activation" : "first after activation");
          local.ActivateQueryFilter(join.GetHandle(), false);
          std::vector<int32_t> walked;
          if (last) {
            for (local.LastAfterActivation(); !cursor->GetBoF(); cursor->Prior()) walked.push_back(CurrentID(*cursor));
          } else {
            for (local.FirstAfterActivation(); !cursor->GetEoF(); cursor->Next()) walked.push_back(CurrentID(*cursor));
          }
          std::sort(walked.begin(), walked.end());
          EXPECT_EQ(walked, expected);
        }
      };
      for (const auto& v : values) check(v);
      // Another session's row (once: the later rounds find it there).
      if (table.insert(Last + 1).second) world_->Insert(Last + 1, NameOf(Last + 1));
      for (const auto& v : {std::optional<int32_t>(Last - 1), std::optional<int32_t>(Last + 1)}) check(v);
      // Another session's row with the linked value unchanged: the activation without settling finds
      // the write, and the move that follows it shows the new row.
      {
        value.SetAsInteger(Last - 1);
        local.ActivateQueryFilter(join.GetHandle());
        const int32_t id = Last + 2 + (indexed ? 2 : 0) + (pushed ? 1 : 0);
        world_->Insert(id, NameOf(id));
        table.insert(id);
        local.ActivateQueryFilter(join.GetHandle(), false);
        std::vector<int32_t> walked;
        for (local.FirstAfterActivation(); !cursor->GetEoF(); cursor->Next()) walked.push_back(CurrentID(*cursor));
        std::sort(walked.begin(), walked.end());
        std::vector<int32_t> expected;
        for (const int32_t t : table)
          if (t >= Last - 1 && passesOthers(t)) expected.push_back(t);
        EXPECT_EQ(walked, expected);
        EXPECT_NE(std::find(walked.begin(), walked.end(), id), walked.end());
      }
      local.DropQueryFilter(join.GetHandle());
      evaluator_->ResetTokens(condition);
      cursor->DropFilter(user);
      if (!pushed) {
        local.DropQueryFilter(tableFilter.GetHandle());
      }
      evaluator_->ResetTokens(tablePlan->GetArgument(0));
    }
  }
}

// A filtered walk reads a run of visible rows that are not cached with one read, in either direction:
// the read takes the run from the row it stands on to the run's last row.
TEST_F(LocalFilterTest, EachRunOfVisibleRowsOutsideTheCacheIsReadOnce) {
  std::map<int32_t, int32_t> numberOf;
  for (int32_t id = RowCount + 1; id <= 400; ++id) numberOf[id] = world_->Insert(id, NameOf(id));
  // Runs of consecutive rows, each ID's row following the one before.
  for (int32_t id = RowCount + 2; id <= 400; ++id) ASSERT_EQ(numberOf[id], numberOf[id - 1] + 1);
  struct TRunCase {
    const char16_t* Expression;
    int32_t Runs;
  };
  const std::vector<TRunCase> cases = {
      {u"ID >= 101 AND ID <= 103 OR ID >= 201 AND ID <= 205 OR ID = 300", 3},
      {u"ID >= 150 AND ID <= 151", 1},
      // Rows visible alone, far apart: a read each (one of a few kilobytes also brings in the rows
      // around its row, which are not visible).
      {u"ID = 110 OR ID = 250 OR ID = 390", 3},
  };
  TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
  ASSERT_GE(rows.GetMaxReadAheadBuffers(), 5);
  for (const TRunCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Expression));
    auto cursor = Open();
    const int32_t handle = cursor->CreateFilter(c.Expression, false, false, 0);
    cursor->ActivateFilter(handle);
    rows.DiscardBuffers(false);
    rows.ResetCacheStatistics();
    const std::vector<int32_t> forward = Visible(*cursor);
    EXPECT_EQ(rows.GetReads(), c.Runs);
    rows.DiscardBuffers(false);
    rows.ResetCacheStatistics();
    std::vector<int32_t> backward;
    for (cursor->Last(); !cursor->GetBoF(); cursor->Prior()) backward.push_back(CurrentID(*cursor));
    EXPECT_EQ(rows.GetReads(), c.Runs);
    EXPECT_EQ(backward, std::vector<int32_t>(forward.rbegin(), forward.rend()));
    cursor->DropFilter(handle);
  }
}

// Unknown handles are refused with the filter error and change nothing; the errors of query filters
// are not wrapped again.
TEST_F(LocalFilterTest, QueryFilterHandlesAreCheckedAgainstTheQueryFiltersOnly) {
  auto cursor = Open();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  TZDBTokenPtr plan = PlanTree(*cursor, u"ID <= 10");
  TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, plan->GetArgument(0), false, true, false, nullptr, false);
  local.ActivateQueryFilter(filter.GetHandle());
  const int32_t user = cursor->CreateFilter(u"ID > 5", false, false, 0);
  for (auto call : std::vector<std::function<void()>>{[&] { local.ActivateQueryFilter(user + 1); },
                                                      [&] { local.DropQueryFilter(0); }}) {
    const EZDBException e = EngineError(call);
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_FILTER);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()), "A filter error occurred (Filter not found)");
  }
  EXPECT_EQ(cursor->GetRowCount(), 10);
  EXPECT_THROW(local.AddQueryFilter(nullptr, nullptr, false, true, false, nullptr, false), std::exception);
  EXPECT_EQ(local.GetTopLayer().QueryFilters->GetCount(), 1);
  local.DropQueryFilter(filter.GetHandle());
  EXPECT_FALSE(cursor->GetFiltersInEffect());
  evaluator_->ResetTokens(plan->GetArgument(0));
}

// Dropping a query filter over files as the session last saw them makes no lock call; another
// session's write since the activation is found under the read lock, which the drop gives back, and
// the cursor counts the new row. Leaving it (the end of a query's execution, whose next execution
// refreshes the cursor first) looks at nothing, so makes no lock call either: the refresh that comes
// next finds the write. Either way the next activation shows the rows the filter passes, the new one
// among them.
TEST_F(LocalFilterTest, DroppingAQueryFilterTakesTheReadLockOnlyForWhatWasWrittenSince) {
  THookFileSystem fs;
  TZDBOSFileManager files(&engine_->GetEnvironment(), fs);
  TTableWorld own(*engine_, "C", &files);
  TZDBLocalExprEvaluator evaluator(own.Session(), CharacterSetUnicode, true);
  own.Session().UseEvaluator(&evaluator);
  own.Session().SetCurrentUser(own.Session().GetConfig().GetSystemUser());
  TZDBTableManager& m = own.Manager();
  m.Open(false);
  std::unique_ptr<TZDBCursor> cursor = m.CreateCursor(u"C", false, false, false);
  m.Open(false);
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  TZDBTokenPtr plan = PlanTree(*cursor, u"ID > 30");
  int32_t rows = RowCount;
  // The first looks at the headers read them; the drops counted come past them.
  const int32_t warm = TZDBOSFile::PeeksBeforeView;
  for (int32_t i = 0; i < warm + 8; ++i) {
    const bool counted = i >= warm;
    const bool written = counted && (i - warm) % 2 == 1;
    const bool leave = counted && (i - warm) / 2 % 2 == 1;
    SCOPED_TRACE(testing::Message() << i << (leave ? " left" : " dropped") << (written ? ", written" : ""));
    TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, plan->GetArgument(0), false, true, false, nullptr, false);
    local.ActivateQueryFilter(filter.GetHandle());
    EXPECT_EQ(Visible(*cursor).size(), static_cast<size_t>(rows - 30));
    if (written) {
      world_->Insert(100 + i, u"since");
      ++rows;
    }
    fs.Locks = 0;
    fs.Unlocks = 0;
    if (leave) {
      local.LeaveQueryFilter(filter.GetHandle());
    } else {
      local.DropQueryFilter(filter.GetHandle());
    }
    if (counted) {
      EXPECT_EQ(fs.Locks, written && !leave ? 1 : 0);
      EXPECT_EQ(fs.Unlocks, written && !leave ? 1 : 0);
    }
    EXPECT_EQ(m.GetTable().GetLockState() & lsReadLocked, 0u);
    EXPECT_FALSE(cursor->GetFiltersInEffect());
    EXPECT_EQ(local.GetTopLayer().QueryFilters->GetCount(), 0);
    if (leave) {
      EXPECT_EQ(cursor->Refresh(), written);
    }
    EXPECT_EQ(cursor->GetRowCount(), rows);
  }
  evaluator.ResetTokens(plan->GetArgument(0));
}

// Normalising a plan's tree whose root is a NOT replaces the root: the plan's link follows, so the
// plan never holds a freed node (the sanitizer would report one), and the filter selects the rows.
TEST_F(LocalFilterTest, ARewrittenRootStaysLinkedIntoThePlan) {
  auto cursor = Open();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  TZDBTokenPtr plan = PlanTree(*cursor, u"NOT (ID > 3 OR Name = 'N010')");
  TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, plan->GetArgument(0), false, true, true, nullptr, true);
  EXPECT_EQ(plan->GetArgument(0), filter.GetQueryExpr().GetTokens());
  EXPECT_EQ(plan->GetArgument(0)->UpperToken, plan.get());
  EXPECT_EQ(plan->GetArgument(0)->TokenOperator, toAND);
  local.ActivateQueryFilter(filter.GetHandle());
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i <= 3; }));
  local.DropQueryFilter(filter.GetHandle());
  evaluator_->ResetTokens(plan->GetArgument(0));
}

// Column references of another table than the link token become linked references while the filter
// exists (values to it), and plain references again when it is dropped.
TEST_F(LocalFilterTest, ReferencesToOtherTablesAreLinkedWhileTheFilterExists) {
  auto cursor = Open();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  TZDBTokenPtr plan = PlanTree(*cursor, u"ID = 5 AND Name > 'N001'");
  TZDBExprToken* condition = plan->GetArgument(0);
  TZDBExprToken other;
  other.TokenType = ttTABLEREF;
  TZDBExprToken* id = condition->GetLeftToken()->GetLeftToken();
  TZDBExprToken* name = condition->GetRightToken()->GetLeftToken();
  ASSERT_EQ(id->TokenType, ttCOLUMNREF);
  ASSERT_EQ(name->TokenType, ttCOLUMNREF);
  id->SourceToken = plan.get();
  name->SourceToken = &other;
  TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, condition, false, true, false, plan.get(), false);
  EXPECT_EQ(id->TokenType, ttCOLUMNREF);
  EXPECT_EQ(name->TokenType, ttLINKEDCOLUMNREF);
  local.DropQueryFilter(filter.GetHandle());
  EXPECT_EQ(name->TokenType, ttCOLUMNREF);
  evaluator_->ResetTokens(condition);
}

// A query filter placed again over its tree, as a query's next execution places it, shows the table
// as it stands at that placement. Between two placements another session inserts, renames, moves and
// deletes rows, or another cursor of this session changes one, or nothing happens: each placement
// shows exactly the rows of the table as it then stands that pass the condition.
TEST_F(LocalFilterTest, AFilterPlacedAgainOverItsTreeSeesWhatChangedSinceItsLastPlacement) {
  struct TCondition {
    const char16_t* Text;
    std::function<bool(int32_t, const String&)> Passes;
  };
  const std::vector<TCondition> conditions = {
      {u"ID > 30", [](int32_t ID, const String&) { return ID > 30; }},
      {u"Name = 'N007'", [](int32_t, const String& Name) { return Name == NameOf(7); }},
      {u"ID >= 5 AND ID < 9", [](int32_t ID, const String&) { return ID >= 5 && ID < 9; }},
  };
  for (const TCondition& condition : conditions) {
    SCOPED_TRACE(ToUtf8(condition.Text));
    // The table as the fixture made it: rows 1 to RowCount.
    {
      auto eraser = Open();
      std::unique_ptr<TZDBCursorRow> row = eraser->CreateRow(false);
      for (eraser->First(); !eraser->GetEoF();) {
        eraser->GetCurrentRow(*row, false);
        ASSERT_TRUE(eraser->Delete(*row));
      }
    }
    std::map<int32_t, String> model;
    for (int32_t id = 1; id <= RowCount; ++id) {
      world_->Insert(id, NameOf(id));
      model[id] = NameOf(id);
    }
    TTableWorld other(*engine_, "B");
    other.Session().SetCurrentUser(other.Session().GetConfig().GetSystemUser());
    other.Manager().Open(false);
    // Through a new cursor of Manager: the row with ID From gets ID ToID and Name ToName, or goes.
    const auto change = [&](TZDBTableManager& Manager, int32_t From, std::optional<int32_t> ToID,
                            std::optional<String> ToName) {
      std::unique_ptr<TZDBCursor> writer = Manager.CreateCursor(u"W", false, false, false);
      Manager.Open(false);
      std::unique_ptr<TZDBCursorRow> row = writer->CreateRow(false);
      for (writer->First(); !writer->GetEoF(); writer->Next()) {
        writer->GetCurrentRow(*row, false);
        if (row->GetValues().GetItem(1)->GetAsInteger() == From) break;
      }
      ASSERT_FALSE(writer->GetEoF()) << "no row " << From;
      const String name = model[From];
      model.erase(From);
      if (!ToID) {
        ASSERT_TRUE(writer->Delete(*row));
        return;
      }
      writer->GetCurrentRow(*row, true);
      row->GetValues().GetItem(1)->SetAsInteger(*ToID);
      row->GetValues().GetItem(2)->SetAsString(ToName.value_or(name));
      ASSERT_TRUE(writer->Update(*row));
      model[*ToID] = ToName.value_or(name);
    };
    struct TStep {
      const char* Name;
      std::function<void()> Change;
    };
    const std::vector<TStep> steps = {
        {"first", [] {}},
        {"unchanged", [] {}},
        {"another session adds rows",
         [&] {
           other.Insert(45, NameOf(7));
           other.Insert(46, NameOf(46));
           model[45] = NameOf(7);
           model[46] = NameOf(46);
         }},
        {"unchanged after the insert", [] {}},
        {"another session renames a row", [&] { change(other.Manager(), 8, 8, NameOf(7)); }},
        {"another session deletes rows",
         [&] {
           change(other.Manager(), 35, std::nullopt, std::nullopt);
           change(other.Manager(), 5, std::nullopt, std::nullopt);
         }},
        {"another session moves a row", [&] { change(other.Manager(), 31, 5, std::nullopt); }},
        {"another cursor of this session moves a row", [&] { change(world_->Manager(), 7, 70, std::nullopt); }},
        {"unchanged at the end", [] {}},
    };
    auto cursor = Open();
    auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
    // A query's table filter: the tree's column references are the table's.
    TZDBTokenPtr plan = PlanTree(*cursor, condition.Text);
    const std::function<void(TZDBExprToken*)> own = [&](TZDBExprToken* Node) {
      if (Node == nullptr) return;
      if (Node->TokenType == ttCOLUMNREF) Node->SourceToken = plan.get();
      own(Node->GetLeftToken());
      own(Node->GetRightToken());
      for (int32_t i = 0; i < Node->GetNumArguments(); ++i) own(Node->GetArgument(i));
    };
    own(plan->GetArgument(0));
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      step.Change();
      TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, plan->GetArgument(0), false, true, true, plan.get(), true);
      local.ActivateQueryFilter(filter.GetHandle());
      std::vector<int32_t> expected;
      for (const auto& [id, name] : model)
        if (condition.Passes(id, name)) expected.push_back(id);
      EXPECT_EQ(Visible(*cursor), expected);
      EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
      local.LeaveQueryFilter(filter.GetHandle());
    }
    evaluator_->ResetTokens(plan->GetArgument(0));
    cursor.reset();
  }
}

// A layer pushed on the cursor (as a view does) takes what the user does; the filters of the layer
// below stay and apply too, and a handle of the lower layer is not found in the top one.
TEST_F(LocalFilterTest, AFilterOfAPushedLayerAppliesOverTheFiltersBelowIt) {
  auto cursor = Open();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  TZDBTokenPtr plan = PlanTree(*cursor, u"ID > 20");
  TZDBQueryFilter& view = local.AddQueryFilter(nullptr, plan->GetArgument(0), false, true, true, nullptr, true);
  local.ActivateQueryFilter(view.GetHandle());
  local.PushFilterLayer();
  EXPECT_EQ(local.GetFilterLayerCount(), 2);
  const int32_t user = cursor->CreateFilter(u"ID <= 25 OR ID = 3", false, false, 0);
  EXPECT_EQ(local.GetTopLayer().UserFilters->GetCount(), 1);
  cursor->ActivateFilter(user);
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 20 && i <= 25; }));
  EXPECT_EQ(cursor->GetRowCount(), 5);
  EXPECT_EQ(EngineError([&] { local.DropQueryFilter(view.GetHandle()); }).GetErrorCode(), ZDB_ERROR_FILTER);
  cursor->DropFilter(user);
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i > 20; }));
  // Another session's row is tested by the lower layer's filter when the table changed.
  world_->Insert(70, NameOf(70));
  world_->Insert(7, NameOf(7));
  EXPECT_EQ(cursor->GetRowCount(), 20);
  EXPECT_EQ(Visible(*cursor).back(), 70);
  EXPECT_EQ(cursor->GetRowCount(), 21);
}

// A static cursor walks the row numbers that were visible when it became static: rows added later
// are passed over unless they took one of those numbers, and its own edits leave the set alone.
// Leaving the static state brings the filters up to date again.
TEST_F(LocalFilterTest, AStaticCursorWalksTheRowNumbersItHadWhenItBecameStatic) {
  std::set<int32_t> table;
  for (int32_t id = 1; id <= RowCount; ++id) table.insert(id);
  int32_t round = 0;
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "with a filter" : "without filters");
    ++round;
    auto cursor = Open();
    auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
    auto passes = [&](int32_t id) { return !filtered || id > 30; };
    if (filtered) cursor->ActivateFilter(cursor->CreateFilter(u"ID > 30", false, false, 0));
    const std::vector<int32_t> before = Visible(*cursor);
    cursor->First();
    const int32_t gone = CurrentID(*cursor);
    const int32_t goneNumber = cursor->GetRowNumber();
    local.SetStatic(true);
    EXPECT_TRUE(cursor->GetFiltersInEffect());
    EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(before.size()));
    const TZDBSparseBitmap& frozen = local.GetFilterBitmap();
    auto kept = [&](int32_t Number) { return Number <= frozen.GetBitCount() && frozen.BitSet(Number); };
    // Another session deletes a visible row and adds two rows that the filter would show.
    world_->DeleteRow(goneNumber);
    table.erase(gone);
    std::vector<int32_t> expected;
    for (int32_t id : before)
      if (id != gone) expected.push_back(id);
    for (int32_t id : {100 * round, 100 * round + 1}) {
      table.insert(id);
      if (kept(world_->Insert(id, NameOf(id)))) expected.push_back(id);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Visible(*cursor), expected);
    // Its own insert (of a row the filter would refuse) is not followed either, unless it took one
    // of the frozen numbers.
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(-round);
    row->GetValues().GetItem(2)->SetAsString(u"own");
    ASSERT_TRUE(cursor->Insert(*row));
    table.insert(-round);
    ASSERT_GT(row->GetNumber(), 0);
    if (kept(row->GetNumber())) expected.insert(expected.begin(), -round);
    EXPECT_EQ(Visible(*cursor), expected);
    local.SetStatic(false);
    std::vector<int32_t> now;
    for (int32_t id : table)
      if (passes(id)) now.push_back(id);
    EXPECT_EQ(Visible(*cursor), now);
    EXPECT_EQ(cursor->GetFiltersInEffect(), filtered);
  }
}


// A LIKE with a literal prefix on an indexed column is answered from the index and reads no row: a
// second term that fails on the rows outside the prefix never meets them. With cost optimisation the
// prefix is sought (TokenID 1, its length as partial length); without, the keys are scanned.
TEST_F(LocalFilterTest, APrefixLikeReadsOnlyTheRowsOfItsPrefix) {
  auto cursor = Open();
  const int32_t handle = cursor->CreateFilter(
      u"Name LIKE 'N00%' AND CAST(CASE WHEN ID > 9 THEN 'x' ELSE '1' END AS INTEGER) > 0", false, false, 0);
  cursor->ActivateFilter(handle);
  EXPECT_EQ(Visible(*cursor), Where([](int32_t i) { return i <= 9; }));
  cursor->DropFilter(handle);
  for (const int32_t costs : {0, 1}) {
    SCOPED_TRACE(costs);
    for (const char16_t* text : {u"Name LIKE 'N00%'", u"Name LIKE 'N0_%'"}) {
      SCOPED_TRACE(ToUtf8(text));
      const bool prefix = text[13] == u'0';
      cursor->ActivateFilter(cursor->CreateFilter(text, false, false, costs));
      TZDBExprToken* like = FilterAt(*cursor, 0).GetExpr().GetTokens();
      EXPECT_EQ(like->OptimizeType, 2);
      EXPECT_EQ(like->TokenID, costs && prefix ? 1 : 0);
      EXPECT_EQ(like->PartialLength, costs && prefix ? 3 : 0);
      EXPECT_EQ(cursor->GetRowCount(), prefix ? 9 : RowCount);
      cursor->DropFilter(FilterAt(*cursor, 0).GetHandle());
    }
  }
}

// MIN and MAX filters (what query execution places for a MIN or MAX result): the one row at the end
// of the index whose value is not NULL, among the rows the filters before it leave.
TEST_F(LocalFilterTest, MinAndMaxFiltersSelectOneRowThroughTheIndex) {
  auto cursor = Open();
  auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
  // Rows whose Name is NULL sit at one end of the Name index.
  for (int32_t id : {41, 42}) {
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(id);
    row->GetValues().GetItem(2)->SetNull(true);
    ASSERT_TRUE(cursor->Insert(*row));
  }
  struct TCase {
    const char16_t* Restriction;  // a filter in front, or none
    const char16_t* Function;
    int32_t Expected;             // the ID of the row, 0 for none
  };
  const std::vector<TCase> cases = {
      {nullptr, u"MIN(Name)", 1},         {nullptr, u"MAX(Name)", 40},        {nullptr, u"MIN(ID)", 1},
      {nullptr, u"MAX(ID)", 42},          {u"ID > 10", u"MIN(Name)", 11},     {u"ID < 30", u"MAX(Name)", 29},
      {u"ID > 40", u"MAX(Name)", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Function) + (c.Restriction ? " after " + ToUtf8(c.Restriction) : ""));
    TZDBTokenPtr restriction;
    TZDBQueryFilter* front = nullptr;
    if (c.Restriction != nullptr) {
      restriction = PlanTree(*cursor, c.Restriction);
      front = &local.AddQueryFilter(nullptr, restriction->GetArgument(0), false, true, true, nullptr, true);
      local.ActivateQueryFilter(front->GetHandle());
    }
    // The function's node as the query holds it: MIN or MAX over a column reference of the table.
    const bool max = c.Function[1] == u'A';
    TZDBTokenPtr column = PlanTree(*cursor, c.Function[4] == u'N' ? u"Name = 'x'" : u"ID = 1");
    TZDBExprToken* function = new TZDBExprToken();
    function->TokenType = ttFUNCREF;
    function->TokenOperator = max ? toMAX : toMIN;
    TZDBExprToken* reference = CloneTree(column->GetArgument(0)->GetLeftToken());
    function->AddArgument(reference);
    function->SetDataType(reference->GetDataType());
    TZDBTokenPtr holder(new TZDBExprToken());
    holder->AddArgument(function);
    TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, holder->GetArgument(0), false, false, false, nullptr, false);
    local.ActivateQueryFilter(filter.GetHandle());
    if (c.Expected == 0) {
      // No candidate has a value: the candidates stay.
      EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{41, 42}));
    } else {
      EXPECT_EQ(Visible(*cursor), std::vector<int32_t>{c.Expected});
    }
    local.DropQueryFilter(filter.GetHandle());
    evaluator_->ResetTokens(holder->GetArgument(0));
    if (front != nullptr) {
      local.DropQueryFilter(front->GetHandle());
      evaluator_->ResetTokens(restriction->GetArgument(0));
    }
    EXPECT_FALSE(cursor->GetFiltersInEffect());
  }
}

// Under non-standard NULL behaviour "= NULL" selects the rows whose value is NULL, through the index
// as row by row; under standard behaviour nothing.
TEST_F(LocalFilterTest, EqualsNullFollowsTheSessionsNullBehaviour) {
  auto cursor = Open();
  for (int32_t id : {41, 42}) {
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    cursor->InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(id);
    row->GetValues().GetItem(2)->SetNull(true);
    ASSERT_TRUE(cursor->Insert(*row));
  }
  cursor.reset();
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard" : "non-standard");
    if (!standard) {
      // The engine takes the setting while no session has it open; the table's files stay.
      world_.reset();
      evaluator_.reset();
      engine_->GetSettings().SetStandardNullBehavior(false);
      world_ = std::make_unique<TTableWorld>(*engine_, "B");
      evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(world_->Session(), CharacterSetUnicode, false);
      world_->Session().UseEvaluator(evaluator_.get());
      world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
      world_->Manager().Open(false);
    }
    const std::vector<int32_t> nulls = standard ? std::vector<int32_t>{} : std::vector<int32_t>{41, 42};
    for (const char16_t* text : {u"Name = CAST(NULL AS VARCHAR(20))", u"Name IS NULL"}) {
      for (const int32_t costs : {0, 1}) {
        SCOPED_TRACE(ToUtf8(text));
        auto filtered = Open();
        const int32_t handle = filtered->CreateFilter(text, false, false, costs);
        EXPECT_EQ(FilterAt(*filtered, 0).GetOptimizeType(), 2);
        filtered->ActivateFilter(handle);
        const std::vector<int32_t> expected = text[5] == u'I' ? std::vector<int32_t>{41, 42} : nulls;
        EXPECT_EQ(Visible(*filtered), expected);
        // The same condition row by row gives the same rows.
        const int32_t scan = filtered->CreateFilter((String(u"ID * 0 = 0 AND ") + text).c_str(), false, false, costs);
        filtered->DeactivateFilter(handle);
        filtered->ActivateFilter(scan);
        EXPECT_EQ(Visible(*filtered), expected);
      }
    }
  }
}


// CONTAINS and its kin on a column with a text index are answered from the index's words: every word
// (CONTAINS), any word (ANY), a word's prefix ("red*") or a pattern ("r*d"), with and without cost
// optimisation; the NOT forms leave out the rows whose text is NULL, whose truth is unknown.
TEST_F(LocalFilterTest, ContainsConditionsThroughATextIndexSelectTheRowsARowByRowTestSelects) {
  TTableShape shape;
  shape.Indexes = 1;
  shape.TextIndex = true;
  shape.TableName = u"Notes";
  TTableWorld notes(*engine_, "W", nullptr, shape);
  notes.Session().UseEvaluator(evaluator_.get());
  notes.Session().SetCurrentUser(notes.Session().GetConfig().GetSystemUser());
  notes.Manager().Open(false);
  const std::vector<const char16_t*> texts = {u"red apple", u"green apple", u"red car", u"blue car",
                                              nullptr,      u"apple pie",   u"redwood", u""};
  {
    std::unique_ptr<TZDBCursor> cursor = notes.Manager().CreateCursor(u"C", false, false, false);
    notes.Manager().Open(false);
    for (size_t i = 0; i < texts.size(); ++i) {
      std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(static_cast<int32_t>(i) + 1);
      if (texts[i] == nullptr) {
        row->GetValues().GetItem(2)->SetNull(true);
      } else {
        row->GetValues().GetItem(2)->SetAsString(texts[i]);
      }
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  const std::vector<std::pair<const char16_t*, std::vector<int32_t>>> cases = {
      {u"Name CONTAINS 'red apple'", {1}},
      {u"Name CONTAINS 'apple'", {1, 2, 6}},
      {u"Name CONTAINS ANY 'red apple'", {1, 2, 3, 6}},
      {u"Name CONTAINS 'red*'", {1, 3, 7}},
      {u"Name CONTAINS 'r*d'", {1, 3, 7}},
      {u"Name CONTAINS 'purple'", {}},
      {u"NOT (Name CONTAINS 'red apple')", {2, 3, 4, 6, 7, 8}},
      {u"NOT (Name CONTAINS ANY 'red apple')", {4, 7, 8}},
      {u"Name CONTAINS 'car' AND ID > 3", {4}},
      {u"ID > 3 AND Name CONTAINS 'car'", {4}},
      {u"Name CONTAINS 'car' OR ID = 1", {1, 3, 4}},
  };
  for (const int32_t costs : {0, 1}) {
    for (const auto& [text, rows] : cases) {
      SCOPED_TRACE(ToUtf8(text) + (costs ? " costs" : ""));
      std::unique_ptr<TZDBCursor> cursor = notes.Manager().CreateCursor(u"C", false, false, false);
      notes.Manager().Open(false);
      const int32_t indexed = cursor->CreateFilter(text, false, false, costs);
      EXPECT_NE(FilterAt(*cursor, 0).GetOptimizeType(), 0);
      cursor->ActivateFilter(indexed);
      const std::vector<int32_t> byIndex = Visible(*cursor);
      EXPECT_EQ(byIndex, rows);
    }
  }
  // With cost optimisation a search counts the index entries of its words (summed), a word with an
  // inner wildcard every entry of the index (11 words in all).
  const std::vector<std::pair<const char16_t*, int32_t>> counts = {
      {u"Name CONTAINS 'red apple'", 5}, {u"Name CONTAINS 'r*d'", 11}, {u"Name CONTAINS 'purple'", 0}};
  std::unique_ptr<TZDBCursor> cursor = notes.Manager().CreateCursor(u"C", false, false, false);
  notes.Manager().Open(false);
  for (const auto& [text, count] : counts) {
    SCOPED_TRACE(ToUtf8(text));
    const int32_t handle = cursor->CreateFilter(text, false, false, 1);
    EXPECT_EQ(FilterAt(*cursor, 0).GetExpr().GetTokens()->OptimizeCount, count);
    cursor->DropFilter(handle);
  }
}

}  // namespace
}  // namespace zdb::tablemanagertest

namespace zdb::tablemanagertest {
namespace {

// A filter that leaves at most 1 % of the rows bounds walks of the active index to the key span of
// its rows; the rows seen, in index order both ways, stay those a row-by-row test gives, also after
// edits that move a row into or out of the filter from outside the span.
class ExprRangeFilterTest : public LocalFilterTest {
 protected:
  static constexpr int32_t Rows = 600;
  void SetUp() override {
    LocalFilterTest::SetUp();
    for (int32_t id = RowCount + 1; id <= Rows; ++id) world_->Insert(id, NameOf(id));
  }
  static std::vector<int32_t> Forward(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) ids.push_back(CurrentID(Cursor));
    return ids;
  }
  static std::vector<int32_t> Backward(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    for (Cursor.Last(); !Cursor.GetBoF(); Cursor.Prior()) ids.push_back(CurrentID(Cursor));
    return ids;
  }
  static std::vector<int32_t> Upto(const std::function<bool(int32_t)>& Test) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= Rows; ++id)
      if (Test(id)) ids.push_back(id);
    return ids;
  }
  // The walks both ways give Expected (ascending ID under index 0), First and Last its ends.
  static void ExpectWalks(TZDBCursor& Cursor, const std::vector<int32_t>& Expected) {
    EXPECT_EQ(Forward(Cursor), Expected);
    EXPECT_EQ(Backward(Cursor), std::vector<int32_t>(Expected.rbegin(), Expected.rend()));
    EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(Expected.size()));
    if (Expected.empty()) return;
    Cursor.First();
    EXPECT_EQ(CurrentID(Cursor), Expected.front());
    Cursor.Last();
    EXPECT_EQ(CurrentID(Cursor), Expected.back());
  }
  // Whether walks of the active index are bounded, and the ID at either end of the bounds.
  static bool Spanned(TZDBCursor& Cursor) {
    const TZDBKeyValues* start;
    const TZDBKeyValues* end;
    return dynamic_cast<TZDBLocalCursor&>(Cursor).GetNavigationBounds(start, end);
  }
  static int32_t SpanEnd(TZDBCursor& Cursor, bool Start) {
    const TZDBKeyValues* start;
    const TZDBKeyValues* end;
    if (!dynamic_cast<TZDBLocalCursor&>(Cursor).GetNavigationBounds(start, end)) return -1;
    return (Start ? start : end)->GetItem(0)->GetAsInteger();
  }
  // Edits the row with ID From through a cursor of its own: ID and Name as given.
  void EditThroughOtherCursor(int32_t From, int32_t ID, StringView Name) {
    auto other = Open(true);
    other->SetActiveIndex(0);
    for (other->First(); !other->GetEoF() && CurrentID(*other) != From; other->Next()) {
    }
    ASSERT_FALSE(other->GetEoF());
    UpdateCurrent(*other, ID, Name);
  }
  // Sets ID and Name of the cursor's current row.
  static void UpdateCurrent(TZDBCursor& Cursor, int32_t ID, StringView Name) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*row, false);
    Cursor.GetCurrentRow(*row, true);
    row->GetValues().GetItem(1)->SetAsInteger(ID);
    row->GetValues().GetItem(2)->SetAsString(Name);
    ASSERT_TRUE(Cursor.Update(*row));
  }
};

TEST_F(ExprRangeFilterTest, ASparseResultBoundsTheIndexWalkAndKeepsItsRows) {
  struct TCase {
    const char16_t* Expression;
    std::function<bool(int32_t)> Selects;
    bool Spanned;  // at most 1 % of the rows
    int32_t Low, High;
  };
  const std::vector<TCase> cases = {
      {u"ID * 1 = 250", [](int32_t i) { return i == 250; }, true, 250, 250},
      {u"ID BETWEEN 100 AND 103", [](int32_t i) { return i >= 100 && i <= 103; }, true, 100, 103},
      {u"ID * 2 = 20 OR ID * 2 = 980", [](int32_t i) { return i == 10 || i == 490; }, true, 10, 490},
      {u"Name >= 'N595'", [](int32_t i) { return i >= 595; }, true, 595, 600},
      {u"Name LIKE 'N00%' AND ID * 1 > 3", [](int32_t i) { return i > 3 && i <= 9; }, true, 4, 9},
      {u"ID * 1 > 588", [](int32_t i) { return i > 588; }, false, 0, 0},
      {u"ID * 1 = 0", [](int32_t) { return false; }, false, 0, 0},
      // Equalities the index answers: the key of the walk is the span of its rows.
      {u"ID = 250", [](int32_t i) { return i == 250; }, true, 250, 250},
      {u"ID = 0", [](int32_t) { return false; }, false, 0, 0},
      {u"ID = 250 AND Name = 'N250'", [](int32_t i) { return i == 250; }, true, 250, 250},
      {u"ID = 250 AND Name = 'N251'", [](int32_t) { return false; }, false, 0, 0},
      {u"ID IN (10, 490)", [](int32_t i) { return i == 10 || i == 490; }, true, 10, 490},
      {u"Name = 'N250'", [](int32_t i) { return i == 250; }, true, 250, 250},
      {u"ID = 250 OR ID = 490", [](int32_t i) { return i == 250 || i == 490; }, true, 250, 490},
  };
  for (const TCase& c : cases) {
    for (const int32_t costs : {0, 1}) {
      SCOPED_TRACE(ToUtf8(c.Expression) + (costs ? " costs" : ""));
      auto cursor = Open(true);
      cursor->SetActiveIndex(0);
      const int32_t handle = cursor->CreateFilter(c.Expression, false, false, costs);
      cursor->ActivateFilter(handle);
      EXPECT_EQ(Spanned(*cursor), c.Spanned);
      if (c.Spanned) {
        EXPECT_EQ(SpanEnd(*cursor, true), c.Low);
        EXPECT_EQ(SpanEnd(*cursor, false), c.High);
      }
      ExpectWalks(*cursor, Upto(c.Selects));
      // Under the other index the span of index 0 does not bound the walk.
      cursor->SetActiveIndex(1);
      EXPECT_EQ(Visible(*cursor), Upto(c.Selects));
      cursor->DeactivateFilter(handle);
      EXPECT_FALSE(Spanned(*cursor));
      EXPECT_EQ(cursor->GetRowCount(), Rows);
    }
  }
}

TEST_F(ExprRangeFilterTest, EditsMovingRowsIntoAndOutOfTheSpanAreFollowed) {
  auto cursor = Open(true);
  cursor->SetActiveIndex(0);
  cursor->ActivateFilter(cursor->CreateFilter(u"Name >= 'N595'", false, false, 0));
  ExpectWalks(*cursor, {595, 596, 597, 598, 599, 600});
  ASSERT_TRUE(Spanned(*cursor));

  // Another cursor gives the row with ID 7 a passing name: its key lies below the span.
  EditThroughOtherCursor(7, 7, u"N999");
  ExpectWalks(*cursor, {7, 595, 596, 597, 598, 599, 600});
  EXPECT_EQ(SpanEnd(*cursor, true), 7);
  // Another cursor moves a passing row's key above the span.
  EditThroughOtherCursor(596, 700, u"N596");
  ExpectWalks(*cursor, {7, 595, 597, 598, 599, 600, 700});
  EXPECT_EQ(SpanEnd(*cursor, false), 700);

  // This cursor's own edits: the row with ID 700 moves below the span, the row with ID 7 leaves.
  auto edit = [&](int32_t From, int32_t ID, StringView Name) {
    for (cursor->First(); !cursor->GetEoF() && CurrentID(*cursor) != From; cursor->Next()) {
    }
    ASSERT_FALSE(cursor->GetEoF());
    UpdateCurrent(*cursor, ID, Name);
  };
  edit(700, 1, u"N700");
  ExpectWalks(*cursor, {1, 7, 595, 597, 598, 599, 600});
  edit(7, 7, u"A");
  ExpectWalks(*cursor, {1, 595, 597, 598, 599, 600});
  EXPECT_EQ(SpanEnd(*cursor, true), 1);
  edit(1, 2, u"A");
  ExpectWalks(*cursor, {595, 597, 598, 599, 600});
  EXPECT_EQ(SpanEnd(*cursor, true), 595);
}

// An equality the index answers spans its rows with the key it was walked for; rows that another
// cursor moves to that key or away from it, and this cursor's own edits, are followed as for any span.
TEST_F(ExprRangeFilterTest, AnEqualitysSpanFollowsRowsMovedToAndFromItsKey) {
  auto cursor = Open(true);
  cursor->SetActiveIndex(0);
  cursor->ActivateFilter(cursor->CreateFilter(u"ID = 300", false, false, 0));
  ExpectWalks(*cursor, {300});
  ASSERT_TRUE(Spanned(*cursor));
  EXPECT_EQ(SpanEnd(*cursor, true), 300);
  EXPECT_EQ(SpanEnd(*cursor, false), 300);

  EditThroughOtherCursor(300, 700, u"N300");
  ExpectWalks(*cursor, {});
  EXPECT_FALSE(Spanned(*cursor));
  EditThroughOtherCursor(5, 300, u"N005");
  ExpectWalks(*cursor, {300});
  ASSERT_TRUE(Spanned(*cursor));
  EXPECT_EQ(SpanEnd(*cursor, true), 300);

  // This cursor's own edits: the row keeps its key under a new name, then leaves the key.
  auto edit = [&](int32_t ID, StringView Name) {
    cursor->First();
    ASSERT_FALSE(cursor->GetEoF());
    UpdateCurrent(*cursor, ID, Name);
  };
  edit(300, u"A");
  ExpectWalks(*cursor, {300});
  EXPECT_EQ(SpanEnd(*cursor, false), 300);
  edit(301, u"A");
  ExpectWalks(*cursor, {});
  EXPECT_FALSE(Spanned(*cursor));
}

// Rows deleted by another cursor leave the span and the walks: the span is made again from the live
// rows of the filter only, and a filter left with no live row has no span.
TEST_F(ExprRangeFilterTest, RowsDeletedByAnotherCursorLeaveTheSpan) {
  auto cursor = Open(true);
  cursor->SetActiveIndex(0);
  cursor->ActivateFilter(cursor->CreateFilter(u"ID BETWEEN 100 AND 103", false, false, 0));
  ExpectWalks(*cursor, {100, 101, 102, 103});
  auto deleteThroughOther = [&](int32_t ID) {
    auto other = Open(true);
    other->SetActiveIndex(0);
    for (other->First(); !other->GetEoF() && CurrentID(*other) != ID; other->Next()) {
    }
    ASSERT_FALSE(other->GetEoF());
    std::unique_ptr<TZDBCursorRow> row = other->CreateRow(false);
    other->GetCurrentRow(*row, false);
    ASSERT_TRUE(other->Delete(*row));
  };
  deleteThroughOther(100);
  deleteThroughOther(103);
  ExpectWalks(*cursor, {101, 102});
  ASSERT_TRUE(Spanned(*cursor));
  EXPECT_EQ(SpanEnd(*cursor, true), 101);
  EXPECT_EQ(SpanEnd(*cursor, false), 102);
  deleteThroughOther(101);
  deleteThroughOther(102);
  ExpectWalks(*cursor, {});
  EXPECT_FALSE(Spanned(*cursor));
}

// Two comparisons of ID joined by AND, such as "ID >= 10 AND ID < 20", over a table whose index on ID
// is ascending or descending, unique or plain (then with a second row for every tenth ID and two rows
// whose ID is NULL), some rows deleted: each pair selects the rows a test of each row of a model
// selects, with and without costs (with costs one term is answered from the index and the other by
// the rows the first selects), in physical and in index order.
class BoundedRangeFilterTest : public FilterWorldTest {
 protected:
  static constexpr int32_t Rows = 60;
  static constexpr int32_t NoID = INT32_MIN;

  // IDs 1 to Count, shuffled; a plain index also holds a second row of every tenth ID and two NULLs.
  void Build(bool Descending, bool Unique, int32_t Count = Rows) {
    TTableShape shape;
    shape.IDDescending = Descending;
    shape.UniqueID = Unique;
    // A table of its own for each build: the folder keeps the tables of earlier builds.
    const String size = Count == Rows ? String() : FromUtf8(std::to_string(Count));
    tableName_ = (Descending ? (Unique ? u"DownU" : u"DownP") : (Unique ? u"UpU" : u"UpP")) + size;
    shape.TableName = tableName_.c_str();
    MakeWorld(shape);
    model_.clear();
    std::vector<int32_t> ids(static_cast<size_t>(Count));
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(Descending ? 17 : 71));
    auto cursor = Open();
    for (int32_t id : ids) Add(id, *cursor);
    if (!Unique) {
      for (int32_t id = 10; id <= Count; id += 10) Add(id, *cursor);
      Add(NoID, *cursor);
      Add(NoID, *cursor);
    }
  }
  // A row with ID (NoID: NULL), through a cursor.
  void Add(int32_t ID) {
    auto cursor = Open();
    Add(ID, *cursor);
  }
  void Add(int32_t ID, TZDBCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.InitializeRow(*row);
    if (ID == NoID) {
      row->GetValues().GetItem(1)->SetNull(true);
    } else {
      row->GetValues().GetItem(1)->SetAsInteger(ID);
    }
    row->GetValues().GetItem(2)->SetAsString(u"N");
    ASSERT_TRUE(Cursor.Insert(*row));
    model_.insert(ID);
  }
  static int32_t CurrentID(TZDBCursor& Cursor, TZDBCursorRow& Row) {
    Cursor.ReadRow(Row);
    const TZDBValue& id = *Row.GetValues().GetItem(1);
    return id.GetNull() ? NoID : id.GetAsInteger();
  }
  // Through another cursor: the first row with ID From gets ID To, or (To absent) is deleted.
  void Change(int32_t From, std::optional<int32_t> To) {
    auto other = Open();
    std::unique_ptr<TZDBCursorRow> row = other->CreateRow(false);
    for (other->First(); !other->GetEoF() && CurrentID(*other, *row) != From; other->Next()) {
    }
    ASSERT_FALSE(other->GetEoF());
    other->GetCurrentRow(*row, false);
    if (To) {
      other->GetCurrentRow(*row, true);
      row->GetValues().GetItem(1)->SetAsInteger(*To);
      ASSERT_TRUE(other->Update(*row));
      model_.insert(*To);
    } else {
      ASSERT_TRUE(other->Delete(*row));
    }
    model_.erase(model_.find(From));
  }
  static std::vector<int32_t> Visible(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) ids.push_back(CurrentID(Cursor, *row));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<int32_t> Where(const std::function<bool(int32_t)>& Test) const {
    std::vector<int32_t> ids;
    for (int32_t id : model_)
      if (id != NoID && Test(id)) ids.push_back(id);
    return ids;
  }

  // Each case on an ascending and a descending index, unique and plain, with some rows deleted: the
  // rows a test of each row of the model selects, with and without costs, in physical and index order.
  void ExpectEachSelectsItsRows(const std::vector<TFilterCase>& Cases, int32_t Count = Rows) {
    for (const bool descending : {false, true}) {
      for (const bool unique : {true, false}) {
        Build(descending, unique, Count);
        // Large enough to span many leaves: every walk steps from one leaf to the next.
        if (Count > Rows) {
          ASSERT_GT(world_->Manager().GetIndexManager()->GetLastNumber(), 8);
        }
        for (int32_t id : {15, 16, 30}) Change(id, std::nullopt);
        for (const bool indexed : {false, true}) {
          for (const int32_t costs : {0, 1}) {
            for (const TFilterCase& c : Cases) {
              SCOPED_TRACE(ToUtf8(c.Expression) + (descending ? " descending" : "") + (unique ? " unique" : " plain") +
                           (indexed ? " indexed" : " physical") + (costs ? " costs" : ""));
              auto cursor = Open(indexed);
              if (indexed) cursor->SetActiveIndex(0);
              const int32_t handle = cursor->CreateFilter(c.Expression, false, false, costs);
              cursor->ActivateFilter(handle);
              const std::vector<int32_t> expected = Where(c.Selects);
              EXPECT_EQ(Visible(*cursor), expected);
              EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
              cursor->DropFilter(handle);
            }
          }
        }
      }
    }
  }

  std::multiset<int32_t> model_;
  String tableName_;
};

TEST_F(BoundedRangeFilterTest, TwoBoundsOfOneIndexedColumnSelectWhatATestOfEachRowSelects) {
  const std::vector<TFilterCase> cases = {
      {u"ID >= 10 AND ID < 20", [](int32_t i) { return i >= 10 && i < 20; }},
      {u"ID > 10 AND ID <= 20", [](int32_t i) { return i > 10 && i <= 20; }},
      {u"ID < 20 AND ID >= 10", [](int32_t i) { return i >= 10 && i < 20; }},
      {u"ID <= 20 AND ID > 10", [](int32_t i) { return i > 10 && i <= 20; }},
      {u"ID >= 1 AND ID <= 60", [](int32_t i) { return i >= 1 && i <= 60; }},
      {u"ID >= 14 AND ID < 31", [](int32_t i) { return i >= 14 && i < 31; }},
      // Equal bounds.
      {u"ID >= 10 AND ID < 10", [](int32_t) { return false; }},
      {u"ID >= 10 AND ID <= 10", [](int32_t i) { return i == 10; }},
      {u"ID > 10 AND ID < 11", [](int32_t) { return false; }},
      // Bounds that cross.
      {u"ID > 30 AND ID < 5", [](int32_t) { return false; }},
      {u"ID <= 5 AND ID >= 30", [](int32_t) { return false; }},
      // Bounds past either end of the index.
      {u"ID >= 55 AND ID < 100", [](int32_t i) { return i >= 55; }},
      {u"ID >= 61 AND ID < 100", [](int32_t) { return false; }},
      {u"ID > 60 AND ID <= 60", [](int32_t) { return false; }},
      {u"ID >= -5 AND ID < 3", [](int32_t i) { return i < 3; }},
      {u"ID >= -5 AND ID < 1", [](int32_t) { return false; }},
      {u"ID >= 7 AND 12 > ID", [](int32_t i) { return i >= 7 && i < 12; }},
      // Both bounds at the same end.
      {u"ID > 5 AND ID > 50", [](int32_t i) { return i > 50; }},
      {u"ID < 5 AND ID <= 3", [](int32_t i) { return i <= 3; }},
      // A NULL bound selects nothing.
      {u"ID >= CAST(NULL AS INTEGER) AND ID < 20", [](int32_t) { return false; }},
      {u"ID >= 10 AND ID < CAST(NULL AS INTEGER)", [](int32_t) { return false; }},
      // Values of another type than the column's.
      {u"ID >= 10.0 AND ID < 20", [](int32_t i) { return i >= 10 && i < 20; }},
      {u"ID > 10 AND ID < 13.0", [](int32_t i) { return i == 11 || i == 12; }},
      // Among other terms.
      {u"ID >= 10 AND ID < 20 AND ID <> 12", [](int32_t i) { return i >= 10 && i < 20 && i != 12; }},
      {u"ID <> 12 AND ID >= 10 AND ID < 20", [](int32_t i) { return i >= 10 && i < 20 && i != 12; }},
      {u"(ID >= 10 AND ID < 13) OR (ID > 40 AND ID <= 42)",
       [](int32_t i) { return (i >= 10 && i < 13) || (i > 40 && i <= 42); }},
      {u"ID * 1 >= 10 AND ID < 20", [](int32_t i) { return i >= 10 && i < 20; }},
      {u"ID >= 10 AND ID < 20 AND Name = 'M'", [](int32_t) { return false; }},
  };
  ExpectEachSelectsItsRows(cases);
}

// Equality through the index: on the unique index the walk ends on the one entry of the key, on the
// plain one it goes on over the equal entries (two rows of ID 10, 20, ...); at either end of the
// index, for a deleted key, a key past the ends, several keys and a value of another type.
TEST_F(BoundedRangeFilterTest, EqualitiesOfOneIndexedColumnSelectWhatATestOfEachRowSelects) {
  const std::vector<TFilterCase> cases = {
      {u"ID = 10", [](int32_t i) { return i == 10; }},
      {u"ID = 11", [](int32_t i) { return i == 11; }},
      {u"ID = 1", [](int32_t i) { return i == 1; }},
      {u"ID = 60", [](int32_t i) { return i == 60; }},
      {u"ID = 15", [](int32_t) { return false; }},
      {u"ID = 61", [](int32_t) { return false; }},
      {u"ID = 0", [](int32_t) { return false; }},
      {u"ID = 20.0", [](int32_t i) { return i == 20; }},
      {u"ID = 20.5", [](int32_t) { return false; }},
      {u"ID IN (50, 10, 61, 29)", [](int32_t i) { return i == 10 || i == 29 || i == 50; }},
      {u"ID = 40 OR ID = 41", [](int32_t i) { return i == 40 || i == 41; }},
      {u"ID = 30 AND Name = 'N'", [](int32_t i) { return i == 30; }},
  };
  ExpectEachSelectsItsRows(cases);
}

// One bound, two, an exclusion and the NULL tests over an index of many leaves: each walk goes on from
// leaf to leaf (from the first entry of the index, or from where its bound lies) and ends at the right
// entry, past NULL entries and the second rows of a plain index, and past rows deleted from the middle.
TEST_F(BoundedRangeFilterTest, WalksOverAnIndexOfManyLeavesSelectWhatATestOfEachRowSelects) {
  constexpr int32_t Count = 3000;
  const std::vector<TFilterCase> cases = {
      {u"ID < 1234", [](int32_t i) { return i < 1234; }},
      {u"ID <= 1234", [](int32_t i) { return i <= 1234; }},
      {u"ID > 1777", [](int32_t i) { return i > 1777; }},
      {u"ID >= 1777", [](int32_t i) { return i >= 1777; }},
      {u"ID > 1777.5", [](int32_t i) { return i > 1777; }},
      {u"ID < 1234.5", [](int32_t i) { return i <= 1234; }},
      {u"ID <> 1500", [](int32_t i) { return i != 1500; }},
      {u"ID BETWEEN 333 AND 2666", [](int32_t i) { return i >= 333 && i <= 2666; }},
      {u"ID NOT BETWEEN 333 AND 2666", [](int32_t i) { return i < 333 || i > 2666; }},
      {u"ID >= 250 AND ID < 2750", [](int32_t i) { return i >= 250 && i < 2750; }},
      {u"ID > 2990 AND ID <= 3000", [](int32_t i) { return i > 2990; }},
      {u"ID IS NOT NULL", [](int32_t) { return true; }},
      {u"ID < 1", [](int32_t) { return false; }},
      {u"ID > 3000", [](int32_t) { return false; }},
      {u"ID >= 3000", [](int32_t i) { return i == 3000; }},
      {u"ID <= 1", [](int32_t i) { return i == 1; }},
  };
  ExpectEachSelectsItsRows(cases, Count);
}

// Values an Integer index cannot hold, a fraction or a number past the Integer range, in every kind of
// indexed comparison: the index is searched with the nearest value it holds, and the entries equal to
// that value fall on the right side of the bound.
TEST_F(BoundedRangeFilterTest, BoundsTheIndexCannotHoldSelectWhatATestOfEachRowSelects) {
  const std::vector<TFilterCase> cases = {
      {u"ID >= 9.5", [](int32_t i) { return i >= 10; }},
      {u"ID > 9.5", [](int32_t i) { return i >= 10; }},
      {u"ID <= 12.5", [](int32_t i) { return i <= 12; }},
      {u"ID < 12.5", [](int32_t i) { return i <= 12; }},
      {u"ID = 9.5", [](int32_t) { return false; }},
      {u"ID <> 9.5", [](int32_t) { return true; }},
      {u"ID = 10.0", [](int32_t i) { return i == 10; }},
      {u"ID > -0.5", [](int32_t) { return true; }},
      {u"ID < 0.5", [](int32_t) { return false; }},
      {u"ID < CAST(1.75 AS FLOAT)", [](int32_t i) { return i == 1; }},
      {u"ID >= CAST(59.25 AS FLOAT)", [](int32_t i) { return i == 60; }},
      {u"ID BETWEEN 9.5 AND 12.5", [](int32_t i) { return i >= 10 && i <= 12; }},
      {u"ID NOT BETWEEN 9.5 AND 12.5", [](int32_t i) { return i < 10 || i > 12; }},
      {u"ID IN (9.5, 10, 11.5, 12)", [](int32_t i) { return i == 10 || i == 12; }},
      {u"ID >= 9.5 AND ID < 12.5", [](int32_t i) { return i >= 10 && i <= 12; }},
      {u"ID > 9.5 AND ID <= 12.5", [](int32_t i) { return i >= 10 && i <= 12; }},
      {u"ID > 10.5 AND ID < 10.75", [](int32_t) { return false; }},
      // Past the Integer range.
      {u"ID >= 3000000000", [](int32_t) { return false; }},
      {u"ID < 3000000000", [](int32_t) { return true; }},
      {u"ID > -3000000000", [](int32_t) { return true; }},
      {u"ID <= -3000000000", [](int32_t) { return false; }},
      {u"ID = 3000000000", [](int32_t) { return false; }},
      {u"ID <> 3000000000", [](int32_t) { return true; }},
      {u"ID >= 10 AND ID < 3000000000", [](int32_t i) { return i >= 10; }},
      {u"ID > -3000000000 AND ID < 3", [](int32_t i) { return i < 3; }},
      {u"ID BETWEEN -3000000000 AND 3000000000", [](int32_t) { return true; }},
      {u"ID < CAST(1e300 AS FLOAT)", [](int32_t) { return true; }},
      {u"ID > CAST(-1e300 AS FLOAT)", [](int32_t) { return true; }},
      {u"ID > CAST(1e300 AS FLOAT)", [](int32_t) { return false; }},
  };
  ExpectEachSelectsItsRows(cases);
}

// A cursor filtered by a pair of bounds sees the rows another cursor moves into and out of the
// stretch, deletes and adds, inside a transaction and after its rollback.
TEST_F(BoundedRangeFilterTest, RowsChangedByAnotherCursorAndARolledBackTransactionAreSeen) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    Build(descending, false);
    // Without costs and with them.
    std::vector<std::unique_ptr<TZDBCursor>> cursors;
    for (const int32_t costs : {0, 1}) {
      cursors.push_back(Open());
      cursors.back()->ActivateFilter(cursors.back()->CreateFilter(u"ID >= 10 AND ID < 20", false, false, costs));
    }
    auto check = [&](const char* Phase) {
      SCOPED_TRACE(Phase);
      const std::vector<int32_t> expected = Where([](int32_t i) { return i >= 10 && i < 20; });
      for (auto& cursor : cursors) {
        EXPECT_EQ(Visible(*cursor), expected);
        EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
      }
    };
    check("as built");
    Change(12, 45);
    Change(50, 11);
    Change(13, std::nullopt);
    Add(19);
    check("after changes");

    const std::multiset<int32_t> committed = model_;
    world_->StartTransaction();
    Change(17, std::nullopt);
    Change(18, 65);
    Change(44, 13);
    Add(10);
    check("inside a transaction");
    world_->Rollback();
    model_ = committed;
    check("after the rollback");
  }
}

// Row-value conditions over a table with an index on (Name, ID): 40 rows in eight groups of five
// names (G0 to G7), and two rows whose Name is NULL. The conditions are query filters, as a query's
// WHERE clause places them.
class RowValueFilterTest : public FilterWorldTest {
 protected:
  static constexpr int32_t Rows = 42;
  static bool NullName(int32_t ID) { return ID > 40; }
  static String GroupOf(int32_t ID) { return FromUtf8("G" + std::to_string(ID % 8)); }

  void Build(bool Descending, bool StandardNulls = true) {
    TTableShape shape;
    shape.NameIDIndex = true;
    shape.NameIDDescending = Descending;
    // A table of its own for each build: the folder keeps the tables of earlier builds.
    shape.TableName = Descending ? (StandardNulls ? u"Down" : u"DownN") : (StandardNulls ? u"Up" : u"UpN");
    engine_->GetSettings().SetStandardNullBehavior(StandardNulls);
    MakeWorld(shape, StandardNulls);
    std::vector<int32_t> ids(40);
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(38));
    for (int32_t id : ids) world_->Insert(id, GroupOf(id));
    auto cursor = Open(false);
    for (int32_t id : {41, 42}) {
      std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
      cursor->InitializeRow(*row);
      row->GetValues().GetItem(1)->SetAsInteger(id);
      row->GetValues().GetItem(2)->SetNull(true);
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  static std::vector<int32_t> Visible(TZDBCursor& Cursor) {
    std::vector<int32_t> ids;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadRow(*row);
      ids.push_back(row->GetValues().GetItem(1)->GetAsInteger());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The condition compiled against the cursor's table and hung under a node the test owns.
  static TZDBTokenPtr PlanTree(TZDBCursor& Cursor, const String& Condition) {
    return RowValueConditionTree(dynamic_cast<TZDBLocalCursor&>(Cursor), Condition);
  }
  // The rows a query filter over Condition shows, and the filter's optimisation level and count.
  struct TOutcome {
    std::vector<int32_t> Rows;
    int32_t OptimizeType = -1;
    int32_t OptimizeCount = -1;
  };
  TOutcome Run(const std::string& Condition, bool Costs) {
    auto cursor = Open(false);
    auto& local = dynamic_cast<TZDBLocalCursor&>(*cursor);
    TZDBTokenPtr plan = PlanTree(*cursor, FromUtf8(Condition));
    TZDBQueryFilter& filter = local.AddQueryFilter(nullptr, plan->GetArgument(0), false, true, Costs, nullptr, true);
    TOutcome outcome;
    outcome.OptimizeType = filter.GetOptimizeType();
    outcome.OptimizeCount = filter.GetQueryExpr().GetTokens()->OptimizeCount;
    local.ActivateQueryFilter(filter.GetHandle());
    outcome.Rows = Visible(*cursor);
    local.DropQueryFilter(filter.GetHandle());
    evaluator_->ResetTokens(plan->GetArgument(0));
    return outcome;
  }
  // The rows whose (Name, ID) compares with (Name, ID) as Holds says, by the row's own values: rows
  // with a NULL Name never pass a comparison.
  static std::vector<int32_t> Model(const std::function<bool(int32_t Order)>& Holds, const String& Name, double ID) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= Rows; ++id) {
      if (NullName(id)) continue;
      const String group = GroupOf(id);
      const int32_t order = group < Name ? -1 : group > Name ? 1 : (id < ID ? -1 : id > ID ? 1 : 0);
      if (Holds(order)) ids.push_back(id);
    }
    return ids;
  }

};

// Each comparison of (Name, ID) with a row of constants gives the rows a row-by-row test gives, on an
// ascending and a descending index, with and without cost optimisation; it is answered from the
// index, and its count is the index's estimate (exact on a small index, also at its last entry).
TEST_F(RowValueFilterTest, ComparisonsThroughTheIndexSelectTheRowsOfARowByRowTest) {
  struct TOp {
    const char* Text;
    std::function<bool(int32_t)> Holds;
  };
  const std::vector<TOp> ops = {
      {"=", [](int32_t c) { return c == 0; }},  {"<>", [](int32_t c) { return c != 0; }},
      {"<", [](int32_t c) { return c < 0; }},   {"<=", [](int32_t c) { return c <= 0; }},
      {">", [](int32_t c) { return c > 0; }},   {">=", [](int32_t c) { return c >= 0; }},
  };
  // Values on a row, between two rows of a group, before and after a group's rows, before every row
  // and after every row; then IDs the Integer column cannot hold: fractions and numbers past its range.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"G3", "19"},        {"G3", "20"},         {"G3", "3"},           {"G3", "35"},
      {"G0", "8"},         {"G7", "39"},         {"A", "1"},            {"Z", "0"},
      {"G3", "19.5"},      {"G3", "18.5"},       {"G3", "-0.5"},        {"G3", "3000000000"},
      {"G3", "-3000000000"}, {"G0", "1e300"}};
  for (const bool descending : {false, true}) {
    Build(descending);
    for (const bool costs : {false, true}) {
      for (const TOp& op : ops) {
        for (const auto& [name, id] : values) {
          const std::string text = "(Name, ID) " + std::string(op.Text) + " ('" + name + "', " + id + ")";
          SCOPED_TRACE(text + (descending ? " descending" : " ascending") + (costs ? " costs" : ""));
          const std::vector<int32_t> expected = Model(op.Holds, FromUtf8(name), std::stod(id));
          const TOutcome outcome = Run(text, costs);
          EXPECT_EQ(outcome.Rows, expected);
          EXPECT_EQ(outcome.OptimizeType, 2);
          if (costs) {
            // The estimates count the NULL entries with the lower part of the index (L), which the
            // counts of <, <= and <> take in whole.
            const bool withNulls = op.Text[0] == '<';
            EXPECT_EQ(outcome.OptimizeCount, static_cast<int32_t>(expected.size()) + (withNulls ? 2 : 0));
          }
        }
      }
    }
  }
}


// BETWEEN, NOT BETWEEN and the NULL tests of a row value through the index; a NULL member of the
// compared row selects nothing. Without standard NULL behaviour row values are tested row by row.
TEST_F(RowValueFilterTest, RangesAndNullTestsThroughTheIndex) {
  struct TCase {
    const char* Condition;
    std::function<bool(int32_t ID)> Standard;
    bool Indexed;
  };
  auto between = [](int32_t id, const char* lowName, int32_t lowID, const char* highName, int32_t highID) {
    if (NullName(id)) return false;
    const auto row = std::make_pair(ToUtf8(GroupOf(id)), id);
    return row >= std::make_pair(std::string(lowName), lowID) && row <= std::make_pair(std::string(highName), highID);
  };
  const std::vector<TCase> cases = {
      {"(Name, ID) BETWEEN ('G1', 9) AND ('G3', 11)", [&](int32_t i) { return between(i, "G1", 9, "G3", 11); }, true},
      {"(Name, ID) BETWEEN ('G1', 10) AND ('G1', 12)", [&](int32_t i) { return between(i, "G1", 10, "G1", 12); }, true},
      {"(Name, ID) BETWEEN ('G3', 11) AND ('G1', 9)", [](int32_t) { return false; }, true},
      {"(Name, ID) BETWEEN ('G9', 1) AND ('G9', 99)", [](int32_t) { return false; }, true},
      {"(Name, ID) NOT BETWEEN ('G1', 9) AND ('G6', 30)",
       [&](int32_t i) { return !NullName(i) && !between(i, "G1", 9, "G6", 30); }, true},
      {"(Name, ID) IS NULL", [](int32_t) { return false; }, true},
      {"(Name, ID) IS NOT NULL", [](int32_t i) { return !NullName(i); }, true},
      {"(Name, ID) = ('G3', CAST(NULL AS INTEGER))", [](int32_t) { return false; }, true},
      {"(Name, ID) >= (CAST(NULL AS VARCHAR(5)), 3)", [](int32_t) { return false; }, true},
      // IN over row values is answered row by row.
      {"(Name, ID) IN (('G1', 9), ('G3', 11))", [](int32_t i) { return i == 9 || i == 11; }, false},
  };
  for (const bool descending : {false, true}) {
    Build(descending);
    for (const TCase& c : cases) {
      for (const bool costs : {false, true}) {
        SCOPED_TRACE(std::string(c.Condition) + (descending ? " descending" : " ascending") + (costs ? " costs" : ""));
        std::vector<int32_t> expected;
        for (int32_t id = 1; id <= Rows; ++id)
          if (c.Standard(id)) expected.push_back(id);
        const TOutcome outcome = Run(c.Condition, costs);
        EXPECT_EQ(outcome.Rows, expected);
        EXPECT_EQ(outcome.OptimizeType, c.Indexed ? 2 : 0);
      }
    }
  }
  Build(false, false);
  EXPECT_EQ(Run("(Name, ID) >= ('G3', 19)", true).OptimizeType, 0);
}

}  // namespace
}  // namespace zdb::tablemanagertest
