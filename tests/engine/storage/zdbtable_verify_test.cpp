// VERIFY and REPAIR of a table: findings in the rows' BLOB references and index keys, the messages
// and their outcome word, and repairs of files damaged on purpose (bytes overwritten in rows, index
// pages and BLOB blocks, files cut short) that leave a table which verifies clean without losing an
// undamaged row.

#include <cstring>
#include <fstream>
#include <random>

#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

class TableVerifyTest : public StorageTest {
 protected:
  std::vector<std::string> log_;

  std::unique_ptr<TTableWorld> World(TTableShape Shape = {}) {
    auto world = std::make_unique<TTableWorld>(*engine_, "S1", nullptr, Shape);
    world->Session().WantLogMessages = true;
    world->Session().OnLogMessage = [this](const String& Msg) { log_.push_back(ToUtf8(Msg)); };
    OpenExclusive(*world);
    return world;
  }
  // Maintenance runs under the table's exclusive lock, as the database manager runs it.
  static void OpenExclusive(TTableWorld& World) {
    World.Manager().LockObject(ltExclusive);
    World.Manager().Open(false);
  }
  static void CloseExclusive(TTableWorld& World) {
    World.Manager().Flush();
    World.Manager().ForceClose();
    World.Manager().UnlockObject(ltExclusive);
  }

  // A value written into the BLOB file for a row of that version; its first block comes back.
  static int32_t WriteBlob(TTableWorld& World, int32_t Version, int32_t Bytes) {
    TZDBMemoryStream value(1);
    for (int32_t i = 0; i < Bytes; ++i) {
      const auto b = static_cast<uint8_t>(i * 13 + Version);
      value.Write(&b, 1);
    }
    int32_t block = 0;
    int32_t size = 0;
    World.Manager().WriteBlobStream(Version, block, value, 0, size);
    return block;
  }
  // The row's BLOB reference set as the rows file stores it.
  static void SetBlobReference(TTableWorld& World, int32_t RowNumber, int32_t Block, int32_t Size) {
    TZDBTableManager& m = World.Manager();
    TZDBRowsetRow* row = m.GetRow(RowNumber, 0);
    TZDBRowsetRowValues values(*m.GetRowsetManager(), 1);
    values.SetRow(row);
    values.GetRowValue(3)->SetBlobBlockNumber(Block);
    values.GetRowValue(3)->SetBlobSize(Size);
    values.SetRow(nullptr);
    row->SetModified(true);
    m.PutRow(row);
  }
  static int32_t RowVersion(TTableWorld& World, int32_t RowNumber) {
    TZDBRowsetRow* row = World.Manager().GetRow(RowNumber, 0);
    const int32_t version = row->GetVersion();
    World.Manager().PutRow(row);
    return version;
  }
  static std::pair<int32_t, int32_t> BlobReference(TTableWorld& World, int32_t RowNumber) {
    TZDBTableManager& m = World.Manager();
    TZDBRowsetRow* row = m.GetRow(RowNumber, 0);
    TZDBRowsetRowValues values(*m.GetRowsetManager(), 1);
    values.SetRow(row);
    std::pair<int32_t, int32_t> result{values.GetRowValue(3)->GetBlobBlockNumber(), values.GetRowValue(3)->GetBlobSize()};
    values.SetRow(nullptr);
    m.PutRow(row);
    return result;
  }

  bool Verify(TTableWorld& World, bool Repair, bool& Found) {
    log_.clear();
    Found = false;
    return World.Manager().Verify(Found, Repair, false);
  }
  std::vector<std::string> Findings() const {
    std::vector<std::string> found;
    for (const std::string& line : log_)
      if (line.rfind("Verification error", 0) == 0) found.push_back(line);
    return found;
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : log_) text += line + "\n";
    return text;
  }
};

TEST_F(TableVerifyTest, ACleanTableVerifiesWithoutFindingsBetweenTheStartAndEndMessages) {
  auto world = World();
  for (int32_t id = 1; id <= 30; ++id) world->Insert(id, u"n" + FromUtf8(std::to_string(id)));
  world->Manager().Flush();
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair);
    bool found = true;
    EXPECT_TRUE(Verify(*world, repair, found));
    EXPECT_FALSE(found) << LogText();
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_.front().rfind("Verification of the table Orders started at ", 0), 0u) << log_.front();
    EXPECT_EQ(log_.back().rfind("Verification of the table Orders ended at ", 0), 0u) << log_.back();
    EXPECT_TRUE(Findings().empty()) << LogText();
  }
}

