// Local cursors over a real table: physical and index order, the positioning operations, key and
// sequence ranges, locate and find, the errors with the function codes they are logged with, and the
// change loop while another process inserts and deletes.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "engine/storage/zdbindexed_local_cursor.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

constexpr int32_t IndexByID = 0;
constexpr int32_t IndexByName = 1;

String NameOf(int32_t ID) {
  std::string text = "N" + std::to_string(1000 + ID).substr(1);
  return FromUtf8(text);
}

// A list of one search value.
std::unique_ptr<TZDBValues> IntValues(std::vector<int32_t> Ints) {
  auto values = std::make_unique<TZDBValues>(CharacterSetUnicode);
  for (int32_t i : Ints) {
    auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
    value->SetDataType(DataTypeInteger);
    value->SetAsInteger(i);
    values->Add(value.release());
  }
  return values;
}
std::unique_ptr<TZDBValues> TextValue(StringView Text) {
  auto values = std::make_unique<TZDBValues>(CharacterSetUnicode);
  auto value = std::make_unique<TZDBContainedValue>(CharacterSetUnicode);
  value->SetDataType(DataTypeCharacter);
  value->SetSubType(SubTypeVarying);
  value->SetLength(20);
  value->SetAsString(Text);
  values->Add(value.release());
  return values;
}

// Deletes a row with its index keys, as a row change does (the world's own delete leaves the keys).
void DeleteWithKeys(TTableWorld& World, int32_t RowNumber) {
  TZDBTableManager& m = World.Manager();
  m.LockObject(ltTransaction);
  try {
    m.StartWriting();
    TZDBRowsetRow* stored = m.GetRow(RowNumber, 0);
    std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
    row->Assign(*stored);
    m.PutRow(stored);
    TZDBRowsetRowValues values(*m.GetRowsetManager(), World.Session().GetCharacterSet());
    values.SetRow(row.get());
    for (int32_t n = 0; n < m.GetIndexNavigatorCount(); ++n) {
      m.BuildIndexKey(values, n);
      m.GetIndexNavigator(n).Delete(m.GetKeyValues(n), RowNumber);
    }
    int32_t counter = row->GetUpdateCounter();
    m.GetRowsetNavigator().Delete(values, RowNumber, counter);
    values.SetRow(nullptr);
    const bool locked = m.LockObject(ltWrite);
    m.Write(World.Session().FlushWrites);
    if (locked) m.UnlockObject(ltWrite);
  } catch (...) {
    m.UnlockObject(ltTransaction);
    throw;
  }
  m.UnlockObject(ltTransaction);
}

class LocalCursorTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TTableWorld>(*engine_, "A");
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->Manager().Open(false);
  }
  void TearDown() override {
    world_.reset();
    StorageTest::TearDown();
  }

  // IDs 1 to Count inserted in a shuffled order, so that physical order and index order differ;
  // returns the IDs in physical order.
  std::vector<int32_t> Fill(int32_t Count) {
    std::vector<int32_t> ids(static_cast<size_t>(Count));
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(64));
    for (int32_t id : ids) numbers_[id] = world_->Insert(id, NameOf(id));
    return ids;
  }
  std::unique_ptr<TZDBCursor> Open(bool Indexed, bool ReadOnly = false) {
    std::unique_ptr<TZDBCursor> cursor = world_->Manager().CreateCursor(u"C", ReadOnly, Indexed, false);
    // The cursor holds one open of the table and closes it when it goes.
    world_->Manager().Open(false);
    return cursor;
  }
  static int32_t CurrentID(TZDBCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.ReadRow(*row);
    return row->GetNumber() == 0 ? 0 : row->GetValues().GetItem(1)->GetAsInteger();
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
  static std::vector<int32_t> Sorted(std::vector<int32_t> Ids) {
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  }
  TStorageTestSession& Session() const { return world_->Session(); }

  std::unique_ptr<TTableWorld> world_;
  std::map<int32_t, int32_t> numbers_;  // ID -> row number
};

// ---- physical and index order ----

TEST_F(LocalCursorTest, APlainCursorWalksThePhysicalOrderAndStopsOnItsEndRows) {
  const std::vector<int32_t> physical = Fill(40);
  auto cursor = Open(false);
  EXPECT_EQ(cursor->GetActiveIndex(), -1);
  EXPECT_EQ(Forward(*cursor), physical);
  // Next on the last row keeps it, with EoF and not BoF.
  EXPECT_EQ(CurrentID(*cursor), physical.back());
  EXPECT_FALSE(cursor->GetBoF());
  std::vector<int32_t> reversed(physical.rbegin(), physical.rend());
  EXPECT_EQ(Backward(*cursor), reversed);
  EXPECT_EQ(CurrentID(*cursor), physical.front());
  EXPECT_TRUE(cursor->GetBoF());
  EXPECT_FALSE(cursor->GetEoF());
  EXPECT_EQ(cursor->GetRowCount(), 40);
  EXPECT_EQ(cursor->GetTotalRowCount(), 40);

  // A deleted row's slot is not a row of the cursor.
  DeleteWithKeys(*world_, numbers_[physical[5]]);
  std::vector<int32_t> expected = physical;
  expected.erase(expected.begin() + 5);
  EXPECT_EQ(Forward(*cursor), expected);
  EXPECT_EQ(cursor->GetRowCount(), 39);
}

TEST_F(LocalCursorTest, AnIndexedCursorWalksItsActiveIndexInBothDirections) {
  const std::vector<int32_t> physical = Fill(60);
  auto cursor = Open(true);
  // Opened on the primary key, which follows the insertion order.
  EXPECT_EQ(cursor->GetIndexes().GetIndex(cursor->GetActiveIndex())->GetIndexType(), itPrimaryKey);
  EXPECT_EQ(Forward(*cursor), physical);
  cursor->SetActiveIndex(IndexByID);
  EXPECT_EQ(cursor->GetActiveIndexName(), u"ByID");
  const std::vector<int32_t> sorted = Sorted(physical);
  EXPECT_EQ(Forward(*cursor), sorted);
  EXPECT_EQ(CurrentID(*cursor), 60);
  EXPECT_TRUE(cursor->GetEoF());
  EXPECT_FALSE(cursor->GetBoF());
  EXPECT_EQ(Backward(*cursor), std::vector<int32_t>(sorted.rbegin(), sorted.rend()));
  EXPECT_EQ(CurrentID(*cursor), 1);
  EXPECT_TRUE(cursor->GetBoF());
  EXPECT_FALSE(cursor->GetEoF());
  // The current row is always the rows navigator's: its number is the index entry's.
  cursor->SetToSequenceNumber(17);
  EXPECT_EQ(CurrentID(*cursor), 17);
  EXPECT_EQ(cursor->GetRowNumber(), numbers_[17]);
}

