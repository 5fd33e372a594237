// Value lists and key values: capacity and ownership, comparison, search, sort and stream form.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbvalue_list.h"
#include "zdbvalue_test_util.h"

namespace zdb {
namespace {

using namespace valuetest;

// A contained value that counts its destruction, to see who frees what.
class TTrackedValue : public TZDBContainedValue {
 public:
  // The counter belongs to the test and has to outlive the value, because the destructor writes
  // through the pointer. The type is set here, so a tracked value can go straight into a list and
  // be loaded or assigned like any other.
  TTrackedValue(int* destroyed, const std::string& typeText) : TZDBContainedValue(CharacterSetUnicode), FDestroyed(destroyed) {
    TypeValue(*this, typeText);
  }
  ~TTrackedValue() override { ++*FDestroyed; }

 private:
  // Not owned. Tests that hand tracked values to a list declare the counter before the list, so it
  // is still there when the list's destructor frees them.
  int* FDestroyed;
};

// An owning list that creates Integer values when it loads more than it holds.
class TIntegerValues : public TZDBValues {
 public:
  TIntegerValues() : TZDBValues(CharacterSetUnicode) {}
  // The requested position is ignored, so each value made during a load is an Integer. A stream
  // read into this list must therefore hold Integer values.
  std::unique_ptr<TZDBValue> CreateValue(int32_t) override { return MakeValue("Integer"); }
};

// A key over values owned by the test, with per-column collations and directions.
class TTestKey : public TZDBKeyValues {
 public:
  // Both vectors may be shorter than the key or empty: a column without an entry gets collation 0
  // and ascending order. Most tests rely on this and pass nothing.
  explicit TTestKey(std::vector<int32_t> collations = {}, std::vector<bool> descending = {})
      : TZDBKeyValues(CharacterSetUnicode), FCollations(std::move(collations)), FDescending(std::move(descending)) {}
  int32_t GetColumnCollation(int32_t i) const override {
    // The cast to size_t also turns a negative index into a huge one, so it fails the bound check
    // and gets the default.
    return static_cast<size_t>(i) < FCollations.size() ? FCollations[static_cast<size_t>(i)] : 0;
  }
  bool GetColumnDescending(int32_t i) const override {
    return static_cast<size_t>(i) < FDescending.size() && FDescending[static_cast<size_t>(i)];
  }
  int32_t GetRowID() const override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  std::vector<int32_t> FCollations;
  std::vector<bool> FDescending;
  int32_t FRowID = 0;
};

// "5" an Integer, "'abc'" a VarChar(20), "NULL" a NULL Integer.
std::unique_ptr<TZDBContainedValue> Literal(const std::string& text) {
  // MakeValue sets only the type and the value starts out NULL, so nothing more is needed here.
  // The text must not be empty, since the next test reads its first character.
  if (text == "NULL") return MakeValue("Integer");
  if (text.front() == '\'') {
    auto v = MakeValue("VarChar(20)");
    // Drops the two quotes: "'abc'" has 5 characters, so substr(1, 3) leaves abc.
    v->SetAsString(U(text.substr(1, text.size() - 2)));
    return v;
  }
  auto v = MakeValue("Integer");
  v->SetAsInteger(std::stoi(text));
  return v;
}

// Values that the list refers to, kept alive by the fixture.
class ValueListTest : public ::testing::Test {
 protected:
  // Fills List (owning or not) with the literals; non-owning lists get values kept here.
  void Fill(TZDBValues& List, const std::vector<std::string>& literals) {
    for (const std::string& text : literals) {
      auto v = Literal(text);
      if (List.GetOwnsValues()) {
        // Ownership passes to the list, which frees the value even if it refuses it.
        List.Add(v.release());
      } else {
        // The raw pointer has to be taken before the move below empties v. Moving the unique_ptr
        // does not move the value itself, so the pointer in the list stays valid, also when FKept
        // grows.
        List.Add(v.get());
        FKept.push_back(std::move(v));
      }
    }
  }
  // Takes ownership and returns a borrowed pointer, valid as long as the fixture keeps the value.
  TZDBValue* Keep(std::unique_ptr<TZDBContainedValue> v) {
    FKept.push_back(std::move(v));
    return FKept.back().get();
  }

