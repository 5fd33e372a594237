/*
 * Checks how cursors and navigators choose rows, indexes and columns, on data held in memory.
 * TArrayNavigator supplies a scripted row list for ValidatePosition, while TPeople sets up a
 * four-row table with four indexes whose numbers and contents the cursor tests rely on. A typical
 * cursor test sets the active index, filter or row, calls one method and reads back position,
 * flags or values. Setting the active index also rebuilds the bookmark columns and values, so it
 * has to come before they are read.
 */
#include "engine/client/zdbcursor.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/engine/client/cursor_test_objects.h"
#include "tests/engine/client/row_test_objects.h"

namespace zdb {
namespace {

using rowtest::Raised;
using rowtest::TMemoryCursor;

// A navigator over rows 1 .. n of which some qualify; Stop is raised at one row.
class TArrayNavigator : public TZDBNavigator {
 public:
  // Positions count from 0 and row numbers from 1, so position 0 is row 1, -1 lies before the
  // first row and the row count lies after the last. Place runs last because it needs both fields.
  TArrayNavigator(std::vector<bool> Qualifying, int32_t Position)
      : FQualifying(std::move(Qualifying)), FPosition(Position) {
    Place();
  }
  int32_t GetRowCount() override { return static_cast<int32_t>(FQualifying.size()); }
  // Changes the position but not the flags, and counts the call, so tests can tell a reset from an
  // ordinary move.
  void ResetPosition() override {
    FPosition = -1;
    ++Resets;
  }
  // Records each row asked for, then lets a stop win over qualifying: at the stop row in the stop
  // direction the answer is false even if the row qualifies. Row numbers outside 1 to the count
  // are rejected before the vector is indexed.
  bool CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop) override {
    Checked.push_back(RowNumber);
    Stop = RowNumber == StopAt && Direction == StopDirection;
    if (Stop) return false;
    return RowNumber >= 1 && RowNumber <= GetRowCount() && FQualifying[static_cast<size_t>(RowNumber - 1)];
  }
  int32_t GetRowNumber() override { return FPosition + 1; }
  int32_t Search(TZDBValues&, int32_t, bool, bool&) override { return 1; }
  bool GotoNumber(int32_t NewNumber, int32_t, bool&) override {
    FPosition = NewNumber - 1;
    Place();
    return true;
  }
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override {
    GotoNumber(NewSequenceNumber, 1, FoundChanges);
  }
  bool Next(bool&) override {
    if (FPosition < GetRowCount()) ++FPosition;
    Place();
    return !FEOF;
  }
  bool Prior(bool&) override {
    if (FPosition >= 0) --FPosition;
    Place();
    return !FBOF;
  }

  std::vector<int32_t> Checked;
  int32_t StopAt = 0;
  int32_t StopDirection = 0;
  int32_t Resets = 0;

 private:
  // On a row neither flag is set; moving off an end sets that end's flag.
  void Place() {
    // At most one flag can be set here, since no position is both below 0 and at or past the
    // count. Results with both set therefore do not come from this method.
    FBOF = FPosition < 0;
    FEOF = FPosition >= GetRowCount();
  }