// A step onto a row that is not cached reads a run of the rows that follow in the walk's order; a
// step onto a cached row reads nothing (and needs no run worked out for it).
TEST_F(LocalCursorTest, UncachedRowsAreReadInRunsAndCachedOnesNotAtAll) {
  const std::vector<int32_t> physical = Fill(200);
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    auto cursor = Open(indexed);
    TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
    rows.DiscardBuffers(false);
    rows.ResetCacheStatistics();
    EXPECT_EQ(Forward(*cursor), physical);
    const int64_t coldReads = rows.GetReads();
    EXPECT_GT(coldReads, 0);
    EXPECT_LT(coldReads, 200 / 4);
    EXPECT_EQ(Backward(*cursor), std::vector<int32_t>(physical.rbegin(), physical.rend()));
    EXPECT_EQ(Forward(*cursor), physical);
    EXPECT_EQ(rows.GetReads(), coldReads);
    // Backwards from a cold cache the runs go the other way.
    rows.DiscardBuffers(false);
    rows.ResetCacheStatistics();
    EXPECT_EQ(Backward(*cursor), std::vector<int32_t>(physical.rbegin(), physical.rend()));
    EXPECT_GT(rows.GetReads(), 0);
    EXPECT_LT(rows.GetReads(), 200 / 4);
  }
}

TEST_F(LocalCursorTest, TheOpenTableCreatesTheCursorItIsAskedFor) {
  struct TCase {
    bool ReadOnly, TableReadOnly, Indexed;
  };
  for (const TCase& c : std::vector<TCase>{{false, false, false}, {true, false, true}, {false, true, true}}) {
    SCOPED_TRACE(std::to_string(c.ReadOnly) + std::to_string(c.TableReadOnly) + std::to_string(c.Indexed));
    world_->Table().SetReadOnly(c.TableReadOnly);
    auto cursor = Open(c.Indexed, c.ReadOnly);
    EXPECT_EQ(cursor->GetReadOnly(), c.ReadOnly || c.TableReadOnly);
    EXPECT_EQ(dynamic_cast<TZDBIndexedLocalCursor*>(cursor.get()) != nullptr, c.Indexed);
    EXPECT_EQ(cursor->GetActiveIndexName(), c.Indexed ? cursor->GetIndexes().GetIndex(2)->GetName() : u"");
    // The hidden RowID is not a cursor column.
    ASSERT_EQ(cursor->GetCursorColumns().GetCount(), 2);
    EXPECT_EQ(cursor->GetColumns().GetCount(), 3);
    // Registered in the session's cursor table and under the same handle in the database manager's.
    EXPECT_EQ(Session().GetCursors().FindObject(cursor->GetHandle()), cursor.get());
    EXPECT_EQ(world_->Db().GetCursors().FindObject(cursor->GetHandle()), cursor.get());
    const int32_t handle = cursor->GetHandle();
    cursor.reset();
    EXPECT_FALSE(Session().GetCursors().ObjectExists(handle));
    EXPECT_FALSE(world_->Db().GetCursors().ObjectExists(handle));
  }
  world_->Table().SetReadOnly(false);
  // The cursors closed the opens they held: the test's own is the last.
  EXPECT_EQ(world_->Manager().GetUseCount(), 1);
}

TEST_F(LocalCursorTest, AnEmptyTableLeavesNoRowWithBothFlags) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "physical");
    auto cursor = Open(indexed);
    for (auto move : {&TZDBCursor::First, &TZDBCursor::Last, &TZDBCursor::Next, &TZDBCursor::Prior}) {
      ((*cursor).*move)();
      EXPECT_TRUE(cursor->GetBoF());
      EXPECT_TRUE(cursor->GetEoF());
      EXPECT_EQ(CurrentID(*cursor), 0);
    }
    EXPECT_EQ(cursor->GetRowCount(), 0);
  }
}

// Writing RowNumber moves the rows navigator; the index navigator must follow, or the next step in
// index order goes on from wherever the index stood before.
TEST_F(LocalCursorTest, WritingRowNumberOnAnIndexedCursorMovesItsIndexPositionToo) {
  Fill(50);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  cursor->First();
  for (int32_t id : {30, 7, 50, 1}) {
    SCOPED_TRACE(id);
    cursor->SetRowNumber(numbers_[id]);
    EXPECT_EQ(CurrentID(*cursor), id);
    EXPECT_EQ(cursor->GetRowNumber(), numbers_[id]);
    cursor->Next();
    EXPECT_EQ(CurrentID(*cursor), std::min(id + 1, 50));
    cursor->SetRowNumber(numbers_[id]);
    cursor->Prior();
    EXPECT_EQ(CurrentID(*cursor), std::max(id - 1, 1));
  }
}

// A cursor makes the navigator of an index when it first uses that index: a navigator made in the
// middle of the cursor's life starts from the row the cursor stands on and walks its own index, and
// the index in use before goes on where it was.
TEST_F(LocalCursorTest, EachIndexOfACursorWalksItsOwnOrderWhenFirstUsedLate) {
  const std::vector<int32_t> physical = Fill(60);
  auto cursor = Open(true);
  ASSERT_GE(cursor->GetIndexes().GetCount(), 3);
  const int32_t primary = cursor->GetActiveIndex();
  // Ten steps into the primary key (the insertion order), then over to ByID on the same row.
  cursor->First();
  for (int i = 0; i < 10; ++i) cursor->Next();
  const int32_t at = physical[10];
  ASSERT_EQ(CurrentID(*cursor), at);
  cursor->SetActiveIndex(IndexByID);
  EXPECT_EQ(CurrentID(*cursor), at);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), at + 1);
  cursor->Prior();
  cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), at - 1);
  // A find on ByName, used for the first time now; back on the primary key from that row.
  cursor->SetActiveIndex(IndexByName);
  auto key = std::make_unique<TZDBContainedCursorKeyValues>(cursor.get());
  key->GetItem(0)->SetAsString(NameOf(physical[30]));
  ASSERT_TRUE(cursor->Find(*key, false, false));
  EXPECT_EQ(CurrentID(*cursor), physical[30]);
  cursor->SetActiveIndex(primary);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), physical[31]);
  // Every order whole, both ways, after a row left the table.
  DeleteWithKeys(*world_, numbers_[physical[40]]);
  std::vector<int32_t> left = physical;
  left.erase(left.begin() + 40);
  EXPECT_EQ(Forward(*cursor), left);
  const std::vector<int32_t> sorted = Sorted(left);
  for (int32_t index : {IndexByID, IndexByName}) {
    SCOPED_TRACE(index);
    cursor->SetActiveIndex(index);
    EXPECT_EQ(Forward(*cursor), sorted);
    EXPECT_EQ(Backward(*cursor), std::vector<int32_t>(sorted.rbegin(), sorted.rend()));
  }
  // A cursor that only ever uses ByID.
  auto other = Open(true);
  other->SetActiveIndex(IndexByID);
  EXPECT_EQ(Forward(*other), sorted);
}

// A physical-order cursor whose visible rows the test sets in its filter bitmap, as the filters of a
// later layer will.
class TBitmapCursor : public TZDBLocalCursor {
 public:
  using TZDBLocalCursor::TZDBLocalCursor;
  void Show(const std::vector<int32_t>& RowNumbers) {
    FActiveFilters = true;
    FFilterBitmap.ClearBits();
    FFilterBitmap.SetBitCount(GetTableManager().GetPhysicalRowCount());
    for (int32_t n : RowNumbers) FFilterBitmap.SetBit(n);
    FFilterRowCount = FFilterBitmap.TotalBitsSet();
  }
};

