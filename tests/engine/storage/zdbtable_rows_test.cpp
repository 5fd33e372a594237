// Row changes of the table manager over real files: the rows file and every index kept in step by
// InsertRow, UpdateRow and DeleteRow (through the open table's Insert, Update and Delete), and a
// change that fails half-way leaving nothing behind.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "table_file_test_util.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

class TableRowsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    world_ = std::make_unique<TTableWorld>(*engine_, "S1", Files(), Shape());
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->Table().GrantDefaultPrivileges();
    M().Open(false);
  }
  void TearDown() override {
    world_.reset();
    StorageTest::TearDown();
  }
  TZDBTableManager& M() { return world_->Manager(); }
  virtual TZDBFileManager* Files() { return nullptr; }
  virtual TTableShape Shape() const { return {}; }

  // A row as a cursor holds it: a copy of the stored row with its values.
  struct TRowCopy {
    std::unique_ptr<TZDBRowsetRow> Row;
    std::unique_ptr<TZDBRowsetRowValues> Values;
    int32_t Number = 0, Version = 0, UpdateCounter = 0;
  };
  TRowCopy NewRow() {
    TRowCopy copy;
    copy.Row = M().CreateNewRow();
    copy.Values = std::make_unique<TZDBRowsetRowValues>(*M().GetRowsetManager(), CharacterSetUnicode);
    copy.Values->SetRow(copy.Row.get());
    copy.Values->Clear();
    return copy;
  }
  TRowCopy Cached(int32_t RowNumber) {
    TRowCopy copy = NewRow();
    EXPECT_TRUE(M().ReadRowCopy(RowNumber, *copy.Row));
    copy.Values->SetRow(copy.Row.get());
    copy.Number = RowNumber;
    copy.Version = copy.Row->GetVersion();
    copy.UpdateCounter = copy.Row->GetUpdateCounter();
    return copy;
  }
  int32_t Insert(int32_t ID, const char16_t* Name) {
    TRowCopy row = NewRow();
    row.Values->GetItem(1)->SetAsInteger(ID);
    row.Values->GetItem(2)->SetAsString(Name);
    EXPECT_TRUE(M().Insert(*row.Values, row.Number, row.Version, row.UpdateCounter));
    return row.Number;
  }
  std::vector<std::string> NamesInOrder() {
    std::vector<std::string> names;
    for (const auto& [id, name] : world_->Rows()) names.push_back(name);
    return names;
  }
  // IDs in the order of the ID index and of the Name index.
  std::vector<int32_t> ByID() { return world_->IndexWalk(0); }
  std::vector<int32_t> ByName() { return world_->IndexWalk(1); }

  std::unique_ptr<TTableWorld> world_;
  int owner_ = 0;
};

