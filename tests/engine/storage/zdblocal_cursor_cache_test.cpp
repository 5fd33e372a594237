// Cached updates of the local cursor over real tables: the copy a cursor starts, edits that stay in
// it until they are applied, applying and cancelling, records loaded from a stream, rows another
// session removed meanwhile, and failed applies that leave the table as it was and the records cached.
//
// The session's cache manager lives in a higher layer, so the service here is made of the storage
// layer's own parts: a published table in a database of its own holds the copy (its update log
// collects the changes), filled through the cursor stream.

#include <filesystem>
#include <map>

#include "engine/client/zdbremote_cursor.h"
#include "engine/storage/zdbindexed_local_cursor.h"
#include "table_manager_test_util.h"

namespace zdb::tablemanagertest {
namespace {

constexpr int32_t IndexByID = 0;
const TTableShape KeyedShape{false, false, true, 2, true};
const TTableShape KeyedPublishedShape{false, true, true, 2, true};

using TRows = std::map<int32_t, std::string>;

TZDBTableManager& TableOf(TZDBCursor& Cursor) {
  return dynamic_cast<TZDBTableManager&>(dynamic_cast<TZDBLocalCursor&>(Cursor).GetTableManager());
}

// The service over one cache table: the caching cursor is a cursor of that table.
class TTableCache : public TZDBCachedUpdatesService {
 public:
  explicit TTableCache(TTableWorld& Cache) : FCache(Cache) { FCache.Table().SetCached(true); }

  std::unique_ptr<TZDBCursor> CreateCachingCursor(TZDBCursor& Source) override {
    ++Created;
    std::unique_ptr<TZDBCursor> cursor = FCache.Manager().CreateCursor(u"Cache", false, true, false);
    FCache.Manager().Open(false);
    cursor->SetActiveIndex(Source.GetActiveIndex());
    return cursor;
  }
  // Publishing is off while the copy is filled, so that filling it records nothing.
  void LoadRows(TZDBCursor& Caching, TZDBCursor& Source) override {
    TZDBBaseTable& table = FCache.Table();
    struct TRestore {
      TZDBBaseTable& Table;
      ~TRestore() {
        Table.SetIsPublished(true);
        Table.SetLoadingCache(false);
      }
    } restore{table};
    table.SetLoadingCache(true);
    table.SetIsPublished(false);
    Caching.Empty(false);
    TZDBMemoryStream rows(Source.GetCharacterSet());
    Source.SaveToStream(rows, false);
    rows.SetPosition(0);
    Caching.LoadFromStream(rows, 0);
  }
  void WriteUpdates(TZDBCursor& Caching, TZDBMemoryStream& Stream, bool WriteSize) override {
    TableOf(Caching).SaveUpdatesToStream(Stream, WriteSize);
  }
  void DiscardUpdates(TZDBCursor& Caching) override { TableOf(Caching).EmptyUpdates(); }

  int32_t Created = 0;

 private:
  TTableWorld& FCache;
};

class CachedUpdatesTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    source_ = Session(*engine_, "A", KeyedShape);
    for (int32_t id = 1; id <= 5; ++id) source_->Insert(id, Name(id));
    char pattern[] = "/tmp/storage_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    cache_dir_ = pattern;
    cache_engine_ = std::make_unique<TZDBEngineManager>();
    cache_engine_->GetSettings().SetConfigPath(FromUtf8(cache_dir_));
    cache_ = Session(*cache_engine_, "CacheManager", KeyedPublishedShape);
    service_ = std::make_unique<TTableCache>(*cache_);
    SetCachedUpdatesService(service_.get());
  }
  void TearDown() override {
    SetCachedUpdatesService(nullptr);
    source_.reset();
    service_.reset();
    cache_.reset();
    cache_engine_.reset();
    std::filesystem::remove_all(cache_dir_);
    StorageTest::TearDown();
  }

  static std::unique_ptr<TTableWorld> Session(TZDBEngineManager& Engine, const std::string& Name, TTableShape Shape) {
    auto world = std::make_unique<TTableWorld>(Engine, Name, nullptr, Shape);
    world->Session().SetCurrentUser(world->Session().GetConfig().GetSystemUser());
    world->Manager().Open(false);
    return world;
  }
  static String Name(int32_t ID) { return FromUtf8("N" + std::to_string(ID)); }
  static std::unique_ptr<TZDBCursor> Open(TTableWorld& World, bool ReadOnly = false) {
    std::unique_ptr<TZDBCursor> cursor = World.Manager().CreateCursor(u"C", ReadOnly, true, false);
    World.Manager().Open(false);
    cursor->SetActiveIndex(IndexByID);
    return cursor;
  }