// A table held exclusively writes its rows and pages when it likes: what it has not written yet is
// neither a finding nor lost by a repair, which would otherwise take the shorter files for cut ones.
TEST_F(TableVerifyTest, RowsNotWrittenYetAreNeitherFoundNorLostByARepair) {
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair);
    std::filesystem::remove_all(PathUtf8("Sales"));
    auto world = World();
    for (int32_t id = 1; id <= 3000; ++id) world->Insert(id, u"n" + FromUtf8(std::to_string(id)));
    bool found = true;
    EXPECT_TRUE(Verify(*world, repair, found));
    EXPECT_FALSE(found) << LogText();
    EXPECT_EQ(world->Rows().size(), 3000u);
    CloseExclusive(*world);
    OpenExclusive(*world);
    EXPECT_EQ(world->Rows().size(), 3000u);
    EXPECT_TRUE(Verify(*world, false, found));
    EXPECT_FALSE(found) << LogText();
    CloseExclusive(*world);
  }
}

TEST_F(TableVerifyTest, BlobReferencesAreCheckedAgainstTheBlobFileAndRepairedInTheRows) {
  TTableShape shape;
  shape.Blob = true;
  auto world = World(shape);
  TZDBTableManager& m = world->Manager();
  for (int32_t id = 1; id <= 5; ++id) world->Insert(id, u"x");
  const int32_t v1 = RowVersion(*world, 1);
  const int32_t shared = WriteBlob(*world, v1, 300);
  SetBlobReference(*world, 1, shared, 300);
  // The second row in row order pointing at the same chain is the one in error.
  SetBlobReference(*world, 2, shared, 300);
  // Written before the row's last update: an older block version is no error.
  const int32_t older = WriteBlob(*world, RowVersion(*world, 3) - 1, 40);
  SetBlobReference(*world, 3, older, 40);
  SetBlobReference(*world, 4, 99999, 10);
  const int32_t newer = WriteBlob(*world, RowVersion(*world, 5) + 7, 50);
  SetBlobReference(*world, 5, newer, 50);
  m.Flush();
  const std::string rowsBefore = ReadDiskFile("Sales/Orders.ZDBTbl");

  bool found = false;
  EXPECT_TRUE(Verify(*world, false, found));
  EXPECT_TRUE(found);
  const std::string tail = " in the Orders table (";
  const std::vector<std::string> expected = {
      "Verification error for the column Notes" + tail + "Invalid BLOB block number in the row 2 (" +
          std::to_string(shared) + ")) - Not Fixed",
      "Verification error for the column Notes" + tail + "Invalid BLOB block number in the row 4 (99999)) - Not Fixed",
      "Verification error for the column Notes" + tail + "Invalid BLOB row version in the row 5 (" +
          std::to_string(RowVersion(*world, 5) + 7) + ")) - Not Fixed",
  };
  EXPECT_EQ(Findings(), expected) << LogText();
  EXPECT_TRUE(ReadDiskFile("Sales/Orders.ZDBTbl") == rowsBefore) << "a verification changes nothing";

  EXPECT_TRUE(Verify(*world, true, found));
  EXPECT_TRUE(found);
  ASSERT_EQ(Findings().size(), 3u) << LogText();
  for (const std::string& line : Findings()) EXPECT_NE(line.find(") - Fixed"), std::string::npos) << line;
  EXPECT_EQ(BlobReference(*world, 1), std::make_pair(shared, 300));
  EXPECT_EQ(BlobReference(*world, 2), std::make_pair(0, 0));
  EXPECT_EQ(BlobReference(*world, 3), std::make_pair(older, 40));
  EXPECT_EQ(BlobReference(*world, 4), std::make_pair(0, 0));
  TZDBMemoryStream back(1);
  m.ReadBlobStream(RowVersion(*world, 5), newer, back, false);
  EXPECT_EQ(back.GetSize(), 50) << "the block takes the row's version";

  EXPECT_TRUE(Verify(*world, false, found));
  EXPECT_FALSE(found) << LogText();
}