  std::vector<bool> FQualifying;
  int32_t FPosition;
};

TEST(Navigator, ValidatePositionFindsTheNearestQualifyingRow) {
  struct Case {
    const char* What;
    std::vector<bool> Rows;
    int32_t Start;  // position index
    int32_t Direction;
    int32_t StopAt;
    int32_t StopDirection;
    int32_t EndRow;  // row number, 0 after a reset
    bool BoF;
    bool EoF;
  };
  // In "stop turns back at once" the search starts at row 2, which does not qualify, is stopped at
  // row 3 and turns back to row 1. EoF is set because the forward search failed, though row 4
  // qualifies. In the last case row 3 qualifies too, but the stop hides it from the second loop,
  // so the position is reset. Direction 0 searches forward like 1.
  const Case cases[] = {
      {"empty set", {}, 0, 1, 0, 0, 0, true, true},
      {"forward: on a qualifying row", {true, true}, 0, 1, 0, 0, 1, false, false},
      {"forward: skips to the next", {false, false, true}, 0, 0, 0, 0, 3, false, false},
      {"forward: none after, one before", {true, false, false}, 1, 1, 0, 0, 1, false, true},
      {"forward: none at all", {false, false}, 0, 1, 0, 0, 0, true, true},
      {"forward: stop turns back at once", {true, false, false, true}, 1, 1, 3, 1, 1, false, true},
      {"backward: skips to the prior", {true, false, false}, 2, 2, 0, 0, 1, false, false},
      {"backward: none before, one after", {false, false, true}, 1, 2, 0, 0, 3, true, false},
      {"backward: stop in the second loop resets", {false, false, true}, 1, 2, 3, 1, 0, true, true},
  };
  for (const Case& c : cases) {
    TArrayNavigator navigator(c.Rows, c.Start);
    navigator.StopAt = c.StopAt;
    navigator.StopDirection = c.StopDirection;
    bool changes = false;
    navigator.ValidatePosition(c.Direction, changes);
    EXPECT_EQ(navigator.GetBoF(), c.BoF) << c.What;
    EXPECT_EQ(navigator.GetEoF(), c.EoF) << c.What;
    // An end row of 0 stands for a reset, which the counter proves; the row number alone could not
    // tell it from moving back past the first row.
    if (c.EndRow == 0) {
      EXPECT_EQ(navigator.Resets, 1) << c.What;
    } else {
      EXPECT_EQ(navigator.GetRowNumber(), c.EndRow) << c.What;
    }
  }
}

TEST(Navigator, StopEndsTheSearchWithoutLookingFurther) {
  TArrayNavigator navigator({false, false, false, false, true}, 0);
  navigator.StopAt = 2;
  navigator.StopDirection = 1;
  bool changes = false;
  navigator.ValidatePosition(1, changes);
  // The forward loop asks for rows 1 and 2 and is stopped there. The backward loop starts again at
  // row 2, where the stop does not apply, and ends after row 1. Nothing qualified, so both flags
  // are set.
  EXPECT_EQ(navigator.Checked, (std::vector<int32_t>{1, 2, 2, 1})) << "row 5 qualifies but lies past the stop";
  EXPECT_TRUE(navigator.GetBoF());
  EXPECT_TRUE(navigator.GetEoF());
}

// A table of people: __RowID, Name VARCHAR(10), Age INTEGER; indexes PK(__RowID), ByName(Name, case
// ignored), ByNameCS(Name), ByAge(Age).
struct TPeople {
  TMemoryCursor Cursor;
  TZDBColumn* ID;
  TZDBColumn* Name;
  TZDBColumn* Age;
  explicit TPeople(bool ReadOnly = false) : Cursor(ReadOnly) {
    ID = Cursor.AddColumn(u"__RowID", DataTypeInteger);
    // Hidden before the mapping below, so the cursor columns hold just Name and Age, and item 0 of
    // their values is Name.
    ID->SetHidden(true);
    Name = Cursor.AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 10);
    Age = Cursor.AddColumn(u"Age", DataTypeInteger);
    Cursor.MapDefaultTableColumns();
    // Index numbers follow the order of these calls: ByAge 0, ByName 1, PK 2, ByNameCS 3. Tests
    // use the numbers directly, so a new index belongs at the end. ByNameCS spans Name and then
    // Age.
    Cursor.AddIndex(u"ByAge", itPlain, {Age});
    Cursor.AddIndex(u"ByName", itPlain, {Name}, 1033 | CollationIgnoreCase);
    Cursor.AddIndex(u"PK", itPrimaryKey, {ID});
    Cursor.AddIndex(u"ByNameCS", itUnique, {Name, Age}, 1033);
    const std::pair<const char16_t*, int32_t> people[] = {{u"Ann", 30}, {u"bob", 25}, {u"Cid", 41}, {u"dee", 19}};
    int32_t id = 1;
    for (const auto& [name, age] : people) {
      Cursor.AddRow([&](TZDBCursorRowValues& v) {
        v.GetItem(0)->SetAsInteger(id++);
        v.GetItem(1)->SetAsString(name);
        v.GetItem(2)->SetAsInteger(age);
      });
    }
  }
};

