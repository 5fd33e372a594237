// Execution managers and query result tables over real tables: the plan text, the RANGE of a query,
// the source tables a result depends on, the rules by which a later execution reuses, continues or
// rebuilds its result, and the result table's counter and change check.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/exec/zdbexecution_manager.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbvalue_contained.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/exec/zdbquery_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/sql/zdbsql_token.h"
#include "tests/engine/storage/table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

// A query whose rows are made by the test: Execute settles the existing result as the query does and
// counts the generations it would run.
class TRecordingQuery : public TZDBQueryManager {
 public:
  using TZDBQueryManager::TZDBQueryManager;

  // Generations counts only the executions for which PrepareExistingResult asked for rows, while
  // Executions counts every call, so a reused result raises the second and leaves the first alone.
  int32_t Generations = 0;
  int32_t Executions = 0;
  bool ViewQuery = false;
  TZDBQueryManager* Self = this;

  // Runs the base Execute first, then lets PrepareExistingResult decide whether rows are needed
  // and hands that answer back through FoundChanges. The cursor reference is left as the caller
  // passed it, because no rows are produced here.
  bool Execute(bool GenerateCursor, StringView, bool, bool, TZDBCursor*&, bool& FoundChanges, bool) override {
    TZDBExecutionManager::Execute();
    ++Executions;
    FoundChanges = PrepareExistingResult(GenerateCursor);
    if (FoundChanges) ++Generations;
    // Marks the result as present even though no rows were made, so that the next call has an
    // existing result to judge and can reuse it.
    FResultCreated = true;
    ++FExecutionCount;
    return true;
  }
  bool IsViewQuery() const override { return ViewQuery; }

  // The shape and state the planning would have settled.
  void Shape(bool Grouped, bool Ranged, int32_t LastMaxRows) {
    // These three fields are what PrepareExistingResult decides by. A LastMaxRows of -1 stands for
    // a result filled without a row limit, and 10 for one that stopped after ten rows.
    FGroupedResult = Grouped;
    FRangedResult = Ranged;
    FLastMaxRows = LastMaxRows;
  }
  void SetResult(TZDBVirtualTableManager* Manager, bool Created) {
    // The manager is passed as a plain pointer and stays the property of the test. Created says
    // whether the query should take it as already holding a result.
    FResultTableManager = Manager;
    FResultCreated = Created;
  }
  // Simulates the time in which the query fills its own result table, which a test could not
  // otherwise hold still.
  void SetCreating(bool Value) { FCreatingResult = Value; }
  void SetAlwaysExecuteCursor(bool Value) { FAlwaysExecuteCursor = Value; }
  void SetLive(bool Value) { FLiveResult = Value; }
};

std::unique_ptr<TZDBValue> IntegerValue(std::optional<int32_t> Value) {
  auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  // The type is set before the value, so an empty optional yields a NULL that is still of type
  // Integer. A RANGE end made this way means an open end.
  value->SetDataType(DataTypeInteger);
  if (Value) {
    value->SetAsInteger(*Value);
  } else {
    value->SetNull(true);
  }
  return value;
}

// A query token: a FROM list with one table (so the result may be reused), and optionally a RANGE.
class TQueryTokens {
 public:
  explicit TQueryTokens(bool WithFrom = true) {
    Query.TokenType = ttQUERY;
    // Twelve empty slots let a clause be placed by position: parameters at 0, a set operation at
    // 1, the FROM list at 6 and the condition at 7. A RANGE is appended behind them, at index 12.
    for (int32_t i = 0; i < 12; ++i) Query.AddArgument(nullptr);
    Params.TokenOperator = toNONE;
    Query.SetArgument(0, &Params);
    if (WithFrom) {
      From.AddArgument(&Table);
      Query.SetArgument(6, &From);
    }
  }
  ~TQueryTokens() {
    // The linked tokens are members of this class or locals of a test, and locals declared after
    // this object are already gone by now. Clearing the links leaves Query, From and Range without
    // pointers to them. Params is not cleared here, so a test that adds a parameter must empty it
    // itself.
    for (int32_t i = 0; i < Query.GetNumArguments(); ++i) Query.SetArgument(i, nullptr);
    From.SetNumArguments(0);
    Range.SetNumArguments(0);
  }
  void AddRange(TZDBExprToken* Start, TZDBExprToken* End) {
    Range.TokenOperator = toRANGE;
    Range.AddArgument(Start);
    Range.AddArgument(End);
    // Appended rather than set, so a query without a RANGE has twelve arguments and one with it
    // has thirteen. It should be called before the query evaluates its range.
    Query.AddArgument(&Range);
  }

