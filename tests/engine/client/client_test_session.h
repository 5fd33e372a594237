#pragma once
// A session manager and a store manager over a real folder, for the tests of the abstract managers:
// the store keeps each store's files in a folder of its own and writes a file under a temporary name
// that EndWriteFile renames into place, so a cancelled write leaves nothing. Both record the
// operations they are asked for, and the session's clock moves only when a test moves it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/client/zdbmanager_session.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdberror.h"

namespace zdb::clienttest {

namespace fs = std::filesystem;

class TFolderStore;

class TTestSession : public TZDBSessionManager {
 public:
  explicit TTestSession(fs::path Root) : FRoot(std::move(Root)) {}
  ~TTestSession() override { FreeManagers(); }

  std::vector<std::string> Calls;  // what the store was asked, in order
  uint32_t Now = 5000;             // the tick count
  // Run by the store before each ReadFile and WriteFile round (to move the clock, say).
  std::function<void()> BeforeRound;
  // Bytes the store gives at most per ReadFile; negative: as many as asked. 0 ends a file early.
  int64_t ReadLimit = -1;
  // A WriteFile round that writes fewer bytes than it is given.
  bool ShortWrites = false;

  int32_t GetCharacterSet() const override { return TZDBMemoryStream::CharacterSetUnicode; }
  String GetCurrentUserName() const override { return u"Administrator"; }
  uint32_t GetTickCount() override { return Now; }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  String GetCollationName(int32_t) const override { return u"UNI"; }
  void Lock(int32_t, uint32_t) override {}
  bool TryLock(int32_t, uint32_t) override { return true; }
  void Unlock() override {}
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TZDBDatabaseManager* OpenDatabase(const String&, TZDBLockType) override { return nullptr; }
  TZDBStoreManager* OpenStore(const String& StoreName, TZDBLockType StoreLockType, bool LocalOnly) override;
  void CloseStore(TZDBStoreManager*& StoreManagerToClose) override;

  fs::path StoreFolder(const String& StoreName) const { return FRoot / ToUtf8(StoreName); }

 private:
  fs::path FRoot;
};

class TFolderStore : public TZDBStoreManager {
 public:
  TFolderStore(TTestSession& Session, String StoreName) : FSession(Session), FStoreName(std::move(StoreName)) {}

  void Open(TZDBLockType StoreLockType) override {
    FSession.Calls.push_back("Open " + std::to_string(static_cast<int32_t>(StoreLockType)));
    TZDBStoreManager::Open(StoreLockType);
  }
  void Close(bool ForceClose) override {
    FSession.Calls.push_back("Close");
    TZDBStoreManager::Close(ForceClose);
  }
  void RefreshFiles(const String&) override {}
  int64_t BeginReadFile(const String& FileToRead) override {
    FSession.Calls.push_back("BeginReadFile");
    FIn.open(PathOf(FileToRead), std::ios::binary);
    if (!FIn) FSession.RaiseStoreReadError(FStoreName, FileToRead);
    return static_cast<int64_t>(fs::file_size(PathOf(FileToRead)));
  }
  int32_t ReadFile(TZDBStream& DestStream, int32_t BytesToRead) override {
    if (FSession.BeforeRound) FSession.BeforeRound();
    int64_t wanted = BytesToRead;
    if (FSession.ReadLimit >= 0) wanted = std::min(wanted, FSession.ReadLimit);
    std::vector<char> bytes(static_cast<size_t>(wanted));
    FIn.read(bytes.data(), wanted);
    const auto n = static_cast<int32_t>(FIn.gcount());
    FSession.Calls.push_back("ReadFile " + std::to_string(n));
    return DestStream.Write(bytes.data(), n);
  }
  void CancelReadFile() override {
    FSession.Calls.push_back("CancelReadFile");
    FIn.close();
  }
  void EndReadFile() override {
    FSession.Calls.push_back("EndReadFile");
    FIn.close();
  }
  void BeginWriteFile(const String& FileToWrite) override {
    FSession.Calls.push_back("BeginWriteFile");
    FWriting = PathOf(FileToWrite);
    FOut.open(PartPath(), std::ios::binary | std::ios::trunc);
    if (!FOut) FSession.RaiseStoreWriteError(FStoreName, FileToWrite);
  }
  int32_t WriteFile(TZDBStream& SourceStream, int32_t BytesToWrite) override {
    if (FSession.BeforeRound) FSession.BeforeRound();
    std::vector<char> bytes(static_cast<size_t>(BytesToWrite));
    const int32_t n = SourceStream.Read(bytes.data(), BytesToWrite);
    const int32_t written = FSession.ShortWrites ? n / 2 : n;
    FOut.write(bytes.data(), written);
    FSession.Calls.push_back("WriteFile " + std::to_string(written));
    return written;
  }
  void CancelWriteFile() override {
    FSession.Calls.push_back("CancelWriteFile");
    FOut.close();
    fs::remove(PartPath());
  }
  void EndWriteFile() override {
    FSession.Calls.push_back("EndWriteFile");
    FOut.close();
    fs::rename(PartPath(), FWriting);
  }
  void CopyFile(const String& FileToCopy, const String& NewFileName) override {
    fs::copy_file(PathOf(FileToCopy), PathOf(NewFileName));
  }
  void RenameFile(const String& FileToRename, const String& NewFileName) override {
    fs::rename(PathOf(FileToRename), PathOf(NewFileName));
  }
  void DeleteFile(const String& FileToDelete) override { fs::remove(PathOf(FileToDelete)); }

 private:
  fs::path PathOf(const String& FileName) const { return FSession.StoreFolder(FStoreName) / ToUtf8(FileName); }
  fs::path PartPath() const { return fs::path(FWriting.string() + ".part"); }

  TTestSession& FSession;
  String FStoreName;
  std::ifstream FIn;
  std::ofstream FOut;
  fs::path FWriting;
};

inline TZDBStoreManager* TTestSession::OpenStore(const String& StoreName, TZDBLockType StoreLockType, bool) {
  if (!fs::is_directory(StoreFolder(StoreName))) RaiseStoreError(StoreName, u"The store does not exist");
  auto store = std::make_unique<TFolderStore>(*this, StoreName);
  GetStoreManagers().AddObject(store.get(), false);
  TFolderStore* opened = store.release();
  opened->Open(StoreLockType);
  return opened;
}

inline void TTestSession::CloseStore(TZDBStoreManager*& StoreManagerToClose) {
  TZDBSessionManager::CloseStore(StoreManagerToClose);
  GetStoreManagers().RemoveObject(StoreManagerToClose, false);
  delete StoreManagerToClose;
  StoreManagerToClose = nullptr;
}

// A fresh folder of its own under /tmp with a store folder "Files", removed after the test.
class StoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/client_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "Files");
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  void WriteStoreFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(root_ / "Files" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadStoreFile(const std::string& name) {
    std::ifstream in(root_ / "Files" / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The names in the store folder.
  std::vector<std::string> StoreFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "Files")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

}  // namespace zdb::clienttest
