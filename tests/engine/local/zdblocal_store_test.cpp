// The local store manager and the session's store commands on real sessions over a configuration on
// disk: the store's folder, listing with backup and update headers read from real files, streaming in
// and out, copies (also aborted and failing ones), file names that try to leave the folder, DROP STORE,
// and the store statements (COPY, RENAME and DELETE FILE, IMPORT and EXPORT TABLE) run through a real
// database's prepared statements.

#include <gtest/gtest.h>

#include <filesystem>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdblocal_store.h"
#include "engine/local/zdblocal_store_header.h"
#include "tests/engine/local/local_test_util.h"

namespace zdb::localtest {
namespace {

namespace fs = std::filesystem;
using TSession = TZDBLocalSessionManager;

// Reads in binary so that no byte is translated. A missing file gives an empty string, just as an
// empty file does, so a test that must tell the two apart also asks fs::exists.
std::string ReadDisk(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file that is already there. The unnamed stream closes at the end of the statement, so
// the bytes are on disk before the next line runs. The parent folder must exist, because ofstream
// does not make it.
void WriteDisk(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// The header of a backup or update file as the writers lay it out (see zdblocal_store_header.h).
struct THeader {
  // Chooses between the two layouts. An update has no catalog flag, no catalog block and no extra
  // integer for each table.
  bool Backup = true;
  TZDBDigest Signature;
  std::string Description = "nightly";
  std::string DatabaseName = "Sales";
  std::string DatabasePath = "Sales";
  int64_t CreatedOn = 63000000000000;
  std::string CreatedBy = "Administrator";
  int32_t CompressionLevel = 6;
  bool IncludesCatalog = true;
  // The raw value of a Currency: it is written with FromRaw and compared through Raw, so 20500
  // goes in and comes out unscaled.
  int64_t CatalogVersion = 20500;
  // Filler bytes behind the catalog version. They make the catalog block longer than the version
  // alone, so the listing has to step over them by the block's stated size to reach the tables.
  int32_t CatalogExtra = 5;
  int32_t NumTables = INT32_MIN;  // INT32_MIN: as many as Tables
  std::vector<std::pair<std::string, int64_t>> Tables = {{"Customers", 4096}, {"Orders", 81920}};
  int32_t CutHeaderBy = 0;    // bytes taken off the end of the header (L still claims them)
  std::string Tail = "DATA";  // what follows the header

  // Builds the header in memory first, because the four length bytes in front of it can only be
  // written once its size is known. Fields are written strictly in file order; a change of order
  // or width here also moves the offset that the listing test computes by hand.
  std::string Bytes() const {
    TZDBMemoryStream h(TZDBMemoryStream::CharacterSetUnicode);
    Signature.Save(h);
    h.WriteString(FromUtf8(Description));
    h.WriteString(FromUtf8(DatabaseName));
    h.WriteString(FromUtf8(DatabasePath));
    h.WriteLargeInt(CreatedOn);
    h.WriteString(FromUtf8(CreatedBy));
    h.WriteInteger(CompressionLevel);
    if (Backup) {
      h.WriteBoolean(IncludesCatalog);
      // The size counts the version only when it is written: 8 + 5 = 13 with a catalog, 5 without
      // one. The filler follows in both cases, so the size always matches the bytes behind it.
      h.WriteInteger(IncludesCatalog ? 8 + CatalogExtra : CatalogExtra);
      if (IncludesCatalog) h.WriteCurrency(Currency::FromRaw(CatalogVersion));
      for (int32_t i = 0; i < CatalogExtra; ++i) h.WriteByte(0xAB);
    }
    // The stated count may differ from the entries that follow: with NumTables at 4097 or -5 the
    // loop below still writes just the entries in Tables.
    h.WriteInteger(NumTables != INT32_MIN ? NumTables : static_cast<int32_t>(Tables.size()));
    for (const auto& [name, size] : Tables) {
      h.WriteString(FromUtf8(name));
      if (Backup) h.WriteInteger(7);
      // A fixed value in front of the size. The listing is expected to show the second of the two
      // large integers, so an entry reading "Orders\t99" would mean that the wrong one was taken.
      h.WriteLargeInt(99);
      h.WriteLargeInt(size);
    }
    std::string header(reinterpret_cast<const char*>(h.GetMemory()), static_cast<size_t>(h.GetSize()));
    // Taken before the cut, so that a shortened header still claims its full length.
    const auto length = static_cast<int32_t>(header.size());
    header.resize(header.size() - static_cast<size_t>(CutHeaderBy));
    std::string out(4, '\0');
    // Least significant byte first: a length of 300, 0x012C, becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // A cut header gets no tail. Otherwise the bytes of the tail would fill the gap, and the file
    // would again hold as many bytes as its length claims.
    return out + header + (CutHeaderBy == 0 ? Tail : std::string());
  }
};

// Fixture with one logged-in session, admin_, whose status messages are collected as UTF-8 text.
// Stores are added to the configuration with AddStore and used through Open; Upload, Download and
// Listed work on the manager that Open returns.
class LocalStoreTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    admin_ = &LoggedInSession(u"S1");
    admin_->OnStatusMessage = [this](const String& Text) { messages_.push_back(Utf8(Text)); };
    // The copy tests compare the exact list of reported percentages, so no report may be held back
    // by an interval.
    admin_->SetProgressInterval(0);
  }

  std::string Path(const std::string& Relative) const { return dir_ + "/" + Relative; }

  // Makes only the catalog entry; the folder appears when the store is first opened. The result is
  // looked up in the configuration after EndCreateStore instead of reusing the pointer that
  // BeginCreateStore gave.
  TZDBStore& AddStore(TSession& Session, const String& Name, const String& StorePath) {
    TZDBStore* store = Session.BeginCreateStore(Name);
    store->SetStoreType(StoreTypeLocal);
    store->SetPath(StorePath);
    Session.EndCreateStore(store);
    return static_cast<TZDBStore&>(*Session.GetConfig().GetStores().FindByName(Name, true));
  }

  // The cast gives the tests access to the local manager's own calls. Each call counts as one more
  // use of the store, so it needs its own CloseStore before another session can drop the store.
  TZDBLocalStoreManager& Open(const String& StoreName) {
    auto* manager = dynamic_cast<TZDBLocalStoreManager*>(admin_->OpenStore(StoreName, ltShared, false));
    EXPECT_NE(manager, nullptr);
    return *manager;
  }

  // Writes Bytes into the store through the manager's streaming calls.
  static void Upload(TZDBStoreManager& Store, const String& Name, const std::string& Bytes) {
    Store.BeginWriteFile(Name);
    TZDBMemoryStream source(TZDBMemoryStream::CharacterSetUnicode);
    source.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    // Writing left the position at the end; without going back to the start, WriteFile would find
    // nothing to read from the source.
    source.SetPosition(0);
    EXPECT_EQ(Store.WriteFile(source, static_cast<int32_t>(Bytes.size())), static_cast<int32_t>(Bytes.size()));
    Store.EndWriteFile();
  }

  // Asks for 1000 bytes at a time until a call returns 0, so a file of 150000 bytes is put
  // together from many pieces. The total must match the size that BeginReadFile announced.
  static std::string Download(TZDBStoreManager& Store, const String& Name) {
    const int64_t size = Store.BeginReadFile(Name);
    TZDBMemoryStream dest(TZDBMemoryStream::CharacterSetUnicode);
    while (Store.ReadFile(dest, 1000) > 0) {
    }
    Store.EndReadFile();
    EXPECT_EQ(dest.GetSize(), size);
    return std::string(reinterpret_cast<const char*>(dest.GetMemory()), static_cast<size_t>(dest.GetSize()));
  }

  // Searches the result of the last RefreshFiles and compares names with their case. The pointer
  // leads into the manager's own list, so use it before the list is refreshed again. Null means
  // that the file is not listed.
  const TZDBStoreFile* Listed(TZDBStoreManager& Store, const std::string& Name) {
    for (int32_t i = 0; i < Store.GetFilesList().GetNumStoreFiles(); ++i)
      if (Utf8(Store.GetFilesList().GetStoreFile(i).Name) == Name) return &Store.GetFilesList().GetStoreFile(i);
    return nullptr;
  }

  TSession* admin_ = nullptr;
  std::vector<std::string> messages_;
};

// ---- the folder, open and close --------------------------------------------------------------------

TEST_F(LocalStoreTest, TheFolderLiesUnderTheConfigurationFolderUnlessTheStorePathIsAbsolute) {
  const std::string absolute = Path("elsewhere/Absolute");
  const struct {
    String Name;
    String StorePath;
    std::string Folder;
  } cases[] = {
      {u"Rel", u"Backups", Path("Backups")},
      {u"Deep", u"Stores/Deep", Path("Stores/Deep")},
      {u"Abs", FromUtf8(absolute), absolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.Name));
    AddStore(*admin_, c.Name, c.StorePath);
    // Adding the store has not touched the disk, so the folder found after Open was made by the
    // open itself.
    EXPECT_FALSE(fs::exists(c.Folder));
    TZDBLocalStoreManager& store = Open(c.Name);
    EXPECT_EQ(Utf8(RemoveTrailingBackslash(store.GetStorePath())), c.Folder);
    // Opening makes the folder.
    EXPECT_TRUE(fs::is_directory(c.Folder));
    // CloseStore sets the pointer it is given to null, so it needs a variable of the base type;
    // the reference cannot be passed.
    TZDBStoreManager* handle = &store;
    admin_->CloseStore(handle);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(LocalStoreTest, EveryOpenCountsAndTheLastCloseReleasesTheStoreForADrop) {
  AddStore(*admin_, u"Files", u"Files");
  TZDBLocalStoreManager& store = Open(u"Files");
  // A second open in the same session returns the same manager and raises its use count from 1 to
  // 2, so two closes are needed.
  TZDBStoreManager* second = admin_->OpenStore(u"Files", ltShared, false);
  EXPECT_EQ(second, &store);
  EXPECT_EQ(store.GetUseCount(), 2);
  Upload(store, u"half.bin", "abc");
  store.BeginWriteFile(u"unfinished.ZDBBkp");

  // In use: another session cannot drop it.
  TSession& other = LoggedInSession(u"S2");
  // This drop asks for the contents to go as well. The file unfinished.ZDBBkp has a name that a
  // drop deletes, and it is still there below, so the lock is checked before any file is removed.
  EXPECT_EQ(EngineError([&] { other.DropStore(u"Files", false); }).GetErrorCode(), ZDB_ERROR_LOCK);

  admin_->CloseStore(second);
  EXPECT_TRUE(store.GetOpened());
  EXPECT_TRUE(fs::exists(Path("Files/unfinished.ZDBBkp")));
  TZDBStoreManager* first = &store;
  admin_->CloseStore(first);
  // The manager object outlives its last close and can still be asked for its state.
  EXPECT_FALSE(store.GetOpened());
  // The last close cancels the unfinished write.
  EXPECT_FALSE(fs::exists(Path("Files/unfinished.ZDBBkp")));
  // The upload that reached EndWriteFile stays; closing removes only a write that is still open.
  EXPECT_TRUE(fs::exists(Path("Files/half.bin")));
  other.DropStore(u"Files", true);
}

TEST_F(LocalStoreTest, AFolderThatCannotBeMadeIsReportedAndReleasesTheLock) {
  // A regular file takes the place of the parent folder, so blocker/inner cannot be created.
  WriteDisk(Path("blocker"), "a file where the folder should go");
  AddStore(*admin_, u"Blocked", u"blocker/inner");
  const EZDBException e = EngineError([&] { admin_->OpenStore(u"Blocked", ltShared, false); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
  EXPECT_NE(Utf8(e.GetMessage()).find("blocker/inner"), std::string::npos) << Utf8(e.GetMessage());
  // The shared lock of the failed open is gone: an exclusive lock (a drop) is possible.
  TSession& other = LoggedInSession(u"S2");
  other.DropStore(u"Blocked", true);
}

// ---- listing ---------------------------------------------------------------------------------------

TEST_F(LocalStoreTest, ListingReadsBackupAndUpdateHeadersAndListsAnythingElseAsAPlainFile) {
  AddStore(*admin_, u"Backups", u"Backups");
  TZDBLocalStoreManager& store = Open(u"Backups");
  // A file counts as a backup or update only if it carries this session's signature, so the valid
  // headers are built with it and one with another digest.
  const TZDBDigest& signature = admin_->GetSettings().GetSignatureDigest();
  TZDBDigest foreign;
  foreign.SetAsString(u"another engine");

  THeader backup;
  backup.Signature = signature;
  THeader update = backup;
  update.Backup = false;
  update.Tables = {{"Orders", 12}};
  // The same bytes as the first backup; only the extension's case differs, which must not matter.
  THeader upperCase = backup;
  THeader noCatalog = backup;
  noCatalog.IncludesCatalog = false;
  THeader otherSignature = backup;
  otherSignature.Signature = foreign;
  THeader truncated = backup;
  // Removes the last table's 8-byte size and one byte of the value before it, while the length in
  // front still counts them.
  truncated.CutHeaderBy = 9;
  THeader tooMany = backup;
  tooMany.NumTables = 4097;
  THeader negativeTables = update;
  negativeTables.NumTables = -5;
  THeader hugeCatalog = backup;
  // Leaves the catalog block with the 8-byte version alone, so its size field holds 8 before the
  // byte below is changed.
  hugeCatalog.CatalogExtra = 0;

  struct TCase {
    std::string Name;
    std::string Bytes;
    int32_t Type;
  };
  std::string hugeBytes = hugeCatalog.Bytes();
  // The catalog size claims more than the header holds.
  const size_t catalogSizeAt = 4 + 16 + (4 + 14) + (4 + 10) + (4 + 10) + 8 + (4 + 26) + 4 + 1;
  // Overwrites the highest byte of the little-endian size: 8 becomes 0x7F000008, or 2130706440. It
  // stays positive, so a check for negative sizes alone would not catch it.
  hugeBytes[catalogSizeAt + 3] = 0x7F;
  // A damaged header must turn the entry into a plain file and not make the listing fail.
  // Short.ZDBUpd has fewer than the four length bytes, and LengthOnly.ZDBBkp claims 2147483647
  // bytes with none behind them. The file notes.txt holds a valid backup header, but its extension
  // keeps it plain.
  const TCase cases[] = {
      {"Monday.ZDBBkp", backup.Bytes(), ZDB_STORE_FILE_BACKUP},
      {"Monday.ZDBUpd", update.Bytes(), ZDB_STORE_FILE_UPDATE},
      {"LOUD.ZDBBKP", upperCase.Bytes(), ZDB_STORE_FILE_BACKUP},
      {"Plain.ZDBBkp", noCatalog.Bytes(), ZDB_STORE_FILE_BACKUP},
      {"Foreign.ZDBBkp", otherSignature.Bytes(), ZDB_STORE_FILE_PLAIN},
      {"Cut.ZDBBkp", truncated.Bytes(), ZDB_STORE_FILE_PLAIN},
      {"Many.ZDBBkp", tooMany.Bytes(), ZDB_STORE_FILE_PLAIN},
      {"Negative.ZDBUpd", negativeTables.Bytes(), ZDB_STORE_FILE_PLAIN},
      {"HugeCatalog.ZDBBkp", hugeBytes, ZDB_STORE_FILE_PLAIN},
      {"Empty.ZDBBkp", "", ZDB_STORE_FILE_PLAIN},
      {"Short.ZDBUpd", "\x10", ZDB_STORE_FILE_PLAIN},
      {"LengthOnly.ZDBBkp", std::string("\xFF\xFF\xFF\x7F", 4), ZDB_STORE_FILE_PLAIN},
      {"notes.txt", backup.Bytes(), ZDB_STORE_FILE_PLAIN},
      {"noextension", "x", ZDB_STORE_FILE_PLAIN},
  };
  for (const TCase& c : cases) WriteDisk(Path("Backups/" + c.Name), c.Bytes);
  // Has a backup's extension, so only the check for a folder can keep it out of the list.
  fs::create_directory(Path("Backups/folder.ZDBBkp"));

  store.RefreshFiles(u"*.*");
  // The mask *.* also has to match noextension, which has no dot, or the count would be one short.
  EXPECT_EQ(store.GetFilesList().GetNumStoreFiles(), static_cast<int32_t>(std::size(cases)));
  EXPECT_EQ(Listed(store, "folder.ZDBBkp"), nullptr) << "folders are not listed";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TZDBStoreFile* entry = Listed(store, c.Name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->FileType, c.Type);
    // The size is that of the whole file, with the length bytes, header and tail, and not a figure
    // from the header.
    EXPECT_EQ(entry->Size, static_cast<int64_t>(c.Bytes.size()));
    EXPECT_GT(entry->ModifiedOn, 0);
    if (c.Type == ZDB_STORE_FILE_PLAIN) {
      // A plain entry still has a creation time, though no header supplied one; the database
      // fields stay empty, even where part of a header could be read.
      EXPECT_GT(entry->CreatedOn, 0);
      EXPECT_TRUE(entry->DatabaseName.empty());
      EXPECT_EQ(entry->GetNumTables(), 0);
    }
  }

  const TZDBStoreFile& b = *Listed(store, "Monday.ZDBBkp");
  EXPECT_EQ(Utf8(b.Description), "nightly");
  EXPECT_EQ(Utf8(b.DatabaseName), "Sales");
  EXPECT_EQ(Utf8(b.DatabasePath), "Sales");
  EXPECT_EQ(b.CreatedOn, 63000000000000);
  EXPECT_EQ(Utf8(b.CreatedBy), "Administrator");
  EXPECT_EQ(b.CompressionLevel, 6);
  EXPECT_TRUE(b.IncludesCatalog);
  EXPECT_EQ(b.CatalogVersion.Raw, 20500);
  ASSERT_EQ(b.GetNumTables(), 2);
  // Each table is one text, the name and the size separated by a tab.
  EXPECT_EQ(Utf8(b.Tables[0]), "Customers\t4096");
  EXPECT_EQ(Utf8(b.Tables[1]), "Orders\t81920");
  EXPECT_FALSE(Listed(store, "Plain.ZDBBkp")->IncludesCatalog);

  const TZDBStoreFile& u = *Listed(store, "Monday.ZDBUpd");
  EXPECT_EQ(Utf8(u.DatabaseName), "Sales");
  ASSERT_EQ(u.GetNumTables(), 1);
  EXPECT_EQ(Utf8(u.Tables[0]), "Orders\t12");

  // A mask narrows the list.
  store.RefreshFiles(u"*.ZDBUpd");
  // Monday, Negative and Short: the mask goes by the name, so the two files listed as plain count
  // as well. The new list replaces the previous one.
  EXPECT_EQ(store.GetFilesList().GetNumStoreFiles(), 3);
  TZDBStoreManager* handle = &store;
  admin_->CloseStore(handle);
}

// ---- streaming and file names --------------------------------------------------------------------------

TEST_F(LocalStoreTest, FilesStreamInAndOutAndATransferBegunOverAnotherEndsIt) {
  AddStore(*admin_, u"Files", u"Files");
  TZDBLocalStoreManager& store = Open(u"Files");
  std::string big(150000, '\0');
  // Multiplying by 7 and keeping the low byte runs through all 256 values, line ends and zero
  // included, so any text conversion on the way would change the data.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Upload(store, u"big.bin", big);
  EXPECT_EQ(ReadDisk(Path("Files/big.bin")), big);
  EXPECT_EQ(Download(store, u"big.bin"), big);

  // A write begun while reading ends the read; a read begun while writing deletes the partial file.
  EXPECT_EQ(store.BeginReadFile(u"big.bin"), 150000);
  // The manager holds one transfer at a time; beginning another needs no cancel call first.
  store.BeginWriteFile(u"partial.bin");
  EXPECT_FALSE(store.GetReading());
  EXPECT_TRUE(store.GetWriting());
  EXPECT_TRUE(fs::exists(Path("Files/partial.bin")));
  store.BeginReadFile(u"big.bin");
  EXPECT_FALSE(fs::exists(Path("Files/partial.bin")));
  store.CancelReadFile();
  // A cancelled write leaves nothing; a missing file deletes without error.
  store.BeginWriteFile(u"gone.bin");
  store.CancelWriteFile();
  EXPECT_FALSE(fs::exists(Path("Files/gone.bin")));
  store.DeleteFile(u"never-there.bin");
  store.RenameFile(u"big.bin", u"renamed.bin");
  EXPECT_TRUE(fs::exists(Path("Files/renamed.bin")));
  store.DeleteFile(u"renamed.bin");
  EXPECT_FALSE(fs::exists(Path("Files/renamed.bin")));
  TZDBStoreManager* handle = &store;
  admin_->CloseStore(handle);
}

TEST_F(LocalStoreTest, FileNamesThatLeaveTheStoreFolderAreRefusedByEveryOperation) {
  AddStore(*admin_, u"Files", u"Files");
  fs::create_directories(Path("Files/sub"));
  WriteDisk(Path("secret.txt"), "outside");
  WriteDisk(Path("Files/sub/inner.txt"), "inner");
  WriteDisk(Path("Files/ok.txt"), "ok");
  TZDBLocalStoreManager& store = Open(u"Files");
  const std::string absolute = Path("secret.txt");
  // The name sub/inner.txt lies inside the store folder and is refused too, because a store holds
  // files on one level only. The last name is built with its length, since a plain literal would
  // end at the zero and become the valid name "x".
  const String names[] = {u"../secret.txt", u"sub/inner.txt", FromUtf8(absolute), u"..", u".", u"", u"a\\b",
                          String(u"x\0y", 3)};
  // Calls with two names pair the bad one with a good one, so that each side is checked by itself.
  // The list operation takes a mask, which must obey the same rules as a file name.
  const std::vector<std::pair<std::string, std::function<void(const String&)>>> operations = {
      {"read", [&](const String& N) { store.BeginReadFile(N); }},
      {"write", [&](const String& N) { store.BeginWriteFile(N); }},
      {"copy from", [&](const String& N) { store.CopyFile(N, u"copy.txt"); }},
      {"copy to", [&](const String& N) { store.CopyFile(u"ok.txt", N); }},
      {"rename from", [&](const String& N) { store.RenameFile(N, u"moved.txt"); }},
      {"rename to", [&](const String& N) { store.RenameFile(u"ok.txt", N); }},
      {"delete", [&](const String& N) { store.DeleteFile(N); }},
      {"list", [&](const String& N) { store.RefreshFiles(N); }},
  };
  for (const String& name : names) {
    for (const auto& [what, operation] : operations) {
      SCOPED_TRACE(what + " " + Utf8(name));
      EXPECT_EQ(EngineError([&] { operation(name); }).GetErrorCode(), ZDB_ERROR_STORE);
    }
  }
  EXPECT_EQ(ReadDisk(Path("secret.txt")), "outside");
  EXPECT_EQ(ReadDisk(Path("Files/sub/inner.txt")), "inner");
  // The valid partner of the refused calls: a bad target name must be noticed before the source is
  // moved or changed.
  EXPECT_EQ(ReadDisk(Path("Files/ok.txt")), "ok");
  EXPECT_FALSE(fs::exists(Path("Files/copy.txt")));
  EXPECT_FALSE(fs::exists(Path("Files/moved.txt")));
  TZDBStoreManager* handle = &store;
  admin_->CloseStore(handle);
}

// ---- copies inside a store --------------------------------------------------------------------------

TEST_F(LocalStoreTest, ACopyInsideAStoreMovesEveryByteAndReportsItsProgress) {
  AddStore(*admin_, u"Files", u"Files");
  TZDBLocalStoreManager& store = Open(u"Files");
  std::string data(200000, '\0');
  // The pattern repeats every 251 bytes, which does not divide 65536: the second piece of that
  // size starts with 25 and not 0, so a repeated or swapped piece would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  WriteDisk(Path("Files/a.bin"), data);
  WriteDisk(Path("Files/empty.bin"), "");
  std::vector<int32_t> percents;
  // The percentages expected below fit pieces of 65536 bytes: 65536 of 200000 is 32, 131072 is 65,
  // 196608 is 98, rounded down, and the short last piece gives 100.
  admin_->OnProgress = [&](int32_t Percent, bool&) { percents.push_back(Percent); };

  messages_.clear();
  store.CopyFile(u"a.bin", u"b.bin");
  EXPECT_EQ(ReadDisk(Path("Files/b.bin")), data);
  // The start and the end of the progress bracket report 0 and 100 themselves.
  EXPECT_EQ(percents, (std::vector<int32_t>{0, 32, 65, 98, 100, 100}));
  EXPECT_EQ(messages_, (std::vector<std::string>{"Copying the file a.bin in the store Files...",
                                                 "The file a.bin in the store Files was copied successfully"}));
  // An empty source has no piece to copy, yet the target must be created.
  store.CopyFile(u"empty.bin", u"empty2.bin");
  EXPECT_TRUE(fs::exists(Path("Files/empty2.bin")));
  EXPECT_EQ(fs::file_size(Path("Files/empty2.bin")), 0u);
  TZDBStoreManager* handle = &store;
  admin_->CloseStore(handle);
}

TEST_F(LocalStoreTest, AStoppedOrFailedCopyLeavesNoTarget) {
  AddStore(*admin_, u"Files", u"Files");
  TZDBLocalStoreManager& store = Open(u"Files");
  const std::string data(200000, 'z');
  WriteDisk(Path("Files/a.bin"), data);
  // The target exists before the copy. A stopped copy removes it, so the older content does not
  // come back.
  WriteDisk(Path("Files/b.bin"), "an older b");

  // The user stops after the first piece: no error, the did-not-complete message, no target.
  admin_->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  messages_.clear();
  store.CopyFile(u"a.bin", u"b.bin");
  EXPECT_FALSE(fs::exists(Path("Files/b.bin")));
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], "The copy of the file a.bin in the store Files did not complete");

  // The source shrinks under the copy: the read error, and no half-written target.
  admin_->OnProgress = [&](int32_t Percent, bool&) {
    // The reports of 0 and 100 are left out, so the file shrinks only between pieces. After the
    // first report, at 32 percent, the next read starts at 65536, far behind the new end at 1000.
    if (Percent > 0 && Percent < 100) fs::resize_file(Path("Files/a.bin"), 1000);
  };
  messages_.clear();
  const EZDBException e = EngineError([&] { store.CopyFile(u"a.bin", u"c.bin"); });
  EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_STORE);
  EXPECT_NE(Utf8(e.GetMessage()).find("Error reading from the file a.bin"), std::string::npos) << Utf8(e.GetMessage());
  EXPECT_FALSE(fs::exists(Path("Files/c.bin")));
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], "The copy of the file a.bin in the store Files did not complete");
  TZDBStoreManager* handle = &store;
  admin_->CloseStore(handle);
}