TEST_F(LocalCursorTest, WithFiltersPhysicalOrderJumpsFromVisibleRowToVisibleRow) {
  const std::vector<int32_t> physical = Fill(40);
  TBitmapCursor cursor(world_->Manager(), u"Bits", false, false);
  cursor.MapDefaultTableColumns();
  world_->Manager().Open(false);
  struct TCase {
    std::vector<int32_t> Positions;  // physical positions shown, from 0
  };
  for (const TCase& c : std::vector<TCase>{{{0, 1, 2, 39}}, {{5, 17, 18, 30}}, {{20}}, {{}}}) {
    std::vector<int32_t> numbers, expected;
    for (int32_t p : c.Positions) {
      numbers.push_back(p + 1);
      expected.push_back(physical[static_cast<size_t>(p)]);
    }
    SCOPED_TRACE(numbers.size());
    cursor.Show(numbers);
    EXPECT_EQ(cursor.GetRowCount(), static_cast<int32_t>(numbers.size()));
    EXPECT_EQ(cursor.GetTotalRowCount(), 40);
    EXPECT_EQ(Forward(cursor), expected);
    EXPECT_EQ(Backward(cursor), std::vector<int32_t>(expected.rbegin(), expected.rend()));
    if (expected.empty()) {
      for (auto move : {&TZDBCursor::First, &TZDBCursor::Last}) {
        (cursor.*move)();
        EXPECT_TRUE(cursor.GetBoF());
        EXPECT_TRUE(cursor.GetEoF());
        EXPECT_EQ(CurrentID(cursor), 0);
      }
      continue;
    }
    // Next on the last visible row keeps it with EoF; Prior on the first keeps it with BoF.
    cursor.Last();
    cursor.Next();
    EXPECT_EQ(CurrentID(cursor), expected.back());
    EXPECT_TRUE(cursor.GetEoF());
    EXPECT_FALSE(cursor.GetBoF());
    cursor.First();
    cursor.Prior();
    EXPECT_EQ(CurrentID(cursor), expected.front());
    EXPECT_TRUE(cursor.GetBoF());
    EXPECT_FALSE(cursor.GetEoF());
    // Locate scans the visible rows only.
    auto columns = cursor.GetColumnsForNames(StringView(u"Name"));
    EXPECT_TRUE(cursor.Locate(*columns, *TextValue(NameOf(expected.back())), 0, true));
    EXPECT_EQ(CurrentID(cursor), expected.back());
    const int32_t hidden = physical[static_cast<size_t>(c.Positions.back() == 39 ? 3 : 39)];
    EXPECT_FALSE(cursor.Locate(*columns, *TextValue(NameOf(hidden)), 0, true));
    // So does a search by row values.
    std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
    cursor.First();
    cursor.GetCurrentRow(*row, false);
    cursor.Last();
    cursor.SetToRowValues(row->GetValues());
    EXPECT_EQ(CurrentID(cursor), expected.front());
  }
}

// Over a table larger than its rows cache, a filtered walk reads the visible rows a little apart from
// each other from runs past the cache, the rows between passed over, and jumps farther through the
// cache as before: every visible row, in both directions, whatever the gaps between them.
TEST_F(LocalCursorTest, WithFiltersAWalkOverMoreRowsThanTheCacheShowsEveryVisibleRow) {
  world_->Table().SetMaxRowBufferSize(4096);
  world_->Manager().GetRowsetManager()->ResetCache();
  constexpr int32_t Rows = 1500;
  const std::vector<int32_t> physical = Fill(Rows);
  TZDBRowsetManager& rows = *world_->Manager().GetRowsetManager();
  ASSERT_GT(Rows, 4 * rows.GetBufferBucketCount());
  // Rows a run holds, so that the gaps below straddle the distance a run step reaches.
  const int32_t runRows = 65536 / rows.BufferSize();
  ASSERT_GT(runRows, 16);
  struct TCase {
    const char* Name;
    std::function<bool(int32_t)> Shown;
  };
  const std::vector<TCase> cases = {
      {"runs of neighbours, single rows and gaps",
       [](int32_t N) { return N <= 150 || N % 7 == 0 || (N > 300 && N <= 320) || N > 1400; }},
      {"every third row", [](int32_t N) { return N % 3 == 0; }},
      {"gaps of an eighth of a run and one row more",
       [&](int32_t N) { return N % (runRows / 8) == 1 || N % (runRows / 8 + 1) == 2; }},
      {"gaps growing from one row to two runs",
       [&](int32_t N) {
         int32_t at = 1;
         for (int32_t gap = 1; at < N; gap = gap % (2 * runRows) + 1) at += gap;
         return at == N;
       }},
      {"the first and the last row", [](int32_t N) { return N == 1 || N == Rows; }},
  };
  TBitmapCursor cursor(world_->Manager(), u"Bits", false, false);
  cursor.MapDefaultTableColumns();
  world_->Manager().Open(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> numbers;
    for (int32_t n = 1; n <= Rows; ++n)
      if (c.Shown(n)) numbers.push_back(n);
    std::vector<int32_t> expected;
    for (int32_t n : numbers) expected.push_back(physical[static_cast<size_t>(n - 1)]);
    cursor.Show(numbers);
    rows.DiscardBuffers(false);
    EXPECT_EQ(Forward(cursor), expected);
    EXPECT_EQ(Backward(cursor), std::vector<int32_t>(expected.rbegin(), expected.rend()));
  }
}

// ---- key and sequence ranges ----

TEST_F(LocalCursorTest, SequenceRangeShowsThoseIndexPositionsUntilCancelled) {
  Fill(100);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  struct TCase {
    int32_t Start, End;
    std::vector<int32_t> Expected;
  };
  std::vector<int32_t> firstTen(10), lastThree{98, 99, 100};
  std::iota(firstTen.begin(), firstTen.end(), 1);
  for (const TCase& c : std::vector<TCase>{{1, 10, firstTen}, {98, 250, lastThree}, {40, 40, {40}}, {101, 120, {}}}) {
    SCOPED_TRACE(std::to_string(c.Start) + "-" + std::to_string(c.End));
    cursor->SetSequenceRange(c.Start, c.End);
    EXPECT_TRUE(cursor->GetFiltersInEffect());
    EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(c.Expected.size()));
    EXPECT_EQ(Forward(*cursor), c.Expected);
    EXPECT_EQ(cursor->GetTotalRowCount(), 100);
    cursor->CancelSequenceRange();
    EXPECT_FALSE(cursor->GetFiltersInEffect());
    EXPECT_EQ(cursor->GetRowCount(), 100);
  }
  // The range keeps the index it was set on: in name order the same ten rows show.
  cursor->SetSequenceRange(1, 10);
  cursor->SetActiveIndex(IndexByName);
  EXPECT_EQ(cursor->GetRowCount(), 10);
  EXPECT_EQ(Forward(*cursor), firstTen);
}