  // ---- rows and edits through a cursor ----
  static TRows Rows(TZDBCursor& Cursor) {
    TRows rows;
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadRow(*row);
      rows[row->GetValues().GetItem(1)->GetAsInteger()] = ToUtf8(row->GetValues().GetItem(2)->GetAsString());
    }
    return rows;
  }
  // The cursor's current row, read for an edit (and locked for an update), after it was moved onto ID.
  static std::unique_ptr<TZDBCursorRow> RowOf(TZDBCursor& Cursor, int32_t ID, bool LockIt) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadRow(*row);
      if (row->GetValues().GetItem(1)->GetAsInteger() == ID) {
        Cursor.GetCurrentRow(*row, false);
        if (LockIt) Cursor.GetCurrentRow(*row, true);
        return row;
      }
    }
    ADD_FAILURE() << "no row " << ID;
    return row;
  }
  static void Insert(TZDBCursor& Cursor, int32_t ID, StringView Name) {
    std::unique_ptr<TZDBCursorRow> row = Cursor.CreateRow(false);
    Cursor.InitializeRow(*row);
    row->GetValues().GetItem(1)->SetAsInteger(ID);
    row->GetValues().GetItem(2)->SetAsString(Name);
    ASSERT_TRUE(Cursor.Insert(*row));
  }
  static void Rename(TZDBCursor& Cursor, int32_t ID, StringView Name) {
    std::unique_ptr<TZDBCursorRow> row = RowOf(Cursor, ID, true);
    row->GetValues().GetItem(2)->SetAsString(Name);
    ASSERT_TRUE(Cursor.Update(*row));
  }
  static void Remove(TZDBCursor& Cursor, int32_t ID) {
    std::unique_ptr<TZDBCursorRow> row = RowOf(Cursor, ID, false);
    ASSERT_TRUE(Cursor.Delete(*row));
  }
  // The update records the cache holds, as their total size.
  static int64_t CachedBytes(TZDBCursor& Cache) {
    TZDBMemoryStream stream(CharacterSetUnicode);
    TableOf(Cache).SaveUpdatesToStream(stream, false);
    return stream.GetSize();
  }

  const TRows Original{{1, "N1"}, {2, "N2"}, {3, "N3"}, {4, "N4"}, {5, "N5"}};
  std::unique_ptr<TTableWorld> source_;
  std::string cache_dir_;
  std::unique_ptr<TZDBEngineManager> cache_engine_;
  std::unique_ptr<TTableWorld> cache_;
  std::unique_ptr<TTableCache> service_;
};

TEST_F(CachedUpdatesTest, EditsStayInTheCopyUntilApplyWritesAllThreeKindsToTheTable) {
  auto cursor = Open(*source_);
  TZDBCursor* cache = cursor->StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache, dynamic_cast<TZDBLocalCursor&>(*cursor).GetCachedUpdatesCursor());
  EXPECT_EQ(Rows(*cache), Original);
  EXPECT_EQ(CachedBytes(*cache), 0) << "filling the copy records nothing";

  Insert(*cache, 9, u"New");
  Rename(*cache, 2, u"Bea");
  Remove(*cache, 4);
  const TRows edited{{1, "N1"}, {2, "Bea"}, {3, "N3"}, {5, "N5"}, {9, "New"}};
  EXPECT_EQ(Rows(*cache), edited);
  EXPECT_EQ(source_->Rows(), Original) << "the table is untouched before the apply";
  EXPECT_EQ(Rows(*cursor), Original);

  cursor->ApplyCachedUpdates(false);
  EXPECT_EQ(source_->Rows(), edited);
  EXPECT_EQ(Rows(*cursor), edited);
  EXPECT_EQ(cursor->GetRowCount(), 5);
  EXPECT_EQ(CachedBytes(*cache), 0) << "applied records are forgotten";
  EXPECT_TRUE(source_->Session().LoggedExceptions.empty());

  // A second start keeps the one copy and fills it again from the table as it now is; a change still
  // cached survives the refill (a client's refresh while caching) and the next apply writes it.
  Rename(*cache, 1, u"Kept");
  EXPECT_EQ(cursor->StartCachedUpdates(), cache);
  EXPECT_EQ(service_->Created, 1);
  EXPECT_EQ(Rows(*cache), edited);
  EXPECT_GT(CachedBytes(*cache), 0);
  cursor->ApplyCachedUpdates(false);
  TRows renamed = edited;
  renamed.begin()->second = "Kept";
  EXPECT_EQ(source_->Rows(), renamed) << "the refresh lost no edit";
  EXPECT_EQ(CachedBytes(*cache), 0);
}

