// Table files: header layout, places, opening and validation, the flush protocol and change
// detection, whole-file operations, the backup chunk stream and the structure check.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "engine/files/zdbfile_memory.h"
#include "table_file_test_util.h"

namespace zdb::tablefiletest {
namespace {

using storagetest::EngineError;

constexpr char kFile[] = "Customer.ZDBTbl";

// Paths are kept as UTF-8 std::string here, while the engine's names and messages are String, so
// expected texts go through this conversion.
String Full(const std::string& Path) { return FromUtf8(Path); }

// Rows of this file take 100 bytes, so row n starts at 16384 + (n - 1) * 100, and the value a test
// row saves sits 4 bytes into it. The header fields checked by offset here are the ones later
// tests overwrite with Poke.
TEST_F(TableFileTest, ANewRowsFileHoldsItsHeaderAndRowOneLiesAfterTheReservedRegion) {
  auto file = NewFile(3);
  file->CreateAndOpen();
  EXPECT_EQ(file->GetFileName(), u"Customer.ZDBTbl");
  std::string bytes = Bytes(kFile);
  // Creating the file writes its 88-byte header alone. The rest of the reserved region comes into
  // being when the first row is written past it.
  ASSERT_EQ(bytes.size(), 88u);
  EXPECT_EQ(static_cast<uint32_t>(IntAt(bytes, 0)), 0x12345678u);
  const TZDBBytes& signature = owner_->Settings.GetSignatureDigest().GetAsBytes();
  EXPECT_EQ(bytes.substr(4, 16), std::string(signature.begin(), signature.end()));
  EXPECT_EQ(IntAt(bytes, 20), 1);                         // Unicode
  EXPECT_EQ(bytes[24], 0);                                // not enciphered
  EXPECT_EQ(bytes.substr(25, 16), std::string(16, '\0'));  // no key in a plain file
  EXPECT_EQ(IntAt(bytes, 41), 1);                         // one flush so far
  EXPECT_EQ(IntAt(bytes, 45), 0);
  // The field at 49 is the number the next appended row will get, so 1 means no rows, and the two
  // appends below turn it into 3.
  EXPECT_EQ(IntAt(bytes, 49), 1);
  EXPECT_EQ(bytes[53], 0);

  file->Append(4242);
  file->Append(4343);
  file->FlushTableFile(true);
  bytes = Bytes(kFile);
  // Two rows of 100 bytes after the region of 16384. The gap between the end of the header and row
  // one must read as zeros, which the last check of this test compares byte by byte.
  ASSERT_EQ(bytes.size(), 16384u + 200u);
  EXPECT_EQ(IntAt(bytes, 49), 3);
  EXPECT_EQ(IntAt(bytes, 16384 + 4), 4242);
  EXPECT_EQ(IntAt(bytes, 16484 + 4), 4343);
  EXPECT_EQ(bytes.substr(88, 16384 - 88), std::string(16384 - 88, '\0'));
}

// The region decides where row one lies, so a changed size here would make existing files
// unreadable. For a system object it is 1024 bytes whatever the kind.
TEST_F(TableFileTest, ReservedRegionsByKind) {
  struct TCase {
    TZDBTableFileKind Kind;
    int32_t Region;
    int32_t Minimum;
  };
  for (const TCase& c : {TCase{TZDBTableFileKind::tfRows, 16384, 64}, TCase{TZDBTableFileKind::tfIndex, 8192, 8},
                         TCase{TZDBTableFileKind::tfBlob, 4096, 32}, TCase{TZDBTableFileKind::tfPublish, 16384, 128}}) {
    EXPECT_EQ(TableFileReservedSize(c.Kind, false), c.Region);
    EXPECT_EQ(TableFileReservedSize(c.Kind, true), 1024);
    EXPECT_EQ(TableFileCacheMinimum(c.Kind), c.Minimum);
  }
  // The system object's smaller region is also checked on a real file: row one starts at 1024, and
  // with its 100 bytes the file ends at 1124.
  owner_->SystemObject = true;
  auto file = NewFile(3);
  file->CreateAndOpen();
  file->Append(7);
  file->FlushTableFile(false);
  EXPECT_EQ(IntAt(Bytes(kFile), 1024 + 4), 7);
  EXPECT_EQ(SizeOf(kFile), 1124);
  // The cache holds the table's limit in rows, at least the kind's minimum, always an even number.
  owner_->MaxBufferSize = 100 * 101;
  file->Empty();
  // The limit of 100 * 101 bytes holds 101 rows of 100 bytes, which is above the minimum of 64 for
  // a rows file and is rounded up to the even number 102.
  EXPECT_EQ(file->GetBufferBucketCount(), 102);
}

TEST_F(TableFileTest, AFileThatWasMissingIsCreatedWithAWarningForPermanentDiskTablesOnly) {
  // The path for temporary tables is pointed at the test's own directory, so that the temporary
  // cases below create their file where PathOf finds and removes it.
  owner_->Settings.SetTempTablesPath(FromUtf8(dir_));
  auto file = NewFile();
  file->CreateAndOpen();
  ASSERT_EQ(owner_->Events.size(), 1u);
  EXPECT_EQ(owner_->Events[0], u"2/123/0 The table file " + Full(PathOf(kFile)) +
                                   u" was not present on disk and was automatically created");
  file->Close();
  file->CreateAndOpen();  // exists: opened
  EXPECT_EQ(owner_->Events.size(), 1u);
  file->Close();
  // The file has to be gone before each case, or CreateAndOpen would just open it and no warning
  // would be due anyway.
  std::filesystem::remove(PathOf(kFile));

  struct TCase {
    bool Temporary, ForSession, Suppress;
  };
  // Each case sets one of the three flags that silence the warning. The event list is not cleared
  // between them, so it must still hold the single event of the permanent table at the end.
  for (const TCase& c : {TCase{true, false, false}, TCase{false, true, false}, TCase{false, false, true}}) {
    owner_->Temporary = c.Temporary;
    owner_->TemporaryForSession = c.ForSession;
    owner_->SuppressCreateWarning = c.Suppress;
    auto other = NewFile();
    other->CreateAndOpen();
    other->Close();
    std::filesystem::remove(PathOf(kFile));
  }
  EXPECT_EQ(owner_->Events.size(), 1u);
}

// The expected paths show which flag wins: the information schema has its session path even under
// a disk file manager and even for a temporary table, and in memory a temporary table and an
// isolated session each have a folder of their own.
TEST_F(TableFileTest, PlacesOfTheFiles) {
  TZDBMemoryFileManager memory(nullptr);
  struct TCase {
    bool Memory, Information, Temporary, Isolation;
    const char16_t* Path;
  };
  // The cases keep raw pointers to their paths, so this string has to stay alive and unchanged for
  // as long as the array is used.
  const String disk = Full(dir_) + u"/";
  const TCase cases[] = {
      {false, false, false, false, disk.c_str()},
      {false, true, false, false, u"P/7/S1/Sales/Information/"},
      {false, false, true, false, u"/tmp/zdbtemp/"},
      {false, true, true, false, u"P/7/S1/Sales/Information/"},
      {true, false, true, false, u"P/Sales/Temporary/"},
      {true, false, false, true, u"P/7/S1/Sales/"},
      {true, false, false, false, u"Sales/"},
  };
  for (const TCase& c : cases) {
    // Both branches need one common type for the conditional to bind to a reference, hence the
    // cast to the base file manager.
    TTestOwner owner(c.Memory ? static_cast<TZDBFileManager&>(memory) : *files_, dir_);
    owner.Place.InformationSchema = c.Information;
    owner.Temporary = c.Temporary;
    owner.Place.SessionIsolation = c.Isolation;
    // The path is given without a closing slash, and the expected path of the temporary disk table
    // has one, so the file's path adds it.
    owner.Settings.SetTempTablesPath(u"/tmp/zdbtemp");
    TTestRowsFile file(owner);
    EXPECT_EQ(file.GetPath(), c.Path);
    file.InitializeHeader();
    EXPECT_EQ(file.GetFullBackupCopyFileName(), String(c.Path) + u"Customer.ZDBTbl.Old");
  }
}

// Several cases break more than one thing at once to pin the order of the checks: encryption
// status, password, character set, signature, then structure. A file that fails two of them must
// name the earlier one.
TEST_F(TableFileTest, AHeaderIsRefusedForTheFirstReasonThatApplies) {
  struct TCase {
    const char* What;
    std::function<void(TTestOwner&)> Before;  // when the file is made
    std::function<void(TTestOwner&)> After;   // when it is opened again
    const char16_t* Reason;                   // null: opens
  };
  const TCase cases[] = {
      {"plain file, enciphered table", nullptr,
       [](TTestOwner& o) {
         o.Encrypted = true;
         o.CheckSum = 1;
       },
       u"The encryption status does not match the encryption status in the configuration or catalog"},
      {"other password", [](TTestOwner& o) { o.Encrypted = true; },
       [](TTestOwner& o) {
         // A wrong password and a wrong character set together: the password is the reason
         // reported, and its text mentions the character set as a possible cause.
         o.Settings.SetEncryptionPassword(u"another");
         o.Settings.SetCharacterSet(0);
       },
       u"The encryption password does not match the default or current engine encryption password, which may be "
       u"caused by the character set not matching the character set in use by the engine"},
      {"character set", nullptr,
       [](TTestOwner& o) {
         // The checksum is wrong as well, yet the character set has to be reported, since it is
         // checked before the structure.
         o.Settings.SetCharacterSet(0);
         o.CheckSum = 1;
       },
       u"The character set does not match the character set in use by the engine"},
      {"signature", [](TTestOwner& o) { o.Settings.SetSignature(u"ours"); },
       [](TTestOwner& o) {
         o.Settings.SetSignature(u"theirs");
         o.CheckSum = 1;
       },
       u"The signature does not match the default or current engine signature"},
      {"structure", nullptr, [](TTestOwner& o) { o.CheckSum = 1; },
       u"The internal structure does not match the structure in the catalog"},
      {"structure being changed", nullptr,
       [](TTestOwner& o) {
         // The same mismatch as in the case before, but with UpdatingCheckSum set the file opens
         // and its row can be read.
         o.CheckSum = 1;
         o.UpdatingCheckSum = true;
       },
       nullptr},
      {"enciphered, right password", [](TTestOwner& o) { o.Encrypted = true; }, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(PathOf(kFile));
    {
      // The maker lives in its own block so that its file is gone before the reader opens the same
      // path.
      TTestOwner maker(*files_, dir_);
      if (c.Before) c.Before(maker);
      TTestRowsFile file(maker);
      file.CreateAndOpen();
      file.Append(31);
      file.FlushTableFile(false);
    }
    TTestOwner reader(*files_, dir_);
    // The reader first gets the settings the file was made with, so that After adds just the
    // difference under test. Without this the enciphered cases would fail on the encryption status
    // instead.
    if (c.Before) c.Before(reader);
    if (c.After) c.After(reader);
    TTestRowsFile file(reader);
    if (c.Reason == nullptr) {
      file.Open();
      EXPECT_EQ(file.Value(1), 31);
      continue;
    }
    EZDBException e = EngineError([&] { file.Open(); });
    EXPECT_EQ(e.GetErrorCode(), 100);
    EXPECT_EQ(e.GetErrorMsg(), u"There is an error in the metadata for the table Customer (" + String(c.Reason) + u")");
    // A refusal must not leave the object half open.
    EXPECT_FALSE(file.GetOpened());
  }
}

TEST_F(TableFileTest, AnEncipheredFileHoldsNoPlainRowsOrKey) {
  owner_->Encrypted = true;
  auto file = NewFile(3, 64);
  file->CreateAndOpen();
  // The four bytes of this value are all the letter A, so a row written plain would show up as the
  // text AAAA whatever the byte order.
  for (int32_t i = 0; i < 10; ++i) file->Append(0x41414141);
  file->FlushTableFile(false);
  file->Close();
  const std::string bytes = Bytes(kFile);
  EXPECT_EQ(bytes.find("AAAA"), std::string::npos);
  const TZDBBytes& key = owner_->Settings.GetEncryptionPasswordDigest().GetAsBytes();
  // The digest of the password must not appear as it is in the header, where anyone reading the
  // file could pick it up.
  EXPECT_EQ(bytes.find(std::string(key.begin(), key.end())), std::string::npos);
  auto again = NewFile(3, 64);
  // A second object reads the row count and the last row back, which shows that the file is
  // enciphered reversibly and not merely scrambled.
  again->Open();
  EXPECT_EQ(again->GetLastNumber(), 10);
  EXPECT_EQ(again->Value(10), 0x41414141);
}

// Found by fuzzing: a plain table whose header says enciphered read its rows through a cipher that
// was never keyed, and the next flush wrote them back plain: silently different rows.
TEST_F(TableFileTest, APlainTableWhoseHeaderSaysEncipheredIsRefused) {
  {
    auto file = NewFile();
    file->CreateAndOpen();
    file->Append(5);
    file->FlushTableFile(false);
  }
  // Byte 24 is the encryption flag, 0 in a plain file. A nonzero value makes the header claim
  // encryption while the table in the catalog is plain.
  Poke(kFile, 24, std::string(1, '\x27'));
  auto file = NewFile();
  EXPECT_EQ(EngineError([&] { file->Open(); }).GetErrorMsg(),
            u"There is an error in the metadata for the table Customer (The encryption status does not match the "
            u"encryption status in the configuration or catalog)");
}

TEST_F(TableFileTest, AnInterruptedWriteNeedsARepair) {
  {
    auto file = NewFile();
    file->CreateAndOpen();
    file->Append(1);
    file->FlushTableFile(false);
  }
  // Byte 53 is 0 in a file at rest. Set to 1 it says that a flush started and did not finish.
  Poke(kFile, 53, std::string(1, '\1'));
  auto file = NewFile();
  EZDBException e = EngineError([&] { file->Open(); });
  EXPECT_EQ(e.GetErrorMsg(),
            u"There is an error in the metadata for the table Customer (A write operation did not complete and a repair "
            u"is required)");
  // During a repair the open lets the marked file through, since Verify needs an open file to work
  // on.
  owner_->InRepair = true;
  file->Open();
  bool found = false;
  // The result says that the check ran to its end, while found says whether it met an error. The
  // two are independent, so a check can return true and still have found something.
  EXPECT_TRUE(file->Verify(found, true));
  EXPECT_TRUE(found);
  ASSERT_EQ(owner_->Messages.size(), 1u);
  EXPECT_EQ(owner_->Messages[0], u"Verification error for the Customer table file " + Full(PathOf(kFile)) +
                                     u" (Write interrupted) - Fixed");
  // The repair takes effect in the file with this flush. The open below runs without InRepair and
  // would be refused again if the marker were still on disk.
  file->FlushTableFile(false);
  file->Close();
  owner_->InRepair = false;
  file->Open();
  EXPECT_EQ(file->Value(1), 1);
}

TEST_F(TableFileTest, EveryFlushOfASharedTableRaisesTheCounterOnceAndOthersSeeIt) {
  auto writer = NewFile();
  writer->CreateAndOpen();
  // The reader has an owner and a cache of its own, so it learns of the writer's rows through the
  // header in the file and not through shared memory.
  TTestOwner otherOwner(*files_, dir_);
  TTestRowsFile reader(otherOwner);
  otherOwner.File = &reader;
  reader.Open();
  const int32_t start = writer->GetUpdateCounter();
  for (int32_t i = 1; i <= 3; ++i) {
    writer->Append(i);
    writer->FlushTableFile(false);
    EXPECT_EQ(IntAt(Bytes(kFile), 41), start + i);
  }
  // A flush without changes must not raise the counter, or the other users of the table would drop
  // their caches for nothing.
  writer->FlushTableFile(false);  // nothing to write: no flush
  EXPECT_EQ(writer->GetUpdateCounter(), start + 3);
  EXPECT_TRUE(reader.CheckForChanges());
  EXPECT_EQ(reader.Value(3), 3);
  EXPECT_EQ(reader.GetBufferCount(), 1);
  // The check before took over the new header, so the same change is not reported twice.
  EXPECT_FALSE(reader.CheckForChanges());

  writer->Put(3, 33);
  writer->FlushTableFile(false);
  EXPECT_TRUE(reader.CheckForChanges());
  // A seen change empties the reader's cache. If the buffer of row 3 stayed, the next read would
  // still give 3 instead of 33.
  EXPECT_EQ(reader.GetBufferCount(), 0);
  EXPECT_EQ(reader.Value(3), 33);

  // The counter wraps from the largest Integer to 1.
  Poke(kFile, 41, std::string("\xff\xff\xff\x7f", 4));
  // The writer looks at the file first so that it takes over the poked counter, 2147483647 in
  // little-endian bytes, and counts on from there. The flush must then write 1, neither 0 nor a
  // negative number.
  writer->CheckForChanges();
  writer->Append(4);
  writer->FlushTableFile(false);
  EXPECT_EQ(IntAt(Bytes(kFile), 41), 1);
}

// Once the file has been looked at a few times, a check reads nothing from it while its header holds
// what the manager last read or wrote; a flush by another process (its own file manager and
// descriptor) between two checks is seen at the next one, with a plain or an enciphered header, and
// so is a cut of the file by this process.
TEST_F(TableFileTest, AnUnchangedFileIsNotReadAndAFlushByAnotherProcessIsSeenAtTheNextCheck) {
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    std::filesystem::remove(PathOf(kFile));
    owner_->Encrypted = enciphered;
    auto reader = NewFile();
    reader->CreateAndOpen();
    reader->Append(1);
    reader->FlushTableFile(false);
    // These first checks may still read from the file. The count of reads is compared once this
    // many have passed.
    for (int32_t i = 0; i < TZDBOSFile::PeeksBeforeView; ++i) EXPECT_FALSE(reader->CheckForChanges());
    for (int32_t round = 1; round <= 3; ++round) {
      const int64_t reads = fs_.Reads;
      EXPECT_FALSE(reader->CheckForChanges());
      EXPECT_FALSE(reader->CheckForChanges());
      EXPECT_EQ(fs_.Reads, reads) << "nothing was written since the last look";
      // Row 1 holds what the round before left: 1 in the first round, 101 in the second, 102 in
      // the third.
      EXPECT_EQ(reader->Value(1), round == 1 ? 1 : 100 + round - 1);

      // The child builds its own file manager after the fork, so its write passes by everything
      // this process keeps about the file.
      const pid_t pid = fork();
      if (pid == 0) {
        int code = 90;
        try {
          TLimitedFileManager files(nullptr);
          TTestOwner owner(files, dir_);
          owner.Encrypted = enciphered;
          owner.WriteLocked = true;
          TTestRowsFile writer(owner);
          owner.File = &writer;
          writer.Open();
          writer.Put(1, 100 + round);
          writer.Append(round);
          writer.FlushTableFile(false);
          writer.Close();
          // Reached when the flush and the close have gone through. An exception gives 91 instead,
          // so the parent can tell a failed writer from a reader that missed the change.
          code = 0;
        } catch (...) {
          code = 91;
        }
        // Leaves without running the destructors and exit handlers copied from the parent, which
        // would otherwise act on the parent's open files and test state.
        _exit(code);
      }
      int status = 0;
      // Waiting for the child guarantees that its flush is complete before the reader checks;
      // without it the next expectation would depend on timing.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(reader->CheckForChanges()) << "round " << round;
      EXPECT_EQ(reader->Value(1), 100 + round);
      // One row from the reader's own start plus one appended by the child in each round, so 2, 3
      // and 4.
      EXPECT_EQ(reader->GetLastNumber(), 1 + round);
    }
    // Cut back to its header by this process and filled again: the view of the header follows.
    reader->Empty();
    reader->FlushTableFile(false);
    // The process's own flush is not a change to itself, even though the file was cut and its
    // header written anew.
    EXPECT_FALSE(reader->CheckForChanges());
    reader->Append(7);
    reader->FlushTableFile(false);
    EXPECT_FALSE(reader->CheckForChanges());
    EXPECT_EQ(reader->Value(1), 7);
    reader->Close();
  }
}

// Alike for a shared disk table and for a query's temporary result (held exclusively, its small file in
// memory), whose emptied file is cut and given its header in one step: the same sizes, header fields
// and counted writes, and the header a discard reads back is the emptied one.
TEST_F(TableFileTest, EmptyCutsTheFileBackToItsRegionAtTheNextFlush) {
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary" : "shared");
    owner_->Temporary = temporary;
    owner_->ExclusiveLocked = temporary;
    auto file = NewFile();
    file->CreateAndOpen();
    // The file as its stream holds it, on disk or in memory.
    const auto bytes = [&] {
      TZDBFileStream& stream = *file->GetFileStream();
      std::string image(static_cast<size_t>(stream.GetSize()), '\0');
      // The stream is shared with the table file and stands wherever the last access left it, so
      // the image has to be read from the start.
      stream.SetPosition(0);
      EXPECT_EQ(stream.Read(image.data(), static_cast<int32_t>(image.size())), static_cast<int32_t>(image.size()));
      return image;
    };
    for (int32_t i = 0; i < 5; ++i) file->Append(i);
    file->FlushTableFile(false);
    // A discarded Empty leaves the rows where they were.
    file->Empty();
    // Empty alone changes the state in memory. Discarding reads the header back, so the five rows
    // count again and the flush after it has nothing to cut.
    file->DiscardChanges();
    file->FlushTableFile(false);
    EXPECT_EQ(file->GetLastNumber(), 5);
    EXPECT_EQ(bytes().size(), 16384u + 500u);

    file->Empty();
    EXPECT_EQ(file->GetNextNumber(), 1);
    const int64_t writes = file->GetWrites();
    file->FlushTableFile(false);
    // Cutting the file and writing its header count as a single write for both kinds of table.
    EXPECT_EQ(file->GetWrites(), writes + 1);
    EXPECT_EQ(bytes().size(), 16384u);
    EXPECT_EQ(IntAt(bytes(), 49), 1);
    EXPECT_EQ(IntAt(bytes(), 45), 0);
    // Nothing left to write: a second flush leaves the file as it is.
    file->FlushTableFile(false);
    EXPECT_EQ(file->GetWrites(), writes + 1);
    file->Append(9);
    file->DiscardChanges();
    // The discard goes back to the header of the emptied file, which gives 1. A stale header from
    // before the cut would give 6.
    EXPECT_EQ(file->GetNextNumber(), 1);
    file->Append(9);
    file->FlushTableFile(false);
    EXPECT_EQ(bytes().size(), 16484u);
    EXPECT_EQ(file->Value(1), 9);
    // The temporary table's small file may exist in memory alone, so its size on disk is checked
    // for the shared table only.
    if (!temporary) {
      EXPECT_EQ(SizeOf(kFile), 16484);
    }
    file.reset();
    std::filesystem::remove(PathOf(kFile));
  }
}

TEST_F(TableFileTest, AFileIsFullBeforeItPassesTheLimit) {
  // The limit leaves room for exactly two rows of 100 bytes. The third would end at 16684 and must
  // be refused at the append, before anything is written.
  files_->MaximumFileSize = 16384 + 200;
  auto file = NewFile();
  file->CreateAndOpen();
  file->Append(1);
  file->Append(2);
  EZDBException e = EngineError([&] { file->Append(3); });
  EXPECT_EQ(e.GetErrorCode(), 407);
  EXPECT_EQ(e.GetErrorMsg(), u"The table Customer is full (" + Full(PathOf(kFile)) + u")");
  // The refused append has not used up a number: two rows are there and the next is still 3.
  EXPECT_EQ(file->GetNextNumber(), 3);
}

TEST_F(TableFileTest, VerificationFindsAndRepairsTheStructure) {
  {
    auto file = NewFile();
    file->CreateAndOpen();
    file->Append(1);
    file->Append(2);
    file->FlushTableFile(false);
  }
  // Two whole rows and half of a third, so the end of the file does not fall on a row boundary.
  std::filesystem::resize_file(PathOf(kFile), 16384 + 250);
  Poke(kFile, 45, std::string("\x09\0\0\0\x07\0\0\0", 8));  // free chain 9, NextNumber 7
  const String prefix = u"Verification error for the Customer table file " + Full(PathOf(kFile)) + u" (";
  // The first pass only reports, and although it flushes afterwards, the second pass must find the
  // same three errors in the file. That shows that a check without repair changes nothing.
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair);
    owner_->Messages.clear();
    auto file = NewFile();
    file->Open();
    bool found = false;
    EXPECT_TRUE(file->Verify(found, repair));
    EXPECT_TRUE(found);
    const String state = repair ? u") - Fixed" : u") - Not Fixed";
    // The count in the message is the stored next number less one, so 7 is reported as 6 rows.
    const std::vector<String> expected = {prefix + u"Invalid row boundary detected" + state,
                                          prefix + u"Invalid total row count (6)" + state,
                                          prefix + u"Invalid free row list pointer (9)" + state};
    EXPECT_EQ(owner_->Messages, expected);
    file->FlushTableFile(false);
  }
  // The repair cuts the 50 stray bytes, and from the two rows that remain it sets the next number
  // to 3 and the free chain to 0.
  EXPECT_EQ(SizeOf(kFile), 16384 + 200);
  auto file = NewFile();
  file->Open();
  EXPECT_EQ(file->GetNextNumber(), 3);
  EXPECT_EQ(file->GetStoredNextFreeNumber(), 0);
  bool found = false;
  file->Verify(found, false);
  EXPECT_FALSE(found);

  // A file of its header alone.
  file->Empty();
  file->FlushTableFile(false);
  file->Close();
  // A free chain of 2 and a next number of 5 over a file without rows: 4 rows are reported, and
  // there is no boundary error because no partial row follows the region.
  Poke(kFile, 45, std::string("\x02\0\0\0\x05\0\0\0", 8));
  owner_->Messages.clear();
  file->Open();
  file->Verify(found, true);
  const std::vector<String> expected = {prefix + u"Invalid total row count (4)) - Fixed",
                                        prefix + u"Invalid free row list pointer (2)) - Fixed"};
  EXPECT_EQ(owner_->Messages, expected);
  EXPECT_EQ(file->GetNextNumber(), 1);
}