TEST(Cursor, ChangesThroughAReadOnlyCursorAreRefused) {
  TPeople t(true);
  auto row = t.Cursor.CreateRow(true);
  const std::function<void()> changes[] = {
      [&] { t.Cursor.Insert(*row); },       [&] { t.Cursor.Update(*row); },
      [&] { t.Cursor.Delete(*row); },       [&] { t.Cursor.Empty(false); },
      [&] { t.Cursor.CheckReadOnly(); },
  };
  for (const auto& change : changes) {
    // Raised returns the error code and text of what the call threw, or code 0 when it threw
    // nothing, as the writable cursor shows further down.
    const auto [code, message] = Raised(change);
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(message, "An error occurred with the cursor T (An attempt was made to update a read-only cursor)");
  }
  TPeople writable;
  EXPECT_EQ(Raised([&] { writable.Cursor.Insert(*writable.Cursor.CreateRow(true)); }).first, 0);
  const auto [code, message] = Raised([&] { t.Cursor.RaiseFilterError(u"Filter not found"); });
  EXPECT_EQ(code, 1001);
  EXPECT_EQ(message, "A filter error occurred (Filter not found)");
}

TEST(Cursor, ActiveIndexNameSelectsIndexesAndBookmarkColumnsFollow) {
  TPeople t;
  auto filterRow = t.Cursor.CreateRow(true);
  t.Cursor.SetFilterRow(filterRow.get());
  EXPECT_EQ(t.Cursor.GetActiveIndex(), -1);

  t.Cursor.SetActiveIndexName(u"ByName");
  EXPECT_EQ(t.Cursor.GetActiveIndex(), 1);
  EXPECT_TRUE(t.Cursor.GetBookmarkRowID());
  ASSERT_EQ(t.Cursor.GetBookmarkColumns().GetCount(), 1);
  EXPECT_EQ(t.Cursor.GetBookmarkColumns().GetBookmarkColumn(0)->GetSourceColumn(), t.Name);
  ASSERT_EQ(filterRow->GetBookmarkValues().GetCount(), 1);
  EXPECT_EQ(filterRow->GetBookmarkValues().GetItem(0), filterRow->GetValues().GetItem(1));

  t.Cursor.SetActiveIndex(0);
  t.Cursor.SetActiveIndexName(u"BYAGE");
  EXPECT_EQ(t.Cursor.GetActiveIndex(), 0) << "the same name in other letter case changes nothing";

  t.Cursor.SetActiveIndexName(u"");
  EXPECT_EQ(t.Cursor.GetActiveIndex(), 2) << "the primary key, though another index was active";
  EXPECT_FALSE(t.Cursor.GetBookmarkRowID());
  EXPECT_EQ(filterRow->GetBookmarkValues().GetItem(0), filterRow->GetValues().GetItem(0));

  const auto [code, message] = Raised([&] { t.Cursor.SetActiveIndexName(u"Nope"); });
  EXPECT_EQ(code, 401);
  EXPECT_EQ(t.Cursor.GetActiveIndex(), 2);

  t.Cursor.SetActiveIndex(7);
  EXPECT_EQ(t.Cursor.GetActiveIndex(), 2) << "a number outside the list changes nothing";

  // Without a primary key "" takes the first plain index; without either nothing changes.
  TMemoryCursor plain;
  TZDBColumn* a = plain.AddColumn(u"A", DataTypeInteger);
  plain.AddIndex(u"U", itUnique, {a});
  plain.AddIndex(u"P", itPlain, {a});
  plain.SetActiveIndex(0);
  plain.SetActiveIndexName(u"");
  EXPECT_EQ(plain.GetActiveIndex(), 1);
  TMemoryCursor none;
  TZDBColumn* b = none.AddColumn(u"B", DataTypeInteger);
  none.AddIndex(u"U", itUnique, {b});
  none.SetActiveIndex(0);
  none.SetActiveIndexName(u"");
  EXPECT_EQ(none.GetActiveIndex(), 0);
}