  TZDBExprToken Query, Params, From, Table, Range;
};

class QueryManagerTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The order matters: the evaluator is built on the session of this world, the context points
    // at its database, and the scope ties the evaluator and the context together. Managers and
    // queries created in a test take their database from that context.
    world_ = std::make_unique<TTableWorld>(*engine_, "A");
    evaluator_ = std::make_unique<TZDBLocalExprEvaluator>(world_->Session(), CharacterSetUnicode, true);
    context_.SetDatabaseManager(&world_->Db());
    scope_ = std::make_unique<TZDBEvaluatorContextScope>(*evaluator_, context_);
    // The table stays open for the whole test, and TearDown gives this open back.
    world_->Manager().Open(false);
  }
  void TearDown() override {
    // Goes in the reverse order of SetUp: the scope refers to the evaluator and the context, and
    // the evaluator to the session, so each goes before what it refers to.
    world_->Manager().Close(false, false, true);
    scope_.reset();
    evaluator_.reset();
    world_.reset();
    StorageTest::TearDown();
  }

  // A second table of the same database, built like the first (ID, Name, two indexes).
  TZDBBaseTable& AddTable(StringView Name, bool ResultSet) {
    TZDBConfig& config = world_->Session().GetConfig();
    TZDBBaseTables& tables = world_->Table().GetCatalog()->GetDefaultSchema()->GetTables();
    // GetNewObject returns an owner of a more general type, so the pointer is released and wrapped
    // again as a base table. Until AddOwned takes it, this local owns the table.
    std::unique_ptr<TZDBBaseTable> table(
        static_cast<TZDBBaseTable*>(tables.GetNewObject(config.GetSystemUser()).release()));
    table->SetName(Name);
    table->CreateSystemColumns();
    table->GetColumns().AddColumn(u"ID", DataTypeInteger);
    table->SetLockSlot(2);
    // Ownership passes to the schema's table list and the local is empty from here on, so the
    // remaining steps and the returned reference go through the pointer that AddOwned gives back.
    TZDBBaseTable* added = tables.AddOwned(std::move(table));
    added->DynamicCreate();
    // This flag decides which manager CreateLocalTableManager makes: a result table manager when
    // it is true, another kind when it is false.
    added->SetResultSet(ResultSet);
    added->SetCheckSum();
    return *added;
  }

  std::unique_ptr<TTableWorld> world_;
  std::unique_ptr<TZDBLocalExprEvaluator> evaluator_;
  TZDBEvaluatorContext context_;
  std::unique_ptr<TZDBEvaluatorContextScope> scope_;
};

// ---- the plan text ----