TEST_F(CachedUpdatesTest, CancelDropsTheRecordsAndKeepsTheCopyAsEdited) {
  auto cursor = Open(*source_);
  // Before any start there is nothing to apply or cancel.
  cursor->ApplyCachedUpdates(false);
  cursor->CancelCachedUpdates();
  TZDBCursor* cache = cursor->StartCachedUpdates();
  Rename(*cache, 1, u"Ann");
  Remove(*cache, 3);
  cursor->CancelCachedUpdates();
  EXPECT_EQ(CachedBytes(*cache), 0);
  EXPECT_EQ(source_->Rows(), Original);
  cursor->ApplyCachedUpdates(false);
  EXPECT_EQ(source_->Rows(), Original) << "a cancelled change is never applied";
  EXPECT_EQ(Rows(*cache), (TRows{{1, "Ann"}, {2, "N2"}, {4, "N4"}, {5, "N5"}}));
  cursor->StartCachedUpdates();
  EXPECT_EQ(Rows(*cache), Original);
}

// Another session deletes a row the cache changed. Without IgnoreMissingUpdates the apply fails on it
// after an earlier record already went in: that record is rolled back with the batch and the records
// stay cached, so the same apply with IgnoreMissingUpdates then succeeds.
TEST_F(CachedUpdatesTest, ARowDeletedMeanwhileFailsTheWholeApplyUnlessMissingRowsAreIgnored) {
  auto cursor = Open(*source_);
  TZDBCursor* cache = cursor->StartCachedUpdates();
  Rename(*cache, 1, u"Ann");
  Rename(*cache, 2, u"Bea");
  Remove(*cache, 5);
  auto other = Session(*engine_, "B", KeyedShape);
  auto otherCursor = Open(*other);
  Remove(*otherCursor, 2);
  Remove(*otherCursor, 5);
  const TRows meanwhile{{1, "N1"}, {3, "N3"}, {4, "N4"}};
  ASSERT_EQ(source_->Rows(), meanwhile);

  const int64_t cached = CachedBytes(*cache);
  source_->Session().LoggedExceptions.clear();
  const EZDBException e = EngineError([&] { cursor->ApplyCachedUpdates(false); });
  EXPECT_EQ(e.GetErrorCode(), 1305);
  EXPECT_EQ(ToUtf8(e.GetErrorMsg()),
            "Error loading the updates for the database Sales (No row found in the table Orders with the primary key "
            "values of 2)");
  EXPECT_EQ(source_->Session().LoggedExceptions, (std::vector<std::pair<int32_t, int32_t>>{{243, 1305}}));
  EXPECT_EQ(source_->Rows(), meanwhile) << "the rename of 1 went back with the batch";
  EXPECT_EQ(Rows(*otherCursor), meanwhile);
  EXPECT_EQ(CachedBytes(*cache), cached) << "the records stay cached";

  cursor->ApplyCachedUpdates(true);
  EXPECT_EQ(source_->Rows(), (TRows{{1, "Ann"}, {3, "N3"}, {4, "N4"}}));
  EXPECT_EQ(Rows(*otherCursor), (TRows{{1, "Ann"}, {3, "N3"}, {4, "N4"}}));
  EXPECT_EQ(CachedBytes(*cache), 0);
}

// A key another session took meanwhile makes the cached insert fail: none of the records go in, and
// once the cause is gone the same records apply.
TEST_F(CachedUpdatesTest, AFailedApplyWritesNothingAndCanBeRepeatedOnceTheCauseIsGone) {
  auto cursor = Open(*source_);
  TZDBCursor* cache = cursor->StartCachedUpdates();
  Rename(*cache, 1, u"Ann");
  Insert(*cache, 7, u"Mine");
  Remove(*cache, 3);
  auto other = Session(*engine_, "B", KeyedShape);
  auto otherCursor = Open(*other);
  Insert(*otherCursor, 7, u"Theirs");
  const TRows meanwhile{{1, "N1"}, {2, "N2"}, {3, "N3"}, {4, "N4"}, {5, "N5"}, {7, "Theirs"}};

  const EZDBException e = EngineError([&] { cursor->ApplyCachedUpdates(true); });
  EXPECT_EQ(e.GetErrorCode(), 1305) << "the load's error for the key taken";
  EXPECT_EQ(source_->Rows(), meanwhile);
  EXPECT_EQ(Rows(*cursor), meanwhile);

  Remove(*otherCursor, 7);
  cursor->ApplyCachedUpdates(false);
  EXPECT_EQ(source_->Rows(), (TRows{{1, "Ann"}, {2, "N2"}, {4, "N4"}, {5, "N5"}, {7, "Mine"}}));
  // And a read-only cursor refuses to apply at all.
  auto readOnly = Open(*source_, true);
  TZDBCursor* readOnlyCache = readOnly->StartCachedUpdates();
  Rename(*readOnlyCache, 2, u"Bea");
  EXPECT_EQ(EngineError([&] { readOnly->ApplyCachedUpdates(false); }).GetErrorCode(), 1000);
  EXPECT_EQ(source_->Rows().at(2), "N2");
}