// ---- DROP STORE ------------------------------------------------------------------------------------------

TEST_F(LocalStoreTest, DropStoreDeletesOnlyTheFilesTheEngineWritesIntoStores) {
  // In the first case a lower-case extension and a leftover .Tmp file go too, and then the empty
  // folder. In the second, the backup inside sub stays, because the drop does not go into
  // subfolders. In the third, KeepContents protects even the backup.
  const struct {
    std::vector<std::string> Files;
    bool KeepContents;
    std::vector<std::string> Left;  // files left; the folder goes when none is
  } cases[] = {
      {{"Monday.ZDBBkp", "x.zdbupd", "Tuesday.ZDBBkp.Tmp"}, false, {}},
      {{"Monday.ZDBBkp", "notes.txt", "sub/inner.ZDBBkp"}, false, {"notes.txt", "sub/inner.ZDBBkp"}},
      {{"Monday.ZDBBkp", "notes.txt"}, true, {"Monday.ZDBBkp", "notes.txt"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = "Store" + std::to_string(++n);
    SCOPED_TRACE(folder);
    AddStore(*admin_, FromUtf8(folder), FromUtf8(folder));
    for (const std::string& file : c.Files) {
      // Also makes the store's own folder: these stores are never opened, so nothing else has
      // created it.
      fs::create_directories(fs::path(Path(folder + "/" + file)).parent_path());
      WriteDisk(Path(folder + "/" + file), "content");
    }
    admin_->DropStore(FromUtf8(folder), c.KeepContents);
    EXPECT_EQ(admin_->GetConfig().GetStores().FindByName(FromUtf8(folder), false), nullptr);
    for (const std::string& file : c.Files) {
      const bool left = std::find(c.Left.begin(), c.Left.end(), file) != c.Left.end();
      EXPECT_EQ(fs::exists(Path(folder + "/" + file)), left) << file;
    }
    EXPECT_EQ(fs::exists(Path(folder)), !c.Left.empty());
  }
}

TEST_F(LocalStoreTest, DropStoreOverTheConfigurationFolderKeepsTheConfiguration) {
  // A store whose folder is the configuration folder itself.
  AddStore(*admin_, u"Here", u"");
  WriteDisk(Path("old.ZDBBkp"), "backup");
  // Counted after old.ZDBBkp was written, so one entry fewer afterwards means that this file went
  // and that the drop left no extra file beside the configuration.
  const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  admin_->DropStore(u"Here", false);
  EXPECT_FALSE(fs::exists(Path("old.ZDBBkp")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before - 1);
  // The configuration is whole: a new session logs in and reads it.
  TSession& other = LoggedInSession(u"S2");
  EXPECT_EQ(other.GetConfig().GetStores().FindByName(u"Here", false), nullptr);
}


// ---- the store statements through a real database ------------------------------------------------------

class LocalStoreStatementTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    UseTemporaryTablesFolder();
    AddStore(*admin_, u"Files", u"Files");
    AddStore(*admin_, u"Other", u"Other");
    // The tests put files into these folders before any statement opens the stores, and AddStore
    // does not make the folders.
    fs::create_directories(Path("Files"));
    fs::create_directories(Path("Other"));
    db_ = OpenSalesDatabase(*admin_);
    TZDBBaseTable* table = db_->BeginCreateTable(u"Customers");
    try {
      table->CreateSystemColumns();
      table->GetColumns().AddColumn(u"ID", DataTypeInteger);
      table->GetColumns().AddColumn(u"Name", DataTypeCharacter, SubTypeVarying, 20, 0);
      table->DynamicCreate();
      db_->EndCreateTable(table);
    } catch (...) {
      // A table begun with BeginCreateTable has to be either ended or cancelled, so a failure in
      // between cancels it before the exception goes on.
      db_->CancelCreateTable(table);
      throw;
    }
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", false, false));
    std::unique_ptr<TZDBCursorRow> row = cursor->CreateRow(false);
    for (const auto& [id, name] : std::vector<std::pair<String, String>>{{u"1", u"Ann"}, {u"2", u"Bob"}}) {
      // One row object serves both inserts and is reset before each, so no value of the first
      // customer carries over to the second.
      cursor->InitializeRow(*row);
      // ID and Name are items 1 and 2, not 0 and 1. Both are set from text, so "1" is converted
      // for the integer column.
      row->GetValues().GetItem(1)->SetAsString(id);
      row->GetValues().GetItem(2)->SetAsString(name);
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  void TearDown() override {
    // The database was opened through admin_, so it is released before the base class takes down
    // what SetUp built.
    db_.reset();
    LocalStoreTest::TearDown();
  }

  // Prepares and runs one statement in Sales; the statement manager is freed afterwards.
  void Run(const std::string& Sql) {
    std::unique_ptr<TZDBStatementManager> statement(db_->PrepareStatement(FromUtf8(Sql)));
    statement->WantProgress = true;
    statement->WantStatusMessages = true;
    // Declared after the statement and therefore destroyed before it, so a cursor never outlives
    // the manager that produced it.
    std::unique_ptr<TZDBCursor> result(statement->Execute());
  }
  int64_t CustomerCount() {
    std::unique_ptr<TZDBCursor> cursor(db_->OpenTable(u"", u"Customers", true, false));
    return cursor->GetRowCount();
  }

  localtest::TOpenedDatabase db_;
};

TEST_F(LocalStoreStatementTest, FileStatementsCopyRenameAndDeleteInsideAndBetweenStores) {
  std::string data(70000, 'q');
  // Makes 70003 bytes, more than one piece of 65536. The different ending shows that the short
  // last piece arrived as well.
  data += "end";
  WriteDisk(Path("Files/a.bin"), data);
  // The steps build on one another and must stay in this order: b.bin comes from the first copy,
  // c.bin from the second, and the rename and the delete use them up. Deleting a file that does
  // not exist is no error.
  const struct {
    std::string Sql;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  } steps[] = {
      {R"(COPY FILE "a.bin" IN STORE Files TO "b.bin")", {"Files/a.bin", "Files/b.bin"}, {}},
      {R"(COPY FILE "b.bin" IN STORE Files TO "c.bin" IN STORE Other)", {"Other/c.bin"}, {"Files/c.bin"}},
      {R"(RENAME FILE "c.bin" IN STORE Other TO "d.bin")", {"Other/d.bin"}, {"Other/c.bin"}},
      {R"(DELETE FILE "b.bin" FROM STORE Files)", {"Files/a.bin"}, {"Files/b.bin"}},
      {R"(DELETE FILE "never.bin" FROM STORE Files)", {}, {"Files/never.bin"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Sql);
    Run(step.Sql);
    for (const std::string& file : step.Present) EXPECT_TRUE(fs::exists(Path(file))) << file;
    for (const std::string& file : step.Absent) EXPECT_FALSE(fs::exists(Path(file))) << file;
  }
  EXPECT_EQ(ReadDisk(Path("Other/d.bin")), data);
  // Every store was closed again: another session may drop them.
  TSession& other = LoggedInSession(u"S2");
  other.DropStore(u"Other", true);
}

TEST_F(LocalStoreStatementTest, ACopyBetweenStoresThatIsStoppedLeavesNoDestination) {
  WriteDisk(Path("Files/a.bin"), std::string(200000, 'a'));
  // Inside a statement the statement's own progress bracket holds the handler; the session's command
  // is what a client's COPY reaches.
  admin_->OnProgress = [](int32_t Percent, bool& Continue) { Continue = Percent < 30; };
  messages_.clear();
  // The new file name comes before the target store. An empty store name there means a copy within
  // the source store.
  admin_->CopyStoreFile(u"Files", u"a.bin", u"a.bin", u"Other");
  EXPECT_FALSE(fs::exists(Path("Other/a.bin")));
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.back(), "The copy of the file a.bin in the store Files did not complete");
}

TEST_F(LocalStoreStatementTest, StatementFileNamesCannotLeaveTheStore) {
  WriteDisk(Path("Files/a.bin"), "inside");
  WriteDisk(Path("outside.bin"), "outside");
  const char* statements[] = {
      R"(COPY FILE "a.bin" IN STORE Files TO "../copied.bin")",
      R"(COPY FILE "../outside.bin" IN STORE Files TO "stolen.bin")",
      R"(RENAME FILE "a.bin" IN STORE Files TO "../moved.bin")",
      R"(DELETE FILE "../outside.bin" FROM STORE Files)",
      R"(EXPORT TABLE Customers TO "../export.csv" IN STORE Files)",
      R"(IMPORT TABLE Customers FROM "../outside.bin" IN STORE Files)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    // The error is the one the store manager raises when called directly, so the statements rely
    // on its check of names, for export and import too.
    EXPECT_EQ(EngineError([&] { Run(sql); }).GetErrorCode(), ZDB_ERROR_STORE);
  }
  EXPECT_EQ(ReadDisk(Path("outside.bin")), "outside");
  EXPECT_EQ(ReadDisk(Path("Files/a.bin")), "inside");
  // Seen from the folder Files, "../" leads to the configuration folder, so a file that got out
  // would appear there under its plain name.
  for (const char* file : {"copied.bin", "moved.bin", "export.csv", "Files/stolen.bin"})
    EXPECT_FALSE(fs::exists(Path(file))) << file;
  EXPECT_EQ(CustomerCount(), 2);
}

TEST_F(LocalStoreStatementTest, AUserWithoutTheStorePrivilegeCannotCopyRenameOrDelete) {
  AddUser(*admin_, u"Ann", u"secret", false);
  TSession& ann = OpenSession(u"S2");
  ann.Login(u"Ann", u"secret");
  WriteDisk(Path("Files/a.bin"), "data");
  // The same three commands run twice, before and after the grant, so the different error codes
  // come from the privilege alone.
  const std::vector<std::pair<std::string, std::function<void()>>> commands = {
      {"copy", [&] { ann.CopyStoreFile(u"Files", u"a.bin", u"b.bin", u""); }},
      {"rename", [&] { ann.RenameStoreFile(u"Files", u"a.bin", u"b.bin"); }},
      {"delete", [&] { ann.DeleteStoreFile(u"Files", u"a.bin"); }},
  };
  // A store Ann may not see does not exist for her.
  for (const auto& [what, command] : commands) {
    SCOPED_TRACE(what);
    EXPECT_EQ(EngineError(command).GetErrorCode(), ZDB_ERROR_DOES_NOT_EXIST);
  }
  // Seeing it is not enough to change its files.
  TZDBConfig& config = admin_->GetConfig();
  // The grant is made between BeginUpdate and EndUpdate, and the store and the user are looked up
  // inside that bracket. Ann stays logged in; her next command must already see the change.
  admin_->GetConfigManager().BeginUpdate();
  auto& store = static_cast<TZDBStore&>(*config.GetStores().FindByName(u"Files", true));
  store.GrantPrivilege(config.GetSystemUser(), static_cast<TZDBUser*>(config.GetUsers().FindByName(u"Ann", true)),
                       PrivilegeSelect);
  config.SetModified(true);
  admin_->GetConfigManager().EndUpdate();
  for (const auto& [what, command] : commands) {
    SCOPED_TRACE(what);
    EXPECT_EQ(EngineError(command).GetErrorCode(), ZDB_ERROR_PRIVILEGE);
  }
  EXPECT_EQ(ReadDisk(Path("Files/a.bin")), "data");
  EXPECT_FALSE(fs::exists(Path("Files/b.bin")));
}

TEST_F(LocalStoreStatementTest, ExportAndImportTableThroughAStore) {
  // The engine's character set is Unicode: UTF-16LE text after a byte-order mark.
  auto text = [&](const std::string& File) {
    const std::string bytes = ReadDisk(Path(File));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::string ascii;
    // Keeps the low byte of each pair, which is enough because the exported text here is plain
    // ASCII. Starting at 2 skips the byte-order mark.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) ascii += bytes[i];
    return ascii;
  };
  Run(R"(EXPORT TABLE Customers TO "customers.csv" IN STORE Files INCLUDE HEADERS)");
  const std::string exported = text("Files/customers.csv");
  EXPECT_EQ(exported.substr(0, exported.find('\r')), "\"ID\",\"Name\"");
  EXPECT_NE(exported.find("Ann"), std::string::npos) << exported;
  EXPECT_NE(exported.find("Bob"), std::string::npos) << exported;
  Run(R"(IMPORT TABLE Customers FROM "customers.csv" IN STORE Files USE HEADERS)");
  // The import adds to the rows already there: 2 + 2 = 4. A header line taken for data would fail
  // or give a fifth row.
  EXPECT_EQ(CustomerCount(), 4);

  // With another delimiter and a row limit.
  Run(R"(EXPORT TABLE Customers TO "two.txt" IN STORE Files DELIMITER CHAR ';' MAX ROWS 1)");
  const std::string one = text("Files/two.txt");
  EXPECT_NE(one.find(';'), std::string::npos) << one;
  // The table now holds Bob twice, so his absence shows that the limit stopped the export after
  // one row.
  EXPECT_EQ(one.find("Bob"), std::string::npos) << one;
}

TEST_F(LocalStoreStatementTest, AFailedExportLeavesAnExistingFileOfThatNameAlone) {
  WriteDisk(Path("Files/keep.csv"), "precious");
  EXPECT_ANY_THROW(Run(R"(EXPORT TABLE Customers TO "keep.csv" IN STORE Nowhere)"));
  // The store is valid this time, so the failure comes from the table; it has to be found before
  // the existing file is touched.
  EXPECT_ANY_THROW(db_->ExportTable(u"", u"NoSuchTable", TZDBTextTransferOptions(), {}, u"Files", u"keep.csv"));
  EXPECT_EQ(ReadDisk(Path("Files/keep.csv")), "precious");
  // An import from a missing file adds nothing and leaves the store closed.
  EXPECT_ANY_THROW(Run(R"(IMPORT TABLE Customers FROM "missing.csv" IN STORE Files)"));
  EXPECT_EQ(CustomerCount(), 2);
  TSession& other = LoggedInSession(u"S2");
  // The drop needs an exclusive lock, so it succeeds only if the failed export and import closed
  // the store.
  other.DropStore(u"Files", true);
}

TEST_F(LocalStoreStatementTest, ImportAndExportRefuseARemoteStore) {
  // Only the type is set, with no path and nothing to connect to, so the refusal has to follow
  // from the store type alone.
  TZDBStore* remote = admin_->BeginCreateStore(u"Far");
  remote->SetStoreType(StoreTypeRemote);
  admin_->EndCreateStore(remote);
  for (const char* sql : {R"(EXPORT TABLE Customers TO "x.csv" IN STORE Far)",
                          R"(IMPORT TABLE Customers FROM "x.csv" IN STORE Far)"}) {
    SCOPED_TRACE(sql);
    const EZDBException e = EngineError([&] { Run(sql); });
    EXPECT_EQ(e.GetErrorCode(), ZDB_ERROR_STORE);
    EXPECT_NE(Utf8(e.GetMessage()).find("A remote store cannot be the target of a local operation"), std::string::npos)
        << Utf8(e.GetMessage());
  }
}

}  // namespace
}  // namespace zdb::localtest