TEST_F(TableRowsTest, InsertUpdateAndDeleteKeepEveryIndexInStep) {
  const int32_t carol = Insert(3, u"Carol");
  Insert(1, u"Alice");
  const int32_t bob = Insert(2, u"Bob");
  EXPECT_EQ(ByID(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ByName(), (std::vector<int32_t>{1, 2, 3}));

  // Renaming Carol moves her in the Name index only.
  TRowCopy row = Cached(carol);
  row.Values->GetItem(2)->SetAsString(u"Aaron");
  EXPECT_TRUE(M().Update(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number));
  EXPECT_EQ(ByName(), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(ByID(), (std::vector<int32_t>{1, 2, 3}));

  TRowCopy gone = Cached(bob);
  EXPECT_TRUE(M().Delete(&owner_, *gone.Values, gone.UpdateCounter, gone.Version, gone.Number));
  EXPECT_EQ(ByID(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(ByName(), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(M().GetRowCount(), 2);

  // What is stored verifies against every index, and a reopened table reads the same.
  TRowCopy kept = Cached(carol);
  for (int32_t n = 0; n < M().GetIndexNavigatorCount(); ++n) EXPECT_TRUE(M().VerifyIndexKey(*kept.Values, carol, n));
  M().ForceClose();
  M().Open(false);
  EXPECT_EQ(ByName(), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(world_->Rows(), (std::map<int32_t, std::string>{{1, "Alice"}, {3, "Aaron"}}));
}

// An update looks for changed keys only among the columns that are key columns as the table's indexes
// stand: an index made on a column after updates of it (here Name, at first the key of no index) gets
// the later changes of that column, an index dropped stops asking for them, and a key column set to
// the value it holds, or another column changed, leaves every key where it is.
class TableRowsLaterIndexTest : public TableRowsTest {
 protected:
  TTableShape Shape() const override {
    TTableShape shape;
    shape.Indexes = 1;
    return shape;
  }
  void Rename(int32_t RowNumber, const char16_t* Name) {
    TRowCopy row = Cached(RowNumber);
    row.Values->GetItem(2)->SetAsString(Name);
    EXPECT_TRUE(M().Update(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number));
  }
  void ExpectEveryKey() {
    for (int32_t number = 1; number <= M().GetPhysicalRowCount(); ++number) {
      TRowCopy row = Cached(number);
      for (int32_t n = 0; n < M().GetIndexNavigatorCount(); ++n)
        EXPECT_TRUE(M().VerifyIndexKey(*row.Values, number, n)) << "row " << number << ", index " << n;
    }
  }
};

TEST_F(TableRowsLaterIndexTest, AnIndexMadeAfterUpdatesGetsTheLaterChangesOfItsColumn) {
  // Indexes are made and dropped under the table's exclusive lock, as the database manager does.
  M().ForceClose();
  M().LockObject(ltExclusive);
  M().Open(false);
  const int32_t carol = Insert(3, u"Carol");
  const int32_t alice = Insert(1, u"Alice");
  const int32_t bob = Insert(2, u"Bob");
  Rename(carol, u"Aaron");
  M().Flush();
  const int32_t byName = M().GetIndexNavigatorCount();
  world_->AddIndex(u"ByName", itPlain, u"Name");
  ASSERT_TRUE(M().CreateIndex(byName, false));
  EXPECT_EQ(world_->IndexWalk(byName), (std::vector<int32_t>{3, 1, 2}));

  Rename(bob, u"Abe");
  EXPECT_EQ(world_->IndexWalk(byName), (std::vector<int32_t>{3, 2, 1}));
  // The same name again, and a change of ID alone: Name's keys stay.
  Rename(alice, u"Alice");
  TRowCopy row = Cached(alice);
  row.Values->GetItem(1)->SetAsInteger(0);
  EXPECT_TRUE(M().Update(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number));
  EXPECT_EQ(world_->IndexWalk(byName), (std::vector<int32_t>{3, 2, 0}));
  EXPECT_EQ(ByID(), (std::vector<int32_t>{0, 2, 3}));
  ExpectEveryKey();

  // Dropped, the index is asked for nothing more; the others still follow their columns.
  ASSERT_TRUE(M().DropIndex(byName, false));
  world_->Table().GetIndexes().DeleteAndFree(world_->Table().GetIndexes().GetIndex(byName));
  Rename(carol, u"Zed");
  row = Cached(bob);
  row.Values->GetItem(1)->SetAsInteger(7);
  EXPECT_TRUE(M().Update(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number));
  EXPECT_EQ(ByID(), (std::vector<int32_t>{0, 3, 7}));
  ExpectEveryKey();
  EXPECT_EQ(world_->Rows(), (std::map<int32_t, std::string>{{0, "Alice"}, {3, "Zed"}, {7, "Abe"}}));
}

// A table that other sessions read gets every key with its row.
TEST_F(TableRowsTest, ATableOthersReadOwesNoKeys) {
  EXPECT_FALSE(M().OweRowIDKeys());
  EXPECT_FALSE(M().OweIndexKeys(0));
  Insert(1, u"n1");
  EXPECT_EQ(world_->IndexWalk(2), std::vector<int32_t>{1});
  EXPECT_EQ(ByID(), std::vector<int32_t>{1});
}

// A query's result table, whose index keys are owed (here those of the unique index on ID and of the
// hidden primary key on the RowID, the last index): inserts leave those indexes empty, and the first
// reader or change of one finds the key of every row, as inserts with their keys would have left it,
// and so does every reader after it; readers of the other indexes pay nothing.
class OwedIndexKeysTest : public TableRowsTest {
 protected:
  static constexpr int32_t IDKey = 0;
  static constexpr int32_t RowIDKey = 2;
  TZDBFileManager* Files() override { return &files_; }
  TTableShape Shape() const override {
    TTableShape shape;
    shape.Temporary = true;
    return shape;
  }
  TZDBIndexManager& Indexes() { return *M().GetIndexManager(); }
  void InsertOwing(const std::vector<int32_t>& IDs) {
    ASSERT_TRUE(M().OweIndexKeys(IDKey));
    ASSERT_TRUE(M().OweRowIDKeys());
    for (const int32_t id : IDs) Insert(id, (u"n" + FromUtf8(std::to_string(id))).c_str());
    ASSERT_TRUE(Indexes().IsOwed(IDKey) && Indexes().IsOwed(RowIDKey));
  }
  // Every live row's key is in every index.
  void ExpectEveryKey() {
    for (int32_t number = 1; number <= M().GetPhysicalRowCount(); ++number) {
      TRowCopy row = Cached(number);
      if (row.Row->GetStatus() != TZDBRowsetRow::StatusLive) continue;
      for (int32_t n = 0; n < M().GetIndexNavigatorCount(); ++n)
        EXPECT_TRUE(M().VerifyIndexKey(*row.Values, number, n)) << "row " << number << ", index " << n;
    }
  }
  static std::vector<int32_t> SortedIDs(std::vector<int32_t> IDs) {
    std::sort(IDs.begin(), IDs.end());
    return IDs;
  }

  tablefiletest::TLimitedFileManager files_{nullptr};
};

TEST_F(OwedIndexKeysTest, EveryKeyIsThereFromTheFirstUseOfTheIndexOn) {
  struct Case {
    const char* Name;
    // The first use of an index after the inserts; it gives the IDs the RowID key holds then, in its
    // order (that of the rows).
    std::function<std::vector<int32_t>()> First;
  };
  const std::vector<int32_t> inserted{5, 3, 9, 1, 7};
  const Case cases[] = {
      {"a walk of the RowID key",
       [&] {
         std::vector<int32_t> ids = world_->IndexWalk(RowIDKey);
         EXPECT_TRUE(Indexes().IsOwed(IDKey)) << "one index paid, the other still owed";
         return ids;
       }},
      {"a walk of the unique key",
       [&] {
         EXPECT_EQ(ByID(), SortedIDs(inserted));
         EXPECT_TRUE(Indexes().IsOwed(RowIDKey));
         return inserted;
       }},
      {"a search for one RowID",
       [&] {
         TZDBContainedIndexKeyValues key(Indexes().GetLayout(RowIDKey), CharacterSetUnicode);
         key.GetItem(0)->SetAsInteger(Cached(4).Values->GetItem(0)->GetAsInteger());
         bool changes = false;
         TZDBIndexNavigator& navigator = M().GetIndexNavigator(RowIDKey);
         EXPECT_EQ(navigator.Search(key, 0, false, changes), 0);
         EXPECT_EQ(navigator.GetRowNumber(), 4);
         return inserted;
       }},
      {"a delete",
       [&] {
         TRowCopy gone = Cached(2);
         EXPECT_TRUE(M().Delete(&owner_, *gone.Values, gone.UpdateCounter, gone.Version, gone.Number));
         return std::vector<int32_t>{5, 9, 1, 7};
       }},
      {"an update of the owed key's column",
       [&] {
         TRowCopy row = Cached(3);
         row.Values->GetItem(1)->SetAsInteger(4);
         row.Values->GetItem(2)->SetAsString(u"renamed");
         EXPECT_TRUE(M().Update(&owner_, *row.Values, row.UpdateCounter, row.Version, row.Number));
         return std::vector<int32_t>{5, 3, 4, 1, 7};
       }},
      {"a verify",
       [&] {
         M().Flush();
         bool found = false;
         EXPECT_TRUE(M().Verify(found, false, false));
         EXPECT_FALSE(found);
         return inserted;
       }},
      {"a batch of changes given up after a walk of the key",
       [&] {
         // What the files held before the batch comes back: the rows without their keys.
         M().Flush();
         M().BeginBatchUpdate();
         Insert(11, u"n11");
         EXPECT_EQ(world_->IndexWalk(RowIDKey), (std::vector<int32_t>{5, 3, 9, 1, 7, 11}));
         M().AbortBatchUpdate();
         EXPECT_TRUE(Indexes().IsOwed(RowIDKey));
         return inserted;
       }},
      {"a walk that finds no room for the keys",
       [&] {
         // The index file may not grow by a page: the keys are owed as before, and paid once it may.
         files_.MaximumFileSize =
             Indexes().AvailableHeaderSize() + int64_t{Indexes().GetLastNumber()} * Indexes().BufferSize();
         bool changes = false;
         EXPECT_THROW(M().GetIndexNavigator(RowIDKey).First(changes), EZDBException);
         EXPECT_TRUE(Indexes().IsOwed(RowIDKey));
         files_.MaximumFileSize = 2000000000;
         return world_->IndexWalk(RowIDKey);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(M().Empty(true));
    InsertOwing(inserted);
    EXPECT_EQ(ByName(), SortedIDs(inserted));
    EXPECT_TRUE(Indexes().IsOwed(IDKey) && Indexes().IsOwed(RowIDKey)) << "a walk of another index pays nothing";
    std::vector<int32_t> expected = c.First();
    EXPECT_EQ(world_->IndexWalk(RowIDKey), expected);
    EXPECT_EQ(ByID(), SortedIDs(expected));
    EXPECT_FALSE(Indexes().OwesKeys());
    EXPECT_EQ(world_->IndexWalk(RowIDKey), expected) << "a second walk";
    EXPECT_EQ(ByID(), SortedIDs(expected)) << "a second walk";
    ExpectEveryKey();
    // A row inserted now goes into the keys at once.
    Insert(11, u"n11");
    expected.push_back(11);
    EXPECT_EQ(world_->IndexWalk(RowIDKey), expected);
    EXPECT_EQ(ByID(), SortedIDs(expected));
    ExpectEveryKey();
    EXPECT_FALSE(M().OweRowIDKeys()) << "a table with rows";
  }
}

// Keys of many rows paid at once make trees of several pages, names repeated over many rows: each index
// walks in its order, the table's verification finds every page sound, and every row's key is found.
TEST_F(OwedIndexKeysTest, ManyRowsPaidAtOnceVerifyAndHoldEveryKey) {
  constexpr int32_t NameKey = 1;
  ASSERT_TRUE(M().OweIndexKeys(IDKey));
  ASSERT_TRUE(M().OweIndexKeys(NameKey));
  ASSERT_TRUE(M().OweRowIDKeys());
  struct TRow {
    int32_t ID;
    std::string Name;
  };
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 1500; ++i) {
    const int32_t id = (i * 7919) % 1500 + 1;
    const std::string name = "n" + std::to_string(id % 37);
    rows.push_back({id, name});
    Insert(id, FromUtf8(name).c_str());
  }
  ASSERT_TRUE(Indexes().IsOwed(IDKey) && Indexes().IsOwed(NameKey) && Indexes().IsOwed(RowIDKey));
  std::vector<int32_t> byRow;
  for (const TRow& row : rows) byRow.push_back(row.ID);
  EXPECT_EQ(world_->IndexWalk(RowIDKey), byRow);
  EXPECT_EQ(ByID(), SortedIDs(byRow));
  // Equal names in the order the rows came (their RowIDs).
  std::vector<TRow> byName = rows;
  std::stable_sort(byName.begin(), byName.end(), [](const TRow& A, const TRow& B) { return A.Name < B.Name; });
  std::vector<int32_t> names;
  for (const TRow& row : byName) names.push_back(row.ID);
  EXPECT_EQ(ByName(), names);
  EXPECT_FALSE(Indexes().OwesKeys());
  for (const int32_t n : {IDKey, NameKey, RowIDKey}) EXPECT_GT(Indexes().GetHeader(n).ExternalPages, 1) << n;
  M().Flush();
  bool found = false;
  EXPECT_TRUE(M().Verify(found, false, false));
  EXPECT_FALSE(found);
  ExpectEveryKey();
}

// Keys paid at once are, byte for byte and entry for entry, those that inserts would have put in,
// however the rows hold their key values: NULL names, trailing blanks, a name filling its column, an
// empty name, names of a fixed column padded with blanks, and a key of two descending columns.
TEST_F(OwedIndexKeysTest, PaidKeysAreTheBytesInsertsWouldHavePut) {
  struct Case {
    const char* Name;
    bool FixedName;
    bool NameIDIndex;
  };
  const Case cases[] = {{"varying names", false, false}, {"fixed names", true, false}, {"(Name, ID) descending", false, true}};
  const std::vector<std::pair<int32_t, const char16_t*>> rows = {
      {4, u"b"}, {2, nullptr}, {9, u"a  "}, {1, u"abcdefghijklmnopqrst"}, {7, u""}, {3, u"b"}, {8, nullptr}, {5, u"a"}};
  using TEntries = std::vector<std::vector<std::pair<std::vector<uint8_t>, int32_t>>>;
  // Every entry of every index in the index's order: its key's bytes and its row number.
  const auto entries = [&] {
    M().CheckForChanges(false);
    TEntries all;
    for (int32_t n = 0; n < M().GetIndexNavigatorCount(); ++n) {
      auto& index = all.emplace_back();
      const auto size = static_cast<size_t>(Indexes().GetLayout(n).KeySize);
      TZDBIndexNavigator& navigator = M().GetIndexNavigator(n);
      bool changes = false;
      for (bool on = navigator.First(changes); on && !changes; on = navigator.Next(changes)) {
        const uint8_t* key = navigator.GetKey().KeyData();
        index.emplace_back(std::vector<uint8_t>(key, key + size), navigator.GetRowNumber());
      }
      EXPECT_FALSE(changes);
    }
    M().UnlockObject(ltRead);
    return all;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTableShape shape = Shape();
    shape.FixedName = c.FixedName;
    shape.NameIDIndex = c.NameIDIndex;
    shape.NameIDDescending = c.NameIDIndex;
    world_.reset();
    world_ = std::make_unique<TTableWorld>(*engine_, "S1", Files(), shape);
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->Table().GrantDefaultPrivileges();
    M().Open(false);
    TEntries inserted;
    for (const bool owing : {false, true}) {
      ASSERT_TRUE(M().Empty(true));
      if (owing) {
        for (int32_t n = 0; n < M().GetIndexNavigatorCount(); ++n) ASSERT_TRUE(M().OweIndexKeys(n)) << n;
      }
      for (const auto& [id, name] : rows) {
        TRowCopy row = NewRow();
        row.Values->GetItem(1)->SetAsInteger(id);
        if (name != nullptr) row.Values->GetItem(2)->SetAsString(name);
        ASSERT_TRUE(M().Insert(*row.Values, row.Number, row.Version, row.UpdateCounter));
      }
      if (!owing) {
        ASSERT_FALSE(Indexes().OwesKeys());
        inserted = entries();
        continue;
      }
      ASSERT_TRUE(Indexes().OwesKeys());
      EXPECT_EQ(entries(), inserted);
      EXPECT_FALSE(Indexes().OwesKeys());
    }
    ExpectEveryKey();
  }
}

// Emptied while owing, the table owes again; closed, its files and rows go, and nothing is owed.
TEST_F(OwedIndexKeysTest, AnEmptiedOrClosedTableOwesNothingOfItsOldRows) {
  InsertOwing({1, 2});
  ASSERT_TRUE(M().Empty(true));
  EXPECT_TRUE(Indexes().IsOwed(IDKey) && Indexes().IsOwed(RowIDKey));
  Insert(3, u"n3");
  EXPECT_EQ(world_->IndexWalk(RowIDKey), std::vector<int32_t>{3});
  EXPECT_EQ(ByID(), std::vector<int32_t>{3});
  // Paid, then emptied: owed again, for nothing was read since.
  ASSERT_TRUE(M().Empty(true));
  EXPECT_TRUE(Indexes().IsOwed(IDKey) && Indexes().IsOwed(RowIDKey));
  Insert(4, u"n4");
  EXPECT_EQ(world_->IndexWalk(RowIDKey), std::vector<int32_t>{4});
  EXPECT_EQ(ByID(), std::vector<int32_t>{4});

  ASSERT_TRUE(M().Empty(true));
  InsertOwing({5});
  M().ForceClose();
  M().Open(false);
  EXPECT_EQ(M().GetRowCount(), 0);
  EXPECT_FALSE(Indexes().OwesKeys());
  Insert(6, u"n6");
  EXPECT_EQ(world_->IndexWalk(RowIDKey), std::vector<int32_t>{6});
}

TEST_F(TableRowsTest, AChangeRefusedByAnIndexLeavesNoRowBehind) {
  // A copied row keeps its RowID: the hidden primary key, the last index, refuses a RowID in use
  // after the rows file and the other indexes took the row.
  Insert(1, u"Alice");
  TRowCopy row = NewRow();
  row.Values->GetItem(0)->SetAsInteger(1);
  row.Values->GetItem(1)->SetAsInteger(5);
  row.Values->GetItem(2)->SetAsString(u"Again");
  EXPECT_THROW(M().InsertRow(*row.Values, row.Number, row.Version, row.UpdateCounter, true), EZDBException);
  Insert(2, u"Bob");
  EXPECT_EQ(world_->Rows(), (std::map<int32_t, std::string>{{1, "Alice"}, {2, "Bob"}}));
  EXPECT_EQ(M().GetRowCount(), 2);
  EXPECT_EQ(ByName(), (std::vector<int32_t>{1, 2}));
  // Nor after the table is opened again from its files.
  M().ForceClose();
  M().Open(false);
  EXPECT_EQ(world_->Rows(), (std::map<int32_t, std::string>{{1, "Alice"}, {2, "Bob"}}));
  EXPECT_EQ(ByID(), (std::vector<int32_t>{1, 2}));
}

// A text index keeps one key per word of the row's text.
class TableTextIndexTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    TTableShape shape;
    shape.Indexes = 0;
    world_ = std::make_unique<TTableWorld>(*engine_, "S1", nullptr, shape);
    world_->Session().SetCurrentUser(world_->Session().GetConfig().GetSystemUser());
    world_->AddIndex(u"Words", itText, u"Name");
    world_->Table().SetCheckSum();
    M().Open(false);
    words_ = IndexNumber();
  }
  void TearDown() override {
    world_.reset();
    StorageTest::TearDown();
  }
  TZDBTableManager& M() { return world_->Manager(); }
  int32_t IndexNumber() {
    TZDBIndexes& indexes = world_->Table().GetIndexes();
    for (int32_t n = 0; n < indexes.GetCount(); ++n)
      if (indexes.GetIndex(n)->GetIndexType() == itText) return n;
    return -1;
  }
  // Every word key of the index as "word:row", in index order.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    TZDBIndexNavigator& nav = M().GetIndexNavigator(words_);
    bool changes = false;
    for (bool on = nav.First(changes); on; on = nav.Next(changes))
      keys.push_back(ToUtf8(nav.GetKey().GetItem(0)->GetAsString()) + ":" + std::to_string(nav.GetRowNumber()));
    return keys;
  }
  std::unique_ptr<TTableWorld> world_;
  int32_t words_ = -1;
};

TEST_F(TableTextIndexTest, WordsFollowTheTextAndVerifyMissesAnyLostWord) {
  ASSERT_GE(words_, 0);
  std::unique_ptr<TZDBRowsetRow> row = M().CreateNewRow();
  TZDBRowsetRowValues values(*M().GetRowsetManager(), CharacterSetUnicode);
  values.SetRow(row.get());
  int32_t number = 0, version = 0, counter = 0;
  for (const char16_t* text : {u"red apple", u"green apple apple"}) {
    values.Clear();
    values.GetItem(1)->SetAsInteger(number + 1);
    values.GetItem(2)->SetAsString(text);
    M().InsertRow(values, number, version, counter, false);
  }
  // Each row has each of its words once.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apple:1", "apple:2", "green:2", "red:1"}));
  EXPECT_TRUE(M().VerifyTextIndexKeys(values, number, words_));
  // An update keeps the words in both texts and swaps the others.
  M().GotoRowNumber(number);
  values.GetItem(2)->SetAsString(u"green pear");
  M().UpdateRow(values, number, counter, version);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apple:1", "green:2", "pear:2", "red:1"}));
  EXPECT_TRUE(M().VerifyTextIndexKeys(values, number, words_));
  // One word's key missing is enough for verification to fail.
  TZDBIndexKeyValues& key = M().GetIndexKeyValues(words_);
  key.GetItem(0)->SetAsString(u"pear");
  key.SetRowID(values.GetItem(0)->GetAsInteger());
  M().GetIndexNavigator(words_).Delete(key, number);
  EXPECT_FALSE(M().VerifyTextIndexKeys(values, number, words_));
  // The delete takes the row's remaining words away.
  M().GotoRowNumber(number);
  values.GetItem(2)->SetAsString(u"green");
  M().DeleteRow(values, number, counter, version);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apple:1", "red:1"}));
  values.SetRow(nullptr);
  // A rebuilt index holds the same words.
  M().BeginAlterIndex(words_);
  ASSERT_TRUE(M().EndAlterIndex(words_, false));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"apple:1", "red:1"}));
}

TEST_F(TableRowsTest, RowsInsertedInATransactionStayLockedUntilItEnds) {
  TTableWorld other(*engine_, "S2");
  other.Manager().Open(false);
  other.Session().RowLockRetries = 0;
  int owner2 = 0;
  world_->StartTransaction();
  const int32_t first = Insert(1, u"Alice");
  const int32_t second = Insert(2, u"Bob");
  EXPECT_TRUE(M().IsRowLocked(first, true));
  EXPECT_TRUE(M().IsRowLocked(second, true));
  // A holder that takes a new row over in the transaction keeps it past the commit, locked for real.
  EXPECT_TRUE(M().LockRow(&owner_, second, false));
  world_->Commit(false);
  EXPECT_FALSE(M().IsRowLocked(first, true));
  EXPECT_TRUE(M().IsRowLocked(second, false));
  EXPECT_TRUE(other.Manager().LockRow(&owner2, first, false));
  EXPECT_FALSE(other.Manager().LockRow(&owner2, second, false));
  M().Unlock(second);
  EXPECT_TRUE(other.Manager().LockRow(&owner2, second, false));
  other.Manager().UnlockAll(nullptr);
  // A rolled-back transaction leaves no lock behind either.
  world_->StartTransaction();
  const int32_t third = Insert(3, u"Carol");
  EXPECT_TRUE(M().IsRowLocked(third, true));
  world_->Rollback();
  EXPECT_FALSE(M().IsRowLocked(third, true));
  EXPECT_TRUE(other.Manager().LockRow(&owner2, third, false));
  other.Manager().UnlockAll(nullptr);
}


// InsertBatchRow puts a new row in as InsertRow does. In a batch update of a table with nothing to
// fill in or check as a row goes in, it leaves InsertRow's locks and checks out; the rows, the keys
// and every file's bytes come out as InsertRow leaves them, owed keys and all. A table with a NOT NULL
// column or a published one, or any table outside a batch, goes InsertRow's own way: the NULL is
// refused, the change logged, the row written out at once. A batch whose every index owes its keys
// takes rows from their images alone (InsertBatchImage), again with the same outcome; every other
// table refuses that way. A temporary table's rows past those it keeps cached wait in a run of images
// until the batch ends: from there on, an image goes straight to the run, and the file comes out the
// same.
TEST_F(StorageTest, ABatchRowGoesInAsInsertRowPutsIt) {
  struct TCase {
    const char* Name;
    TTableShape Shape;
    bool Batch;
    // Every index owes its keys from the start.
    bool OweAll = false;
    int32_t Rows = 60;
  };
  auto shape = [](auto Change) {
    TTableShape s;
    s.Indexes = 3;
    Change(s);
    return s;
  };
  const TCase cases[] = {
      {"a plain table in a batch", shape([](TTableShape&) {}), true},
      {"a query's temporary table in a batch (owed keys)", shape([](TTableShape& s) { s.Temporary = true; }), true},
      {"a query's temporary table owing every key, in a batch", shape([](TTableShape& s) { s.Temporary = true; }),
       true, true},
      {"a query's temporary table owing every key, in a batch, past the rows it keeps cached",
       shape([](TTableShape& s) { s.Temporary = true; }), true, true, 2000},
      {"a query's temporary table owing every key, outside a batch",
       shape([](TTableShape& s) { s.Temporary = true; }), false, true},
      {"a primary key and a text index in a batch",
       shape([](TTableShape& s) {
         s.PrimaryID = true;
         s.TextIndex = true;
       }),
       true},
      {"a NOT NULL column in a batch", shape([](TTableShape& s) { s.RequiredName = true; }), true},
      {"a published table in a batch", shape([](TTableShape& s) { s.Published = true; }), true},
      {"a plain table outside a batch", shape([](TTableShape&) {}), false},
  };
  struct TOutcome {
    std::map<int32_t, std::string> Rows;
    std::vector<std::vector<int32_t>> Walks;
    std::vector<int32_t> Refused;
    std::vector<int32_t> RowIDs;
    std::vector<bool> Locked;
    int64_t Logged = 0;
    std::map<std::string, std::string> Files;
    std::vector<std::array<int32_t, 5>> Stored;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same table each time, its files gone before the next.
    enum class TWay { InsertRow, BatchRow, BatchImage };
    auto run = [&](TWay Way) {
      TTableShape s = c.Shape;
      s.TableName = u"Batch";
      TOutcome outcome;
      {
        TTableWorld world(*engine_, "S1", nullptr, s);
        world.Session().SetCurrentUser(world.Session().GetConfig().GetSystemUser());
        world.Table().GrantDefaultPrivileges();
        TZDBTableManager& m = world.Manager();
        m.Open(false);
        if (c.OweAll) {
          for (int32_t n = 0; n < m.GetIndexNavigatorCount(); ++n) EXPECT_TRUE(m.OweIndexKeys(n));
        }
        std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
        TZDBRowsetRowValues values(*m.GetRowsetManager(), CharacterSetUnicode);
        values.SetRow(row.get());
        if (c.Batch) m.BeginBatchUpdate();
        const bool images = m.TakesBatchImages();
        EXPECT_EQ(images, c.Batch && c.OweAll);
        // Keys out of order (each 61 rows a new span of them), every seventh Name NULL.
        for (int32_t i = 1; i <= c.Rows; ++i) {
          values.Clear();
          values.GetItem(1)->SetAsInteger(i * 17 % 61 + i / 61 * 61);
          if (i % 7 != 0) {
            values.GetItem(2)->SetAsString(FromUtf8("n" + std::to_string(i % 13) + " w" + std::to_string(i % 3)));
          }
          try {
            if (Way == TWay::BatchImage && images) {
              // Only the image is read; the values keep the marks their setting left.
              m.InsertBatchImage(values);
            } else if (Way != TWay::InsertRow) {
              m.InsertBatchRow(values);
            } else {
              int32_t number = 0, version = 0, counter = 0;
              m.InsertRow(values, number, version, counter, false);
            }
            outcome.RowIDs.push_back(values.GetItem(0)->GetAsInteger());
            // The new row is the last one.
            outcome.Locked.push_back(m.IsRowLocked(m.GetPhysicalRowCount(), true));
          } catch (const EZDBException& e) {
            outcome.Refused.push_back(e.GetErrorCode());
          }
        }
        // The large one's rows past its cached ones wait in the run, as the case means them to.
        if (c.Rows > 60) {
          EXPECT_GT(m.GetRowsetManager()->GetParkedCount(), 0);
        }
        values.SetRow(nullptr);
        if (c.Batch) m.EndBatchUpdate();
        if (m.UsesPublishedUpdatesFile()) outcome.Logged = m.GetPublishedUpdatesSize();
        // The files as written (a temporary table's go as it closes), but for the time of the rows
        // file's last write (after its row count, last RowID, last version and status).
        for (TZDBTableFileManager* file : {static_cast<TZDBTableFileManager*>(m.GetRowsetManager()),
                                           static_cast<TZDBTableFileManager*>(m.GetIndexManager())}) {
          const std::string name = ToUtf8(file->GetFullFileName());
          std::ifstream in(name, std::ios::binary);
          std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
          constexpr size_t written = TZDBTableFileManager::BaseHeaderSize + 13;
          if (file == m.GetRowsetManager() && bytes.size() >= written + 8) bytes.replace(written, 8, 8, '\0');
          outcome.Files[name.substr(name.rfind('.'))] = std::move(bytes);
        }
        outcome.Rows = world.Rows();
        // Each row's own fields as stored (a temporary table's rows may not have reached its file).
        std::unique_ptr<TZDBRowsetRow> stored = m.CreateNewRow();
        for (int32_t number = 1; m.ReadRowCopy(number, *stored); ++number) {
          outcome.Stored.push_back({stored->GetNextNumber(), stored->GetStatus(), stored->GetVersion(),
                                    stored->GetUpdateCounter(), stored->GetInternalCounter()});
        }
        for (int32_t n = 0; n < 3; ++n) outcome.Walks.push_back(world.IndexWalk(n));
      }
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
        if (entry.path().filename().string().rfind("Batch.", 0) == 0) files.push_back(entry.path());
      for (const auto& file : files) std::filesystem::remove(file);
      return outcome;
    };
    const TOutcome expected = run(TWay::InsertRow);
    for (const TWay way : {TWay::BatchRow, TWay::BatchImage}) {
      SCOPED_TRACE(way == TWay::BatchRow ? "InsertBatchRow" : "InsertBatchImage");
      const TOutcome got = run(way);
      EXPECT_EQ(got.Rows, expected.Rows);
      EXPECT_EQ(got.Stored, expected.Stored);
      EXPECT_EQ(expected.Stored.size(), expected.Rows.size());
      EXPECT_EQ(got.Walks, expected.Walks);
      EXPECT_EQ(got.Refused, expected.Refused);
      EXPECT_EQ(got.RowIDs, expected.RowIDs);
      EXPECT_EQ(got.Locked, expected.Locked);
      EXPECT_EQ(got.Logged, expected.Logged);
      EXPECT_EQ(expected.Logged > 0, c.Shape.Published);
      EXPECT_EQ(expected.Refused.size(), c.Shape.RequiredName ? 8u : 0u);
      EXPECT_EQ(expected.Rows.size(), static_cast<size_t>(c.Rows) - expected.Refused.size());
      ASSERT_FALSE(expected.Files.empty());
      ASSERT_EQ(got.Files.size(), expected.Files.size());
      for (const auto& [tail, bytes] : expected.Files) {
        SCOPED_TRACE(tail);
        ASSERT_EQ(got.Files.count(tail), 1u);
        EXPECT_TRUE(got.Files.at(tail) == bytes);
      }
    }
  }
}

}  // namespace
}  // namespace zdb::tablemanagertest