TEST_F(QueryManagerTest, PlanLinesAreJoinedByCrLfAndWrappedAtEighty) {
  TQueryTokens tokens;
  TZDBExecutionManager manager(*evaluator_, tokens.Query);
  EXPECT_EQ(manager.GetContext().DatabaseManager, &world_->Db()) << "made on the database current at creation";
  EXPECT_EQ(manager.GetExecutionPlanCapacity(), 0);
  // The buffer is made with the first text: the capacity goes from 0 to a full
  // ExecutionPlanCapacity for a single character.
  manager.AddToExecutionPlan(u"a", true);
  EXPECT_EQ(manager.GetExecutionPlanCapacity(), TZDBExecutionManager::ExecutionPlanCapacity);
  // An empty text is still a line of its own, which is why two line breaks stand between a and b
  // in the expected plan.
  manager.AddToExecutionPlan(u"", true);
  manager.AddToExecutionPlan(u"b", true);
  EXPECT_EQ(manager.GetExecutionPlan(), u"a\r\n\r\nb");

  // Words of 9 characters and a blank: eight of them fill one line of 79.
  String words;
  for (int32_t i = 0; i < 20; ++i) words += (i == 0 ? u"" : u" ") + String(u"word") + String(1, Char(u'a' + i)) + u"xxxx";
  manager.ClearExecutionPlan();
  EXPECT_EQ(manager.GetExecutionPlan(), u"");
  EXPECT_EQ(manager.GetExecutionPlanCapacity(), TZDBExecutionManager::ExecutionPlanCapacity) << "capacity kept";
  manager.AddToExecutionPlan(words, true);
  const String plan = manager.GetExecutionPlan();
  size_t start = 0;
  int32_t lines = 0;
  // The comparison includes the position just past the text, so a plan that ended in a line break
  // would give a last line of length 0 and fail the check below.
  while (start <= plan.size()) {
    const size_t end = plan.find(u"\r\n", start);
    const size_t length = (end == String::npos ? plan.size() : end) - start;
    EXPECT_LE(length, 80u);
    EXPECT_GT(length, 0u);
    ++lines;
    if (end == String::npos) break;
    start = end + 2;
  }
  // Twenty words of 9 characters make 199 with their blanks. Eight words take 8 * 9 + 7 = 79, and
  // a ninth would need 89, so the words fall into lines of 8, 8 and 4.
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(plan.substr(plan.size() - 2), u"xx") << "no line break at the end";

  // Another query's complete plan goes in unchanged.
  manager.SetExecutionPlan(u"first");
  // With false as the second argument the 199 characters stay on one line. Only the line break
  // that joins them to the earlier text is added.
  manager.AddToExecutionPlan(words, false);
  EXPECT_EQ(manager.GetExecutionPlan(), u"first\r\n" + words);
}

TEST_F(QueryManagerTest, AnExecutionStartsWithBothFiguresZeroAndTheParametersEvaluated) {
  TQueryTokens tokens;
  TZDBExprToken param;
  param.TokenType = ttCONST;
  param.Value = IntegerValue(7);
  TRecordingQuery query(*evaluator_, tokens.Query);
  // HasParams follows the current number of arguments in the parameter token, so it changes after
  // the query has been constructed.
  EXPECT_FALSE(query.HasParams());
  tokens.Params.AddArgument(&param);
  EXPECT_TRUE(query.HasParams());
  TZDBCursor* cursor = nullptr;
  bool changes = false;
  // Passing false means there is no earlier result to judge, so the run concerns only what an
  // execution does at its start.
  query.SetResult(&world_->Manager(), false);
  query.Execute(false, u"", false, false, cursor, changes, false);
  EXPECT_EQ(query.GetAffectedRowCount(), 0);
  EXPECT_EQ(query.GetElapsedTime(), 0u);
  EXPECT_EQ(param.Value->GetAsInteger(), 7);
  // param is destroyed before tokens, and the destructor of tokens does not empty Params, so the
  // link is removed by hand.
  tokens.Params.SetNumArguments(0);
}

// ---- RANGE ----