TEST_F(TableVerifyTest, RowsWithoutTheirKeysMarkTheIndexesAndARepairRebuildsThem) {
  auto world = World();
  TZDBTableManager& m = world->Manager();
  for (int32_t id : {4, 2, 9}) world->Insert(id, u"k");
  m.Flush();
  // A row that reached the rows file but none of the indexes.
  {
    std::unique_ptr<TZDBRowsetRow> row = m.CreateNewRow();
    TZDBRowsetRowValues values(*m.GetRowsetManager(), 1);
    values.SetRow(row.get());
    values.Clear();
    values.GetItem(0)->SetAsInteger(m.GetRowsetManager()->GetLastRowID());
    values.GetItem(1)->SetAsInteger(7);
    values.GetItem(2)->SetAsString(u"lost");
    int32_t number = 0;
    int32_t counter = 0;
    m.GetRowsetNavigator().Insert(m.GetRowsetManager()->GetLastVersion(), values, number, counter);
    values.SetRow(nullptr);
    m.Flush();
  }
  const std::string indexBefore = ReadDiskFile("Sales/Orders.ZDBIdx");
  bool found = false;
  EXPECT_TRUE(Verify(*world, false, found));
  EXPECT_TRUE(found);
  for (int32_t k = 0; k < m.GetIndexNavigatorCount(); ++k) {
    EXPECT_TRUE(world->Table().GetIndexes().GetIndex(k)->GetRequiresRebuild()) << k;
  }
  EXPECT_TRUE(ReadDiskFile("Sales/Orders.ZDBIdx") == indexBefore);
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{2, 4, 9}));

  EXPECT_TRUE(Verify(*world, true, found));
  EXPECT_TRUE(found);
  EXPECT_NE(LogText().find("Verification of the table Orders ended at"), std::string::npos);
  EXPECT_EQ(world->IndexWalk(0), (std::vector<int32_t>{2, 4, 7, 9}));
  EXPECT_EQ(m.GetRowCount(), 4);
  EXPECT_TRUE(Verify(*world, false, found));
  EXPECT_FALSE(found) << LogText();
}

TEST_F(TableVerifyTest, ACancelledVerificationAnswersFalseAndStillLogsItsEnd) {
  auto world = World();
  for (int32_t id = 1; id <= 10; ++id) world->Insert(id, u"c");
  world->Manager().Flush();
  world->Session().SetProgressInterval(0);
  world->Session().WantProgress = true;
  world->Session().OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  bool found = false;
  EXPECT_FALSE(Verify(*world, true, found));
  EXPECT_EQ(log_.back().rfind("Verification of the table Orders ended at ", 0), 0u) << LogText();
}

// ---- damage on purpose ----

struct TDamage {
  const char* What;
  const char* File;  // extension of the damaged file
  enum { Overwrite, Truncate } How;
  // Overwrite: the byte offsets inside the chosen rows, pages or blocks (from the buffer's start).
  std::vector<int32_t> Offsets;
  // The buffers damaged (1-based): rows, pages or blocks.
  std::vector<int32_t> Buffers;
  // Truncate: the bytes cut from the end.
  int64_t Cut = 0;
};

class TableRepairTest : public TableVerifyTest {
 protected:
  static constexpr int32_t kRows = 120;

  // The table's rows with a BLOB value each; the IDs and names come back.
  std::map<int32_t, std::string> Fill(TTableWorld& World) {
    TZDBTableManager& m = World.Manager();
    std::map<int32_t, std::string> rows;
    for (int32_t id = 1; id <= kRows; ++id) {
      const std::string name = "name" + std::to_string(id * 37 % 1000);
      const int32_t number = World.Insert(id, FromUtf8(name));
      rows[id] = name;
      const int32_t block = WriteBlob(World, RowVersion(World, number), 100 + id);
      SetBlobReference(World, number, block, 100 + id);
    }
    m.Flush();
    return rows;
  }

