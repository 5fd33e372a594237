/*
 * Checks how a list of store files is written to a stream and read back: the exact bytes of one
 * entry, what survives for each file type, the refusal of damaged input, and copying. FillList
 * builds a mixed list, Saved turns a list into bytes, and TBytesStream serves such bytes, whole or
 * cut, to Load. Numbers are little-endian and strings are counted in two-byte units, so a change
 * to the streamed form must change the expected bytes here too.
 */
#include "engine/client/zdbstorefiles.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"

namespace zdb {
namespace {

// Sets the same properties whatever the type, so a test can tell what a type's form leaves out:
// such a property comes back at its default, not at the value given here. The size needs more than
// 32 bits, which would expose a truncated read or write.
std::unique_ptr<TZDBStoreFile> MakeFile(int32_t type, const char16_t* name) {
  auto file = std::make_unique<TZDBStoreFile>();
  file->FileType = type;
  file->Name = name;
  file->Description = u"not streamed";
  file->DatabaseName = u"Sales";
  file->DatabasePath = u"/data/sales";
  file->CreatedOn = 63800000000000;
  file->CreatedBy = u"Administrator";
  file->CompressionLevel = 6;
  file->Size = 123456789012;
  file->ModifiedOn = 63800000001000;
  file->IncludesCatalog = true;
  file->CatalogVersion = Currency::FromRaw(22400);
  file->Tables = {u"Customers", u"Orders", u""};
  return file;
}

// A plain file, a backup, an update file and a type the list does not know.
void FillList(TZDBStoreFilesList& list) {
  list.AddStoreFile(MakeFile(ZDB_STORE_FILE_PLAIN, u"notes.txt"));
  list.AddStoreFile(MakeFile(ZDB_STORE_FILE_BACKUP, u"sales.bkp"));
  list.AddStoreFile(MakeFile(ZDB_STORE_FILE_UPDATE, u"sales.upd"));
  list.AddStoreFile(MakeFile(7, u"other"));
}

std::vector<uint8_t> Saved(const TZDBStoreFilesList& list) {
  TZDBMemoryStream stream(TZDBMemoryStream::CharacterSetUnicode);
  list.Save(stream);
  // Copied out because the stream and its memory end with this function.
  return std::vector<uint8_t>(stream.GetMemory(), stream.GetMemory() + stream.GetSize());
}

class TBytesStream : public TZDBMemoryStream {
 public:
  explicit TBytesStream(const std::vector<uint8_t>& data) : TZDBMemoryStream(CharacterSetUnicode) {
    if (!data.empty()) Write(data.data(), static_cast<int32_t>(data.size()));
    // Writing leaves the position at the end, while Load has to start at the first byte.
    SetPosition(0);
  }
};

TEST(StoreFilesList, PlainFileBytes) {
  TZDBStoreFilesList list;
  auto file = std::make_unique<TZDBStoreFile>();
  file->Name = u"a";
  file->CreatedOn = 1;
  file->Size = 5;
  file->ModifiedOn = 2;
  list.AddStoreFile(std::move(file));
  // These 38 bytes are the entry count 1, type 0, name length 1 and the unit 'a', then creation
  // time 1, size 5 and modification time 2 at eight bytes each. FileType was not set, so this also
  // pins its default to 0.
  const std::vector<uint8_t> expected = {1, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0, 'a', 0,  1, 0, 0, 0, 0, 0, 0, 0,
                                         5, 0, 0, 0,  0, 0, 0, 0,  2, 0, 0, 0, 0,   0,  0, 0};
  EXPECT_EQ(Saved(list), expected);
}

TEST(StoreFilesList, EachTypeReadsBackWhatItsFormCarries) {
  TZDBStoreFilesList list;
  FillList(list);
  TBytesStream stream(Saved(list));
  TZDBStoreFilesList loaded;
  // Already in the list before the load; the count of 4 below, not 5, shows that Load replaces
  // entries.
  loaded.AddStoreFile(MakeFile(0, u"replaced"));
  loaded.Load(stream);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  ASSERT_EQ(loaded.GetNumStoreFiles(), 4);

  const TZDBStoreFile& plain = loaded.GetStoreFile(0);
  EXPECT_EQ(plain.Name, u"notes.txt");
  EXPECT_EQ(plain.Size, 123456789012);
  EXPECT_EQ(plain.CreatedOn, 63800000000000);
  EXPECT_EQ(plain.ModifiedOn, 63800000001000);
  EXPECT_EQ(plain.DatabaseName, u"");
  EXPECT_EQ(plain.GetNumTables(), 0);

  const TZDBStoreFile& backup = loaded.GetStoreFile(1);
  EXPECT_EQ(backup.DatabaseName, u"Sales");
  EXPECT_EQ(backup.DatabasePath, u"/data/sales");
  EXPECT_EQ(backup.CreatedBy, u"Administrator");
  EXPECT_EQ(backup.CompressionLevel, 6);
  EXPECT_TRUE(backup.IncludesCatalog);
  EXPECT_EQ(backup.CatalogVersion, Currency::FromRaw(22400));
  EXPECT_EQ(backup.Tables, (TZDBStringsArray{u"Customers", u"Orders", u""}));

  // The update form carries the table names but neither catalog property, so both fall back to
  // defaults although MakeFile set them.
  const TZDBStoreFile& update = loaded.GetStoreFile(2);
  EXPECT_EQ(update.Size, 123456789012);
  EXPECT_EQ(update.Tables.size(), 3u);
  EXPECT_FALSE(update.IncludesCatalog);
  EXPECT_EQ(update.CatalogVersion, Currency{});

  // An unknown type does not fail the load: its number and name are kept, and the size falls back
  // to 0.
  const TZDBStoreFile& other = loaded.GetStoreFile(3);
  EXPECT_EQ(other.FileType, 7);
  EXPECT_EQ(other.Name, u"other");
  EXPECT_EQ(other.Size, 0);

  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(loaded.GetStoreFile(i).Description, u"");
  EXPECT_EQ(Saved(loaded), Saved(list));
}

TEST(StoreFilesList, AStreamCutShortIsRefusedAndTheListKept) {
  TZDBStoreFilesList list;
  FillList(list);
  const std::vector<uint8_t> whole = Saved(list);
  // Tries each proper prefix, from no bytes to all but the last. The entry count of 4 comes first,
  // so no prefix can pass for a shorter valid list.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TBytesStream stream(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    TZDBStoreFilesList target;
    target.AddStoreFile(MakeFile(0, u"kept"));
    try {
      target.Load(stream);
      FAIL() << "cut at " << cut;
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.GetErrorCode(), 1306);
      EXPECT_EQ(e.GetErrorMsg(), u"Error with the store file list (The list is incomplete or damaged)");
    }
    // The old entry must survive, so Load may replace the contents only once the whole stream has
    // been read.
    ASSERT_EQ(target.GetNumStoreFiles(), 1);
    EXPECT_EQ(target.GetStoreFile(0).Name, u"kept");
  }
}