TEST_F(QueryManagerTest, RangeStartsAtOneAndAnOpenEndReachesTheLargestRow) {
  struct TCase {
    int64_t Start;
    std::optional<int64_t> End;
    int32_t WantStart, WantEnd, WantRows;
  };
  // Six rows give the open-ended case its count: from row 3 to the last is rows 3, 4, 5 and 6,
  // which makes 4.
  for (int32_t id = 1; id <= 6; ++id) world_->Insert(id, u"n");
  // A start below 1 is raised to 1 and the end is not moved with it: -7 to 2 becomes 1 to 2, two
  // rows, not ten. A missing end is reported as -1.
  const TCase cases[] = {{0, 5, 1, 5, 5}, {3, std::nullopt, 3, -1, 4}, {-7, 2, 1, 2, 2}, {2, 4, 2, 4, 3}};
  for (const TCase& c : cases) {
    TQueryTokens tokens;
    TRecordingQuery query(*evaluator_, tokens.Query);
    EXPECT_EQ(query.GetStartRange(), 1);
    EXPECT_EQ(query.GetEndRange(), -1);
    query.SetRange(c.Start, c.End);
    EXPECT_EQ(query.GetStartRange(), c.WantStart) << c.Start;
    EXPECT_EQ(query.GetEndRange(), c.WantEnd) << c.Start;
    std::unique_ptr<TZDBCursor> cursor = world_->Manager().CreateCursor(u"R", true, true, false);
    world_->Manager().Open(false);  // the cursor's own open of the table, given back when it goes
    // The range must be on the cursor before First, since the loop below counts only what the
    // cursor lets through.
    query.SetRangeOnCursor(*cursor);
    int32_t rows = 0;
    for (cursor->First(); !cursor->GetEoF(); cursor->Next()) ++rows;
    EXPECT_EQ(rows, c.WantRows) << c.Start;
  }
}

TEST_F(QueryManagerTest, TheRangeOptionOfTheQueryIsEvaluated) {
  TQueryTokens tokens;
  TZDBExprToken start, end;
  start.TokenType = ttCONST;
  start.Value = IntegerValue(0);
  end.TokenType = ttCONST;
  end.Value = IntegerValue(5);
  tokens.AddRange(&start, &end);
  TRecordingQuery query(*evaluator_, tokens.Query);
  // Takes both ends from the argument tokens and applies the same rule as SetRange: the start 0
  // becomes 1 and the end 5 stays.
  query.EvaluateRange();
  EXPECT_EQ(query.GetStartRange(), 1);
  EXPECT_EQ(query.GetEndRange(), 5);
}

// ---- sources and reuse ----

TEST_F(QueryManagerTest, SourcesAreListedOnceAndAChangeOfOneIsSeen) {
  TQueryTokens tokens;
  TRecordingQuery query(*evaluator_, tokens.Query);
  int32_t reported = 0;
  // The callback fires when a manager is newly listed, so two additions of the same manager report
  // it once.
  query.OnReferencedTableManager = [&](TZDBQueryManager&, TZDBTableManager&) { ++reported; };
  query.AddReferencedTableManager(world_->Manager());
  query.AddReferencedTableManager(world_->Manager());
  EXPECT_EQ(query.GetNumReferencedTableManagers(), 1);
  EXPECT_EQ(query.GetReferencedTableManagersCapacity(), TZDBQueryManager::ReferencedTableManagersDelta);
  EXPECT_EQ(reported, 1);
  // Sets the count that CheckSources compares with. The table has not been written since, so the
  // first check finds no change.
  query.RecordUpdateCounter();
  EXPECT_FALSE(query.CheckSources());
  EXPECT_EQ(world_->Table().GetLockState() & lsReadLocked, 0u) << "the check's read lock is given back";

  // Another session writes the table.
  TTableWorld other(*engine_, "B");
  other.Manager().Open(false);
  other.Insert(1, u"one");
  other.Manager().Close(false, false, true);
  // A check that finds a change also takes over the new count. That is why the counter then equals
  // that of the single source, and why the next check answers false.
  EXPECT_TRUE(query.CheckSources());
  EXPECT_EQ(query.GetUpdateCounter(), world_->Manager().GetUpdateCounter());
  EXPECT_FALSE(query.CheckSources());
}