TEST_F(LocalCursorTest, KeyRangeRestrictsTheRowsAndDoesNotSurviveAChangeOfIndex) {
  Fill(100);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  TZDBContainedCursorKeyValues start(cursor.get()), end(cursor.get());
  auto range = [&](int32_t From, int32_t To) {
    start.GetItem(0)->SetAsInteger(From);
    end.GetItem(0)->SetAsInteger(To);
    cursor->SetRange(start, end);
  };
  range(42, 42);
  EXPECT_TRUE(cursor->GetRangeInEffect());
  EXPECT_EQ(cursor->GetRowCount(), 1);
  EXPECT_EQ(Forward(*cursor), std::vector<int32_t>{42});
  cursor->CancelRange();
  EXPECT_FALSE(cursor->GetRangeInEffect());
  EXPECT_EQ(cursor->GetRowCount(), 100);

  range(20, 24);
  EXPECT_EQ(Forward(*cursor), (std::vector<int32_t>{20, 21, 22, 23, 24}));
  EXPECT_EQ(Backward(*cursor), (std::vector<int32_t>{24, 23, 22, 21, 20}));
  // A key outside the range lands on its nearer end.
  TZDBContainedCursorKeyValues outside(cursor.get());
  outside.GetItem(0)->SetAsInteger(90);
  EXPECT_FALSE(cursor->Find(outside, true, false));
  EXPECT_EQ(CurrentID(*cursor), 24);
  outside.GetItem(0)->SetAsInteger(3);
  EXPECT_FALSE(cursor->Find(outside, true, false));
  EXPECT_EQ(CurrentID(*cursor), 20);

  cursor->SetActiveIndex(IndexByName);
  EXPECT_FALSE(cursor->GetRangeInEffect());
  EXPECT_FALSE(cursor->GetFiltersInEffect());
  EXPECT_EQ(cursor->GetRowCount(), 100);
  EXPECT_EQ(Forward(*cursor).size(), 100u);
}

// ---- locate and find ----

TEST_F(LocalCursorTest, LocateUsesAnIndexWhereOneLeadsWithTheColumnsAndScansOtherwise) {
  Fill(30);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "physical");
    auto cursor = Open(indexed);
    struct TCase {
      const char16_t* Column;
      bool CaseInsensitive;
      int32_t PartialLength;
      std::unique_ptr<TZDBValues> Values;
      int32_t Expected;  // 0: not found; -1: any of 20 to 29
    };
    std::vector<TCase> cases;
    cases.push_back({u"ID", false, 0, IntValues({17}), 17});
    cases.push_back({u"ID", false, 0, IntValues({99}), 0});
    // No case-insensitive index on Name: the scan finds it.
    cases.push_back({u"Name", true, 0, TextValue(u"n023"), 23});
    cases.push_back({u"Name", false, 0, TextValue(u"n023"), 0});
    // Partial: a name that starts so, the first in the cursor's order.
    cases.push_back({u"Name", false, 3, TextValue(u"N02"), -1});
    for (const TCase& c : cases) {
      auto columns = cursor->GetColumnsForNames(StringView(c.Column));
      const bool found = cursor->Locate(*columns, *c.Values, c.PartialLength, c.CaseInsensitive);
      if (c.Expected == 0) {
        EXPECT_FALSE(found) << ToUtf8(c.Column);
      } else {
        EXPECT_TRUE(found) << ToUtf8(c.Column);
        const int32_t id = CurrentID(*cursor);
        if (c.Expected > 0) {
          EXPECT_EQ(id, c.Expected);
        } else {
          EXPECT_TRUE(id >= 20 && id <= 29) << id;
        }
      }
    }
    // Columns and values that do not pair up: 1002, logged with the code of Locate.
    auto columns = cursor->GetColumnsForNames(StringView(u"ID;Name"));
    Session().LoggedExceptions.clear();
    try {
      cursor->Locate(*columns, *IntValues({1}), 0, false);
      ADD_FAILURE() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1002);
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()).rfind("A locate error occurred (", 0), 0u) << ToUtf8(e.GetErrorMsg());
    }
    EXPECT_EQ(Session().LoggedExceptions, (std::vector<std::pair<int32_t, int32_t>>{{218, 1002}}));
  }
}

TEST_F(LocalCursorTest, FindAndBookmarksOnAnIndexedCursor) {
  Fill(50);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByName);
  auto key = [&](const char16_t* Name) {
    auto values = std::make_unique<TZDBContainedCursorKeyValues>(cursor.get());
    values->GetItem(0)->SetAsString(Name);
    return values;
  };
  EXPECT_TRUE(cursor->Find(*key(u"N033"), false, false));
  EXPECT_EQ(CurrentID(*cursor), 33);
  EXPECT_FALSE(cursor->Find(*key(u"N0335"), false, false));
  EXPECT_FALSE(cursor->Find(*key(u"N0335"), true, false));
  // The nearest match of a value no key holds is the next key.
  EXPECT_EQ(CurrentID(*cursor), 34);
  EXPECT_TRUE(cursor->Find(*key(u"N04"), true, false));
  EXPECT_EQ(CurrentID(*cursor), 40);

  // A bookmark is the key of the active index with the row's RowID.
  cursor->SetToSequenceNumber(12);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  TZDBContainedCursorKeyValues bookmark(cursor.get());
  bookmark.Assign(row->GetBookmarkValues());
  bookmark.SetRowID(row->GetValues().GetItem(0)->GetAsInteger());
  cursor->Last();
  EXPECT_TRUE(cursor->SetToBookmark(bookmark));
  EXPECT_EQ(CurrentID(*cursor), 12);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 13);
  // SetToRowValues goes to the row with those values in the active index.
  cursor->SetToRowValues(row->GetValues());
  EXPECT_EQ(CurrentID(*cursor), 12);
}

TEST_F(LocalCursorTest, APlainCursorHasNoBookmarksFindOrRanges) {
  Fill(20);
  auto cursor = Open(false);
  cursor->First();
  const int32_t first = CurrentID(*cursor);
  // No active index: an empty key.
  TZDBContainedCursorKeyValues values(cursor.get());
  EXPECT_FALSE(cursor->SetToBookmark(values));
  EXPECT_FALSE(cursor->Find(values, true, false));
  cursor->SetRange(values, values);
  cursor->SetSequenceRange(1, 2);
  EXPECT_FALSE(cursor->GetRangeInEffect());
  EXPECT_FALSE(cursor->GetFiltersInEffect());
  EXPECT_EQ(cursor->GetRowCount(), 20);
  EXPECT_EQ(CurrentID(*cursor), first);
  // Physical order: SetToRowValues looks the row up by its values.
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->SetRowNumber(numbers_[9]);
  cursor->GetCurrentRow(*row, false);
  cursor->First();
  cursor->SetToRowValues(row->GetValues());
  EXPECT_EQ(CurrentID(*cursor), 9);
}

// ---- editing ----