// The records as a request brings them: what the cache writes, loaded into a cursor of the table
// (whose cache keeps them, as nothing is discarded); cut records load nothing.
TEST_F(CachedUpdatesTest, LoadCachedUpdatesAppliesTheRecordsOfAStream) {
  auto cursor = Open(*source_);
  TZDBCursor* cache = cursor->StartCachedUpdates();
  Rename(*cache, 2, u"Bea");
  Insert(*cache, 8, u"Eve");
  Remove(*cache, 1);
  TZDBMemoryStream request(CharacterSetUnicode);
  service_->WriteUpdates(*cache, request, true);
  request.SetPosition(0);
  const int32_t size = request.ReadInteger();
  ASSERT_EQ(size, request.GetSize() - 4);
  const std::vector<uint8_t> records(request.GetMemory() + 4, request.GetMemory() + request.GetSize());

  struct TCase {
    const char* What;
    int32_t Bytes;  // of the records that are there
    int32_t Size;   // told
    bool Applies;
  };
  const TCase cases[] = {
      {"cut in the last record", size - 3, size, false},
      {"a size beyond the bytes", size, size + 10, false},
      {"whole", size, size, true},
  };
  auto target = Open(*source_);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TZDBMemoryStream in(CharacterSetUnicode);
    in.Write(records.data(), c.Bytes);
    in.SetPosition(0);
    auto load = [&] { dynamic_cast<TZDBLocalCursor&>(*target).LoadCachedUpdates(in, c.Size, false); };
    if (c.Applies) {
      load();
      EXPECT_EQ(source_->Rows(), (TRows{{2, "Bea"}, {3, "N3"}, {4, "N4"}, {5, "N5"}, {8, "Eve"}}));
    } else {
      EXPECT_EQ(EngineError(load).GetErrorCode(), 1305);
      EXPECT_EQ(source_->Rows(), Original);
    }
  }
  EXPECT_EQ(CachedBytes(*cache), size) << "loading from a stream discards nothing";
}

// Starting needs a service and a primary key the rows carry; either refusal is 1307, logged with
// the start's function code, before any copy is made.
TEST_F(CachedUpdatesTest, StartingWithoutAServiceOrAUsablePrimaryKeyRaises1307AndMakesNoCopy) {
  char pattern[] = "/tmp/storage_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    TZDBEngineManager engine;
    engine.GetSettings().SetConfigPath(FromUtf8(dir));
    auto rowIDKeyed = Session(engine, "K", TTableShape{});
    struct TCase {
      const char* What;
      TTableWorld& World;
      bool Service;
      const char* Message;
    };
    const TCase cases[] = {
        {"no service", *source_, false,
         "Error caching updates for the cursor C (No cached-updates service is available)"},
        {"only the row identifier as key", *rowIDKeyed, true,
         "Error caching updates for the cursor C (Cursor does not have access to a primary key for the underlying "
         "table, view, or query)"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      SetCachedUpdatesService(c.Service ? service_.get() : nullptr);
      auto cursor = Open(c.World);
      c.World.Session().LoggedExceptions.clear();
      const EZDBException e = EngineError([&] { cursor->StartCachedUpdates(); });
      EXPECT_EQ(e.GetErrorCode(), 1307);
      EXPECT_EQ(ToUtf8(e.GetErrorMsg()), c.Message);
      EXPECT_EQ(c.World.Session().LoggedExceptions, (std::vector<std::pair<int32_t, int32_t>>{{242, 1307}}));
      EXPECT_EQ(dynamic_cast<TZDBLocalCursor&>(*cursor).GetCachedUpdatesCursor(), nullptr);
      EXPECT_EQ(service_->Created, 0);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zdb::tablemanagertest
