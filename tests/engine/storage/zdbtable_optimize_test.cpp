// OPTIMIZE: every live row copied into a fresh table in the order of an index, with its RowID, and
// the new files taking over the old header counters; the published updates go along.

#include <cstring>

#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

// Builds a small table with its rows out of ID order, lets the manager optimize it into a second
// table, and compares the two. The second table has the same name and definition but belongs to an
// engine of its own whose folder lies below the first one's, so both can be open at once. Open
// hands back a world whose manager already holds the exclusive lock, and the test must close and
// unlock it itself. Physical then reads either table in row number order, which is how the new
// order and the kept RowIDs are checked.
class TableOptimizeTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The new table of an optimize lies in a folder of its own with the same definition.
    std::filesystem::create_directories(dir_ + "/new");
    newEngine_ = std::make_unique<TZDBEngineManager>();
    newEngine_->GetSettings().SetConfigPath(FromUtf8(dir_ + "/new"));
  }
  void TearDown() override {
    newEngine_.reset();
    StorageTest::TearDown();
  }
  static std::unique_ptr<TTableWorld> Open(TZDBEngineManager& Engine, TTableShape Shape) {
    auto world = std::make_unique<TTableWorld>(Engine, "S1", nullptr, Shape);
    world->Manager().LockObject(ltExclusive);
    world->Manager().Open(false);
    return world;
  }
  // (ID, RowID) of every live row in physical order.
  static std::vector<std::pair<int32_t, int32_t>> Physical(TTableWorld& World) {
    TZDBTableManager& m = World.Manager();
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int32_t n = 1; n <= m.GetPhysicalRowCount(); ++n) {
      // Physical row numbers start at 1 and also count rows that are no longer live, hence the
      // status check. A row taken with GetRow goes back through PutRow whichever way the check
      // falls.
      TZDBRowsetRow* row = m.GetRow(n, 0);
      if (row->GetStatus() == TZDBRowsetRow::StatusLive) {
        TZDBRowsetRowValues values(*m.GetRowsetManager(), 1);
        values.SetRow(row);
        // Item 0 is the hidden RowID and item 1 the ID column. The values are detached again
        // before the row goes back, so they never refer to a returned row.
        rows.emplace_back(values.GetItem(1)->GetAsInteger(), values.GetItem(0)->GetAsInteger());
        values.SetRow(nullptr);
      }
      m.PutRow(row);
    }
    return rows;
  }

  std::unique_ptr<TZDBEngineManager> newEngine_;
};