  // GoogleTest builds a fresh fixture for each test and destroys it after the test body, so these
  // values outlive the local lists that refer to them.
  std::vector<std::unique_ptr<TZDBContainedValue>> FKept;
};

// Copies the whole buffer from its start, whatever the stream's current position is, so a test
// need not rewind before looking at the bytes.
std::vector<uint8_t> Bytes(const TZDBMemoryStream& s) {
  return std::vector<uint8_t>(s.GetMemory(), s.GetMemory() + s.GetSize());
}

// Joins the values with commas, as in "7,NULL,3". NULL is spelled out because GetAsString gives an
// empty text for it, which would look like an empty string.
std::string Texts(const TZDBValues& list) {
  std::string out;
  for (TZDBValue* v : list.GetItems()) {
    if (!out.empty()) out += ",";
    out += v->GetNull() ? "NULL" : A(v->GetAsString());
  }
  return out;
}

// ---- capacity and ownership --------------------------------------------------------------------------

TEST_F(ValueListTest, CapacityMovesInStepsOfEight) {
  TZDBValues list(CharacterSetUnicode);
  // Capacities round up to a multiple of eight, so 5 gives 8, and a negative request counts as 0.
  list.SetCapacity(5);
  EXPECT_EQ(list.GetCapacity(), 8);
  list.SetCapacity(-3);
  EXPECT_EQ(list.GetCapacity(), 0);

  Fill(list, {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  EXPECT_EQ(list.GetCount(), 9);
  EXPECT_EQ(list.GetCapacity(), 16);
  // Delete never shrinks; the next Add gives the surplus back.
  std::vector<std::unique_ptr<TZDBValue>> removed;
  for (int i = 0; i < 3; ++i) {
    // The pointer is taken over before Delete, which only forgets it; otherwise nobody would be
    // left to free the value. Position 0 is used each time because the remaining values move down.
    removed.emplace_back(list.GetItem(0));
    list.Delete(0);
  }
  EXPECT_EQ(list.GetCapacity(), 16);
  // Six values are left in a capacity of 16. Adding the seventh brings the capacity to 8, the
  // smallest step that holds them.
  Fill(list, {"10"});
  EXPECT_EQ(list.GetCount(), 7);
  EXPECT_EQ(list.GetCapacity(), 8);
  EXPECT_EQ(Texts(list), "4,5,6,7,8,9,10");
}

TEST_F(ValueListTest, CuttingTheCapacityFreesOnlyWhatAnOwningListOwns) {
  int destroyed = 0;
  TZDBValues owning(CharacterSetUnicode);
  for (int i = 0; i < 10; ++i) owning.Add(new TTrackedValue(&destroyed, "Integer"));
  owning.SetCapacity(3);  // 8: the last two values go
  EXPECT_EQ(owning.GetCapacity(), 8);
  EXPECT_EQ(owning.GetCount(), 8);
  EXPECT_EQ(destroyed, 2);

  TTestKey key;
  std::vector<std::unique_ptr<TTrackedValue>> values;
  for (int i = 0; i < 10; ++i) {
    values.push_back(std::make_unique<TTrackedValue>(&destroyed, "Integer"));
    key.Add(values.back().get());
  }
  // The key only refers to its values, so cutting it to nothing forgets ten references and the
  // counter stays at 2. The ten go when their real owner is cleared, which makes 12.
  key.SetCapacity(0);
  EXPECT_EQ(key.GetCount(), 0);
  EXPECT_EQ(destroyed, 2);
  values.clear();
  EXPECT_EQ(destroyed, 12);
}

TEST_F(ValueListTest, DeleteAndDeleteAllNeverFree) {
  int destroyed = 0;
  // Held by pointer so that the list can be destroyed in the middle of the test, while the values
  // it gave up are still in use.
  auto list = std::make_unique<TZDBValues>(CharacterSetUnicode);
  EXPECT_TRUE(list->GetOwnsValues());
  for (int i = 0; i < 3; ++i) {
    auto v = std::make_unique<TTrackedValue>(&destroyed, "Integer");
    v->SetAsInteger(i);
    list->Add(v.release());
  }
  std::unique_ptr<TZDBValue> first(list->GetItem(0));
  list->Delete(0);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(first->GetAsInteger(), 0);  // still alive, now the caller's
  EXPECT_EQ(Texts(*list), "1,2");

  // Takes over the two remaining values before DeleteAll makes the list forget them.
  std::vector<std::unique_ptr<TZDBValue>> rest(list->GetItems().begin(), list->GetItems().end());
  list->DeleteAll();
  EXPECT_EQ(list->GetCount(), 0);
  // The list still counts as owning, but it is empty. A counter of 0 after its destruction shows
  // that no deleted value is still reachable from it.
  list.reset();
  EXPECT_EQ(destroyed, 0);
  rest.clear();
  first.reset();
  EXPECT_EQ(destroyed, 3);

  TZDBValues empty(CharacterSetUnicode);
  empty.Delete(0);  // nothing on an empty list
  EXPECT_EQ(empty.GetCount(), 0);
}

TEST_F(ValueListTest, DestroyingAnOwningListFreesItsValues) {
  int destroyed = 0;
  {
    TZDBValues list(CharacterSetUnicode);
    // Twenty values go past the capacity steps of 8 and 16, so the list has grown several times
    // before it frees them.
    for (int i = 0; i < 20; ++i) list.Add(new TTrackedValue(&destroyed, "Integer"));
  }
  EXPECT_EQ(destroyed, 20);
}

TEST_F(ValueListTest, InsertPlacesAndChecksItsPosition) {
  TZDBValues list(CharacterSetUnicode);
  Fill(list, {"1", "3"});
  list.Insert(1, Literal("2").release());
  list.Insert(0, Literal("0").release());
  // Position 4 equals the count at this point, so this insert appends. The valid range is 0 to the
  // count, both included.
  list.Insert(4, Literal("4").release());
  EXPECT_EQ(Texts(list), "0,1,2,3,4");

  int destroyed = 0;
  // With five values, 5 would still append and 6 is the first position refused. The list frees the
  // value before the exception arrives, so the caller must not free it again.
  EXPECT_THROW(list.Insert(6, new TTrackedValue(&destroyed, "Integer")), EZDBRuntimeError);
  EXPECT_EQ(destroyed, 1);  // an owning list is responsible for what it was given
  // Delete accepts only existing positions, 0 to 4 here. Only the empty list lets a Delete pass
  // without effect.
  EXPECT_THROW(list.Delete(5), EZDBRuntimeError);
  EXPECT_EQ(Texts(list), "0,1,2,3,4");
}

TEST_F(ValueListTest, ClearMakesEveryValueNull) {
  TZDBValues list(CharacterSetUnicode);
  Fill(list, {"1", "'x'"});
  // Clear empties the values, not the list: both stay in place with their types, and the VarChar
  // then reads as an empty string.
  list.Clear();
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(Texts(list), "NULL,NULL");
  EXPECT_EQ(list.GetItem(1)->GetAsString(), u"");
}

TEST_F(ValueListTest, OwningListsAssignContentWithoutChangingTheirCount) {
  TZDBValues target(CharacterSetUnicode);
  Fill(target, {"1", "2", "3"});
  TZDBValues source(CharacterSetUnicode);
  Fill(source, {"7", "NULL"});
  const TZDBValue* firstBefore = target.GetItem(0);
  // Content is copied position by position over the shorter of the two lists, NULL included. With
  // two source values the third target value keeps its 3; with the four below, the last one is
  // ignored.
  target.Assign(source);
  EXPECT_EQ(Texts(target), "7,NULL,3");
  EXPECT_EQ(target.GetItem(0), firstBefore);  // its own values, new content

  TZDBValues longer(CharacterSetUnicode);
  Fill(longer, {"4", "5", "6", "7"});
  target.Assign(longer);
  EXPECT_EQ(Texts(target), "4,5,6");
}

TEST_F(ValueListTest, ReferenceListsTakeTheOtherListsReferences) {
  TZDBValues source(CharacterSetUnicode);
  Fill(source, {"7", "8", "9"});

  TTestKey shorter;
  Fill(shorter, {"1", "2"});
  // The pointers themselves are replaced, so the key now refers to values owned by source, which
  // has to outlive it. The count stays 2 and the 9 is not taken.
  shorter.Assign(source);
  EXPECT_EQ(shorter.GetCount(), 2);
  EXPECT_EQ(shorter.GetItem(0), source.GetItem(0));
  EXPECT_EQ(shorter.GetItem(1), source.GetItem(1));

  // Beyond the other's count the list keeps its own references, up to the capacity the other's count
  // gives (8 for 3): the count is cut to 8.
  TTestKey longer;
  // Ten values need a capacity of 16, so cutting it to 8 drops the last two references, those to
  // "8" and "9".
  Fill(longer, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
  const TZDBValue* ownFourth = longer.GetItem(3);
  longer.Assign(source);
  EXPECT_EQ(longer.GetCount(), 8);
  EXPECT_EQ(longer.GetCapacity(), 8);
  EXPECT_EQ(longer.GetItem(2), source.GetItem(2));
  EXPECT_EQ(longer.GetItem(3), ownFourth);
  EXPECT_EQ(Texts(longer), "7,8,9,3,4,5,6,7");

  TTestKey withRow;
  withRow.SetRowID(42);
  Fill(withRow, {"1"});
  TTestKey copy;
  // The target holds no values, so no reference is taken over, but the row ID is copied all the
  // same.
  copy.Assign(withRow);
  EXPECT_EQ(copy.GetRowID(), 42);
  copy.SetRowID(5);
  copy.Assign(source);  // not a key: the row stays
  EXPECT_EQ(copy.GetRowID(), 5);
}

// ---- comparison --------------------------------------------------------------------------------------

struct CompareCase {
  std::vector<std::string> left;
  std::vector<std::string> right;
  // Number of leading characters to compare at the last position; 0 compares the whole value.
  int32_t partial;
  bool caseInsensitive;
  int32_t expected;
};

TEST_F(ValueListTest, ListsCompareOverTheShorterList) {
  // The first differing position decides: for 1,2 against 2,0 it is the first, giving -1, and the
  // second is not looked at. If one list runs out first, the result is 0. With a partial length of
  // 2, 'abc' and 'abd' are equal as "ab", but only where that position is the last of the
  // right-hand list; with a further value behind it there, the full texts are compared and give
  // -1.
  const CompareCase cases[] = {
      {{"1", "2"}, {"1", "2", "3"}, 0, false, 0},
      {{"1", "2", "3"}, {"1", "2"}, 0, false, 0},
      {{}, {}, 0, false, 0},
      {{}, {"1"}, 0, false, 0},
      {{"1", "3"}, {"1", "2"}, 0, false, 1},
      {{"1", "2"}, {"2", "0"}, 0, false, -1},
      {{"NULL"}, {"1"}, 0, false, -1},
      {{"NULL"}, {"NULL"}, 0, false, 0},
      // PartialLength only at the last position of the list compared against.
      {{"'abc'"}, {"'abd'"}, 2, false, 0},
      {{"'abc'", "1"}, {"'abd'", "1"}, 2, false, -1},
      {{"'abc'", "1"}, {"'abd'"}, 2, false, 0},
      {{"'abc'"}, {"'abd'"}, 0, false, -1},
      // Case-insensitivity only for character values.
      {{"'ABC'"}, {"'abc'"}, 0, true, 0},
      {{"'ABC'"}, {"'abc'"}, 0, false, -1},
      {{"12"}, {"'12'"}, 0, true, 0},
  };
  for (const CompareCase& c : cases) {
    TZDBValues left(CharacterSetUnicode), right(CharacterSetUnicode);
    Fill(left, c.left);
    Fill(right, c.right);
    EXPECT_EQ(left.Compare(right, c.partial, c.caseInsensitive), c.expected)
        << ::testing::PrintToString(c.left) << " vs " << ::testing::PrintToString(c.right);
  }
}

TEST_F(ValueListTest, ListsCompareCharacterValuesUnderTheirOwnCollation) {
  constexpr int32_t kCaseInsensitive = 1 << 20;
  TZDBValues left(CharacterSetUnicode), right(CharacterSetUnicode);
  Fill(left, {"'ABC'"});
  Fill(right, {"'abc'"});
  EXPECT_EQ(left.Compare(right, 0, false), -1);
  // Only the left value gets the collation, and the result changes although the caseInsensitive
  // argument stays false. The left side's collation therefore decides, and swapping the lists
  // could give another result.
  left.GetItem(0)->SetCollation(kCaseInsensitive);
  EXPECT_EQ(left.Compare(right, 0, false), 0);
}

TEST_F(ValueListTest, KeysCompareWithColumnCollationsAndDirections) {
  constexpr int32_t kCaseInsensitive = 1 << 20;
  struct KeyCase {
    std::vector<int32_t> collations;
    std::vector<bool> descending;
    std::vector<std::string> left, right;
    int32_t partial;
    int32_t expected;
  };
  // Unlike plain lists, a key compares as -1 as soon as either side is empty, even if both are, so
  // the result does not turn round when such keys are swapped. A descending column reverses its
  // own result: 1,5 against 1,7 gives -1 in the second column, which becomes 1. In the row with
  // 2,5 against 1,7 the first column is descending and turns 1 into -1, and the second no longer
  // matters.
  const KeyCase cases[] = {
      {{}, {}, {}, {}, 0, -1},
      {{}, {}, {"1"}, {}, 0, -1},
      {{}, {}, {}, {"1"}, 0, -1},
      {{}, {false, true}, {"1", "5"}, {"1", "7"}, 0, 1},
      {{}, {false, false}, {"1", "5"}, {"1", "7"}, 0, -1},
      {{}, {true, false}, {"2", "5"}, {"1", "7"}, 0, -1},
      {{}, {false, true}, {"1", "7"}, {"1", "7"}, 0, 0},
      {{}, {}, {"1", "2"}, {"1", "2", "3"}, 0, 0},
      {{kCaseInsensitive}, {}, {"'ABC'"}, {"'abc'"}, 0, 0},
      {{0}, {}, {"'ABC'"}, {"'abc'"}, 0, -1},
      {{0}, {true}, {"'ABC'"}, {"'abc'"}, 0, 1},
      {{0, 0}, {}, {"'abc'", "1"}, {"'abd'"}, 2, 0},
      {{0, 0}, {}, {"'abc'", "1"}, {"'abd'", "1"}, 2, -1},
  };
  for (const KeyCase& c : cases) {
    // Both keys get the same collations and directions, so these cases do not show which side's
    // settings are used.
    TTestKey left(c.collations, c.descending), right(c.collations, c.descending);
    Fill(left, c.left);
    Fill(right, c.right);
    left.SetRowID(1);
    right.SetRowID(2);  // the row takes no part
    EXPECT_EQ(left.Compare(right, c.partial, false), c.expected)
        << ::testing::PrintToString(c.left) << " vs " << ::testing::PrintToString(c.right);
  }
}

// ---- search and sort ---------------------------------------------------------------------------------

TEST_F(ValueListTest, FindValueGivesTheMatchOrTheInsertionPoint) {
  struct FindCase {
    std::vector<std::string> list;
    std::string value;
    int32_t result;
    int32_t index;
  };
  // Zero means found, with the index of the match. Otherwise the index is where the value would go
  // to keep the order, up to the count: 6 in 1,3,5 gives 3. The sign alone does not tell the side:
  // 2 and 4 both lie between two entries, yet give -1 and 1. An empty list gives 1 and index 0.
  const FindCase cases[] = {
      {{"1", "3", "5"}, "4", 1, 2},  {{"1", "3", "5"}, "6", -1, 3}, {{"1", "3", "5"}, "3", 0, 1},
      {{"1", "3", "5"}, "0", 1, 0},  {{"1", "3", "5"}, "1", 0, 0},  {{"1", "3", "5"}, "5", 0, 2},
      {{"1", "3", "5"}, "2", -1, 1},  {{}, "4", 1, 0},               {{"NULL", "2"}, "NULL", 0, 0},
      {{"NULL", "2"}, "1", 1, 1},    {{"7"}, "9", -1, 1},
  };
  for (const FindCase& c : cases) {
    TZDBValues list(CharacterSetUnicode);
    Fill(list, c.list);
    auto value = Literal(c.value);
    // No valid position, so an index that FindValue leaves unset shows up as a failure.
    int32_t index = -99;
    EXPECT_EQ(list.FindValue(*value, 0, index), c.result) << c.value << " in " << ::testing::PrintToString(c.list);
    EXPECT_EQ(index, c.index) << c.value << " in " << ::testing::PrintToString(c.list);
  }
}

// Sorted lists of random integers with duplicates and NULLs against a plain model.
TEST_F(ValueListTest, SortAndFindAgreeWithAModel) {
  // A fixed seed makes every run use the same lists, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 60; ++round) {
    // From 0 to 299 values, so an empty list can occur too.
    const int count = static_cast<int>(random() % 300);
    std::vector<std::optional<int>> model;
    TZDBValues list(CharacterSetUnicode);
    for (int i = 0; i < count; ++i) {
      auto v = MakeValue("Integer");
      if (random() % 10 != 0) {
        // Numbers run from -50 to 49. With up to 299 values on 100 numbers, long lists are bound
        // to hold duplicates.
        const int n = static_cast<int>(random() % 100) - 50;
        v->SetAsInteger(n);
        model.push_back(n);
      } else {
        model.push_back(std::nullopt);  // NULL
      }
      list.Add(v.release());
    }
    // Remembers the pointers, because equal numbers alone would not show whether Sort had lost one
    // value and listed another twice.
    const std::vector<TZDBValue*> before(list.GetItems().begin(), list.GetItems().end());
    list.Sort(0);
    std::sort(model.begin(), model.end());  // nullopt first, as NULL sorts first
    ASSERT_EQ(list.GetCount(), count);
    for (int i = 0; i < count; ++i) {
      TZDBValue* v = list.GetItem(i);
      // This has to come before the number is read: it ends the test on a mismatch, so the model
      // entry below is known to hold a value when it is dereferenced.
      ASSERT_EQ(v->GetNull(), !model[static_cast<size_t>(i)].has_value()) << i;
      if (!v->GetNull()) {
        ASSERT_EQ(v->GetAsInteger(), *model[static_cast<size_t>(i)]) << i;
      }
    }
    std::vector<TZDBValue*> after(list.GetItems().begin(), list.GetItems().end());
    std::vector<TZDBValue*> original = before;
    // Both pointer lists are put into address order, so that only the set of values counts and not
    // their positions.
    std::sort(after.begin(), after.end());
    std::sort(original.begin(), original.end());
    ASSERT_EQ(after, original);  // the same values, only moved

    // Goes two past the smallest and three past the largest number, so insertion points at both
    // ends are covered.
    for (int probe = -52; probe <= 52; ++probe) {
      auto value = MakeValue("Integer");
      value->SetAsInteger(probe);
      int32_t index = -1;
      const int32_t r = list.FindValue(*value, 0, index);
      // An empty optional is less than any number, so the NULLs count towards the position, as
      // they do in the list.
      const auto lower = std::lower_bound(model.begin(), model.end(), std::optional<int>(probe));
      const bool present = lower != model.end() && *lower == probe;
      if (present) {
        ASSERT_EQ(r, 0) << probe;
        // With duplicates any of the equal values may be found, so the content at the index is
        // checked and not the index itself. For a missing number there is only one insertion
        // point, and the index must match it exactly.
        ASSERT_EQ(list.GetItem(index)->GetAsInteger(), probe);
      } else {
        ASSERT_NE(r, 0) << probe;
        ASSERT_EQ(index, lower - model.begin()) << probe;
      }
    }
  }
}

TEST_F(ValueListTest, SortHandlesOrderedReversedAndEqualRuns) {
  // Ordered, reversed and equal input are the classic bad cases for a quicksort with a poor choice
  // of pivot: quadratic time and, if recursive, deep nesting. 5000 values make either noticeable.
  for (const std::string shape : {"ascending", "descending", "equal"}) {
    TZDBValues list(CharacterSetUnicode);
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
      auto v = MakeValue("Integer");
      v->SetAsInteger(shape == "ascending" ? i : shape == "descending" ? count - i : 7);
      list.Add(v.release());
    }
    list.Sort(0);
    for (int i = 1; i < count; ++i) {
      // Neighbours may be equal, as they all are in the third shape, so only a greater value in
      // front of a smaller one fails.
      ASSERT_LE(list.GetItem(i - 1)->Compare(*list.GetItem(i)), 0) << shape << " " << i;
    }
  }
}

TEST_F(ValueListTest, SortAndFindUseTheGivenCollation) {
  constexpr int32_t kCaseInsensitive = 1 << 20;
  TZDBValues list(CharacterSetUnicode);
  Fill(list, {"'b'", "'C'", "'a'", "'D'"});
  // Collation 0 puts capitals before small letters, hence C and D ahead of a and b.
  list.Sort(0);
  EXPECT_EQ(Texts(list), "C,D,a,b");
  list.Sort(kCaseInsensitive);
  EXPECT_EQ(Texts(list), "a,b,C,D");
  auto value = Literal("'c'");
  int32_t index = -1;
  // The search has to use the collation the list was last sorted with, since it relies on that
  // order. Here 'c' matches the 'C' at position 2.
  EXPECT_EQ(list.FindValue(*value, kCaseInsensitive, index), 0);
  EXPECT_EQ(index, 2);
}

// ---- stream form -------------------------------------------------------------------------------------

TEST_F(ValueListTest, StreamFormOfAListAndOfAKey) {
  TZDBValues list(CharacterSetUnicode);
  Fill(list, {"1", "NULL"});
  TZDBMemoryStream stream(CharacterSetUnicode);
  list.Save(stream);
  // The count comes first as four bytes, lowest byte first. Each value starts with a NULL flag: 00
  // is followed by the four bytes of the integer, while 01 stands alone. So 1 takes five bytes and
  // NULL one.
  EXPECT_EQ(Bytes(stream), std::vector<uint8_t>({0x02, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0x01}));

  TTestKey key;
  Fill(key, {"1", "NULL"});
  key.SetRowID(7);
  TZDBMemoryStream keyStream(CharacterSetUnicode);
  key.Save(keyStream);
  // A key writes the same bytes as a list and then its row ID in four more.
  EXPECT_EQ(Bytes(keyStream), std::vector<uint8_t>({0x02, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0x01, 0x07, 0, 0, 0}));

  TTestKey loaded;
  // A key cannot create values, so it needs two of its own before loading; their old content is
  // overwritten.
  Fill(loaded, {"5", "6"});
  // Saving leaves the position at the end, so the stream has to be rewound before it is read.
  keyStream.SetPosition(0);
  loaded.Load(keyStream);
  EXPECT_EQ(Texts(loaded), "1,NULL");
  EXPECT_EQ(loaded.GetRowID(), 7);
  EXPECT_EQ(keyStream.GetAvailable(), 0);
}

TEST_F(ValueListTest, LoadCreatesMissingValuesAndFreesSurplusOnes) {
  TZDBValues source(CharacterSetUnicode);
  Fill(source, {"1", "2", "3", "4"});
  TZDBMemoryStream stream(CharacterSetUnicode);
  source.Save(stream);

  TIntegerValues grows;
  Fill(grows, {"9"});
  stream.SetPosition(0);
  // The one existing value is reused for the first entry and CreateValue supplies the other three.
  grows.Load(stream);
  EXPECT_EQ(Texts(grows), "1,2,3,4");

  int destroyed = 0;
  TZDBValues shrinks(CharacterSetUnicode);
  for (int i = 0; i < 12; ++i) shrinks.Add(new TTrackedValue(&destroyed, "Integer"));
  stream.SetPosition(0);
  // The first four values are reused and the other eight freed, and the capacity drops from 16 to
  // 8.
  shrinks.Load(stream);
  EXPECT_EQ(destroyed, 8);
  EXPECT_EQ(shrinks.GetCount(), 4);
  EXPECT_EQ(shrinks.GetCapacity(), 8);
  EXPECT_EQ(Texts(shrinks), "1,2,3,4");

  TTestKey reference;
  for (int i = 0; i < 6; ++i) reference.Add(Keep(MakeValue("Integer")));
  stream.SetPosition(0);
  reference.Load(stream);
  EXPECT_EQ(Texts(reference), "1,2,3,4");
  EXPECT_EQ(FKept.size(), 6u);  // forgotten, not freed: the fixture still holds them all
}

TEST_F(ValueListTest, LoadRefusesValuesItCannotHave) {
  TZDBValues source(CharacterSetUnicode);
  Fill(source, {"1", "2", "3"});
  TZDBMemoryStream stream(CharacterSetUnicode);
  source.Save(stream);

  // The base list cannot create values: it stops at the first one it lacks and stays whole.
  TZDBValues base(CharacterSetUnicode);
  // The 8 differs from the stream's first value, 1, so the checks after the failed load also show
  // that the existing value was not overwritten.
  Fill(base, {"8"});
  stream.SetPosition(0);
  EXPECT_THROW(base.Load(stream), EZDBRuntimeError);
  EXPECT_EQ(base.GetCount(), 1);
  EXPECT_EQ(base.GetItem(0)->GetAsInteger(), 8);

  // A list of references must hold them all already; it is left as it was.
  TTestKey key;
  Fill(key, {"8", "9"});
  stream.SetPosition(0);
  // The key lacks only the third value, yet neither of the two it has is changed.
  EXPECT_THROW(key.Load(stream), EZDBRuntimeError);
  EXPECT_EQ(Texts(key), "8,9");
}

TEST_F(ValueListTest, LoadBelievesNoCountTheStreamCannotHold) {
  struct CountCase {
    int32_t count;
    int32_t valueBytes;  // 00 bytes after the count: each reads as a zero Integer
    int32_t expected;
  };
  // A value takes at least one byte, so the count is limited to the bytes left: three bytes allow
  // three values at most, and none allow none. A negative count is taken as 0. In the last row the
  // count of 2 is below the ten bytes left and is kept.
  const CountCase cases[] = {
      {0x7FFFFFFF, 3, 3}, {1000000, 0, 0}, {-5, 10, 0}, {2, 10, 2},
  };
  for (const CountCase& c : cases) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    stream.WriteInteger(c.count);
    for (int i = 0; i < c.valueBytes; ++i) stream.WriteByte(0);
    stream.SetPosition(0);
    TIntegerValues list;
    // Starting with four values means that each case has to drop some: one for an expected 3, all
    // four for an expected 0.
    Fill(list, {"5", "5", "5", "5"});
    list.Load(stream);
    EXPECT_EQ(list.GetCount(), c.expected) << c.count;
    // The capacity has to follow the limited count; reserving for the count as written would ask
    // for room for two billion values in the first case.
    EXPECT_LE(list.GetCapacity(), 8) << c.count;
  }
}

}  // namespace
}  // namespace zdb
