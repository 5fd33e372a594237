#pragma once
// A table for the table-file tests: an owner over a plain description, and a small rows file whose
// rows carry one int32 value after the chain link.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/zdbcompress.h"
#include "engine/client/zdbengine_settings.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdbtable_file.h"
#include "storage_test_util.h"
#include "table_file_owner.h"

namespace zdb::tablefiletest {

// A file system whose file size limit the test sets.
class TLimitedFileManager : public TZDBOSFileManager {
 public:
  using TZDBOSFileManager::TZDBOSFileManager;
  int64_t MaximumFileSize = 2000000000;
  int64_t GetMaximumFileSize() const override { return MaximumFileSize; }
};

class TTestRow : public TZDBTableFileBuffer {
 public:
  using TZDBTableFileBuffer::TZDBTableFileBuffer;
  int32_t Value = 0;
  void SetValue(int32_t V) {
    Value = V;
    SetModified(true);
  }
  void Save(TZDBMemoryStream& Stream) override {
    TZDBTableFileBuffer::Save(Stream);
    Stream.WriteInteger(Value);
  }
  void Load(TZDBMemoryStream& Stream) override {
    TZDBTableFileBuffer::Load(Stream);
    Value = Stream.ReadInteger();
  }
  void Initialize() override {
    TZDBTableFileBuffer::Initialize();
    Value = 0;
  }
};

// A rows file as the rows kind lays it out: RoundUp(54 + 21 + 4 x columns, 8) header bytes.
class TTestRowsFile : public TZDBTableFileManager {
 public:
  TTestRowsFile(TZDBTableFileOwner& Owner, int32_t Columns = 3, int32_t RowSize = 100)
      : TZDBTableFileManager(Owner, TZDBTableFileKind::tfRows), FColumns(Columns), FRowSize(RowSize) {}
  ~TTestRowsFile() override {
    try {
      Close();
    } catch (...) {
    }
  }
  int32_t ActualHeaderSize() const override { return (BaseHeaderSize + 21 + 4 * FColumns + 7) / 8 * 8; }
  String BufferName() const override { return u"row"; }
  int32_t BufferSize() const override { return FRowSize; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override { return std::make_unique<TTestRow>(*this); }
  // Appends of a transaction are parked, as the rows kind has them.
  void ParkAppends(bool Value) { SetParksAppends(Value); }

  TTestRow* Get(int32_t Number, bool ReadAhead = false, int32_t Count = 0, int32_t Direction = 0) {
    bool changes = false;
    return static_cast<TTestRow*>(RetrieveBuffer(Number, ReadAhead, changes, Count, Direction));
  }
  // Appends a row holding Value and releases it.
  void Append(int32_t Value) {
    TTestRow* row = Get(GetNextNumber());
    row->SetValue(Value);
    ReleaseBuffer(row);
  }
  void Put(int32_t Number, int32_t Value) {
    TTestRow* row = Get(Number);
    row->SetValue(Value);
    ReleaseBuffer(row);
  }
  int32_t Value(int32_t Number) {
    TTestRow* row = Get(Number);
    const int32_t value = row->Value;
    ReleaseBuffer(row);
    return value;
  }

 private:
  int32_t FColumns;
  int32_t FRowSize;
};

// A fresh folder, an OS file manager over a hookable file system, and an owner.
class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/table_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    files_ = std::make_unique<TLimitedFileManager>(nullptr, fs_);
    owner_ = std::make_unique<TTestOwner>(*files_, dir_);
  }
  void TearDown() override {
    owner_.reset();
    files_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<TTestRowsFile> NewFile(int32_t Columns = 3, int32_t RowSize = 100) {
    auto file = std::make_unique<TTestRowsFile>(*owner_, Columns, RowSize);
    owner_->File = file.get();
    return file;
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
  int64_t SizeOf(const std::string& Name) const {
    return static_cast<int64_t>(std::filesystem::file_size(PathOf(Name)));
  }
  static int32_t IntAt(const std::string& Bytes, size_t Offset) {
    int32_t v = 0;
    std::memcpy(&v, Bytes.data() + Offset, 4);
    return v;
  }

  std::string dir_;
  storagetest::THookFileSystem fs_;
  std::unique_ptr<TLimitedFileManager> files_;
  std::unique_ptr<TTestOwner> owner_;
};

}  // namespace zdb::tablefiletest