TEST_F(LocalCursorTest, EditsGoThroughTheTableAndTheCursorStaysOnTheRowItChanged) {
  Fill(30);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  TZDBTableManager& m = world_->Manager();
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);

  cursor->InitializeRow(*row);
  row->GetValues().GetItem(1)->SetAsInteger(500);
  row->GetValues().GetItem(2)->SetAsString(u"new");
  ASSERT_TRUE(cursor->Insert(*row));
  EXPECT_GT(row->GetNumber(), 0);
  EXPECT_EQ(CurrentID(*cursor), 500);
  EXPECT_EQ(cursor->GetRowNumber(), row->GetNumber());
  EXPECT_EQ(cursor->GetRowCount(), 31);
  cursor->Prior();
  EXPECT_EQ(CurrentID(*cursor), 30) << "the index knows the new row";

  // Pessimistic protocol: reading for an edit locks the row until the update.
  cursor->Last();
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  EXPECT_TRUE(m.IsRowLocked(row->GetNumber(), false));
  // A row that does not match what the table holds (here: another version) fails the update.
  const int32_t version = row->GetVersion();
  row->SetVersion(version + 1);
  row->GetValues().GetItem(2)->SetAsString(u"moved");
  Session().LoggedExceptions.clear();
  EXPECT_THROW(cursor->Update(*row), EZDBException);
  EXPECT_EQ(Session().LoggedExceptions, (std::vector<std::pair<int32_t, int32_t>>{{236, 1007}}));
  EXPECT_TRUE(m.IsRowLocked(row->GetNumber(), false)) << "a failed update keeps its edit lock";
  row->SetVersion(version);
  cursor->Cancel(*row);
  EXPECT_FALSE(m.IsRowLocked(row->GetNumber(), false));
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  row->GetValues().GetItem(1)->SetAsInteger(0);
  ASSERT_TRUE(cursor->Update(*row));
  EXPECT_FALSE(m.IsRowLocked(row->GetNumber(), false));
  EXPECT_EQ(CurrentID(*cursor), 0);
  EXPECT_TRUE(cursor->GetBoF() || (cursor->Prior(), cursor->GetBoF())) << "0 sorts first";
  EXPECT_EQ(Forward(*cursor).front(), 0);

  // A row kept locked stays locked through an edit; UnlockAllRows lets it go.
  cursor->SetToSequenceNumber(5);
  cursor->LockRow(cursor->GetRowNumber(), 0, 0);
  const int32_t kept = cursor->GetRowNumber();
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  row->GetValues().GetItem(2)->SetAsString(u"kept");
  ASSERT_TRUE(cursor->Update(*row));
  EXPECT_TRUE(m.IsRowLocked(kept, false));
  cursor->UnlockAllRows();
  EXPECT_FALSE(m.IsRowLocked(kept, false));

  // Deleting leaves the cursor on the next row in index order.
  cursor->SetToSequenceNumber(10);
  const int32_t deleted = CurrentID(*cursor);
  cursor->GetCurrentRow(*row, false);
  ASSERT_TRUE(cursor->Delete(*row));
  EXPECT_EQ(row->GetStatus(), 1);
  EXPECT_GT(CurrentID(*cursor), deleted);
  EXPECT_EQ(cursor->GetRowCount(), 30);
  const std::vector<int32_t> ids = Forward(*cursor);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), deleted), 0);
  EXPECT_EQ(ids.size(), 30u);
}

// In physical order an update leaves the cursor on the row it wrote, showing what it wrote, and a
// delete leaves it on the next row; a step goes on from there, and another cursor reads the same. So
// outside a batch and inside one (whose written rows stay in the cache until it ends), with a cache
// that keeps the rows and with one that keeps a few (the cursor finds its row gone from the cache).
TEST_F(LocalCursorTest, InPhysicalOrderAnEditLeavesTheCursorOnItsRowOrTheNextOne) {
  for (const bool batch : {false, true}) {
    for (const bool smallCache : {false, true}) {
      SCOPED_TRACE(std::to_string(batch) + std::to_string(smallCache));
      TearDown();
      SetUp();
      std::vector<int32_t> expected = Fill(60);
      if (smallCache) world_->Table().SetMaxRowBufferSize(4096);
      auto made = Open(false);
      auto& cursor = dynamic_cast<TZDBLocalCursor&>(*made);
      std::unique_ptr<TZDBCursorRow> row = cursor.CreateRow(false);
      const auto name = [](int32_t ID) { return u"U" + IntToText(ID); };
      const auto work = [&] {
        size_t at = 0;
        for (cursor.First(); !cursor.GetEoF();) {
          const int32_t id = CurrentID(cursor);
          ASSERT_LT(at, expected.size());
          ASSERT_EQ(id, expected[at]);
          cursor.GetCurrentRow(*row, false);
          if (id % 3 == 0) {
            ASSERT_TRUE(cursor.Delete(*row));
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
            if (at < expected.size()) {
              EXPECT_EQ(CurrentID(cursor), expected[at]);
            }
            continue;
          }
          cursor.GetCurrentRow(*row, true);
          row->GetValues().GetItem(2)->SetAsString(name(id));
          ASSERT_TRUE(cursor.Update(*row));
          std::unique_ptr<TZDBCursorRow> shown = cursor.CreateRow(false);
          cursor.ReadRow(*shown);
          EXPECT_EQ(shown->GetValues().GetItem(1)->GetAsInteger(), id);
          EXPECT_EQ(shown->GetValues().GetItem(2)->GetAsString(), name(id));
          ++at;
          cursor.Next();
        }
        EXPECT_EQ(at, expected.size());
      };
      if (batch) {
        cursor.InBatchUpdate(work);
      } else {
        work();
      }
      auto other = Open(false);
      EXPECT_EQ(Forward(*other), expected);
      for (other->First(); !other->GetEoF(); other->Next()) {
        std::unique_ptr<TZDBCursorRow> read = other->CreateRow(false);
        other->ReadRow(*read);
        EXPECT_EQ(read->GetValues().GetItem(2)->GetAsString(), name(read->GetValues().GetItem(1)->GetAsInteger()));
      }
    }
  }
}

TEST_F(LocalCursorTest, AnEditedRowEntersOrLeavesTheKeyRange) {
  Fill(30);
  DeleteWithKeys(*world_, numbers_[14]);
  DeleteWithKeys(*world_, numbers_[15]);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  TZDBContainedCursorKeyValues start(cursor.get()), end(cursor.get());
  start.GetItem(0)->SetAsInteger(10);
  end.GetItem(0)->SetAsInteger(19);
  cursor->SetRange(start, end);
  ASSERT_EQ(cursor->GetRowCount(), 8);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  auto insert = [&](TZDBCursor& Cursor, int32_t ID) {
    Cursor.InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(ID);
    row->GetValues().GetItem(2)->SetAsString(u"x");
    return Cursor.Insert(*row);
  };
  auto change = [&](TZDBCursor& Cursor, int32_t ID, int32_t NewID) {
    Cursor.SetRowNumber(numbers_[ID]);
    Cursor.GetCurrentRow(*row, false);
    EXPECT_EQ(row->GetValues().GetItem(1)->GetAsInteger(), ID);
    Cursor.GetCurrentRow(*row, true);
    if (NewID == 0) return Cursor.Delete(*row);
    row->GetValues().GetItem(1)->SetAsInteger(NewID);
    return Cursor.Update(*row);
  };
  auto expectRows = [&](int32_t Count) {
    cursor->First();
    EXPECT_EQ(cursor->GetRowCount(), Count);
    const std::vector<int32_t> ids = Forward(*cursor);
    EXPECT_EQ(static_cast<int32_t>(ids.size()), Count);
    for (int32_t id : ids) EXPECT_TRUE(id >= 10 && id <= 19) << id;
  };
  ASSERT_TRUE(insert(*cursor, 14));
  EXPECT_EQ(CurrentID(*cursor), 14) << "a new row inside the range becomes current";
  expectRows(9);
  ASSERT_TRUE(insert(*cursor, 2000));
  numbers_[2000] = row->GetNumber();
  expectRows(9);
  ASSERT_TRUE(change(*cursor, 12, 3000));
  expectRows(8);
  ASSERT_TRUE(change(*cursor, 13, 0));
  expectRows(7);
  // A change through another cursor reaches the range at the next move.
  auto editor = Open(false);
  ASSERT_TRUE(change(*editor, 2000, 15));
  expectRows(8);
}