// ---- the backup chunk stream ----

class TableFileBackupTest : public TableFileTest {
 protected:
  // An open table file of exactly Size bytes whose bytes after the header follow a pattern.
  std::unique_ptr<TTestRowsFile> FileOfSize(int64_t Size) {
    { NewFile()->CreateAndOpen(); }
    // The size need not fit whole rows, since a backup copies bytes and takes no notice of rows.
    std::filesystem::resize_file(PathOf(kFile), static_cast<uintmax_t>(Size));
    std::string pattern;
    // The pattern repeats every 251 bytes, which does not divide 65536, so each 64K piece starts
    // at another point of it and a swapped or shifted piece would be noticed.
    for (int64_t i = 88; i < Size; ++i) pattern.push_back(static_cast<char>((i * 7) % 251));
    Poke(kFile, 88, pattern);
    auto file = NewFile();
    file->Open();
    return file;
  }
  // Walks a backup part: a four-byte length, that many bytes, then the next length, up to the zero
  // that closes the part. The zero is kept in the result, so the tests also see that the end is
  // there.
  static std::vector<int32_t> Lengths(TZDBMemoryStream& Stream) {
    std::vector<int32_t> lengths;
    Stream.SetPosition(0);
    for (;;) {
      const int32_t length = Stream.ReadInteger();
      lengths.push_back(length);
      if (length == 0) break;
      Stream.SetPosition(Stream.GetPosition() + length);
    }
    return lengths;
  }
};