TEST(StoreFilesList, CountsBeyondTheBytesThatFollowAreRefused) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0xFF, 0xFF, 0xFF, 0x7F},  // two billion entries in four bytes
      {0xFF, 0xFF, 0xFF, 0xFF},  // a negative entry count
      // one entry: a name of two billion units
      {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
      // one update file "" whose table count is two billion
      {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, /*db*/ 0, 0, 0, 0, /*path*/ 0, 0, 0, 0, /*created*/ 0, 0, 0, 0, 0, 0,
       0, 0, /*by*/ 0, 0, 0, 0, /*level*/ 0, 0, 0, 0, /*size*/ 0, 0, 0, 0, 0, 0, 0, 0, /*modified*/ 0, 0, 0, 0, 0,
       0, 0, 0, /*tables*/ 0xFF, 0xFF, 0xFF, 0x7F},
  };
  for (const auto& bytes : cases) {
    TBytesStream stream(bytes);
    TZDBStoreFilesList list;
    EXPECT_THROW(list.Load(stream), EZDBException);
    EXPECT_EQ(list.GetNumStoreFiles(), 0);
  }
}

TEST(StoreFilesList, AssignMakesIndependentCopiesAndCapacityGrowsBy64) {
  TZDBStoreFilesList source;
  FillList(source);
  TZDBStoreFilesList copy;
  copy.Assign(source);
  // Changed after the copy; entries shared between the lists would show it in copy too.
  source.GetStoreFile(1).Tables.clear();
  source.GetStoreFile(1).Description = u"changed";
  EXPECT_EQ(copy.GetStoreFile(1).GetNumTables(), 3);
  EXPECT_EQ(copy.GetStoreFile(1).Description, u"not streamed");

  TZDBStoreFilesList big;
  // One more than 64, so the capacity steps from 64 to 128.
  for (int i = 0; i < 65; ++i) big.AddStoreFile(std::make_unique<TZDBStoreFile>());
  EXPECT_EQ(big.GetCapacity(), 128);
  big.Clear();
  EXPECT_EQ(big.GetNumStoreFiles(), 0);
}

}  // namespace
}  // namespace zdb
