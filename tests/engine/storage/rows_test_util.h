#pragma once
// A table for the rows, BLOB and published-updates tests: the table-file owner of the table-file
// tests, a column list, the table's BLOB file behind the rows file's BLOB hooks, and a fixture that
// makes the three files in a fresh folder.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdbblob_file.h"
#include "engine/storage/zdbpublish_file.h"
#include "engine/storage/zdbrows_file.h"
#include "storage_test_util.h"
#include "table_file_owner.h"
#include "table_file_test_util.h"

namespace zdb::rowstest {

using tablefiletest::TLimitedFileManager;
using tablefiletest::TTestOwner;

// A file system whose row-lock offset the test sets.
class TRowsFileManager : public TLimitedFileManager {
 public:
  using TLimitedFileManager::TLimitedFileManager;
  int64_t MaximumLockedFileSize = 2000000000;
  int64_t GetMaximumLockedFileSize() const override { return MaximumLockedFileSize; }
};

// The owner asks every file of the table for changes, as the table manager does.
class TTableOwner : public TTestOwner {
 public:
  using TTestOwner::TTestOwner;
  std::vector<TZDBTableFileManager*> Files;
  bool CheckForChanges() override {
    if (WriteLocked || ExclusiveLocked || TransactionLocked) return false;
    bool changed = false;
    for (TZDBTableFileManager* file : Files) changed = file->CheckForChanges() || changed;
    return changed;
  }
};

// The table's columns (column 0 the hidden RowID) and its BLOB file.
class TRowsTable : public TZDBRowsetOwner {
 public:
  TRowsTable() { Columns.SetCatalogCharacterSet(CharacterSetUnicode); }

  TZDBColumn* Add(StringView Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
    TZDBColumn* column = Columns.AddColumn(Name, DataType, SubType, Length, 0);
    column->SetID(NextID++);
    Columns.UpdateColumnSelections();
    return column;
  }
  TZDBColumn* AddIdentity(StringView Name, int32_t Seed, int32_t Increment) {
    TZDBColumn* column = Add(Name, DataTypeInteger);
    column->SetIdentity(true);
    column->SetSeedValue(Seed);
    column->SetIncrementValue(Increment);
    Columns.UpdateColumnSelections();
    return column;
  }

  TZDBColumns& GetColumns() const override { return Columns; }
  int32_t GetRowsetRowSize() const override { return (Columns.GetRowsetRowSize() + 7) / 8 * 8; }
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& BlobStream, bool) override {
    Blobs->ReadStream(RowVersion, BlockNumber, BlobStream);
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TZDBMemoryStream& BlobStream, int32_t,
                       int32_t& CompressedSize) override {
    Blobs->WriteStream(RowVersion, BlockNumber, BlobStream);
    CompressedSize = static_cast<int32_t>(BlobStream.GetSize());
  }
  void ComputeColumn(TZDBRowValues&, TZDBExprToken*, TZDBValue& ResultValue) override { ResultValue.SetNull(true); }
  bool RowIDInUse(int32_t RowID) override {
    ++RowIDChecks;
    return UsedRowIDs.count(RowID) != 0;
  }
  uint64_t GetColumnsStamp() const override { return ColumnsStamp; }

  TZDBConfig Config;
  mutable TZDBColumns Columns{&Config, nullptr};
  int32_t NextID = 1;
  TZDBBlobManager* Blobs = nullptr;
  // The hidden primary key as the test sees it.
  std::set<int32_t> UsedRowIDs;
  int32_t RowIDChecks = 0;
  // 0: navigators keep nothing for the next one.
  uint64_t ColumnsStamp = 0;
};