TEST_F(TableFileBackupTest, AFileIsBackedUpInPiecesOf64KAndRestoredByteForByte) {
  auto file = FileOfSize(150000);
  const std::string original = Bytes(kFile);
  TZDBMemoryStream backup(1);
  int64_t current = 0;
  EXPECT_TRUE(file->Backup(backup, 300000, current, 0, false));
  // 150000 is 65536 + 65536 + 18928, followed by the closing zero.
  EXPECT_EQ(Lengths(backup), (std::vector<int32_t>{65536, 65536, 18928, 0}));
  EXPECT_EQ(current, 150000);
  // The total given is twice the file's size, so progress is the share of 300000 copied so far,
  // rounded down: 65536 gives 21, 131072 gives 43 and the whole file 50.
  EXPECT_EQ(owner_->Progress, (std::vector<int32_t>{21, 43, 50}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup.GetMemory()) + 4, 65536), original.substr(0, 65536));

  TZDBMemoryStream empty(1);
  // With the last argument true no content is written, just the zero that closes the part, so
  // whoever reads the stream still finds a well-formed part.
  EXPECT_TRUE(file->Backup(empty, 300000, current, 0, true));
  EXPECT_EQ(Lengths(empty), (std::vector<int32_t>{0}));

  for (int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    TZDBMemoryStream stream(1);
    current = 0;
    file->Backup(stream, 150000, current, compression, false);
    if (compression > 0) {
      EXPECT_LT(stream.GetSize(), 150000);
    }
    std::filesystem::remove(PathOf("Orders.ZDBTbl"));
    // The file's name follows the owner's name, so this makes the next file a second table beside
    // the source. The name is put back at the end of the round.
    owner_->Name = u"Orders";
    auto target = NewFile();
    target->CreateAndOpen();
    // The backup left the stream at its end, so it has to be rewound before Restore can read the
    // first length.
    stream.SetPosition(0);
    current = 0;
    EXPECT_TRUE(target->Restore(stream, 150000, current, compression));
    EXPECT_EQ(current, 150000);
    target->Close();
    EXPECT_EQ(Bytes("Orders.ZDBTbl"), original);
    owner_->Name = u"Customer";
  }
}