TEST_F(QueryManagerTest, SourcesPastTheFirstSixteenKeepTheirOrder) {
  // The first sixteen are held in place, more move to room of their own: every count lists each
  // source once, in the order it came, and grows the room by the step.
  std::vector<std::unique_ptr<TZDBTableManager>> managers;
  // The managers are made once, before the loop, and outlive every query that lists them. Each
  // needs a table of its own, because a manager already listed is not added again.
  for (int32_t i = 0; i < 40; ++i)
    managers.push_back(CreateLocalTableManager(world_->Db(), AddTable(u"Source" + IntToText(i), false)));
  // The counts sit on both sides of each growth step: 16 just fills the first room, 17 is the
  // first to need more, and 32 and 33 do the same for the next step.
  for (const int32_t count : {1, 16, 17, 32, 33, 40}) {
    SCOPED_TRACE(count);
    TQueryTokens tokens;
    TRecordingQuery query(*evaluator_, tokens.Query);
    int32_t reported = 0;
    query.OnReferencedTableManager = [&](TZDBQueryManager&, TZDBTableManager&) { ++reported; };
    // The second round adds only managers that are already listed, including those past the first
    // sixteen, so it must change neither the count nor the order.
    for (int32_t round = 0; round < 2; ++round)
      for (int32_t i = 0; i < count; ++i) query.AddReferencedTableManager(*managers[static_cast<size_t>(i)]);
    EXPECT_EQ(query.GetNumReferencedTableManagers(), count);
    EXPECT_EQ(reported, count) << "a source listed already is not reported again";
    const int32_t step = TZDBQueryManager::ReferencedTableManagersDelta;
    // Rounds the count up to a whole number of steps. With a step of 16, 17 gives (17 + 15) / 16 *
    // 16 = 32 and 40 gives 48.
    EXPECT_EQ(query.GetReferencedTableManagersCapacity(), (count + step - 1) / step * step);
    for (int32_t i = 0; i < count; ++i)
      EXPECT_EQ(&query.GetReferencedTableManager(i), managers[static_cast<size_t>(i)].get()) << i;
  }
}

TEST_F(QueryManagerTest, AResultTableFindsTheIndexesItsQueryReadsItBy) {
  struct TCase {
    const char* Name;
    std::vector<const char16_t*> Indexes;
    // Positions within Indexes, counted from 0, with -1 for an index the table does not have.
    int32_t OrderBy, Distinct, GroupBy;
  };
  const TCase cases[] = {
      {"none", {}, -1, -1, -1},
      {"order only", {u"__OrderBy"}, 0, -1, -1},
      {"key, then distinct and order", {u"Key", u"__Distinct", u"__OrderBy"}, 2, 1, -1},
      {"names in another case", {u"__GROUPBY", u"__orderby"}, 1, -1, 0},
      {"a name that only starts alike", {u"__OrderByName", u"__Distinct"}, -1, 1, -1},
  };
  int32_t made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZDBBaseTable& table = AddTable(u"Result" + IntToText(made++), true);
    // The positions of the cases count from the indexes the table has of its own (its RowID's key).
    const int32_t own = table.GetIndexes().GetCount();
    // Shifts a position past the table's own indexes but keeps -1 as it is. With one index of its
    // own, position 2 becomes 3.
    auto at = [own](int32_t Position) { return Position < 0 ? -1 : own + Position; };
    for (const char16_t* name : c.Indexes) {
      auto index = std::make_unique<TZDBIndex>(table.GetConfig(), table.GetCatalog());
      index->SetName(name);
      index->SetIndexType(itPlain);
      table.GetIndexes().AddOwned(std::move(index))->AddColumn(table.GetColumns().FindColumn(u"ID", true));
    }
    // Made only after all indexes are in place, because the manager remembers the first answer it
    // gives for each kind.
    TZDBQueryResultTableManager result(world_->Db(), table);
    // Asked twice: the second answer is the one remembered.
    for (int32_t round = 0; round < 2; ++round) {
      // The whole name must match, without regard to case: __orderby is found, while __OrderByName
      // is not taken for the order index.
      EXPECT_EQ(result.ResultIndexNumber(TZDBResultIndex::OrderBy), at(c.OrderBy));
      EXPECT_EQ(result.ResultIndexNumber(TZDBResultIndex::Distinct), at(c.Distinct));
      EXPECT_EQ(result.ResultIndexNumber(TZDBResultIndex::GroupBy), at(c.GroupBy));
    }
  }
}