// A computed column is evaluated with the given row as the current row, under the table's own
// context, which is put back afterwards also when the evaluation fails.
TEST_F(LocalCursorTest, ComputedColumnsAreEvaluatedOverTheGivenRow) {
  Fill(3);
  auto cursor = Open(false);
  auto& evaluator = static_cast<TTestEvaluator&>(Session().GetEvaluator());
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->First();
  cursor->GetCurrentRow(*row, false);
  TZDBExprToken token;
  TZDBValues* seen = nullptr;
  evaluator.OnEvaluateValue = [&](TZDBExprToken& Root, TZDBValue& Result) {
    EXPECT_EQ(&Root, &token);
    seen = evaluator.Installed()->CurrentRowValues;
    Result.SetAsInteger(seen->GetItem(1)->GetAsInteger() * 10);
  };
  TZDBContainedValue result(CharacterSetUnicode);
  result.SetDataType(DataTypeInteger);
  cursor->EvaluateComputedColumn(&token, row->GetValues(), &result);
  EXPECT_EQ(seen, &row->GetValues());
  EXPECT_EQ(result.GetAsInteger(), CurrentID(*cursor) * 10);
  EXPECT_EQ(evaluator.Installed(), nullptr);
  evaluator.OnEvaluateValue = [](TZDBExprToken&, TZDBValue&) { throw EZDBException(1011, u"bad value"); };
  EXPECT_THROW(cursor->EvaluateComputedColumn(&token, row->GetValues(), nullptr), EZDBException);
  EXPECT_EQ(evaluator.Installed(), nullptr);
  evaluator.OnEvaluateValue = nullptr;
}

// ---- errors ----

TEST_F(LocalCursorTest, ViewsNestedMoreThanSixLevelsAreRefused) {
  auto cursor = Open(false);
  auto& local = static_cast<TZDBLocalCursor&>(*cursor);
  local.AddViewManager(nullptr);
  EXPECT_EQ(local.GetNumViewManagers(), 0);
  // The cursor closes the view managers it recorded when it goes: each holds one open.
  for (int i = 0; i < 6; ++i) {
    world_->Manager().Open(false);
    local.AddViewManager(&world_->Manager());
  }
  try {
    local.AddViewManager(&world_->Manager());
    ADD_FAILURE() << "no error";
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.GetErrorCode(), 902);
    EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
              "An error occurred with the view Orders (Views cannot be nested more than 6 levels deep)");
  }
  EXPECT_EQ(local.GetNumViewManagers(), 6);
}

TEST_F(LocalCursorTest, FailuresAreLoggedWithTheCodeOfTheirOperation) {
  Fill(5);
  // An indexed cursor nobody gave an active index cannot move.
  {
    TZDBIndexedLocalCursor cursor(world_->Manager(), u"Bare", false, false);
    world_->Manager().Open(false);
    Session().LoggedExceptions.clear();
    for (auto move : {&TZDBCursor::First, &TZDBCursor::Last, &TZDBCursor::Next, &TZDBCursor::Prior}) {
      EXPECT_THROW((cursor.*move)(), EZDBException);
    }
    EXPECT_EQ(Session().LoggedExceptions,
              (std::vector<std::pair<int32_t, int32_t>>{{210, 1000}, {211, 1000}, {212, 1000}, {213, 1000}}));
  }
  // A read-only cursor refuses changes before the table is touched.
  auto cursor = Open(true, true);
  cursor->First();
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  Session().LoggedExceptions.clear();
  EXPECT_THROW(cursor->Insert(*row), EZDBException);
  EXPECT_THROW(cursor->Update(*row), EZDBException);
  EXPECT_THROW(cursor->Delete(*row), EZDBException);
  // Cancel releases an edit lock; there is none to release.
  EXPECT_THROW(cursor->Cancel(*row), EZDBException);
  EXPECT_EQ(Session().LoggedExceptions,
            (std::vector<std::pair<int32_t, int32_t>>{{235, 1000}, {236, 1000}, {237, 1000}, {238, 1006}}));
  EXPECT_EQ(world_->Manager().GetRowCount(), 5);
  // A filter over a column the table lacks, and a handle no filter has.
  Session().LoggedExceptions.clear();
  EXPECT_THROW(cursor->CreateFilter(u"Nope > 2", false, false, 0), EZDBException);
  EXPECT_THROW(cursor->DropFilter(99), EZDBException);
  EXPECT_EQ(Session().LoggedExceptions, (std::vector<std::pair<int32_t, int32_t>>{{222, 1001}, {223, 1001}}));
  // The read lock is released after every operation, failed or not.
  EXPECT_EQ(world_->Manager().GetTable().GetLockState() & lsReadLocked, 0u);
}

// ---- other sessions ----

TEST_F(LocalCursorTest, AnotherSessionsInsertIsSeenAtTheNextMoveAndTheCursorGoesOnFromItsRow) {
  Fill(20);
  auto other = std::make_unique<TTableWorld>(*engine_, "B");
  other->Manager().Open(false);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  cursor->SetSequenceRange(1, 30);
  EXPECT_EQ(cursor->GetRowCount(), 20);
  cursor->SetToSequenceNumber(10);
  EXPECT_EQ(CurrentID(*cursor), 10);
  // 0 sorts first: the range of positions 1 to 30 now holds 0 and 1 to 19 ... and 21 more rows.
  for (int32_t id : {0, 25}) other->Insert(id, NameOf(id));
  const int32_t before = static_cast<TZDBLocalCursor&>(*cursor).GetUpdateCounter();
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 11);
  EXPECT_NE(static_cast<TZDBLocalCursor&>(*cursor).GetUpdateCounter(), before);
  EXPECT_EQ(cursor->GetRowCount(), 22);
  cursor->Last();
  EXPECT_EQ(CurrentID(*cursor), 25);
  cursor->First();
  EXPECT_EQ(CurrentID(*cursor), 0);
  // Refresh reports a change once, and keeps the cursor on its row.
  EXPECT_FALSE(cursor->Refresh());
  other->Insert(26, NameOf(26));
  EXPECT_TRUE(cursor->Refresh());
  EXPECT_EQ(cursor->GetRowCount(), 23);
  EXPECT_EQ(CurrentID(*cursor), 0);
  EXPECT_FALSE(cursor->Refresh());
  EXPECT_EQ(world_->Manager().GetTable().GetLockState() & lsReadLocked, 0u);
}