// Bookmark columns are copies of the active index's columns, and copies of them go on: every column
// attribute and the list's key sizes come along whichever of the two classes is copied into which.
TEST(Cursor, BookmarkColumnsCopyEveryAttributeOfTheirIndex) {
  TPeople t;
  // Built by hand because each column needs its own direction and collation. AddOwned takes the
  // index over, so the reference to its columns is good for as long as the cursor keeps it.
  auto index = std::make_unique<TZDBIndex>(nullptr, nullptr);
  index->SetName(u"ByNameAgeDown");
  index->SetIndexType(itPlain);
  index->AddColumn(t.Name, false, 1033 | CollationIgnoreCase);
  index->AddColumn(t.Age, true, -1);
  const TZDBIndexColumns& source = t.Cursor.GetIndexes().AddOwned(std::move(index))->GetColumns();
  t.Cursor.SetActiveIndex(t.Cursor.GetIndexes().GetCount() - 1);

  TZDBBookmarkColumns bookmarkCopy(&t.Cursor.GetColumns());
  bookmarkCopy.Assign(t.Cursor.GetBookmarkColumns(), true);
  TZDBIndexColumns plainCopy(nullptr, nullptr);
  plainCopy.Assign(t.Cursor.GetBookmarkColumns(), true);
  const struct {
    const char* What;
    const TZDBIndexColumns& Copy;
  } cases[] = {
      {"the active index's columns as bookmark columns", t.Cursor.GetBookmarkColumns()},
      {"bookmark columns copied into bookmark columns", bookmarkCopy},
      {"bookmark columns copied into plain index columns", plainCopy},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.Copy.GetCount(), 2) << c.What;
    EXPECT_EQ(c.Copy.GetKeySize(), source.GetKeySize()) << c.What;
    EXPECT_EQ(c.Copy.GetRequiredPageSize(), source.GetRequiredPageSize()) << c.What;
    for (int32_t i = 0; i < 2; ++i) {
      const TZDBIndexColumn& expected = *source.GetIndexColumn(i);
      const TZDBIndexColumn& copied = *c.Copy.GetIndexColumn(i);
      EXPECT_EQ(copied.GetSourceColumnID(), expected.GetSourceColumnID()) << c.What << " " << i;
      EXPECT_EQ(copied.GetCollation(), expected.GetCollation()) << c.What << " " << i;
      EXPECT_EQ(copied.GetDefaultCollation(), expected.GetDefaultCollation()) << c.What << " " << i;
      EXPECT_EQ(copied.GetDescending(), expected.GetDescending()) << c.What << " " << i;
    }
  }
  // Guards the comparisons above: had the source held nothing but default values, copies that
  // dropped an attribute would still look equal.
  EXPECT_EQ(source.GetIndexColumn(0)->GetCollation(), 1033 | CollationIgnoreCase);
  EXPECT_TRUE(source.GetIndexColumn(1)->GetDescending());
  EXPECT_GT(source.GetKeySize(), 0) << "sized as it joined the cursor's indexes";
  // A bookmark column resolves its source among the cursor's columns.
  EXPECT_EQ(t.Cursor.GetBookmarkColumns().GetBookmarkColumn(1)->GetSourceColumn(), t.Age);
  EXPECT_EQ(bookmarkCopy.GetBookmarkColumn(0)->GetSourceColumn(), t.Name);
}

TEST(Cursor, ColumnLookupsByNameAndByIndex) {
  TPeople t;
  // Names are split at semicolons, blanks around them and letter case are ignored, and the result
  // keeps the order asked for, not the table's.
  auto both = t.Cursor.GetColumnsForNames(u"age; name");
  ASSERT_EQ(both->GetCount(), 2);
  EXPECT_EQ(both->GetCursorColumn(0)->GetName(), u"Age");
  EXPECT_EQ(both->GetCursorColumn(1)->GetName(), u"Name");
  EXPECT_EQ(t.Cursor.GetColumnsForNames(std::vector<String>{u"Name"})->GetCount(), 1);
  const auto [code, message] = Raised([&] { t.Cursor.GetColumnsForNames(u"Name;Height"); });
  EXPECT_EQ(code, 401);
  EXPECT_EQ(message, "The column Height does not exist");

  EXPECT_EQ(t.Cursor.GetColumnsForActiveIndex()->GetCount(), 0) << "no active index";
  auto unique = t.Cursor.GetColumnsForIndex(3);
  ASSERT_EQ(unique->GetCount(), 2);
  EXPECT_EQ(unique->GetCursorColumn(1)->GetSourceColumn(), t.Age);
}

