// Bookmarks an application hands back to a dataset over an engine cursor: any bytes may come in. The
// dataset may refuse them only with the library's or the engine's errors, never read or write outside
// them, and must stay usable afterwards.
//
// The dataset walks a table of a local session in a temporary folder, under an index of a varying
// and a fixed character column, so that a bookmark holds both kinds of text and a row ID.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/client/zdbmanager_database.h"
#include "engine/components/zdbcomponent_dbdataset.h"
#include "engine/components/zdbcomponent_engine.h"
#include "engine/foundation/zdbstartup.h"

using namespace zdb;

namespace {

class TagDataSet : public TZDBDBDataSet {
 public:
  using TZDBDBDataSet::TZDBDBDataSet;
  ~TagDataSet() override {
    BeginDestroy();
    Close();
  }

 protected:
  std::unique_ptr<TZDBCursor> CreateHandle() override {
    std::unique_ptr<TZDBCursor> cursor(GetDBHandle()->OpenTable(u"", u"Tags", false, false));
    cursor->SetActiveIndexName(u"ByTag");
    return cursor;
  }
};

TZDBSession* gSession = nullptr;
TagDataSet* gTags = nullptr;
TBookmark gValid;
std::string gDir;

// Runs before the engine's own statics go, so that every file is closed while they still exist.
void TearDown() {
  delete gTags;
  delete gSession;
  ShutdownComponents();
  ShutdownFoundation();
  std::error_code ignored;
  std::filesystem::remove_all(gDir, ignored);
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  StartupComponents();
  char pattern[] = "/tmp/fuzz_bookmarks.XXXXXX";
  Check(mkdtemp(pattern) != nullptr);
  const std::string dir = pattern;
  gDir = dir;
  TZDBEngine& engine = *GetGlobalEngine();
  engine.GetInstance().SetConfigPath(FromUtf8(dir));
  gSession = new TZDBSession(nullptr);
  gSession->SetSessionName(u"Fuzz");
  gSession->SetLoginUser(u"Administrator");
  gSession->SetLoginPassword(ZDB_DEFAULT_ADMINISTRATOR_PASSWORD);
  std::filesystem::create_directories(dir + "/Shop");
  gSession->Execute(u"CREATE DATABASE Shop PATH '" + FromUtf8(dir + "/Shop") + u"'");
  TZDBDatabase& shop = gSession->OpenDatabase(u"Shop");
  shop.Execute(u"CREATE TABLE Tags (Tag VARCHAR(8), Code CHAR(3), Weight INTEGER)");
  shop.Execute(u"CREATE INDEX ByTag ON Tags (Tag, Code)");
  shop.Execute(u"INSERT INTO Tags VALUES ('alpha', 'A1', 1)");
  shop.Execute(u"INSERT INTO Tags VALUES ('beta', 'B2', 2)");
  shop.Execute(u"INSERT INTO Tags VALUES (NULL, 'C3', 3)");
  gSession->CloseDatabase(shop);
  gTags = new TagDataSet(nullptr);
  gTags->SetSessionName(u"Fuzz");
  gTags->SetDatabaseName(u"Shop");
  gTags->Open();
  gValid = gTags->GetBookmark();
  Check(!gValid.empty());
  std::atexit(TearDown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TBookmark input(Data, Data + Size);
  const auto refused = [](const auto& Call) {
    try {
      Call();
    } catch (const EComponentLibraryError&) {
    } catch (const EZDBException&) {
    }
  };
  refused([&] { gTags->CompareBookmarks(input, gValid); });
  refused([&] { gTags->CompareBookmarks(gValid, input); });
  refused([&] { gTags->BookmarkValid(input); });
  refused([&] { gTags->GotoBookmark(input); });
  // Whatever happened, the dataset still finds its own records.
  gTags->GotoBookmark(gValid);
  Check(gTags->CompareBookmarks(gTags->GetBookmark(), gValid) == 0);
  return 0;
}