// An indexed cursor starts at the table's primary index on no row, BoF and EoF, and its first move
// reads the table as it stands then: rows another session inserted or deleted after the cursor was
// made are seen, in the primary index's order and in another index's after a change of index.
TEST_F(LocalCursorTest, ANewIndexedCursorReadsWhatAnotherSessionChangedBeforeItsFirstMove) {
  const std::vector<int32_t> physical = Fill(10);
  auto other = std::make_unique<TTableWorld>(*engine_, "B");
  other->Manager().Open(false);
  struct TCase {
    const char* Name;
    std::vector<int32_t> Inserted;
    int32_t Deleted;  // 0: none
  };
  std::vector<int32_t> expected = physical;
  for (const TCase& c : std::vector<TCase>{{"nothing", {}, 0}, {"inserts", {11, 0}, 0}, {"a delete", {}, 4},
                                           {"both", {12}, 7}}) {
    SCOPED_TRACE(c.Name);
    auto cursor = Open(true);
    EXPECT_EQ(cursor->GetActiveIndexName(), cursor->GetIndexes().GetIndex(2)->GetName());
    EXPECT_TRUE(cursor->GetBoF());
    EXPECT_TRUE(cursor->GetEoF());
    EXPECT_EQ(CurrentID(*cursor), 0);
    for (int32_t id : c.Inserted) {
      numbers_[id] = other->Insert(id, NameOf(id));
      expected.push_back(id);
    }
    if (c.Deleted != 0) {
      DeleteWithKeys(*other, numbers_[c.Deleted]);
      expected.erase(std::find(expected.begin(), expected.end(), c.Deleted));
    }
    // The primary index is the RowIDs', given in the order of the inserts.
    EXPECT_EQ(Forward(*cursor), expected);
    EXPECT_EQ(cursor->GetRowCount(), static_cast<int32_t>(expected.size()));
    cursor->SetActiveIndex(IndexByID);
    EXPECT_EQ(Forward(*cursor), Sorted(expected));
  }
}

// The row the cursor stands on is deleted by another session: the next step goes to its neighbour in
// the direction of travel, skipping nothing.
TEST_F(LocalCursorTest, AStepFromARowAnotherSessionDeletedGoesToItsNeighbour) {
  Fill(30);
  auto other = std::make_unique<TTableWorld>(*engine_, "B");
  other->Manager().Open(false);
  struct TCase {
    bool Indexed;
    bool Forward;
    int32_t At;  // position in the cursor's order: from 0, or from the end when negative
  };
  for (const TCase& c : std::vector<TCase>{{true, true, 9}, {true, false, 9}, {true, true, -2}, {true, false, 1},
                                           {false, true, 9}, {false, false, 9}, {false, true, -2}}) {
    SCOPED_TRACE(std::string(c.Indexed ? "index " : "physical ") + (c.Forward ? "next " : "prior ") +
                 std::to_string(c.At));
    auto cursor = Open(c.Indexed);
    if (c.Indexed) cursor->SetActiveIndex(IndexByID);
    const std::vector<int32_t> order = Forward(*cursor);
    const size_t at = c.At < 0 ? order.size() - static_cast<size_t>(-c.At) : static_cast<size_t>(c.At);
    cursor->First();
    for (size_t i = 0; i < at; ++i) cursor->Next();
    EXPECT_EQ(CurrentID(*cursor), order[at]);
    DeleteWithKeys(*other, numbers_[order[at]]);
    if (c.Forward) {
      cursor->Next();
      EXPECT_EQ(CurrentID(*cursor), order[at + 1]);
    } else {
      cursor->Prior();
      EXPECT_EQ(CurrentID(*cursor), order[at - 1]);
    }
    EXPECT_FALSE(cursor->GetBoF());
    EXPECT_FALSE(cursor->GetEoF());
  }
}

class LocalCursorProcessesTest : public LocalCursorTest {
 protected:
  // Starts a child process that runs Change over the table with an engine of its own, closes the
  // table, then runs AfterClose (when given). Its exit code is 0 when all went through.
  pid_t StartChild(const std::function<void(TTableWorld&)>& Change,
                   const std::function<void()>& AfterClose = nullptr) {
    return SpawnTableWorld(dir_, "Writer", [&](TTableWorld& Child) {
      Child.Manager().Open(false);
      Change(Child);
      Child.Manager().Close(false, true, true);
      if (AfterClose) AfterClose();
      return 0;
    });
  }
  static int WaitChild(pid_t Pid) { return WaitForChild(Pid); }
  int InChild(const std::function<void(TTableWorld&)>& Change) { return WaitChild(StartChild(Change)); }
};

// A reader whose rows and pages are all cached moves without waiting for another session that holds
// the table's write lock and has not written yet: nothing it reads can have changed. Once the writer
// has written, the next move sees it.
TEST_F(LocalCursorTest, CachedMovesDoNotWaitForAWriterThatHasNotWrittenYet) {
  Fill(20);
  auto other = std::make_unique<TTableWorld>(*engine_, "B");
  other->Manager().Open(false);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  // Every row and page in the cache, and enough looks for the files to answer from their views.
  for (int walk = 0; walk < 2; ++walk) ASSERT_EQ(Forward(*cursor).size(), 20u);
  std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
  cursor->SetToSequenceNumber(5);
  cursor->GetCurrentRow(*row, false);
  TZDBContainedCursorKeyValues bookmark(cursor.get());
  bookmark.Assign(row->GetBookmarkValues());
  bookmark.SetRowID(row->GetValues().GetItem(0)->GetAsInteger());
  TZDBContainedCursorKeyValues keyValues(cursor.get());
  keyValues.GetItem(0)->SetAsInteger(12);
  struct TCase {
    const char* What;
    std::function<void()> Move;
    int32_t ID;
  };
  const TCase cases[] = {
      {"first", [&] { cursor->First(); }, 1},
      {"next", [&] { cursor->Next(); }, 2},
      {"last", [&] { cursor->Last(); }, 20},
      {"prior", [&] { cursor->Prior(); }, 19},
      {"find", [&] { EXPECT_TRUE(cursor->Find(keyValues, false, false)); }, 12},
      {"bookmark", [&] { EXPECT_TRUE(cursor->SetToBookmark(bookmark)); }, 5},
  };
  TZDBTableManager& writer = other->Manager();
  writer.LockObject(ltTransaction);
  ASSERT_TRUE(writer.LockObject(ltWrite));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::future<void> move = std::async(std::launch::async, c.Move);
    ASSERT_EQ(move.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waited for the writer";
    move.get();
    EXPECT_EQ(CurrentID(*cursor), c.ID);
  }
  writer.UnlockObject(ltWrite);
  writer.UnlockObject(ltTransaction);
  other->Insert(0, NameOf(0));
  cursor->First();
  EXPECT_EQ(CurrentID(*cursor), 0);
  cursor->Next();
  EXPECT_EQ(CurrentID(*cursor), 1);
  EXPECT_EQ(world_->Manager().GetTable().GetLockState() & lsReadLocked, 0u);
}