// A fresh folder with a table of columns RowID, Name VARCHAR(20), Amount INTEGER, Photo BLOB.
class RowsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rows_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    files_ = std::make_unique<TRowsFileManager>(nullptr, fs_);
    owner_ = std::make_unique<TTableOwner>(*files_, dir_);
    // The table manager changes the files only under the table's write lock, after its change check.
    owner_->WriteLocked = true;
    table_.Add(u"__RowID", DataTypeInteger);
    table_.Add(u"Name", DataTypeCharacter, SubTypeVarying, 20);
    table_.Add(u"Amount", DataTypeInteger);
    table_.Add(u"Photo", DataTypeLargeObject, SubTypeVarying);
  }
  void TearDown() override {
    nav_.reset();
    blobs_.reset();
    rows_.reset();
    owner_.reset();
    files_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Opens (creating when missing) the rows and BLOB files of the table.
  void OpenTable(int32_t BlockSize = 512) {
    nav_.reset();
    rows_.reset();
    blobs_.reset();
    rows_ = std::make_unique<TZDBRowsetManager>(*owner_, table_);
    blobs_ = std::make_unique<TZDBBlobManager>(*owner_, BlockSize);
    table_.Blobs = blobs_.get();
    owner_->Files = {rows_.get(), blobs_.get()};
    owner_->File = rows_.get();
    rows_->CreateAndOpen();
    blobs_->CreateAndOpen();
    nav_ = std::make_unique<TZDBRowsetNavigator>(*rows_);
  }
  void Flush() {
    rows_->FlushTableFile(true);
    blobs_->FlushTableFile(true);
  }
  void Reopen() {
    Flush();
    OpenTable(blobs_->GetBlockSize());
  }

  // Inserts a row with the next RowID and version; returns its row number.
  int32_t Insert(StringView Name, int32_t Amount, const std::string& Photo = std::string(), bool WithPhoto = false) {
    auto row = rows_->CreateNewRow();
    TZDBRowsetRowValues values(*rows_, CharacterSetUnicode);
    values.SetRow(row.get());
    values.Clear();
    values.GetRowValue(0)->SetAsInteger(rows_->GetLastRowID());
    values.GetRowValue(1)->SetAsString(Name);
    values.GetRowValue(2)->SetAsInteger(Amount);
    if (WithPhoto || !Photo.empty()) {
      TZDBMemoryStream* photo = values.GetRowValue(3)->GetBlobStream();
      photo->SetSize(0);
      photo->Write(Photo.data(), static_cast<int32_t>(Photo.size()));
    }
    int32_t number = 0;
    int32_t counter = 0;
    nav_->Insert(rows_->GetLastVersion(), values, number, counter);
    return number;
  }
  void Delete(int32_t Number) {
    int32_t counter = 0;
    nav_->Delete(nav_->GetRowValues(), Number, counter);
  }
  // The row's Name, Amount and Photo through the navigator.
  struct TRowRead {
    int32_t RowID;
    std::string Name;
    int32_t Amount;
    std::string Photo;
  };
  TRowRead Read(int32_t Number) {
    bool changes = false;
    EXPECT_TRUE(nav_->GotoNumber(Number, 0, changes));
    TZDBRowsetRowValues& v = nav_->GetRowValues();
    TRowRead r{v.GetRowValue(0)->GetAsInteger(), ToUtf8(v.GetRowValue(1)->GetAsString()),
               v.GetRowValue(2)->GetAsInteger(), std::string()};
    if (!v.GetRowValue(3)->GetNull()) {
      TZDBMemoryStream* photo = v.GetRowValue(3)->GetBlobStream();
      r.Photo.assign(reinterpret_cast<const char*>(photo->GetMemory()), static_cast<size_t>(photo->GetSize()));
    }
    return r;
  }
  // Header fields of a cached row.
  struct TRowHeader {
    int32_t Next;
    int32_t Status;
    int32_t Version;
    int32_t UpdateCounter;
  };
  TRowHeader HeaderOf(int32_t Number) {
    TZDBRowsetRow* row = rows_->GetRow(Number, false, 0, 0);
    const TRowHeader h{row->GetNextNumber(), row->GetStatus(), row->GetVersion(), row->GetUpdateCounter()};
    rows_->PutRow(row);
    return h;
  }

  std::string PathOf(const std::string& Name) const { return dir_ + "/" + Name; }
  std::string Bytes(const std::string& Name) const {
    std::ifstream in(PathOf(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Poke(const std::string& Name, int64_t Offset, const std::string& Data) const {
    std::fstream out(PathOf(Name), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(Offset);
    out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  }
  static std::string Int(int32_t Value) { return std::string(reinterpret_cast<const char*>(&Value), 4); }
  static int32_t IntAt(const std::string& Bytes, size_t Offset) {
    int32_t v = 0;
    std::memcpy(&v, Bytes.data() + Offset, 4);
    return v;
  }
  // Verification messages, in UTF-8, logged since the last call.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> out;
    for (const String& m : owner_->Messages) out.push_back(ToUtf8(m));
    owner_->Messages.clear();
    return out;
  }

  std::string dir_;
  storagetest::THookFileSystem fs_;
  std::unique_ptr<TRowsFileManager> files_;
  std::unique_ptr<TTableOwner> owner_;
  TRowsTable table_;
  std::unique_ptr<TZDBRowsetManager> rows_;
  std::unique_ptr<TZDBBlobManager> blobs_;
  std::unique_ptr<TZDBRowsetNavigator> nav_;
};

}  // namespace zdb::rowstest