TEST_F(TableOptimizeTest, RowsComeInIndexOrderWithTheirRowIDsAndTheOldCounters) {
  for (bool published : {false, true}) {
    SCOPED_TRACE(published);
    // The published case carries a BLOB value too: it must reach the new BLOB file.
    const bool blob = published;
    // Each pass starts without files, because the shape differs between the passes and the RowIDs
    // and counters compared below must come from this pass alone.
    std::filesystem::remove_all(PathUtf8("Sales"));
    std::filesystem::remove_all(PathUtf8("new/Sales"));
    TTableShape shape;
    shape.Published = published;
    shape.Blob = blob;
    auto old = Open(*engine_, shape);
    TZDBTableManager& m = old->Manager();
    // The insertion order differs from the ID order on purpose: a plain copy in physical order
    // would give 50, 30, 90, 10, 70, 20 and fail the order check below.
    for (int32_t id : {50, 30, 90, 10, 70, 20}) old->Insert(id, u"n" + FromUtf8(std::to_string(id)));
    TZDBMemoryStream content(1);
    // 5000 integers of 4 bytes make the 20000 bytes expected back from the new table.
    for (int32_t i = 0; i < 5000; ++i) content.WriteInteger(i * 3);
    if (blob) {
      // Row 1 is the first one inserted, ID 50. The BLOB is written straight through the manager,
      // so its block number, size and null flag have to be put into the row by hand.
      TZDBRowsetRow* row = m.GetRow(1, 0);
      int32_t block = 0;
      int32_t size = 0;
      m.WriteBlobStream(row->GetVersion(), block, content, 0, size);
      TZDBRowsetRowValues values(*m.GetRowsetManager(), 1);
      values.SetRow(row);
      values.GetRowValue(3)->SetBlobBlockNumber(block);
      values.GetRowValue(3)->SetBlobSize(size);
      values.GetRowValue(3)->SetNullFlag(false);
      values.SetRow(nullptr);
      row->SetModified(true);
      m.PutRow(row);
    }
    if (published) {
      TZDBRowsetRowValues values(*m.GetRowsetManager(), 1);
      TZDBRowsetRow* row = m.GetRow(1, 0);
      values.SetRow(row);
      // Without these entries both logs would end at 0 and the comparison of their last numbers
      // would prove nothing.
      for (int32_t i = 0; i < 3; ++i) m.LogUpdate(1, values, 0);
      values.SetRow(nullptr);
      m.PutRow(row);
    }
    m.Flush();
    std::map<int32_t, int32_t> rowIDs;
    for (const auto& [id, rowID] : Physical(*old)) rowIDs[id] = rowID;

    auto fresh = Open(*newEngine_, shape);
    std::vector<std::string> log;
    old->Session().WantLogMessages = true;
    old->Session().OnLogMessage = [&](const String& Msg) { log.push_back(ToUtf8(Msg)); };
    // Index 0 supplies the order of the copy. The expected IDs below are ascending, so it is the
    // order by ID that is being tested.
    ASSERT_TRUE(m.Optimize(fresh->Manager(), *old->Table().GetIndexes().GetIndex(0)));
    fresh->Manager().Flush();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().rfind("Optimization of the table Orders started at ", 0), 0u);
    EXPECT_EQ(log.back().rfind("Optimization of the table Orders ended at ", 0), 0u);

    const auto rows = Physical(*fresh);
    std::vector<int32_t> ids;
    for (const auto& [id, rowID] : rows) {
      ids.push_back(id);
      EXPECT_EQ(rowID, rowIDs[id]) << "RowID of " << id;
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{10, 20, 30, 50, 70, 90}));
    TZDBRowsetManager& a = *m.GetRowsetManager();
    TZDBRowsetManager& b = *fresh->Manager().GetRowsetManager();
    EXPECT_EQ(b.LastRowID(), a.LastRowID());
    EXPECT_EQ(b.LastVersion(), a.LastVersion());
    EXPECT_EQ(b.GetRowCount(), 6);
    EXPECT_EQ(fresh->IndexWalk(1).size(), 6u) << "every index of the new table holds the rows";
    if (blob) {
      // ID 50 comes fourth in ID order.
      TZDBTableManager& n = fresh->Manager();
      TZDBRowsetRow* row = n.GetRow(4, 0);
      TZDBRowsetRowValues values(*n.GetRowsetManager(), 1);
      values.SetRow(row);
      EXPECT_EQ(values.GetItem(1)->GetAsInteger(), 50);
      // The block number is read from the new row, not reused from the old one, since the BLOB may
      // lie at another place in the new file.
      const int32_t block = values.GetRowValue(3)->GetBlobBlockNumber();
      EXPECT_EQ(values.GetRowValue(3)->GetBlobSize(), 20000);
      values.SetRow(nullptr);
      const int32_t version = row->GetVersion();
      n.PutRow(row);
      TZDBMemoryStream back(1);
      n.ReadBlobStream(version, block, back, false);
      ASSERT_EQ(back.GetSize(), content.GetSize());
      EXPECT_EQ(std::memcmp(back.GetMemory(), content.GetMemory(), 20000), 0);
    }
    if (published) {
      EXPECT_EQ(fresh->Manager().GetPublishedUpdatesManager()->GetLastNumber(),
                m.GetPublishedUpdatesManager()->GetLastNumber());
      EXPECT_GT(fresh->Manager().GetPublishedUpdatesManager()->GetLastNumber(), 0);
    }
    fresh->Manager().ForceClose();
    fresh->Manager().UnlockObject(ltExclusive);
    m.ForceClose();
    m.UnlockObject(ltExclusive);
  }
}

}  // namespace
}  // namespace zdb::tablemanagertest
