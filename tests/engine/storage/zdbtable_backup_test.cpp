// A table's section of a backup: which file parts it holds for each shape of table, the round trip
// through a restore (plain and compressed, each chunk a zlib stream of its own), the empty part of a
// backup without published updates, and the files a restore leaves behind for a table that no longer
// uses them.

#include <zlib.h>

#include <filesystem>

#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

class TableBackupTest : public StorageTest {
 protected:
  std::unique_ptr<TTableWorld> World(TTableShape Shape = {}) {
    auto world = std::make_unique<TTableWorld>(*engine_, "S1", nullptr, Shape);
    world->Manager().LockObject(ltExclusive);
    world->Manager().Open(false);
    return world;
  }
  static void Reopen(TTableWorld& World) {
    World.Manager().ForceClose();
    World.Manager().Open(false);
  }

  struct TPart {
    std::vector<int32_t> Lengths;  // every chunk length, the terminator 0 last
    std::string Bytes;             // the chunks' data, joined
  };
  // The parts of a section, read back chunk by chunk up to the stream's end.
  static std::vector<TPart> Parts(TZDBMemoryStream& Section) {
    std::vector<TPart> parts;
    Section.SetPosition(0);
    TPart part;
    while (Section.GetPosition() < Section.GetSize()) {
      const int32_t length = Section.ReadInteger();
      part.Lengths.push_back(length);
      if (length == 0) {
        parts.push_back(part);
        part = TPart{};
        continue;
      }
      part.Bytes.append(reinterpret_cast<const char*>(Section.GetMemory()) + Section.GetPosition(),
                        static_cast<size_t>(length));
      Section.SetPosition(Section.GetPosition() + length);
    }
    EXPECT_TRUE(part.Lengths.empty()) << "the section ends with a terminator";
    return parts;
  }
};