TEST_F(QueryManagerTest, ALaterExecutionReusesContinuesOrRebuildsTheResult) {
  TZDBBaseTable& table = AddTable(u"Result", true);
  TZDBQueryResultTableManager result(world_->Db(), table);
  result.Open(false);
  struct TCase {
    const char* Name;
    bool Grouped, Ranged;
    // The number of rows after which the earlier execution stopped, or -1 if it ran to the end.
    int32_t LastMaxRows;
    std::optional<int64_t> NewEnd;
    bool SourceChanged, GenerateCursor, AlwaysCursor;
    bool WantRows, WantContinuing;
  };
  // A ranged result holding 10 rows already covers an end of 5, so nothing is run. An end of 20,
  // or an open one, needs rows it lacks, so the query goes on behind those it has. A changed
  // source, or a cursor that must always be made, starts over instead.
  const TCase cases[] = {
      {"unchanged grouped", true, false, -1, std::nullopt, false, false, false, false, false},
      {"grouped, source changed", true, false, -1, std::nullopt, true, false, false, true, false},
      {"ranged 1 to 10, then 1 to 20", false, true, 10, 20, false, false, false, true, true},
      {"ranged 1 to 10, then 1 to 5", false, true, 10, 5, false, false, false, false, false},
      {"ranged 1 to 10, then open", false, true, 10, std::nullopt, false, false, false, true, true},
      {"complete unranged", false, false, -1, std::nullopt, false, false, false, false, false},
      {"cursor always", false, false, -1, std::nullopt, false, true, true, true, false},
  };
  int32_t id = 100;
  for (const TCase& c : cases) {
    TQueryTokens tokens;
    TZDBExprToken start, end;
    start.TokenType = ttCONST;
    start.Value = IntegerValue(1);
    end.TokenType = ttCONST;
    // Without a new end the token holds a NULL, which the query reads as an open end.
    end.Value = IntegerValue(c.NewEnd ? std::optional<int32_t>(static_cast<int32_t>(*c.NewEnd)) : std::nullopt);
    if (c.Ranged) tokens.AddRange(&start, &end);
    TRecordingQuery query(*evaluator_, tokens.Query);
    query.AddReferencedTableManager(world_->Manager());
    // Recorded before the insert further down, so that the insert counts as a change made after
    // the result was filled. Each case makes a new query, so changes from earlier cases do not
    // carry over.
    query.RecordUpdateCounter();
    query.SetResult(&result, true);
    query.Shape(c.Grouped, c.Ranged, c.LastMaxRows);
    query.SetAlwaysExecuteCursor(c.AlwaysCursor);
    // All cases write to the same table, so the counter runs on across them and gives every new
    // row a different ID.
    if (c.SourceChanged) world_->Insert(++id, u"x");
    EXPECT_EQ(query.PrepareExistingResult(c.GenerateCursor), c.WantRows) << c.Name;
    EXPECT_EQ(query.GetContinuingResult(), c.WantContinuing) << c.Name;
    // Only a rebuild clears the created flag. A reused result keeps it, and so does a continued
    // one, because its existing rows remain valid.
    EXPECT_EQ(query.GetResultCreated(), !c.WantRows || c.WantContinuing) << c.Name << ": a rebuilt result is emptied";
  }
  result.Close(false, false, true);
}