TEST(Cursor, IndexForSearchColumnsHonoursTheCaseRule) {
  TPeople t;
  auto name = t.Cursor.GetColumnsForNames(u"Name");
  // ByName ignores case and ByNameCS does not, so the flag decides between them. A search on Name
  // alone can use ByNameCS because Name is its first column. With Name and Age, ignoring case
  // leaves no index, as ByName lacks Age. An empty column list matches the first index, ByAge.
  EXPECT_EQ(t.Cursor.GetIndexForColumns(*name, true)->GetName(), u"ByName");
  EXPECT_EQ(t.Cursor.GetIndexForColumns(*name, false)->GetName(), u"ByNameCS");
  auto nameAge = t.Cursor.GetColumnsForNames(u"Name;Age");
  EXPECT_EQ(t.Cursor.GetIndexForColumns(*nameAge, true), nullptr);
  EXPECT_EQ(t.Cursor.GetIndexForColumns(*nameAge, false)->GetName(), u"ByNameCS");
  TZDBMappedCursorColumns empty(&t.Cursor);
  EXPECT_EQ(t.Cursor.GetIndexForColumns(empty, false)->GetName(), u"ByAge");
}

TEST(Cursor, FilterStepSkipsRejectedRowsInItsDirection) {
  TPeople t;
  auto filterRow = t.Cursor.CreateRow(true);

  // Without a handler the step never moves.
  t.Cursor.First();
  EXPECT_EQ(t.Cursor.GetRowNumber(), 1);
  // True means the cursor stayed where it was; false means it moved or found no accepted row.
  EXPECT_TRUE(t.Cursor.SkipFilteredRows(1));
  EXPECT_EQ(t.Cursor.RowsRead, 0);

  t.Cursor.SetFilterRow(filterRow.get());
  std::set<String> accepted;
  // The handler reads the filter row, which the cursor fills before asking, and captures the set
  // by reference, so changing the set changes the filter without setting a new handler.
  t.Cursor.SetOnFilterRow([&](bool& Accept) {
    Accept = accepted.count(filterRow->GetValues().GetItem(1)->GetAsString()) > 0;
  });

  accepted = {u"Cid"};
  t.Cursor.First();
  EXPECT_EQ(t.Cursor.GetRowNumber(), 3);
  EXPECT_FALSE(t.Cursor.GetBoF());
  EXPECT_FALSE(t.Cursor.GetEoF());
  t.Cursor.Next();
  EXPECT_EQ(t.Cursor.GetRowNumber(), 3) << "nothing after: back to the last accepted row";
  t.Cursor.Last();
  EXPECT_EQ(t.Cursor.GetRowNumber(), 3);

  accepted = {u"Ann", u"dee"};
  // From a rejected row, direction 2 leads back to Ann in row 1 and direction 1 on to dee in row
  // 4. Both calls return false because the row changed.
  t.Cursor.Pos = 2;
  EXPECT_FALSE(t.Cursor.SkipFilteredRows(2));
  EXPECT_EQ(t.Cursor.GetRowNumber(), 1);
  t.Cursor.Pos = 2;
  EXPECT_FALSE(t.Cursor.SkipFilteredRows(1));
  EXPECT_EQ(t.Cursor.GetRowNumber(), 4);
  EXPECT_TRUE(t.Cursor.SkipFilteredRows(1)) << "staying on an accepted row";

  accepted.clear();
  t.Cursor.First();
  EXPECT_TRUE(t.Cursor.GetBoF());
  EXPECT_TRUE(t.Cursor.GetEoF());
  t.Cursor.Pos = 0;
  EXPECT_FALSE(t.Cursor.SkipFilteredRows(1));
}

TEST(Cursor, CloneCurrentRowIsReadyToInsert) {
  TMemoryCursor cursor;
  cursor.AddColumn(u"__RowID", DataTypeInteger);
  cursor.AddColumn(u"N", DataTypeInteger);
  cursor.AddColumn(u"B", DataTypeLargeObject);
  cursor.AddRow([](TZDBCursorRowValues& v) {
    v.GetItem(0)->SetAsInteger(8);
    v.GetItem(1)->SetAsInteger(80);
    v.GetItem(2)->SetAsBytes(std::vector<uint8_t>{1, 2});
  });
  cursor.First();
  auto clone = cursor.CreateRow(true);
  cursor.CloneCurrentRow(*clone);
  EXPECT_EQ(clone->GetNumber(), 0);
  EXPECT_EQ(clone->GetUpdateCounter(), 0);
  // The row identifier 8 is cleared, since the clone is a new row, whereas 80 stays. Each column
  // counts as modified, even the cleared one, so that none is left out of the insert.
  EXPECT_EQ(clone->GetValues().GetItem(0)->GetAsInteger(), 0);
  EXPECT_EQ(clone->GetValues().GetItem(1)->GetAsInteger(), 80);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(clone->GetValues().GetRowValue(i)->GetModified()) << i;
  EXPECT_EQ(cursor.BlobReads, 1) << "the BLOB content comes along";
  EXPECT_EQ(clone->GetValues().GetItem(2)->GetAsBytes(), (TZDBBytes{1, 2}));
}