// The edge cases of the split: an exact multiple of 64K must not add an empty piece, which would
// read as the end of the part, and a single byte over gives a piece of its own.
TEST_F(TableFileBackupTest, APieceIsNeverLongerThan64KAndAFullPieceNeedsNoSecond) {
  const struct {
    int64_t Size;
    std::vector<int32_t> Lengths;
  } cases[] = {{65536, {65536, 0}}, {65537, {65536, 1, 0}}, {131072, {65536, 65536, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    auto file = FileOfSize(c.Size);
    TZDBMemoryStream backup(1);
    int64_t current = 0;
    EXPECT_TRUE(file->Backup(backup, c.Size, current, 0, false));
    EXPECT_EQ(Lengths(backup), c.Lengths);
    EXPECT_EQ(current, c.Size);
    file->Close();
    std::filesystem::remove(PathOf(kFile));
  }
}

TEST_F(TableFileBackupTest, ACancelledBackupStillEndsItsPart) {
  auto file = FileOfSize(150000);
  owner_->Cancel = true;
  TZDBMemoryStream backup(1);
  int64_t current = 0;
  EXPECT_FALSE(file->Backup(backup, 150000, current, 0, false));
  // The cancel takes effect after the first piece, and the closing zero is written all the same,
  // so the stream can still be walked to its end.
  EXPECT_EQ(Lengths(backup), (std::vector<int32_t>{65536, 0}));
}

TEST_F(TableFileBackupTest, DamagedBackupsAreRefused) {
  auto file = FileOfSize(20000);
  const String name = Full(PathOf(kFile));
  struct TCase {
    const char* What;
    std::string Bytes;
    int32_t Compression;
    String Detail;
  };
  // Lengths are little-endian: the first case announces 131073 bytes, over the 65536 of a piece,
  // the second 16 with three present, the third -5. The explicit sizes of the strings are needed
  // because their bytes include zeros, where a plain literal would end.
  const TCase cases[] = {
      {"chunk longer than a piece", std::string("\x01\x00\x02\x00", 4) + std::string(100, 'x'), 0,
       u"Error reading the file " + name + u" from the backup"},
      {"chunk cut short", std::string("\x10\x00\x00\x00", 4) + "abc", 0,
       u"Error reading the file " + name + u" from the backup"},
      {"negative length", std::string("\xfb\xff\xff\xff", 4) + "abc", 0,
       u"Error reading the file " + name + u" from the backup"},
      {"not a zlib stream", std::string("\x04\x00\x00\x00", 4) + "abcd", 6, u"Unknown error occurred with the file " + name},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TZDBMemoryStream stream(1);
    stream.Write(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
    stream.SetPosition(0);
    int64_t current = 0;
    EZDBException e = EngineError([&] { file->Restore(stream, 100, current, c.Compression); });
    EXPECT_EQ(e.GetErrorCode(), 1301);
    // Searching backwards from position 0 can match at the start alone, so this is a test of the
    // message's beginning; what follows the detail is left open.
    EXPECT_EQ(e.GetErrorMsg().rfind(u"Error restoring the table Customer (" + c.Detail, 0), 0u) << ToUtf8(e.GetErrorMsg());
  }
}

TEST_F(TableFileTest, BackupCopiesRenameAndDrop) {
  auto file = NewFile();
  file->CreateAndOpen();
  file->Append(1);
  file->FlushTableFile(false);
  const std::string first = Bytes(kFile);
  // With false the original stays in place and the copy is made beside it; with true, further
  // down, the file itself becomes the copy and its old name is free.
  file->CreateBackupCopy(false);
  EXPECT_EQ(Bytes("Customer.ZDBTbl.Old"), first);
  file->Put(1, 2);
  file->FlushTableFile(false);
  // Restoring with false brings the old bytes back and keeps the copy, which is why it is dropped
  // separately. With true the copy is used up.
  file->RestoreBackupCopy(false);
  EXPECT_EQ(Bytes(kFile), first);
  file->DropBackupCopy();
  EXPECT_FALSE(std::filesystem::exists(PathOf("Customer.ZDBTbl.Old")));
  file->Close();

  file->CreateBackupCopy(true);
  EXPECT_FALSE(std::filesystem::exists(PathOf(kFile)));
  EXPECT_EQ(Bytes("Customer.ZDBTbl.Old"), first);
  file->RestoreBackupCopy(true);
  EXPECT_EQ(Bytes(kFile), first);
  EXPECT_FALSE(std::filesystem::exists(PathOf("Customer.ZDBTbl.Old")));

  // A new name that would lead out of the table's directory is refused, and the file keeps its
  // name, as the next rename shows.
  EXPECT_EQ(EngineError([&] { file->Rename(u"../Elsewhere"); }).GetErrorCode(), 600);
  file->Rename(u"Client");
  EXPECT_EQ(Bytes("Client.ZDBTbl"), first);
  // Rename does not touch the owner here, so the owner gets the new name by hand before another
  // object is made to drop the file.
  owner_->Name = u"Client";
  auto renamed = NewFile();
  renamed->Drop();
  EXPECT_FALSE(std::filesystem::exists(PathOf("Client.ZDBTbl")));
}

// Emptying leaves an open file's name alone, whatever extension the settings give by then, so its
// next flush goes to the file it has open; a closed file takes the settings' extension again.
TEST_F(TableFileTest, EmptyKeepsAnOpenFilesNameAndRenamesAClosedOne) {
  auto file = NewFile();
  file->CreateAndOpen();
  file->Append(1);
  file->FlushTableFile(false);
  // The settings change while the file is open. If Empty took the new extension now, the next
  // flush and the open file would go by different names.
  owner_->Settings.SetRowExtension(u".Rows");
  file->Empty();
  EXPECT_EQ(ToUtf8(file->GetFileExtension()), ".ZDBTbl");
  EXPECT_EQ(file->GetFullFileName(), Full(dir_) + u"/Customer.ZDBTbl");
  file->Append(7);
  file->FlushTableFile(false);
  EXPECT_EQ(SizeOf(kFile), 16384 + 100);
  EXPECT_FALSE(std::filesystem::exists(PathOf("Customer.Rows")));
  file->Close();
  file->Empty();
  EXPECT_EQ(ToUtf8(file->GetFileExtension()), ".Rows");
  EXPECT_EQ(file->GetFullFileName(), Full(dir_) + u"/Customer.Rows");
}

// A writer killed at random points of its flushes: the next open either reads one whole version
// (every row and the row count of the same flush) or refuses the file as needing repair.
TEST_F(TableFileTest, AWriterKilledDuringFlushesLeavesAWholeVersionOrARepairRequest) {
  // The test rests on one invariant: flush number g writes g into the first 20 rows and appends
  // one row, so a whole version has exactly 20 + g rows. After three flushes rows 1 to 20 hold 3
  // and the last row is 23.
  constexpr int32_t kRows = 20;
  auto makeFile = [&] {
    std::filesystem::remove(PathOf(kFile));
    auto file = NewFile(3, 512);
    file->CreateAndOpen();
    for (int32_t n = 1; n <= kRows; ++n) file->Append(0);
    file->FlushTableFile(false);
  };
  makeFile();
  std::mt19937 random(77);
  int clean = 0;
  int refused = 0;
  // Where a kill lands depends on the scheduler: on a busy machine 200 rounds can miss every flush, so
  // the rounds go on (within a bound) until one kill has landed inside a flush.
  int rounds = 0;
  for (; rounds < 200 || (refused == 0 && rounds < 5000); ++rounds) {
    // The child reports through this pipe once its file is open, so that the random delay is spent
    // on its flushes and not on starting up.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      TLimitedFileManager files(nullptr);
      TTestOwner owner(files, dir_);
      owner.WriteLocked = true;
      TTestRowsFile file(owner, 3, 512);
      file.Open();
      const char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(3);
      // Goes on from the generation found in the file, which keeps row count and value in step
      // across rounds. The loop has no end of its own; the kill stops it.
      for (int32_t generation = file.Value(1) + 1;; ++generation) {
        for (int32_t n = 1; n <= kRows; ++n) file.Put(n, generation);
        file.Append(generation);
        file.FlushTableFile(false);
      }
    }
    // The parent must give up its writing end, or the read below would wait for ever if the child
    // died before reporting.
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    // Up to about one and a half milliseconds, so that the kills spread over different moments of
    // a flush.
    usleep(static_cast<useconds_t>(random() % 1500));
    kill(pid, SIGKILL);
    int status = 0;
    // Once the child has been reaped it can write nothing more, so the file opened next is in its
    // final state.
    waitpid(pid, &status, 0);

    auto file = NewFile(3, 512);
    try {
      file->Open();
    } catch (const EZDBException& e) {
      // A request for repair is the one refusal allowed. Any other error would mean that the kill
      // had damaged the header itself.
      ASSERT_EQ(e.GetErrorMsg(),
                u"There is an error in the metadata for the table Customer (A write operation did not complete and a "
                u"repair is required)");
      ++refused;
      file.reset();
      // A refused file is replaced by a new one of generation 0, so the next child starts from a
      // file it can open.
      makeFile();
      continue;
    }
    ++clean;
    const int32_t generation = file->Value(1);
    for (int32_t n = 2; n <= kRows; ++n) ASSERT_EQ(file->Value(n), generation) << "row " << n;
    const int32_t last = file->GetLastNumber();
    // Compares a value from the rows with a count from the header. Rows of one flush under the
    // header of another would break this even if all rows agreed among themselves.
    ASSERT_EQ(last - kRows, generation) << "the row count belongs to another flush";
    // At generation 0 nothing has been appended yet and the last row is row 20, already checked
    // above.
    if (last > kRows) {
      ASSERT_EQ(file->Value(last), generation);
    }
    // The file must also end exactly with its last row: a longer one would hold a row that its
    // header does not count.
    ASSERT_EQ(SizeOf(kFile), 16384 + int64_t{last} * 512);
  }
  EXPECT_EQ(clean + refused, rounds);
  // Without a single kill inside a flush the test would have shown nothing about interrupted
  // writes, so that counts as a failure.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zdb::tablefiletest