// A child process inserts and deletes rows as fast as it can while this process walks the table in
// index and physical order: every walk is in order with no row twice, and once the child is done a
// walk sees exactly the rows the child left.
TEST_F(LocalCursorProcessesTest, TheChangeLoopKeepsWalksOrderedWhileAnotherProcessWrites) {
  Fill(200);
  world_->Manager().Close(false, true, true);
  const std::string done = dir_ + "/child.done";
  // The child writes only once this process has walked once, so that on a loaded machine the child
  // cannot be through before the first walk and leave no walk to overlap its writes.
  const std::string walking = dir_ + "/parent.walking";
  std::map<int32_t, int32_t> rows;
  const pid_t pid = StartChild(
      [&](TTableWorld& Child) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::ifstream(walking).good() && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int32_t id = 1000; id < 1400; ++id) {
          rows[id] = Child.Insert(id, NameOf(id % 1000));
          if (id % 2 == 0) {
            DeleteWithKeys(Child, rows[id]);
            rows.erase(id);
          }
        }
      },
      [&] { std::ofstream(done) << rows.size(); });
  world_->Manager().Open(false);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  auto plain = Open(false);
  int walks = 0;
  bool finished = false;
  while (!finished) {
    finished = std::ifstream(done).good();
    const std::vector<int32_t> ordered = Forward(*cursor);
    ASSERT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
    ASSERT_EQ(std::adjacent_find(ordered.begin(), ordered.end()), ordered.end()) << "a row seen twice";
    const std::vector<int32_t> physical = Forward(*plain);
    ASSERT_EQ(std::set<int32_t>(physical.begin(), physical.end()).size(), physical.size()) << "a row seen twice";
    if (++walks == 1) std::ofstream(walking) << 1;
  }
  ASSERT_EQ(WaitChild(pid), 0);
  std::vector<int32_t> expected(200);
  std::iota(expected.begin(), expected.end(), 1);
  for (int32_t id = 1001; id < 1400; id += 2) expected.push_back(id);
  EXPECT_EQ(Forward(*cursor), expected);
  EXPECT_EQ(Sorted(Forward(*plain)), expected);
  EXPECT_EQ(cursor->GetRowCount(), 400);
  EXPECT_GT(walks, 1);
}

// Cursors in shared mode stand in the middle of their walk while another process inserts a row and
// deletes each cursor's neighbour: the very next move of every cursor already sees both changes, in
// either order and either direction.
TEST_F(LocalCursorProcessesTest, TheNextMoveSeesAnotherProcessesCommittedChanges) {
  const std::vector<int32_t> physical = Fill(20);
  std::vector<int32_t> indexed(20);
  std::iota(indexed.begin(), indexed.end(), 1);
  constexpr size_t At = 10;
  struct TCase {
    bool Indexed;
    bool Forward;
  };
  const std::vector<TCase> cases{{false, true}, {false, false}, {true, true}, {true, false}};
  std::vector<std::unique_ptr<TZDBCursor>> cursors;
  std::set<int32_t> deleted;
  for (const TCase& c : cases) {
    const std::vector<int32_t>& order = c.Indexed ? indexed : physical;
    auto cursor = Open(c.Indexed);
    if (c.Indexed) cursor->SetActiveIndex(IndexByID);
    cursor->First();
    for (size_t i = 0; i < At; ++i) cursor->Next();
    ASSERT_EQ(CurrentID(*cursor), order[At]);
    deleted.insert(order[c.Forward ? At + 1 : At - 1]);
    cursors.push_back(std::move(cursor));
  }
  ASSERT_EQ(InChild([&](TTableWorld& Child) {
              // The insert comes first so that the new row cannot take a deleted row's slot.
              Child.Insert(100, NameOf(100));
              for (int32_t id : deleted) DeleteWithKeys(Child, numbers_[id]);
            }),
            0);
  for (size_t n = 0; n < cases.size(); ++n) {
    const TCase& c = cases[n];
    SCOPED_TRACE(std::string(c.Indexed ? "index " : "physical ") + (c.Forward ? "next" : "prior"));
    const std::vector<int32_t>& order = c.Indexed ? indexed : physical;
    std::vector<int32_t> expected;
    if (c.Forward) {
      for (size_t i = At + 1; i < order.size(); ++i)
        if (deleted.count(order[i]) == 0) expected.push_back(order[i]);
      expected.push_back(100);
    } else {
      for (size_t i = At; i-- > 0;)
        if (deleted.count(order[i]) == 0) expected.push_back(order[i]);
    }
    TZDBCursor& cursor = *cursors[n];
    std::vector<int32_t> seen;
    while (true) {
      if (c.Forward) {
        cursor.Next();
        if (cursor.GetEoF()) break;
      } else {
        cursor.Prior();
        if (cursor.GetBoF()) break;
      }
      seen.push_back(CurrentID(cursor));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cursor.GetRowCount(), 21 - static_cast<int32_t>(deleted.size()));
  }
  EXPECT_EQ(world_->Manager().GetTable().GetLockState() & lsReadLocked, 0u);
}

// With every row in the cursor's cache, First and Last see each commit of another process at once:
// a deleted first row, a new first row (the files grew), a renamed last row; a transaction the other
// process rolled back leaves them as they were. No read lock is left behind.
TEST_F(LocalCursorProcessesTest, FirstAndLastSeeEachCommitOfAnotherProcessAndNoRolledBackRow) {
  Fill(20);
  auto cursor = Open(true);
  cursor->SetActiveIndex(IndexByID);
  ASSERT_EQ(Forward(*cursor).size(), 20u);
  const auto nameAt = [](TZDBCursor& Cursor) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.ReadRow(*row);
    return ToUtf8(row->GetValues().GetItem(2)->GetAsString());
  };
  struct TCase {
    const char* What;
    std::function<void(TTableWorld&)> Change;
    int32_t First;
    int32_t Last;
    std::string LastName;
  };
  const TCase cases[] = {
      {"nothing", nullptr, 1, 20, "N020"},
      {"delete the first", [&](TTableWorld& W) { DeleteWithKeys(W, numbers_[1]); }, 2, 20, "N020"},
      {"insert a new first", [](TTableWorld& W) { W.Insert(0, NameOf(0)); }, 0, 20, "N020"},
      {"rename the last", [&](TTableWorld& W) { W.Rename(numbers_[20], u"Renamed"); }, 0, 20, "Renamed"},
      {"roll back",
       [](TTableWorld& W) {
         W.StartTransaction();
         W.Insert(-1, NameOf(1));
         W.Insert(30, NameOf(30));
         W.Rollback();
       },
       0, 20, "Renamed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Change) {
      ASSERT_EQ(InChild(c.Change), 0);
    }
    for (int round = 0; round < 2; ++round) {
      cursor->First();
      EXPECT_EQ(CurrentID(*cursor), c.First);
      cursor->Last();
      EXPECT_EQ(CurrentID(*cursor), c.Last);
      EXPECT_EQ(nameAt(*cursor), c.LastName);
    }
    EXPECT_EQ(world_->Manager().GetTable().GetLockState() & lsReadLocked, 0u);
  }
}

}  // namespace
}  // namespace zdb::tablemanagertest