TEST_F(QueryManagerTest, AQueryWithoutTablesAlwaysRunsAgain) {
  TQueryTokens withFrom;
  TQueryTokens withoutFrom(false);
  EXPECT_FALSE(TRecordingQuery(*evaluator_, withFrom.Query).GetAlwaysExecute());
  EXPECT_TRUE(TRecordingQuery(*evaluator_, withoutFrom.Query).GetAlwaysExecute());
  // The same tokens gave false two lines earlier. The answer is settled when a query is
  // constructed, so the changed operator is tested with a new object.
  withFrom.Query.TokenOperator = toCORRELATED;
  EXPECT_TRUE(TRecordingQuery(*evaluator_, withFrom.Query).GetAlwaysExecute());
}

// A query that refers to an input parameter is made again as often as the parameter can change;
// an output parameter changes nothing.
TEST_F(QueryManagerTest, AQueryOverAnInputParameterRunsAgainWhenItsValueCanChange) {
  struct TCase {
    const char* Name;
    TZDBTokenOperator Parameter;
    TZDBTokenOperator QueryOperator;
    bool SetOperand;
    bool Derived;
    // At most one of the three is set in a case. Always runs the query each time, Once stands for
    // a value that holds for the whole outer execution, and Cursor concerns executions that
    // generate a cursor.
    bool Always, Once, Cursor;
  };
  const TCase cases[] = {
      {"prepared query", toINPUT, toNONE, false, false, false, false, true},
      {"input-output parameter", toINPUTOUTPUT, toNONE, false, false, false, false, true},
      {"output parameter", toOUTPUT, toNONE, false, false, false, false, false},
      {"set operand", toINPUT, toNONE, true, false, false, true, false},
      {"derived table", toINPUT, toCORRELATED, false, true, false, true, false},
      {"correlated sub-query", toINPUT, toCORRELATED, false, false, true, false, false},
      {"uncorrelated sub-query", toINPUT, toUNCORRELATED, false, false, false, true, false},
  };
  for (const TCase& c : cases) {
    TQueryTokens tokens;
    TZDBExprToken param, reference, where, setClause, upper;
    param.TokenOperator = c.Parameter;
    reference.TokenType = ttDYNPARAMREF;
    // The reference carries no direction itself. The query follows SourceToken to the parameter
    // and reads its operator, so the same condition counts for an input parameter and not for an
    // output one.
    reference.SourceToken = &param;
    where.AddArgument(&reference);
    tokens.Query.SetArgument(7, &where);
    tokens.Query.TokenOperator = c.QueryOperator;
    if (c.SetOperand) {
      setClause.TokenOperator = toUNION;
      tokens.Query.SetArgument(1, &setClause);
    }
    upper.TokenType = ttTABLEREF;
    // A correlated query placed directly under a table reference is a derived table, so it gets
    // Once where a correlated sub-query gets Always. The token above is the only difference
    // between those two cases.
    if (c.Derived) tokens.Query.UpperToken = &upper;
    // Constructed after all tokens are linked, because the three flags are read straight after
    // construction with no further call.
    TRecordingQuery query(*evaluator_, tokens.Query);
    EXPECT_EQ(query.GetAlwaysExecute(), c.Always) << c.Name;
    EXPECT_EQ(query.GetAlwaysExecuteOnce(), c.Once) << c.Name;
    EXPECT_EQ(query.GetAlwaysExecuteCursor(), c.Cursor) << c.Name;
    // upper goes out of scope before tokens does, so the query token must not keep pointing at it.
    tokens.Query.UpperToken = nullptr;
    where.SetNumArguments(0);
  }
}

// ---- the result table ----