TEST(Cursor, RowLockBookkeepingAndInitializedRows) {
  TPeople t;
  t.Cursor.First();
  EXPECT_FALSE(t.Cursor.GetRowLocked());
  // Row 1 is the current row. The lock on row 3 shows that GetRowLocked looks at the current row
  // alone, as it turns false once row 1 is unlocked.
  t.Cursor.LockRow(1, 1, 0);
  t.Cursor.LockRow(3, 1, 0);
  EXPECT_TRUE(t.Cursor.GetRowLocked());
  TZDBRowLock* lock = nullptr;
  ASSERT_TRUE(t.Cursor.GetRowLocks().Find(3, lock));
  EXPECT_EQ(lock->GetOwner(), &t.Cursor);
  EXPECT_TRUE(lock->GetKeepTransaction());
  t.Cursor.UnlockRow(1);
  EXPECT_FALSE(t.Cursor.GetRowLocked());
  t.Cursor.UnlockAllRows();
  EXPECT_EQ(t.Cursor.GetRowLocks().GetCount(), 0);

  auto row = t.Cursor.CreateRow(true);
  t.Cursor.GetCurrentRow(*row, false);
  // Proves that the row holds a value before InitializeRow; otherwise the NULL checks below would
  // pass on an untouched row.
  EXPECT_FALSE(row->GetValues().GetItem(1)->GetNull());
  t.Cursor.InitializeRow(*row);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(row->GetValues().GetItem(i)->GetNull());
}

TEST(Cursor, SearchConfirmationAndPartialLength) {
  TPeople t;
  t.Cursor.SetActiveIndexName(u"ByName");
  // Row 2 is bob. "BOB" matches if case is ignored, and with a partial length of 2 just the first
  // two characters are compared, so "bo" matches even with case respected.
  t.Cursor.SetRowNumber(2);
  auto name = t.Cursor.GetColumnsForNames(u"Name");
  TZDBContainedCursorColumnValues values(&t.Cursor.GetCursorColumns());
  ASSERT_EQ(values.GetCount(), 2);
  values.GetItem(0)->SetAsString(u"BOB");
  EXPECT_TRUE(t.Cursor.CurrentRowMatches(*name, values, true, 0));
  EXPECT_FALSE(t.Cursor.CurrentRowMatches(*name, values, false, 0));
  values.GetItem(0)->SetAsString(u"bo");
  EXPECT_TRUE(t.Cursor.CurrentRowMatches(*name, values, false, 2));

  TZDBContainedCursorKeyValues key(&t.Cursor);
  ASSERT_EQ(key.GetCount(), 1);
  // The key takes its items from the active index, here Name. Its text length is the partial
  // length, so "Ci " counts 3 with the blank. A null key, or a key on a number such as Age, gives
  // 0.
  key.GetItem(0)->SetAsString(u"Ci ");
  EXPECT_EQ(t.Cursor.GetPartialLength(&key), 3) << "trailing blanks count";
  EXPECT_EQ(t.Cursor.GetPartialLength(nullptr), 0);
  t.Cursor.SetActiveIndexName(u"ByAge");
  TZDBContainedCursorKeyValues ageKey(&t.Cursor);
  ageKey.GetItem(0)->SetAsInteger(3);
  EXPECT_EQ(t.Cursor.GetPartialLength(&ageKey), 0);

  TMemoryCursor empty;
  empty.AddColumn(u"X", DataTypeInteger);
  empty.MapDefaultTableColumns();
  empty.First();
  auto x = empty.GetColumnsForNames(u"X");
  TZDBContainedCursorColumnValues none(&empty.GetCursorColumns());
  EXPECT_FALSE(empty.CurrentRowMatches(*x, none, false, 0)) << "no row at all";
}

}  // namespace
}  // namespace zdb