TEST_F(TableBackupTest, TheSectionHoldsOnePartPerFileTheTableUses) {
  struct TCase {
    const char* What;
    bool Blob;
    bool Published;
    bool BackupUpdates;
    std::vector<std::string> Files;  // the extensions of the parts, in order; "" for an empty part
  };
  const TCase cases[] = {
      {"plain", false, false, true, {"ZDBTbl", "ZDBIdx"}},
      {"with BLOB columns", true, false, true, {"ZDBTbl", "ZDBIdx", "ZDBBlb"}},
      {"published", false, true, true, {"ZDBTbl", "ZDBIdx", "ZDBPbl"}},
      {"published, updates left out", true, true, false, {"ZDBTbl", "ZDBIdx", "ZDBBlb", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove_all(PathUtf8("Sales"));
    TTableShape shape;
    shape.Blob = c.Blob;
    shape.Published = c.Published;
    auto world = World(shape);
    TZDBTableManager& m = world->Manager();
    for (int32_t id = 1; id <= 40; ++id) world->Insert(id, u"row");
    m.Flush();
    TZDBMemoryStream section(1);
    int64_t current = 0;
    const int64_t total = m.GetTotalFileSize(c.BackupUpdates);
    EXPECT_TRUE(m.Backup(section, total, current, 0, c.BackupUpdates));
    EXPECT_EQ(current, total) << "the sizes of the files whose bytes went in";
    const std::vector<TPart> parts = Parts(section);
    ASSERT_EQ(parts.size(), c.Files.size());
    for (size_t n = 0; n < parts.size(); ++n) {
      if (c.Files[n].empty()) {
        EXPECT_EQ(parts[n].Lengths, (std::vector<int32_t>{0})) << "an empty part is 4 zero bytes";
      } else {
        EXPECT_TRUE(parts[n].Bytes == ReadDiskFile("Sales/Orders." + c.Files[n])) << c.Files[n];
      }
    }
    m.ForceClose();
    m.UnlockObject(ltExclusive);
  }
}

TEST_F(TableBackupTest, ARestoreBringsBackTheRowsPlainOrCompressedChunkByChunk) {
  TTableShape shape;
  shape.Blob = true;
  for (int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    std::filesystem::remove_all(PathUtf8("Sales"));
    auto world = World(shape);
    TZDBTableManager& m = world->Manager();
    // Enough rows for a rows file of several chunks.
    for (int32_t id = 1; id <= 3000; ++id) world->Insert(id, u"name" + FromUtf8(std::to_string(id % 97)));
    m.Flush();
    const std::map<int32_t, std::string> before = world->Rows();
    const std::string rowsFile = ReadDiskFile("Sales/Orders.ZDBTbl");
    ASSERT_GT(rowsFile.size(), 3u * 65536);
    TZDBMemoryStream section(1);
    int64_t current = 0;
    const int64_t total = m.GetTotalFileSize(true);
    ASSERT_TRUE(m.Backup(section, total, current, compression, true));
    const std::vector<TPart> parts = Parts(section);
    ASSERT_EQ(parts.size(), 3u);
    if (compression > 0) {
      // Each chunk of the rows part is a zlib stream of its own, of one piece of 65,536 bytes at most.
      section.SetPosition(0);
      std::string joined;
      for (int32_t length = section.ReadInteger(); length != 0; length = section.ReadInteger()) {
        std::string piece(65536, '\0');
        uLongf size = piece.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(piece.data()), &size,
                             section.GetMemory() + section.GetPosition(), static_cast<uLong>(length)),
                  Z_OK);
        joined.append(piece.data(), size);
        section.SetPosition(section.GetPosition() + length);
      }
      EXPECT_TRUE(joined == rowsFile);
    }
    // Changes after the backup are gone once it is restored.
    for (int32_t id = 5000; id < 5100; ++id) world->Insert(id, u"later");
    m.Flush();
    section.SetPosition(0);
    current = 0;
    EXPECT_TRUE(m.Restore(section, total, current, compression));
    EXPECT_EQ(current, total) << "uncompressed bytes, whatever the compression";
    EXPECT_TRUE(ReadDiskFile("Sales/Orders.ZDBTbl") == rowsFile);
    EXPECT_EQ(world->Rows(), before);
    Reopen(*world);
    EXPECT_EQ(world->Rows(), before);
    EXPECT_EQ(world->IndexWalk(0).size(), before.size());
    m.ForceClose();
    m.UnlockObject(ltExclusive);
  }
}

TEST_F(TableBackupTest, ARestoreWithoutUpdatesGivesAnEmptyValidLogAndDropsFilesNoLongerUsed) {
  TTableShape shape;
  shape.Published = true;
  auto world = World(shape);
  TZDBTableManager& m = world->Manager();
  for (int32_t id = 1; id <= 5; ++id) world->Insert(id, u"p");
  m.Flush();
  TZDBMemoryStream section(1);
  int64_t current = 0;
  ASSERT_TRUE(m.Backup(section, m.GetTotalFileSize(false), current, 0, false));
  // Files of an older definition of the table lie beside it.
  WriteDiskFile("Sales/Orders.ZDBBlb", std::string(5000, 'b'));
  section.SetPosition(0);
  current = 0;
  EXPECT_TRUE(m.Restore(section, m.GetTotalFileSize(false), current, 0));
  EXPECT_FALSE(DiskFileExists("Sales/Orders.ZDBBlb")) << "the table has no BLOB columns";
  EXPECT_GT(std::filesystem::file_size(PathUtf8("Sales/Orders.ZDBPbl")), 0u) << "a header";
  Reopen(*world);
  EXPECT_EQ(m.GetPublishedUpdatesManager()->GetLastNumber(), 0);
  bool found = false;
  EXPECT_TRUE(m.GetPublishedUpdatesManager()->Verify(found, false));
  EXPECT_FALSE(found);
  EXPECT_EQ(world->Rows().size(), 5u);
}

}  // namespace
}  // namespace zdb::tablemanagertest