TEST_F(QueryManagerTest, AResultTableCountsItsSourcesAndRunsItsQueryOnARefresh) {
  TZDBBaseTable& table = AddTable(u"Result", true);
  std::unique_ptr<TZDBTableManager> made = CreateLocalTableManager(world_->Db(), table);
  // The factory returns the general manager type, so the cast shows which class it chose from the
  // table's result-set flag.
  auto* result = dynamic_cast<TZDBQueryResultTableManager*>(made.get());
  ASSERT_NE(result, nullptr) << "a result-set table gets the result table manager";
  result->Open(false);

  // No query attached: its own counter, never a change.
  EXPECT_EQ(result->GetUpdateCounter(), result->TZDBTableManager::GetUpdateCounter());
  EXPECT_FALSE(result->CheckForChanges(true));

  TQueryTokens tokens;
  TRecordingQuery query(*evaluator_, tokens.Query);
  query.AddReferencedTableManager(world_->Manager());
  query.RecordUpdateCounter();
  query.SetResult(result, true);
  query.Shape(true, false, -1);
  result->SetQueryManager(&query);
  // Written after RecordUpdateCounter, so the query has a change waiting that its first real
  // execution will find.
  world_->Insert(1, u"one");
  world_->Insert(2, u"two");
  EXPECT_EQ(result->GetUpdateCounter(), world_->Manager().GetUpdateCounter()) << "the sum of its sources";

  // While the query fills the table: its own counter, and no re-entry.
  query.SetCreating(true);
  EXPECT_EQ(result->GetUpdateCounter(), result->TZDBTableManager::GetUpdateCounter());
  // A manual refresh is asked for on purpose: it would run the query if the table were not being
  // filled, so the unchanged Executions shows that the creating state alone stops it.
  EXPECT_FALSE(result->CheckForChanges(true));
  EXPECT_EQ(query.Executions, 0);
  query.SetCreating(false);

  // An automatic refresh leaves a table's query alone; a manual one runs it and reports the rebuild.
  EXPECT_FALSE(result->CheckForChanges(false));
  EXPECT_EQ(query.Executions, 0);
  // This path leads through the query's Execute: PrepareExistingResult sees the two inserts,
  // answers true, and FoundChanges comes back as the result of the check.
  EXPECT_TRUE(result->CheckForChanges(true));
  EXPECT_EQ(query.Generations, 1);
  EXPECT_FALSE(result->CheckForChanges(true)) << "unchanged sources: the result is reused";
  EXPECT_EQ(query.Generations, 1);
  query.ViewQuery = true;
  // Needed because the last execution has already taken over the source counter. Without a new row
  // even a view's query would find nothing to rebuild.
  world_->Insert(3, u"three");
  EXPECT_TRUE(result->CheckForChanges(false)) << "a view's result follows every refresh";
  // query is declared after made and is destroyed first, so it is detached before the table is
  // closed and the manager goes away.
  result->SetQueryManager(nullptr);
  result->Close(false, false, true);

  TZDBBaseTable& plain = AddTable(u"Plain", false);
  EXPECT_EQ(dynamic_cast<TZDBQueryResultTableManager*>(CreateLocalTableManager(world_->Db(), plain).get()), nullptr);
}

TEST_F(QueryManagerTest, ATemporaryResultTableGetsTheResultBufferLimits) {
  TQueryTokens tokens;
  TRecordingQuery query(*evaluator_, tokens.Query);
  // Made with the result-set flag off, so the true expected below can come only from the
  // initialization.
  TZDBBaseTable& table = AddTable(u"Temp", false);
  query.InitializeTemporaryResultTable(table);
  // The row buffer gets 1024 * 1024, and the index and blob buffers twice that.
  EXPECT_EQ(table.GetMaxRowBufferSize(), 1048576);
  EXPECT_EQ(table.GetMaxIndexBufferSize(), 2097152);
  EXPECT_EQ(table.GetMaxBlobBufferSize(), 2097152);
  EXPECT_TRUE(table.GetResultSet());
  EXPECT_FALSE(table.GetEncrypted());
  EXPECT_EQ(String(TZDBQueryManager::LiveColumnPrefix) + u"1", u"__Column1");
}

}  // namespace
}  // namespace zdb::tablemanagertest