  void Damage(const TDamage& D, int32_t HeaderRegion, int32_t BufferSize) {
    const std::string path = PathUtf8(std::string("Sales/Orders.") + D.File);
    if (D.How == TDamage::Truncate) {
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - static_cast<uintmax_t>(D.Cut));
      return;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(12345);
    for (int32_t buffer : D.Buffers) {
      for (int32_t offset : D.Offsets) {
        const int64_t at = int64_t{HeaderRegion} + int64_t{buffer - 1} * BufferSize + offset;
        file.seekg(at);
        char byte = 0;
        file.read(&byte, 1);
        // Never the same byte again: every overwrite is a real change.
        byte = static_cast<char>(byte ^ static_cast<char>(1 + random() % 255));
        file.seekp(at);
        file.write(&byte, 1);
      }
    }
  }
};

TEST_F(TableRepairTest, DamagedFilesAreReportedAndRepairedWithoutLosingAnUndamagedRow) {
  // Row buffer: 4 status, 23 the ID's value; BLOB block: 4 block type.
  const TDamage cases[] = {
      {"row IDs overwritten", "ZDBTbl", TDamage::Overwrite, {23, 24}, {3, 50, 51, 119}},
      {"row status overwritten", "ZDBTbl", TDamage::Overwrite, {4}, {10, 77}},
      {"rows file cut inside its last row", "ZDBTbl", TDamage::Truncate, {}, {}, 5},
      {"index pages overwritten", "ZDBIdx", TDamage::Overwrite, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 40, 41, 42}, {1, 2}},
      {"index file cut", "ZDBIdx", TDamage::Truncate, {}, {}, 700},
      {"BLOB block types overwritten", "ZDBBlb", TDamage::Overwrite, {4}, {5, 6, 90}},
      {"BLOB file cut", "ZDBBlb", TDamage::Truncate, {}, {}, 1000},
  };
  for (const TDamage& d : cases) {
    SCOPED_TRACE(d.What);
    std::filesystem::remove_all(PathUtf8("Sales"));
    TTableShape shape;
    shape.Blob = true;
    auto world = World(shape);
    TZDBTableManager& m = world->Manager();
    const std::map<int32_t, std::string> original = Fill(*world);
    TZDBTableFileManager* files[] = {m.GetRowsetManager(), m.GetIndexManager(), m.GetBlobManager()};
    TZDBTableFileManager* damaged = nullptr;
    for (TZDBTableFileManager* f : files)
      if (ToUtf8(f->GetFileName()).find(d.File) != std::string::npos) damaged = f;
    ASSERT_NE(damaged, nullptr) << ToUtf8(m.GetBlobManager()->GetFileName());
    const int32_t region = damaged->AvailableHeaderSize();
    const int32_t bufferSize = damaged->BufferSize();
    CloseExclusive(*world);
    Damage(d, region, bufferSize);
    OpenExclusive(*world);

    bool found = false;
    EXPECT_TRUE(Verify(*world, false, found));
    EXPECT_TRUE(found) << "the damage is reported\n" << LogText();

    EXPECT_TRUE(Verify(*world, true, found));
    EXPECT_TRUE(found);
    CloseExclusive(*world);
    OpenExclusive(*world);
    EXPECT_TRUE(Verify(*world, false, found));
    EXPECT_FALSE(found) << "the repaired table verifies clean\n" << LogText();

    // Rows whose own bytes were damaged may change or go; every other row is there as it was.
    std::set<int32_t> touched;
    if (std::string(d.File) == "ZDBTbl") {
      for (int32_t b : d.Buffers) touched.insert(b);
      if (d.How == TDamage::Truncate) touched.insert(kRows);
    }
    const std::map<int32_t, std::string> rows = world->Rows();
    for (const auto& [id, name] : original) {
      if (touched.count(id) != 0) continue;
      auto it = rows.find(id);
      ASSERT_NE(it, rows.end()) << "row " << id << " lost";
      EXPECT_EQ(it->second, name);
    }
    std::vector<int32_t> ids;
    for (const auto& [id, name] : rows) ids.push_back(id);
    EXPECT_EQ(world->IndexWalk(0), ids) << "the index holds every row";
    CloseExclusive(*world);
  }
}

}  // namespace
}  // namespace zdb::tablemanagertest
